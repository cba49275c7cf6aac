// What an operation did once it ran: its status, the refs it moved, the
// files it touched, its checkpoint and its steps. A run that Git stopped at
// a conflict says so and what to do next.
import { When } from "../When";
import type { OperationTransaction, RefMovement } from "../../bridge/commands/operations";
import { operationTitle } from "../../state/startOperation";
import { localTime } from "../../texts/format";
import { useViewState } from "../../state/viewState";
import { t, type TextKey } from "../../texts";
import { readableName } from "../../texts/names";
import { refName, shortId } from "../../texts/refNames";
import { FullDetails } from "../FullDetails";
import { ErrorPanel } from "../ErrorPanel";
import { CommandFailure, type KvrError } from "../../bridge/client";
import { List } from "./ItemList";

// A journaled movement without its new value: a deletion where the type's
// native record says its refs without one are deleted (the word the preview
// used), otherwise a tip only known once the run made it.
const afterText = (tx: OperationTransaction, after?: string | null) =>
  after ? shortId(after) : tx.refsWithoutAfter === "deleted" ? t("operations.flow.refDeleted") : t("operations.flow.refAfterRun");

/** A run that ended with Git waiting for the user: stopped at a conflict, the operation still in progress. */
export const stoppedForConflicts = (tx: OperationTransaction) => tx.status === "partially-succeeded";

type Step = OperationTransaction["executedSteps"][number];

/**
 * One executed step as the result lists it: what it did and how it ended
 * (a step Git stopped at a conflict says so); the Git command line itself
 * only for those who asked to see commands.
 */
export function stepLine(step: Step, withCommand: boolean, stopped = false) {
  const how = stopped && step.status === "failed" ? t("operations.flow.stepStopped") : readableName("stepStatus", step.status);
  const line = `${step.sequence}. ${readableName("step", step.stepType)} (${how})`;
  if (!withCommand || !step.redactedCommand) return line;
  return (
    <>
      {line}: <code data-command-line>{step.redactedCommand}</code>
    </>
  );
}

/** What Git left and what the user does next, for a run stopped at a conflict. */
function StoppedForConflicts({ tx }: { tx: OperationTransaction }) {
  return (
    <section className="warning" data-testid="operation-stopped">
      <p>
        <strong>{t("operations.flow.stopped.title", { operation: operationTitle(tx.type) })}</strong>{" "}
        {t("operations.flow.stopped.what")}
      </p>
      <p>{t("operations.flow.stopped.next")}</p>
      <ol>
        <li>{t("operations.flow.stopped.resolve")}</li>
        <li>{t("operations.flow.stopped.continue")}</li>
      </ol>
      <p>{t("operations.flow.stopped.abort")}</p>
    </section>
  );
}

/**
 * Where a moved ref ends, as the user knows it. An annotated tag's ref holds
 * the tag object git made for the message, an id the user never meets: the
 * commit the preview named for it is what the tag stands on.
 */
function shownAfter(m: RefMovement, planned: readonly RefMovement[] | undefined): string | null | undefined {
  if (!m.ref.startsWith("refs/tags/") || !m.after) return m.after;
  const named = planned?.find((p) => p.ref === m.ref)?.after;
  return named ?? m.after;
}

/** Statuses of a run that did not do what it was asked. */
const FAILED = new Set(["failed", "rolled-back", "compensated", "requires-intervention"]);
const KNOWN_KINDS = new Set(["authentication", "unreachable", "local-changes", "untracked-in-the-way"]);

/**
 * A run that failed, in the four sentences of every error: what failed,
 * why in the user's words, what is safe, what to do. Git's own message
 * and the internal code stay out of it.
 */
export function failedRunError(tx: OperationTransaction): KvrError {
  const kind = tx.failureKind && KNOWN_KINDS.has(tx.failureKind) ? tx.failureKind : "other";
  const operation = operationTitle(tx.type);
  const checkpoint = tx.checkpointId ?? tx.rollbackPlan.checkpointId;
  return {
    code: "",
    summary: t("operations.flow.failedRun.summary", { operation }),
    whatHappened: t(`operations.flow.failedRun.${kind}.what` as TextKey),
    whatRemainsSafe:
      tx.status === "rolled-back"
        ? t("operations.flow.failedRun.safe.rolledBack")
        : checkpoint
          ? t("operations.flow.failedRun.safe.checkpoint")
          : t("operations.flow.failedRun.safe.listed"),
    recommendedAction: t(`operations.flow.failedRun.${kind}.action` as TextKey),
  };
}

export function TransactionDetails({ tx, planned }: { tx: OperationTransaction; planned?: readonly RefMovement[] }) {
  const expert = useViewState((v) => v.expertMode);
  const checkpointId = tx.checkpointId ?? tx.rollbackPlan.checkpointId;
  const stopped = stoppedForConflicts(tx);
  const status = stopped ? t("operations.flow.stopped.status") : readableName("operationStatus", tx.status);
  return (
    <div data-testid="operation-result">
      <p data-testid="operation-status" data-status={tx.status}>
        {t("operations.flow.status", { status })}
      </p>
      <p className="muted" data-testid="operation-what">
        {operationTitle(tx.type)} · <When at={tx.startedAt} /> · {t("operations.flow.risk")}: {readableName("risk", tx.riskLevel)}
      </p>
      {stopped && <StoppedForConflicts tx={tx} />}
      {FAILED.has(tx.status) ? (
        <ErrorPanel failure={new CommandFailure(tx.type, failedRunError(tx), "")} />
      ) : (
        tx.redactedError && <p className="warning">{tx.redactedError}</p>
      )}
      <List
        title={t("operations.flow.refsMoved")}
        items={tx.affectedRefs.map((m) => `${refName(m.ref)}: ${shortId(m.before)} → ${afterText(tx, shownAfter(m, planned))}`)}
        testId="operation-result-refs"
      />
      {tx.affectedRefs.length > 0 && (
        <FullDetails testId="operation-result-refs-details">
          {tx.affectedRefs.map((m, i) => (
            <div key={i}>
              {m.ref}: {m.before ?? t("operations.flow.refNone")} → {m.after ?? t("operations.flow.refNone")}
            </div>
          ))}
        </FullDetails>
      )}
      <List title={t("operations.flow.filesTouched")} items={tx.affectedPaths} testId="operation-result-files" />
      {checkpointId && (
        <p data-testid="operation-result-checkpoint">
          {t("operations.flow.checkpointTaken", { name: `${operationTitle(tx.type)} · ${localTime(tx.startedAt)}` })}
        </p>
      )}
      <List
        title={t("operations.flow.validation")}
        items={tx.validationResults.map((v) => `${v.passed ? "✓" : "✗"} ${v.description}`)}
      />
      <List
        title={t("operations.flow.stepsDone")}
        items={tx.executedSteps.map((s) => stepLine(s, expert, stopped))}
        testId="operation-result-steps"
      />
    </div>
  );
}
