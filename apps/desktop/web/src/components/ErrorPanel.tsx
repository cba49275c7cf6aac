// Shows a failed call: the four sentences of a structured error, or the
// plain text of a refusal.
import { AlertTriangle } from "lucide-react";
import { toFailure } from "../bridge/client";
import { t } from "../texts";

export function ErrorPanel({ failure, title }: { failure: unknown; title?: string }) {
  const f = toFailure("", failure);
  const kvr = f.kvr;
  return (
    <section className="error-panel" role="alert" data-testid="error-panel">
      <header>
        <AlertTriangle size={18} aria-hidden />
        <h3 data-testid="error-summary">{kvr ? kvr.summary : (title ?? t("error.plain"))}</h3>
      </header>
      {kvr ? (
        <dl>
          <dt>{t("error.whatHappened")}</dt>
          <dd data-testid="error-what-happened">{kvr.whatHappened}</dd>
          <dt>{t("error.whatRemainsSafe")}</dt>
          <dd data-testid="error-what-remains-safe">{kvr.whatRemainsSafe}</dd>
          <dt>{t("error.recommendedAction")}</dt>
          <dd data-testid="error-recommended-action">{kvr.recommendedAction}</dd>
        </dl>
      ) : (
        <p data-testid="error-text">{f.message}</p>
      )}
      {kvr?.code ? <p className="error-code">{t("error.code", { code: kvr.code })}</p> : null}
    </section>
  );
}
