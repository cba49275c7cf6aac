import { AiConsent } from "../../components/AiConsent";
import { APP_SCREEN, Section } from "../../components/Section";
import { t } from "../../texts";

/** The AI settings screen: providers, consent and routing. */
export function AiScreen() {
  return (
    <div style={APP_SCREEN} data-testid="ai-screen">
      <Section title={t("accounts.ai.consent")}>
        <p>{t("accounts.ai.redaction")}</p>
        <AiConsent />
      </Section>
    </div>
  );
}
