// AI commit explanations. Nothing leaves the device before the user has
// allowed the feature for a provider and a data class: the consent, the
// routing and what will be sent are shown first, then the explanation and
// the report saved with it.
import { useState } from "react";
import { ai, type Json } from "../bridge/commands/accounts";
import { t } from "../texts";
import { readableName } from "../texts/names";
import { useLoad } from "../hooks/useLoad";
import { ActionButton, APP_SCREEN, Fields, Loaded, Section } from "./Fields";

export const EXPLAIN_FEATURE = "explain-commit";
export const EXPLAIN_DATA_CLASS = "class2-code-derived";
const s = (v: unknown) => (typeof v === "string" ? v : "");

export function consentFor(list: Json[], feature: string): Json | null {
  return list.find((c) => s(c.feature) === feature && c.enabled !== false) ?? null;
}

function Consent({ onChanged }: { onChanged(): void }) {
  const provs = useLoad(() => ai.providers(), []);
  const consents = useLoad(() => ai.consentList(), []);
  const reload = () => {
    void consents.reload();
    onChanged();
  };
  return (
    <div data-testid="ai-consent">
      <Loaded state={provs}>
        {(list) => (
          <ul>
            {list.map((p) => (
              <li key={s(p.kind)}>
                <strong>{s(p.kind)}</strong> — {s(p.retentionDeclaration)} {s(p.note)}
                <div>
                  <ActionButton
                    label={t("accounts.ai.allow")}
                    testId="ai-allow"
                    run={() => ai.consentSet({ feature: EXPLAIN_FEATURE, provider: s(p.kind), dataClass: EXPLAIN_DATA_CLASS, enabled: true, requiresPreview: true })}
                    onDone={reload}
                  />
                  <ActionButton
                    label={t("accounts.ai.revoke")}
                    run={() => ai.consentSet({ feature: EXPLAIN_FEATURE, provider: s(p.kind), dataClass: EXPLAIN_DATA_CLASS, enabled: false, requiresPreview: true })}
                    onDone={reload}
                  />
                </div>
              </li>
            ))}
          </ul>
        )}
      </Loaded>
      <Loaded state={consents}>{(list) => list.map((c, i) => <Fields key={i} record={c} />)}</Loaded>
    </div>
  );
}

/** The explanation panel of one commit, for the commit's details. */
export function CommitExplanation({ repoId, oid }: { repoId: string; oid: string }) {
  const consents = useLoad(() => ai.consentList(), []);
  const saved = useLoad(() => ai.savedReport({ repoId, oid }), [repoId, oid]);
  const [answer, setAnswer] = useState<Json | null>(null);
  const consent = consents.data ? consentFor(consents.data, EXPLAIN_FEATURE) : null;
  return (
    <div data-testid="ai-explanation">
      <h3 style={{ fontSize: 14 }}>{t("accounts.ai.title")}</h3>
      <h4 style={{ fontSize: 13 }}>{t("accounts.ai.dataClasses")}</h4>
      <p>
        {readableName("dataClass", EXPLAIN_DATA_CLASS)}: {t("accounts.ai.redaction")}
      </p>
      {consent ? <Fields record={consent} /> : <p>{t("accounts.ai.noConsent")}</p>}
      <Consent onChanged={() => void consents.reload()} />
      <ActionButton primary disabled={!consent} label={t("accounts.ai.explain")} run={() => ai.explain({ repoId, oid, forceRegenerate: false })} onDone={(a) => setAnswer(a as Json)} />
      <ActionButton disabled={!consent} label={t("accounts.ai.regenerate")} run={() => ai.explain({ repoId, oid, forceRegenerate: true })} onDone={(a) => setAnswer(a as Json)} />
      {answer && <Fields record={answer} testId="ai-answer" />}
      {saved.data && (
        <>
          <h4 style={{ fontSize: 13 }}>{t("accounts.ai.saved")}</h4>
          <Fields record={saved.data} />
        </>
      )}
    </div>
  );
}

/** The AI settings screen: providers, consent and routing. */
export function AiScreen() {
  return (
    <div style={APP_SCREEN} data-testid="ai-screen">
      <Section title={t("accounts.ai.consent")}>
        <p>{t("accounts.ai.redaction")}</p>
        <Consent onChanged={() => undefined} />
      </Section>
    </div>
  );
}
