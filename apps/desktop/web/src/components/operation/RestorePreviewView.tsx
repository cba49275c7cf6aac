import type { RestorePreview } from "../../state/undoRoute";
import { t, type TextKey } from "../../texts";
import { displayName } from "../../texts/displayName";
import { refName, shortId } from "../../texts/refNames";
import { FullDetails } from "../FullDetails";
import { List } from "./ItemList";
import { RISK_COLOUR } from "./previewWords";

/** What a restore puts back (refs, files, the parts it writes, its risk), before it runs. */
export function RestorePreviewView({
  preview,
  flight,
  checking,
}: {
  preview: RestorePreview;
  flight?: boolean;
  checking?: boolean;
}) {
  return (
    <div data-testid="restore-preview">
      <p className="mono" data-testid="restore-checkpoint">
        {t("operations.restore.checkpoint", { name: preview.checkpoint })}
      </p>
      <p
        className="risk risk-caution"
        style={{ borderLeft: `4px solid ${RISK_COLOUR.caution}`, paddingLeft: 8, color: RISK_COLOUR.caution }}
        data-testid="restore-risk"
      >
        {t("operations.restore.risk")}
      </p>
      <section data-testid="restore-refs">
        <h3>{t("operations.restore.refs")}</h3>
        {preview.refs.length === 0 ? (
          <p className="muted">{t("operations.restore.noRefs")}</p>
        ) : (
          <>
            <ul>
              {preview.refs.map((m, i) => (
                <li key={i} className="mono">
                  {refName(m.ref)}: {m.before ? shortId(m.before) : t("operations.restore.current")} → {shortId(m.after)}
                </li>
              ))}
            </ul>
            <FullDetails testId="restore-refs-details">
              {preview.refs.map((m, i) => (
                <div key={i}>
                  {m.ref}: {m.before ?? t("operations.restore.current")} → {m.after ?? t("operations.flow.refNone")}
                </div>
              ))}
            </FullDetails>
          </>
        )}
      </section>
      <Overwritten preview={preview} checking={checking} />
      <List title={t("operations.restore.files")} items={preview.files.map(displayName)} testId="restore-files" />
      <section data-testid="restore-parts">
        <h3>{t("operations.restore.parts")}</h3>
        {flight ? (
          <p>{t("operations.restore.flightNote")}</p>
        ) : (
          <ul>
            {preview.domains.map((d) => (
              <li key={d}>{t(`operations.restore.domain.${d}` as TextKey)}</li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

/**
 * The newer work the restore writes over, with where it stays kept. Nothing
 * at all when no file changed since the change: an undo of untouched files
 * carries no extra warning.
 */
function Overwritten({ preview, checking }: { preview: RestorePreview; checking?: boolean }) {
  if (checking) {
    return (
      <p className="muted" data-testid="restore-overwritten-checking">
        {t("operations.restore.overwrittenChecking")}
      </p>
    );
  }
  if (preview.overwritten === null) {
    return (
      <p className="muted" data-testid="restore-overwritten-unknown">
        {t("operations.restore.overwrittenUnknown")}
      </p>
    );
  }
  if (!preview.overwritten || preview.overwritten.length === 0) return null;
  return (
    <div
      className="risk risk-caution"
      style={{ borderLeft: `4px solid ${RISK_COLOUR.caution}`, paddingLeft: 8 }}
      data-testid="restore-overwritten"
    >
      <List title={t("operations.restore.overwritten")} items={preview.overwritten.map(displayName)} testId="restore-overwritten-files" />
      <p data-testid="restore-overwritten-note">{t("operations.restore.overwrittenNote")}</p>
    </div>
  );
}
