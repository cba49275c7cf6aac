// The first view of a repository tab until the workspace's own views arrive.
import type { Repository } from "../../bridge/commands/catalogue";
import { repositoryName } from "../../state/catalogue";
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
      </dl>
    </div>
  );
}
