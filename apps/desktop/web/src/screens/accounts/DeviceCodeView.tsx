// The device-code panel: the code, the page, the wait with its countdown,
// and what happened at the end (approved, refused, expired, cancelled).
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { copyText } from "../../components/copyText";
import { ErrorPanel } from "../../components/ErrorPanel";
import { t } from "../../texts";
import type { DeviceCodeFlow, DeviceCodeState } from "../../state/deviceCode";

const NO_FLOW = createStore<DeviceCodeState>(() => ({ phase: "idle" }));

/** The state of `flow` (idle when there is none), drawn again on each change. */
export function useFlowState(flow: DeviceCodeFlow | null): DeviceCodeState {
  return useStore(flow?.store ?? NO_FLOW);
}

export function DeviceCodeView({
  flow,
  openPage,
  explainFailure,
  onRestart,
}: {
  flow: DeviceCodeFlow;
  /** Opens the page through the shell; without one the address is only shown to copy. */
  openPage?: () => void;
  /** Words for a failure that means this sign-in cannot be offered here; null to show the error itself. */
  explainFailure?: (error: unknown) => string | null;
  onRestart: () => void;
}) {
  const state = useFlowState(flow);
  const [, setTick] = useState(0);
  useEffect(() => {
    if (state.phase !== "waiting") return;
    const id = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(id);
  }, [state.phase]);

  switch (state.phase) {
    case "idle":
      return null;
    case "starting":
      return <p role="status">{t("accounts.device.starting")}</p>;
    case "waiting": {
      const left = flow.remaining();
      return (
        <div className="device-code" data-testid="device-code" role="status">
          <p>{t("accounts.device.code")}</p>
          <p className="device-code-value" data-testid="device-user-code">
            <code>{state.start.userCode}</code>
          </p>
          <p>
            {t("accounts.device.address")}{" "}
            <code className="device-address" data-testid="device-address">
              {state.start.verificationUri}
            </code>{" "}
            <CopyButton text={state.start.verificationUri} />{" "}
            {openPage && (
              <button className="primary" onClick={openPage} data-testid="device-open-page">
                {t("accounts.device.openPage")}
              </button>
            )}
          </p>
          <p>{t("accounts.device.waiting")}</p>
          {left !== null && <p>{t("accounts.device.remaining", { seconds: left })}</p>}
          <button onClick={() => void flow.cancel()}>{t("accounts.cancel")}</button>
        </div>
      );
    }
    case "approved":
      return <p role="status">{t("accounts.device.approved")}</p>;
    case "failed":
      return (
        <div>
          {explainFailure?.(state.error) ? (
            <p className="warning" data-testid="device-unavailable">
              {explainFailure(state.error)}
            </p>
          ) : (
            <ErrorPanel failure={state.error} />
          )}
          <button onClick={onRestart}>{t("accounts.device.restart")}</button>
        </div>
      );
    default: {
      const key =
        state.phase === "expired"
          ? "accounts.device.expired"
          : state.phase === "denied"
            ? "accounts.device.denied"
            : "accounts.device.cancelled";
      return (
        <div role="status" data-testid={`device-${state.phase}`}>
          <p>{t(key)}</p>
          <button onClick={onRestart}>{t("accounts.device.restart")}</button>
        </div>
      );
    }
  }
}

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <button onClick={() => void copyText(text).then(setCopied)} data-testid="device-address-copy">
      {copied ? t("accounts.device.copied") : t("accounts.device.copy")}
    </button>
  );
}
