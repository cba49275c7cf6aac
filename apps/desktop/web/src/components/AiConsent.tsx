// The providers an AI feature may use and the consents given: allowing or
// revoking one is what lets anything of a commit leave the device.
import { t } from "../texts";
import { aiConsentSet, EXPLAIN_DATA_CLASS, EXPLAIN_FEATURE, useAiConsents, useAiProviders } from "../state/ai";
import { ActionButton } from "./ActionButton";
import { Fields, Loaded } from "./Fields";
import { textOf as s } from "../texts/format";
import { readableName } from "../texts/names";

export function AiConsent() {
  const provs = useAiProviders();
  const consents = useAiConsents();
  return (
    <div data-testid="ai-consent">
      <Loaded state={provs}>
        {(list) => (
          <ul>
            {list.map((p) => (
              <li key={s(p.kind)}>
                <strong data-testid="ai-provider">{readableName("aiProvider", s(p.kind))}</strong> — {s(p.retentionDeclaration)} {s(p.note)}
                <div>
                  <ActionButton
                    label={t("accounts.ai.allow")}
                    testId="ai-allow"
                    run={() => aiConsentSet({ feature: EXPLAIN_FEATURE, provider: s(p.kind), dataClass: EXPLAIN_DATA_CLASS, enabled: true, requiresPreview: true })}
                  />
                  <ActionButton
                    label={t("accounts.ai.revoke")}
                    run={() => aiConsentSet({ feature: EXPLAIN_FEATURE, provider: s(p.kind), dataClass: EXPLAIN_DATA_CLASS, enabled: false, requiresPreview: true })}
                  />
                </div>
              </li>
            ))}
          </ul>
        )}
      </Loaded>
      <Loaded state={consents}>{(list) => list.map((c, i) => <Fields key={i} record={{ ...c, provider: readableName("aiProvider", s(c.provider)) }} />)}</Loaded>
    </div>
  );
}
