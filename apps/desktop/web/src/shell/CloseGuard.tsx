// Keeps the shell's close guard in step with the page and, when the shell
// hands over a quit or close, asks the user before anything is lost.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { shell } from "../bridge/client";
import { Modal } from "../components/Modal";
import { useAppStore } from "../state/app";
import { atRisk, closeRisks, watchCloseGuard, type CloseAction, type CloseRisks } from "../state/closeGuard";
import { unsavedDrafts, useDrafts } from "../state/drafts";
import { isRunningPhase } from "../state/operationFlow";
import { t } from "../texts";
import { operationFlow } from "../state/startOperation";

function carryOut(action: CloseAction): void {
  const done = action === "quit" ? shell("app.quit", {}) : shell("window.close", {});
  done.catch((failure) => useAppStore.getState().showError(failure));
}

export function CloseGuard() {
  const request = useAppStore((s) => s.closeRequest);
  const [asking, setAsking] = useState(false);
  // What is at stake is read live: an answer landing while the question is
  // shown (a change ending, a resolution written) changes what it says.
  const drafts = useDrafts(unsavedDrafts);
  const phase = useStore(operationFlow.store, (s) => s.phase);

  useEffect(() => watchCloseGuard(operationFlow, (guarded) => shell("app.guardClose", { guarded })), []);

  useEffect(() => {
    if (!request) {
      setAsking(false);
      return;
    }
    // The guard was lifted while the request was on its way: nothing to ask.
    if (!atRisk(closeRisks(operationFlow))) {
      useAppStore.getState().requestClose(null);
      carryOut(request);
      return;
    }
    setAsking(true);
  }, [request]);

  if (!request || !asking) return null;
  const risks: CloseRisks = { operationRunning: isRunningPhase(phase), drafts };
  const keep = () => useAppStore.getState().requestClose(null);
  return (
    <Modal title={t(`common.close.title.${request}`)} onClose={keep} testId="close-guard">
      {risks.operationRunning && <p data-testid="close-guard-operation">{t("common.close.operation")}</p>}
      {risks.drafts > 0 && <p data-testid="close-guard-drafts">{t("common.close.drafts", { count: risks.drafts })}</p>}
      <div className="modal-actions">
        <button className="primary" onClick={keep} data-testid="close-guard-keep">
          {t("common.close.keep")}
        </button>
        <button
          className="danger"
          onClick={() => {
            keep();
            carryOut(request);
          }}
          data-testid="close-guard-confirm"
        >
          {t(`common.close.confirm.${request}`)}
        </button>
      </div>
    </Modal>
  );
}
