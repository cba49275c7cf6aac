// What an operation did once it ran: its status, the refs it moved, the
// files it touched, its checkpoint and its steps.
import { When } from "../When";
import type { OperationTransaction } from "../../bridge/commands/operations";
import { operationTitle } from "../../state/startOperation";
import { localTime } from "../../texts/format";
import { useViewState } from "../../state/viewState";
import { t } from "../../texts";
import { displayName } from "../../texts/displayName";
import { readableName } from "../../texts/names";
import { List } from "./ItemList";
import { short } from "./previewWords";

// A journaled movement without its new value: a deletion for the types that
// delete refs, otherwise a tip only known once the run made it.
const DELETING = new Set(["branch-delete", "tag-delete", "remote-branch-delete", "stash-drop", "stash-clear"]);
const afterText = (tx: OperationTransaction, after?: string | null) =>
  after ? after.slice(0, 12) : DELETING.has(tx.type) ? t("operations.flow.refNone") : t("operations.flow.refAfterRun");

/**
 * One executed step as the result lists it: what it did and how it ended;
 * the Git command line itself only for those who asked to see commands.
 */
export function stepLine(step: OperationTransaction["executedSteps"][number], withCommand: boolean): string {
  const line = `${step.sequence}. ${readableName("step", step.stepType)} (${readableName("stepStatus", step.status)})`;
  return withCommand && step.redactedCommand ? `${line}: ${step.redactedCommand}` : line;
}

export function TransactionDetails({ tx }: { tx: OperationTransaction }) {
  const expert = useViewState((v) => v.expertMode);
  const checkpointId = tx.checkpointId ?? tx.rollbackPlan.checkpointId;
  return (
    <div data-testid="operation-result">
      <p data-testid="operation-status" data-status={tx.status}>
        {t("operations.flow.status", { status: readableName("operationStatus", tx.status) })}
      </p>
      <p className="muted" data-testid="operation-what">
        {operationTitle(tx.type)} · <When at={tx.startedAt} /> · {t("operations.flow.risk")}: {readableName("risk", tx.riskLevel)}
      </p>
      {tx.redactedError && <p className="warning">{tx.redactedError}</p>}
      <List
        title={t("operations.flow.refsMoved")}
        items={tx.affectedRefs.map((m) => `${displayName(m.ref)}: ${short(m.before)} → ${afterText(tx, m.after)}`)}
        testId="operation-result-refs"
      />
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
        items={tx.executedSteps.map((s) => stepLine(s, expert))}
        testId="operation-result-steps"
      />
    </div>
  );
}
