// The confirmation dialog of every operation: what the plan will do, its
// rehearsal, the run with its progress, the result and its undo. The state
// lives in `OperationFlow`; this only shows it and forwards the buttons.
import { useSyncExternalStore } from "react";
import { ErrorPanel } from "../../components/ErrorPanel";
import { readableName } from "../../texts/names";
import { OperationAuthHelp } from "./OperationAuthHelp";
import { Modal } from "../../components/Modal";
import { VirtualList } from "../../components/VirtualList";
import type { OperationPreview, OperationTransaction } from "../../bridge/commands/operations";
import type { RestorePreview, UndoRoute } from "../../state/undoRoute";
import {
  canRun,
  needsApproval,
  needsLossAcceptance,
  policyHitKind,
  type OperationFlow,
} from "../../state/operationFlow";
import { describeRefMovement } from "../../state/refMovements";
import { useViewState } from "../../state/viewState";
import { t, type TextKey } from "../../texts";
import { localTime } from "../../state/undoRoute";
import { displayName } from "../../texts/displayName";
import { operationFlow, operationTitle } from "./startOperation";

/** What a restore puts back (refs, files, the parts it writes, its risk), before it runs. */
export function RestorePreviewView({ preview, flight }: { preview: RestorePreview; flight?: boolean }) {
  return (
    <div data-testid="restore-preview">
      <p className="mono" data-testid="restore-checkpoint">
        {t("operations.restore.checkpoint", { name: preview.checkpoint })}
      </p>
      <p
        className="risk risk-caution"
        style={{ borderLeft: `4px solid ${RISK_COLOUR.caution}`, paddingLeft: 8, color: RISK_COLOUR.caution }}
        data-testid="restore-risk"
      >
        {t("operations.restore.risk")}
      </p>
      <section data-testid="restore-refs">
        <h3>{t("operations.restore.refs")}</h3>
        {preview.refs.length === 0 ? (
          <p className="muted">{t("operations.restore.noRefs")}</p>
        ) : (
          <ul>
            {preview.refs.map((m, i) => (
              <li key={i} className="mono">
                {displayName(m.ref)}: {m.before ? m.before.slice(0, 12) : t("operations.restore.current")} →{" "}
                {m.after ? m.after.slice(0, 12) : t("operations.flow.refNone")}
              </li>
            ))}
          </ul>
        )}
      </section>
      <List title={t("operations.restore.files")} items={preview.files.map(displayName)} testId="restore-files" />
      <section data-testid="restore-parts">
        <h3>{t("operations.restore.parts")}</h3>
        {flight ? (
          <p>{t("operations.restore.flightNote")}</p>
        ) : (
          <ul>
            {preview.domains.map((d) => (
              <li key={d}>{t(`operations.restore.domain.${d}` as TextKey)}</li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

/** Why a change cannot be undone here, and what to do instead. */
function NoUndo({ route }: { route: Extract<UndoRoute, { kind: "none" }> }) {
  return (
    <section className="warning" data-testid="operation-undo-none">
      <p>
        <strong>{t("operations.flow.undoNone")}</strong> {route.reason ?? t("operations.flow.undoNoReason")}
      </p>
      {route.steps.length > 0 && (
        <>
          <p>{t("operations.flow.undoInstead")}</p>
          <ol>
            {route.steps.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
        </>
      )}
    </section>
  );
}

// A plan may touch tens of thousands of files: the list draws what is in view.
function List({ title, items, testId }: { title: string; items: string[]; testId?: string }) {
  if (items.length === 0) return null;
  return (
    <section data-testid={testId}>
      <h3>
        {title} <span className="muted">({items.length})</span>
      </h3>
      <VirtualList
        items={items.map((text, index) => ({ text, index }))}
        rowHeight={22}
        getKey={(item) => String(item.index)}
        label={title}
        maxVisibleRows={10}
        renderRow={(item) => <span className="mono preview-item">{item.text}</span>}
      />
    </section>
  );
}

// The risk's colour, beside its words (never instead of them).
const RISK_COLOUR: Record<string, string> = {
  informational: "var(--fg-muted, #666)",
  safe: "#2f7d32",
  caution: "#b26a00",
  destructive: "#c62828",
  blocked: "#6a1b9a",
};

const short = (oid?: string | null) => (oid ? oid.slice(0, 12) : t("operations.flow.refNone"));

export function PreviewDetails({ preview, expert }: { preview: OperationPreview; expert: boolean }) {
  const rb = preview.rollbackPlan;
  return (
    <div className="operation-preview" data-testid="operation-preview">
      <p
        className={`risk risk-${preview.riskLevel}`}
        style={{ borderLeft: `4px solid ${RISK_COLOUR[preview.riskLevel]}`, paddingLeft: 8, color: RISK_COLOUR[preview.riskLevel] }}
        data-testid="operation-risk"
      >
        <strong>{t("operations.flow.risk")}: </strong>
        {t(`operations.risk.${preview.riskLevel}` as TextKey)}
      </p>
      <p data-testid="operation-summary">{preview.summary}</p>
      <section>
        <h3>{t("operations.flow.consequences")}</h3>
        <p>
          {t("operations.flow.workingTree")}: {preview.workingTreeImplication}
        </p>
        {preview.remoteImplication && (
          <p>
            {t("operations.flow.remote")}: {preview.remoteImplication}
          </p>
        )}
      </section>
      {preview.commitsUnreachable.length > 0 && (
        <section data-testid="operation-unreachable">
          <h3>{t("operations.flow.unreachable")}</h3>
          <ul>
            {preview.commitsUnreachable.map((c) => (
              <li key={c.oid}>
                <span className="mono">{c.oid.slice(0, 12)}</span> {c.subject}
                {c.reachableElsewhere ? ` ${t("operations.flow.reachableElsewhere")}` : ""}
              </li>
            ))}
          </ul>
        </section>
      )}
      <List
        title={t("operations.flow.rewritten")}
        items={preview.commitsRewritten.map((c) => `${short(c.before)} → ${c.after.slice(0, 12)} ${c.subject}`)}
      />
      <List title={t("operations.flow.filesOverwritten")} items={preview.filesOverwritten.map(displayName)} />
      <List title={t("operations.flow.filesDeleted")} items={preview.filesDeleted.map(displayName)} testId="operation-deleted" />
      <List title={t("operations.flow.filesConflicted")} items={preview.filesConflicted.map(displayName)} />
      {preview.preconditions.length > 0 && (
        <section data-testid="operation-preconditions">
          <h3>{t("operations.flow.preconditions")}</h3>
          <ul>
            {preview.preconditions.map((p, i) => (
              <li key={i} className={p.satisfied ? "ok" : "not-ok"}>
                {p.satisfied ? "✓" : "✗"} {p.description} (
                {p.satisfied ? t("operations.flow.satisfied") : t("operations.flow.unsatisfied")})
              </li>
            ))}
          </ul>
        </section>
      )}
      {preview.refMovements.length > 0 && (
        <section data-testid="operation-refs">
          <h3>{t("operations.flow.refMovements")}</h3>
          <ul>
            {preview.refMovements.map((m, i) => (
              <li key={i} className="mono">
                {describeRefMovement(preview.operationType, m)}
              </li>
            ))}
          </ul>
        </section>
      )}
      {expert && <List title={t("operations.flow.commands")} items={preview.exactCommands} testId="operation-commands" />}
      {preview.checkpointScope && (
        <section>
          <h3>{t("operations.flow.checkpoint")}</h3>
          <p>{preview.checkpointScope}</p>
        </section>
      )}
      <section data-testid="operation-rollback">
        <h3>{t("operations.flow.rollback")}</h3>
        {!rb.available && <p className="warning">{t("operations.flow.notUndoable")}</p>}
        {rb.steps.length > 0 && (
          <ol>
            {rb.steps.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
        )}
        {rb.limitations && <p>{t("operations.flow.limitations", { text: rb.limitations })}</p>}
      </section>
      {preview.providerPolicyWarnings.length > 0 && (
        <section data-testid="operation-policy">
          <h3>{t("operations.flow.policy")}</h3>
          <ul>
            {preview.providerPolicyWarnings.map((w, i) => {
              const kind = policyHitKind(preview, i);
              return (
                <li key={i} className={`policy-${kind}`}>
                  <strong>{t(`operations.flow.policy.${kind}` as TextKey)}: </strong>
                  {w}
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {preview.alternatives && preview.alternatives.length > 0 && (
        // A few sentences, read whole: not a list of names to scroll through.
        <section data-testid="operation-alternatives">
          <h3>{t("operations.flow.alternatives")}</h3>
          <ul>
            {preview.alternatives.map((a, i) => (
              <li key={i}>
                <strong>{a.label}</strong>: {a.description}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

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
        {operationTitle(tx.type)} · {localTime(tx.startedAt)} · {t("operations.flow.risk")}: {readableName("risk", tx.riskLevel)}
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

export function ConfirmationFlowView({ flow }: { flow: OperationFlow }) {
  const s = useSyncExternalStore(flow.subscribe, flow.getState);
  const expert = useViewState((v) => v.expertMode);
  if (s.phase === "idle") return null;
  const close = () => {
    if (s.phase === "running" || s.phase === "undoing") return;
    void flow.cancel().then(() => flow.reset());
  };
  const preview = s.preview;
  const route = flow.undoRoute();
  const undoButton = route && route.kind !== "none" && (
    <button onClick={() => void flow.askUndo()} data-testid="operation-undo">
      {t("operations.flow.undo")}
    </button>
  );
  return (
    <Modal title={t("operations.flow.title")} onClose={close} wide testId="operation-flow">
      <div className="operation-flow" data-phase={s.phase} data-testid="operation-flow-body">
        {s.phase === "planning" && <p>{t("operations.flow.planning")}</p>}
        {(s.phase === "confirm" || s.phase === "rehearsing") && preview && (
          <>
            <PreviewDetails preview={preview} expert={expert} />
            {s.direct?.sections?.map((section, i) => (
              <List key={i} title={section.title} items={section.items} testId={section.testId} />
            ))}
            {s.rehearsal && (
              <section data-testid="operation-rehearsal">
                <h3>{t("operations.flow.simulation")}</h3>
                <p>{t("operations.flow.simulationConfidence", { level: s.rehearsal.simulationConfidence })}</p>
                <p>{s.rehearsal.summary}</p>
                {s.rehearsal.simulationLimitations && <p>{s.rehearsal.simulationLimitations}</p>}
                <List title={t("operations.flow.filesConflicted")} items={s.rehearsal.filesConflicted.map(displayName)} />
              </section>
            )}
            {needsLossAcceptance(preview, s.request) && (
              <label className="accept-loss" data-testid="operation-accept-loss">
                <p className="warning">{t("operations.flow.lossExplained")}</p>
                <input type="checkbox" checked={s.lossAccepted} onChange={() => void flow.acceptLoss()} />
                {t("operations.flow.acceptLoss")}
              </label>
            )}
            {needsApproval(preview) && (
              <div className="override" data-testid="operation-override">
                <label>
                  {t("operations.flow.overrideReason")}
                  <input
                    value={s.overrideReason}
                    onChange={(e) => flow.setOverride(e.target.value, s.overrideActor)}
                    data-testid="override-reason"
                  />
                </label>
                <label>
                  {t("operations.flow.overrideActor")}
                  <input
                    value={s.overrideActor}
                    onChange={(e) => flow.setOverride(s.overrideReason, e.target.value)}
                    data-testid="override-actor"
                  />
                </label>
              </div>
            )}
            {s.phase === "rehearsing" && <p>{t("operations.flow.rehearsing")}</p>}
            <footer className="modal-actions">
              <button onClick={close} data-testid="operation-cancel">
                {t("action.cancel")}
              </button>
              {!s.direct && (
                <button
                  onClick={() => void flow.rehearse()}
                  disabled={s.phase !== "confirm"}
                  data-testid="operation-rehearse"
                >
                  {t("operations.flow.rehearse")}
                </button>
              )}
              <button
                className={preview.riskLevel === "destructive" ? "primary danger" : "primary"}
                onClick={() => void flow.run()}
                disabled={!canRun(s)}
                data-testid="operation-run"
              >
                {t("operations.flow.run")}
              </button>
            </footer>
          </>
        )}
        {s.phase === "running" && (
          <div data-testid="operation-running">
            <p>{t("operations.flow.running")}</p>
            <progress max={100} value={s.progress?.percent ?? 0} />
            <p>{s.progress?.step ?? s.progress?.phase}</p>
            {!s.direct && (
              <button onClick={() => void flow.cancel()} disabled={s.cancelRequested} data-testid="operation-cancel-run">
                {s.cancelRequested ? t("operations.flow.cancelRequested") : t("operations.flow.cancelRun")}
              </button>
            )}
          </div>
        )}
        {s.phase === "result" && s.result && (
          <>
            <h3>{t("operations.flow.result")}</h3>
            <TransactionDetails tx={s.result} />
            {s.result.redactedError && <OperationAuthHelp request={s.request} failure={s.result.redactedError} />}
            {route?.kind === "none" && <NoUndo route={route} />}
            <footer className="modal-actions">
              {undoButton}
              <button className="primary" onClick={() => flow.reset()} data-testid="operation-close">
                {t("operations.flow.close")}
              </button>
            </footer>
          </>
        )}
        {s.phase === "undo-confirm" && s.restore && (
          <div data-testid="operation-undo-confirm">
            <h3>{t("operations.restore.title")}</h3>
            <RestorePreviewView preview={s.restore.preview} flight={s.restore.flight} />
            {s.result && s.result.rollbackPlan.limitations && (
              <p>{t("operations.flow.limitations", { text: s.result.rollbackPlan.limitations })}</p>
            )}
            <footer className="modal-actions">
              <button onClick={() => flow.keepResult()} data-testid="operation-undo-back">
                {s.result ? t("operations.flow.back") : t("action.cancel")}
              </button>
              <button className="primary" onClick={() => void flow.confirmUndo()} data-testid="operation-undo-run">
                {t("operations.flow.undoConfirm")}
              </button>
            </footer>
          </div>
        )}
        {s.phase === "undoing" && (
          <div data-testid="operation-undoing">
            <p>{t("operations.flow.undoing")}</p>
            <progress />
          </div>
        )}
        {s.phase === "undone" && s.undoResult && (
          <>
            <p data-testid="operation-undone">{t("operations.flow.undone")}</p>
            <TransactionDetails tx={s.undoResult} />
            <footer className="modal-actions">
              {undoButton}
              <button className="primary" onClick={() => flow.reset()} data-testid="operation-close">
                {t("operations.flow.close")}
              </button>
            </footer>
          </>
        )}
        {s.phase === "cancelled" && (
          <>
            <p data-testid="operation-cancelled">{t("operations.flow.cancelled")}</p>
            {s.result && <TransactionDetails tx={s.result} />}
            <footer className="modal-actions">
              <button className="primary" onClick={() => flow.reset()} data-testid="operation-close">
                {t("operations.flow.close")}
              </button>
            </footer>
          </>
        )}
        {s.phase === "failed" && (
          <div data-testid="operation-failed" data-refusal={s.refusal ?? ""}>
            {s.refusal === "stale" && <p className="warning">{t("operations.flow.stale")}</p>}
            {s.refusal === "policy-block" && <p className="warning">{t("operations.flow.blocked")}</p>}
            {s.refusal === "approval-required" && <p className="warning">{t("operations.flow.approval")}</p>}
            {s.error && <ErrorPanel failure={s.error} />}
            {s.error && <OperationAuthHelp request={s.request} failure={s.error} />}
            <footer className="modal-actions">
              {(s.refusal === "stale" || s.refusal === "approval-required") && (
                <button className="primary" onClick={() => void flow.replan()} data-testid="operation-replan">
                  {t("operations.flow.replan")}
                </button>
              )}
              <button onClick={() => flow.reset()} data-testid="operation-close">
                {t("operations.flow.close")}
              </button>
            </footer>
          </div>
        )}
      </div>
    </Modal>
  );
}

/** Mounted once by the frame: the dialog of the flow `startOperation` drives. */
export function ConfirmationFlowHost() {
  return <ConfirmationFlowView flow={operationFlow} />;
}
