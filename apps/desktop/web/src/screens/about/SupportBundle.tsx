// The support bundle: made on request into the program's exports folder,
// never sent anywhere. The folder's path is shown as text to copy.
import { useState } from "react";
import { generateSupportBundle, type SupportBundleResult } from "../../bridge/commands/tools";
import { copyText } from "../../components/copyText";
import { ErrorPanel } from "../../components/ErrorPanel";
import { counted, t } from "../../texts";

export function SupportBundle() {
  const [redact, setRedact] = useState(true);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<SupportBundleResult | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [copied, setCopied] = useState(false);
  const make = async () => {
    setBusy(true);
    setError(null);
    setResult(null);
    try {
      setResult(await generateSupportBundle(redact));
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="support-bundle" data-testid="support-bundle">
      <h4>{t("reach.bundle.title")}</h4>
      <p className="muted">{t("reach.bundle.explain")}</p>
      <label className="checkbox">
        <input type="checkbox" checked={redact} onChange={(e) => setRedact(e.target.checked)} data-testid="support-bundle-redact" />
        {t("reach.bundle.redact")}
      </label>
      <button disabled={busy} onClick={() => void make()} data-testid="support-bundle-make">
        {busy ? t("reach.bundle.making") : t("reach.bundle.make")}
      </button>
      {error !== null && <ErrorPanel failure={error} />}
      {result && (
        <div data-testid="support-bundle-result">
          <p>{t("reach.bundle.done")}</p>
          <p>
            <code className="path" data-testid="support-bundle-path">
              {result.path}
            </code>{" "}
            <button
              onClick={() =>
                void copyText(result.path).then(setCopied)
              }
            >
              {copied ? t("reach.copied") : t("reach.copy")}
            </button>
          </p>
          <p className="muted">
            {counted("reach.bundle.files", result.files.length)} ·{" "}
            {result.redactions === 0 ? t("reach.bundle.redactions.none") : counted("reach.bundle.redactions", result.redactions)}
          </p>
        </div>
      )}
    </section>
  );
}
