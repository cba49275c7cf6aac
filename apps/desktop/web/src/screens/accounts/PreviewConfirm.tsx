// The preview-then-apply panel of one share mutation: "Preview" asks the
// service what the change will do; the answer is shown; only after the user
// ticks that they have read it can the change be applied, and it is sent
// with the preview's id.
import { useMemo, useState } from "react";
import { useStore } from "zustand";
import { type Json, type ShareMutationArgs, type ShareMutationKind } from "../../bridge/commands/accounts";
import { ErrorPanel } from "../../components/ErrorPanel";
import { localTime } from "../../texts/format";
import { t } from "../../texts";
import { readableName } from "../../texts/names";
import { sharePreviewClient } from "../../state/sharing";
import { PreviewedMutation, type PreviewClient } from "../../state/previewedMutation";
import { fieldText } from "../../texts/readableFields";

export function PreviewConfirm(props: {
  kind: ShareMutationKind;
  label: string;
  args: () => ShareMutationArgs;
  client?: PreviewClient;
  disabled?: boolean;
  onDone?(result: Json): void;
}) {
  const mutation = useMemo(() => new PreviewedMutation(props.kind, props.client ?? sharePreviewClient), [props.kind, props.client]);
  const state = useStore(mutation.store);
  const [read, setRead] = useState(false);
  const [error, setError] = useState<unknown>(null);
  async function preview() {
    setRead(false);
    setError(null);
    try {
      await mutation.requestPreview(props.args());
    } catch (e) {
      setError(e);
    }
  }
  async function apply() {
    setError(null);
    try {
      mutation.confirm(mutation.preview!.id);
      props.onDone?.(await mutation.send());
    } catch (e) {
      setError(e);
    }
    setRead(false);
  }
  const p = state.phase === "previewed" ? state.preview : null;
  return (
    <div className="previewed-mutation" data-testid={`share-${props.kind}`}>
      <button disabled={props.disabled || state.phase === "previewing" || state.phase === "sending"} onClick={preview} data-testid={`share-${props.kind}-preview`}>
        {props.label}: {t("accounts.sharing.preview")}
      </button>
      {p && (
        <div role="group" aria-label={t("accounts.sharing.previewTitle")} data-testid="share-preview" style={{ border: "1px solid currentColor", padding: 8, margin: "6px 0" }}>
          <strong>{t("accounts.sharing.previewTitle")}</strong>
          <p>{t("accounts.sharing.previewAction", { action: fieldText("action", p.action) })}</p>
          <p data-risk={p.risk}>{t("accounts.sharing.previewRisk", { risk: readableName("risk", p.risk) })}</p>
          <p>{t("accounts.sharing.previewExpires", { time: localTime(p.expiresAt) })}</p>
          <label>
            <input type="checkbox" checked={read} onChange={(e) => setRead(e.target.checked)} data-testid="share-preview-read" /> {t("accounts.sharing.confirm")}
          </label>{" "}
          <button className="primary" disabled={!read} onClick={apply} data-testid="share-preview-apply">
            {props.label}
          </button>
        </div>
      )}
      {state.phase === "done" && state.result && (
        <p role="status" data-testid="share-done">
          {t("accounts.sharing.done", { state: readableName("operationStatus", String(state.result.state ?? "")) })}
        </p>
      )}
      {error !== null && <ErrorPanel failure={error} />}
    </div>
  );
}
