// Shows a failed call: the four sentences of a structured error, or the
// plain text of a refusal.
import { AlertTriangle } from "lucide-react";
import { toFailure } from "../bridge/client";
import { t } from "../texts";
import { failureKindOf } from "../state/failureKind";
import { cannotReach } from "../texts/connect";

/** Git's own message and the next step a failed git run carries in its details. */
export function gitReasonOf(details: unknown): { gitMessage?: string; nextStep?: string } {
  if (!details || typeof details !== "object" || Array.isArray(details)) return {};
  const d = details as Record<string, unknown>;
  return {
    gitMessage: typeof d.gitMessage === "string" && d.gitMessage.trim() !== "" ? d.gitMessage : undefined,
    nextStep: typeof d.nextStep === "string" && d.nextStep !== "" ? d.nextStep : undefined,
  };
}

export function ErrorPanel({ failure, title }: { failure: unknown; title?: string }) {
  const f = toFailure("", failure);
  const kvr = f.kvr;
  const reason = gitReasonOf(kvr?.details);
  // A network that is down is said as such, without the transport's internals.
  const offline = cannotReach(kvr?.code ?? null, kvr ? `${kvr.summary}\n${kvr.whatHappened}` : f.message, failureKindOf(failure));
  return (
    <section className="error-panel" role="alert" data-testid="error-panel">
      <header>
        <AlertTriangle size={18} aria-hidden />
        <h3 data-testid="error-summary">{offline ?? (kvr ? kvr.summary : (title ?? t("common.error.plain")))}</h3>
      </header>
      {kvr ? (
        <dl>
          <dt>{t("common.error.whatHappened")}</dt>
          <dd data-testid="error-what-happened">{offline ?? kvr.whatHappened}</dd>
          <dt>{t("common.error.whatRemainsSafe")}</dt>
          <dd data-testid="error-what-remains-safe">{kvr.whatRemainsSafe}</dd>
          <dt>{t("common.error.recommendedAction")}</dt>
          <dd data-testid="error-recommended-action">{kvr.recommendedAction}</dd>
          {reason.gitMessage && (
            <>
              <dt>{t("common.error.gitMessage")}</dt>
              <dd>
                <pre className="mono" data-testid="error-git-message">
                  {reason.gitMessage}
                </pre>
              </dd>
            </>
          )}
          {reason.nextStep && (
            <>
              <dt>{t("common.error.nextStep")}</dt>
              <dd data-testid="error-next-step">{reason.nextStep}</dd>
            </>
          )}
        </dl>
      ) : (
        <p data-testid="error-text">{offline ?? f.message}</p>
      )}
      {/* The code is for a support request, not a sentence for the reader: out of the way, behind a disclosure. */}
      {kvr?.code ? (
        <details className="error-code">
          <summary>{t("common.error.details")}</summary>
          {t("common.error.code", { code: kvr.code })}
        </details>
      ) : null}
    </section>
  );
}
