// The first view of a repository tab until the workspace's own views arrive:
// where the repository is, its remotes, whether it is watched, and how
// healthy the doctor found it (its stored report, or a first quick check).
import { useEffect } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { ErrorPanel } from "../../components/ErrorPanel";
import { HealthSummary } from "../../components/HealthSummary";
import { repositoryName } from "../../state/catalogue";
import { useHealth } from "../../state/health";
import { useRepositoryView } from "../../state/repositoryView";
import { t } from "../../texts";

export function OverviewView({ repository }: { repository: Repository }) {
  return (
    <div className="details" data-testid="repository-overview">
      <h2>{repositoryName(repository)}</h2>
      <dl className="facts">
        <dt>{t("catalogue.path")}</dt>
        <dd className="path">{repository.pathAlias}</dd>
        <dt>{t("catalogue.remotes")}</dt>
        <dd>{repository.remotes?.length ?? 0}</dd>
        <dt>{t("catalogue.monitoring")}</dt>
        <dd>{repository.monitoringEnabled ? t("common.state.on") : t("common.state.off")}</dd>
        <OverviewHealth repoId={repository.id} />
      </dl>
    </div>
  );
}

function OverviewHealth({ repoId }: { repoId: string }) {
  const entry = useHealth((s) => s.byRepo[repoId]);
  useEffect(() => {
    void useHealth.getState().get(repoId);
  }, [repoId]);
  const report = entry?.report;
  return (
    <>
      <dt>{t("reach.health.title")}</dt>
      <dd data-testid="overview-health" data-status={report?.status ?? ""}>
        {report ? (
          <HealthSummary report={report} />
        ) : (
          entry?.busy && <span className="muted">{t("reach.health.checking")}</span>
        )}{" "}
        <button onClick={() => useRepositoryView.getState().choose(repoId, "doctor")} data-testid="overview-open-doctor">
          {t("workspace.overview.openDoctor")}
        </button>
        {entry?.error !== undefined && <ErrorPanel failure={entry.error} />}
      </dd>
    </>
  );
}
