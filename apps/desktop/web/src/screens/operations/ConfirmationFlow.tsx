// The confirmation dialog of every operation: what the plan will do, its
// rehearsal, the run with its progress, the result and its undo. The state
// lives in `OperationFlow`'s store; this only shows it and forwards the buttons.
import { useEffect, useRef } from "react";
import { useStore } from "zustand";
import { ErrorPanel } from "../../components/ErrorPanel";
import { OperationAuthHelp } from "./OperationAuthHelp";
import { Modal } from "../../components/Modal";
import type { UndoRoute } from "../../state/undoRoute";
import {
  canRun,
  needsApproval,
  needsLossAcceptance,
  pendingConfirmation,
  type OperationFlow,
} from "../../state/operationFlow";
import { useViewState } from "../../state/viewState";
import { counted, t } from "../../texts";
import { displayName } from "../../texts/displayName";
import { operationFlow } from "../../state/startOperation";
import { intentWithoutIds } from "../../state/operationNames";

import { List } from "../../components/operation/ItemList";
import { PreviewDetails } from "../../components/operation/PreviewDetails";
import { RestorePreviewView } from "../../components/operation/RestorePreviewView";
import { TransactionDetails } from "../../components/operation/TransactionDetails";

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

/** Which change the shown plan (or its result) takes back, in the words the change was asked for. */
function UndoOf({ intent }: { intent: string | null }) {
  if (!intent) return null;
  return (
    <p className="undo-of" data-testid="operation-undo-of">
      {t("operations.flow.undoOf", { intent: intentWithoutIds(intent, () => null) })}
    </p>
  );
}

/**
 * Whether a Cancel was asked for and the operation still ran to its end:
 * it came after the last step that can stop (a hard reset's git step, say),
 * so the change was made and the result must say so.
 */
export function cancelTooLate(cancelRequested: boolean, status: string): boolean {
  return cancelRequested && (status === "succeeded" || status === "partially-succeeded");
}

export function ConfirmationFlowView({ flow }: { flow: OperationFlow }) {
  const s = useStore(flow.store);
  const expert = useViewState((v) => v.expertMode);
  const runRef = useRef<HTMLButtonElement>(null);
  const runnable = canRun(s);
  // A reviewed change runs with Enter: Run takes the focus once it can be
  // pressed, whatever the dialog focused when it opened.
  useEffect(() => {
    if (runnable) runRef.current?.focus();
  }, [runnable, s.preview]);
  // Once it has run (or stopped), the keyboard is on Close: the Run it
  // pressed is gone, and a focus left on the page would lose the dialog's keys.
  const bodyRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (s.phase === "result" || s.phase === "undone" || s.phase === "cancelled" || s.phase === "failed") {
      bodyRef.current?.querySelector<HTMLElement>('[data-testid="operation-close"]')?.focus();
    }
  }, [s.phase]);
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
      <div ref={bodyRef} className="operation-flow" data-phase={s.phase} data-testid="operation-flow-body">
        {s.phase === "planning" && <p>{t("operations.flow.planning")}</p>}
        {(s.phase === "confirm" || s.phase === "rehearsing") && preview && (
          <>
            {s.notice && (
              <p className="warning" data-testid="operation-notice">
                {s.notice}
              </p>
            )}
            <UndoOf intent={s.undoOf} />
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
                {t("common.action.cancel")}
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
              {(() => {
                const pending = pendingConfirmation(preview, s.request);
                if (!pending) return null;
                const words = pending.count === null ? t("operations.flow.deleteAnyway.uncounted") : counted("operations.flow.deleteAnyway", pending.count);
                return (
                  <span className="warning modal-actions-first" data-testid="operation-confirm-loss">
                    <button
                      className="danger"
                      disabled={s.phase !== "confirm"}
                      onClick={() => void flow.confirm(pending.parameter)}
                      data-testid="operation-confirm-loss-button"
                    >
                      {words}
                    </button>
                  </span>
                );
              })()}
              {s.choices.map((c) => (
                <button
                  key={c.id}
                  className="primary"
                  disabled={s.phase !== "confirm"}
                  onClick={() => void flow.choose(c.id)}
                  data-testid={`operation-choice-${c.id}`}
                >
                  {c.label}
                </button>
              ))}
              <button
                ref={runRef}
                className={preview.riskLevel === "destructive" ? "primary danger" : "primary"}
                onClick={() => void flow.run()}
                disabled={!runnable}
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
            <UndoOf intent={s.undoOf} />
            {cancelTooLate(s.cancelRequested, s.result.status) && (
              <p className="notice" role="status" data-testid="operation-cancel-too-late">
                {t("operations.flow.cancelTooLate")}
              </p>
            )}
            <TransactionDetails tx={s.result} planned={s.preview?.refMovements} />
            {s.result.redactedError && <OperationAuthHelp request={s.request} failure={s.result.redactedError} kind={s.result.failureKind ?? null} />}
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
            <RestorePreviewView preview={s.restore.preview} flight={s.restore.flight} checking={s.restore.checking} />
            {s.result && s.result.rollbackPlan.limitations && (
              <p>{t("operations.flow.limitations", { text: s.result.rollbackPlan.limitations })}</p>
            )}
            <footer className="modal-actions">
              <button onClick={() => flow.keepResult()} data-testid="operation-undo-back">
                {s.result ? t("operations.flow.back") : t("common.action.cancel")}
              </button>
              <button
                className="primary"
                onClick={() => void flow.confirmUndo()}
                disabled={s.restore.checking}
                data-testid="operation-undo-run"
              >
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
            {s.result && <TransactionDetails tx={s.result} planned={s.preview?.refMovements} />}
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
