// AI commit explanations. Nothing leaves the device before the user has
// allowed the feature for a provider and a data class: the consent, the
// routing and what will be sent are shown first, then the explanation and
// the report saved with it.
import { useState } from "react";
import type { Json } from "../bridge/commands/accounts";
import { aiExplain, consentFor, EXPLAIN_DATA_CLASS, EXPLAIN_FEATURE, useAiConsents, useAiSavedReport } from "../state/ai";
import { t } from "../texts";
import { readableName } from "../texts/names";
import { ActionButton } from "./ActionButton";
import { AiConsent } from "./AiConsent";
import { Fields } from "./Fields";

/** The explanation panel of one commit, for the commit's details. */
export function CommitExplanation({ repoId, oid }: { repoId: string; oid: string }) {
  const consents = useAiConsents();
  const saved = useAiSavedReport({ repoId, oid });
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
      <AiConsent />
      <ActionButton primary disabled={!consent} label={t("accounts.ai.explain")} run={() => aiExplain({ repoId, oid, forceRegenerate: false })} onDone={(a) => setAnswer(a as Json)} />
      <ActionButton disabled={!consent} label={t("accounts.ai.regenerate")} run={() => aiExplain({ repoId, oid, forceRegenerate: true })} onDone={(a) => setAnswer(a as Json)} />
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
