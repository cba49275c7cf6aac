// What the person means to do, in words, resolved to an operation plan,
// and the list of what can be asked, each a click away from its plan.
import { useState } from "react";
import { ErrorPanel } from "../../components/ErrorPanel";
import type { Repository } from "../../bridge/commands/catalogue";
import { resolveIntent, type Row } from "../../bridge/commands/operations";
import { useViewState } from "../../state/viewState";
import { t } from "../../texts";
import { PreviewDetails } from "../../components/operation/PreviewDetails";
import { startOperation } from "../../state/startOperation";
import { str } from "../../texts/format";
import { readableName } from "../../texts/names";
import { intentGroups, useIntents } from "../../state/intents";

export function IntentView({ repository }: { repository: Repository }) {
  const [text, setText] = useState("");
  const [resolution, setResolution] = useState<Row | null | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  const preview = resolution?.preview as Parameters<typeof PreviewDetails>[0]["preview"] | undefined;
  const expert = useViewState((v) => v.expertMode);
  const resolve = (words: string) => {
    setError(null);
    setResolution(undefined);
    resolveIntent(repository.id, words).then(setResolution, setError);
  };
  return (
    <div className="details safety" data-testid="intent-view">
      <h2>{t("operations.safety.intent")}</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          resolve(text);
        }}
      >
        <input
          value={text}
          onChange={(e) => setText(e.target.value)}
          placeholder={t("operations.safety.intentPlaceholder")}
          aria-label={t("operations.safety.intentPlaceholder")}
          data-testid="intent-text"
        />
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
      <AskableIntents
        onPick={(utterance) => {
          setText(utterance);
          resolve(utterance);
        }}
      />
    </div>
  );
}

/** What can be asked for, by kind: each entry in the user's words, with what it does and how risky it is. */
function AskableIntents({ onPick }: { onPick(utterance: string): void }) {
  const intents = useIntents();
  return (
    <section data-testid="intent-list">
      <h3>{t("operations.safety.intentList")}</h3>
      {intents.error !== null && <ErrorPanel failure={intents.error} />}
      {intents.data === null && intents.error === null && <p className="muted">{t("history.loading")}</p>}
      {intentGroups(intents.data ?? []).map((group) => (
        <div key={group.category}>
          <h4>{readableName("intentCategory", group.category)}</h4>
          <ul className="intent-list">
            {group.intents.map((intent) => (
              <li key={intent.id} data-testid="intent-entry" data-intent={intent.id}>
                <button className="link" onClick={() => onPick(intent.utterance)}>
                  {intent.utterance}
                </button>{" "}
                <span className="muted">{intent.description}</span>{" "}
                <span className={`badge risk-${intent.riskLevel}`}>{readableName("risk", intent.riskLevel)}</span>
                {!intent.worksOffline && <span className="badge">{t("operations.safety.intentNeedsNetwork")}</span>}
              </li>
            ))}
          </ul>
        </div>
      ))}
    </section>
  );
}
