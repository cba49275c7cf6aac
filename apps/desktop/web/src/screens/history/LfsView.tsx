// Git LFS status of a repository.
import type { Repository } from "../../bridge/commands/catalogue";
import { useLfsStatus } from "../../state/lfs";
import { ErrorPanel } from "../../components/ErrorPanel";
import { t } from "../../texts";
import "./history.css";

export function LfsView({ repository }: { repository: Repository }) {
  const { data: status, error: failure } = useLfsStatus(repository.id);
  if (failure) return <ErrorPanel failure={failure} />;
  if (!status) return <p className="muted">{t("history.loading")}</p>;
  return (
    <div className="tool-view" data-testid="lfs-status">
      <h3>{t("history.lfs")}</h3>
      <dl className="facts">
        <dt>{t("history.lfs.enabled")}</dt>
        <dd>{status.enabled ? t("common.state.on") : t("common.state.off")}</dd>
        <dt>{t("history.lfs.objects")}</dt>
        <dd>{status.objectCount}</dd>
        <dt>{t("history.lfs.missing")}</dt>
        <dd>{status.missingLocal}</dd>
        <dt>{t("history.lfs.patterns")}</dt>
        <dd>{status.trackedPatterns.length ? status.trackedPatterns.join(", ") : t("history.lfs.none")}</dd>
      </dl>
      <h4>{t("history.lfs.locks")}</h4>
      {status.locks.length === 0 ? (
        <p className="muted">{t("history.lfs.none")}</p>
      ) : (
        <ul>
          {status.locks.map((l) => (
            <li key={l.path}>
              {l.path} <span className="muted">· {l.owner}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
