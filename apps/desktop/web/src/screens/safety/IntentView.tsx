// What the person means to do, in words, resolved to an operation plan.
import { useState } from "react";
import { ErrorPanel } from "../../components/ErrorPanel";
import type { Repository } from "../../bridge/commands/catalogue";
import { resolveIntent, type Row } from "../../bridge/commands/operations";
import { useViewState } from "../../state/viewState";
import { t } from "../../texts";
import { PreviewDetails } from "../../components/operation/PreviewDetails";
import { startOperation } from "../../state/startOperation";
import { str } from "../../texts/format";

export function IntentView({ repository }: { repository: Repository }) {
  const [text, setText] = useState("");
  const [resolution, setResolution] = useState<Row | null | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  const preview = resolution?.preview as Parameters<typeof PreviewDetails>[0]["preview"] | undefined;
  const expert = useViewState((v) => v.expertMode);
  return (
    <div className="details safety" data-testid="intent-view">
      <h2>{t("operations.safety.intent")}</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setError(null);
          resolveIntent(repository.id, text).then(setResolution, setError);
        }}
      >
        <input value={text} onChange={(e) => setText(e.target.value)} placeholder={t("operations.safety.intentPlaceholder")} />
        <button type="submit" className="primary" disabled={!text.trim()}>
          {t("operations.safety.resolve")}
        </button>
      </form>
      {error !== null && <ErrorPanel failure={error} />}
      {resolution === null && <p>{t("operations.safety.empty")}</p>}
      {resolution && (
        <section>
          <p>{str(resolution.plainLanguageExplanation)}</p>
          {preview && <PreviewDetails preview={preview} expert={expert} />}
          {preview && (
            <button
              className="primary"
              onClick={() =>
                void startOperation({
                  repositoryId: repository.id,
                  type: preview.operationType,
                  intent: text,
                  parameters: (resolution.parameters as Record<string, string> | undefined) ?? {},
                })
              }
            >
              {t("operations.form.plan")}
            </button>
          )}
        </section>
      )}
    </div>
  );
}
