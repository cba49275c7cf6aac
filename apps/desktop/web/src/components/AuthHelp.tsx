// Why a remote did not let the user in, in plain words the screen was given.
import type { AuthExplanation } from "../state/authDiagnosis";
import { t } from "../texts";
import { ErrorPanel } from "./ErrorPanel";

export function AuthHelp({ explanation }: { explanation: AuthExplanation }) {
  return (
    <section className="auth-help" data-testid="auth-help">
      <h4>{t("connect.auth.title")}</h4>
      {explanation.error !== null ? (
        <ErrorPanel failure={explanation.error} />
      ) : explanation.lines === null ? (
        <p className="muted">{t("connect.auth.loading")}</p>
      ) : (
        explanation.lines.map((line) => <p key={line}>{line}</p>)
      )}
    </section>
  );
}
