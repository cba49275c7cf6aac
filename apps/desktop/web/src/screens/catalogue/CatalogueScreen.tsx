// The repository catalogue: the list, the selected repository's details,
// the toolbar of ways to add repositories, and the jobs in progress.
import { Eye, EyeOff, FolderGit2, FolderPlus, GitBranchPlus, Plus, RefreshCw, ScanSearch, Trash2 } from "lucide-react";
import { useMemo, useState } from "react";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import type { Repository } from "../../bridge/commands/catalogue";
import { ErrorPanel } from "../../components/ErrorPanel";
import { OpenInMenu } from "../../components/OpenInMenu";
import { VirtualList } from "../../components/VirtualList";
import { repositoryName, useCatalogue } from "../../state/catalogue";
import { repositoryTools } from "../../state/localTools";
import { useViewState } from "../../state/viewState";
import { counted, t } from "../../texts";
import { readableName } from "../../texts/names";
import { relativeTime } from "../../texts/daily";
import { openRepository, setMonitoring, useCatalogueDialogs } from "./actions";
import { GitProgramNote } from "./GitProgramNote";
import { HealthFact } from "./HealthFact";
import { JobsPanel } from "./JobsPanel";

function Details({ repository }: { repository: Repository | undefined }) {
  const { confirmRemove } = useCatalogueDialogs.getState();
  if (!repository) return <p className="muted center-note">{t("catalogue.selectHint")}</p>;
  const name = repositoryName(repository);
  return (
    <div className="details" data-testid="repository-details">
      <h2>{name}</h2>
      <dl className="facts">
        <dt>{t("catalogue.path")}</dt>
        <dd className="path">{repository.pathAlias}</dd>
        {repository.type && (
          <>
            <dt>{t("catalogue.type")}</dt>
            <dd>{readableName("repositoryType", repository.type)}</dd>
          </>
        )}
        <dt>{t("catalogue.lastOpened")}</dt>
        <dd>{repository.openedAt ? relativeTime(repository.openedAt) : t("catalogue.never")}</dd>
        <dt>{t("catalogue.remotes")}</dt>
        <dd>{repository.remotes?.length ?? 0}</dd>
        <HealthFact repoId={repository.id} />
      </dl>
      <label className="check monitoring">
        <input
          type="checkbox"
          checked={repository.monitoringEnabled}
          onChange={(e) => void setMonitoring(repository.id, e.target.checked)}
          data-testid="details-monitoring"
        />
        {repository.monitoringEnabled ? <Eye size={15} aria-hidden /> : <EyeOff size={15} aria-hidden />}
        {t("catalogue.monitoring")}
      </label>
      <div className="button-row">
        <button className="primary" onClick={() => void openRepository(repository.id)} data-testid="details-open">
          <FolderGit2 size={15} aria-hidden /> {t("catalogue.open")}
        </button>
        <OpenInMenu actions={repositoryTools(repository.id)} testId="details-open-in" />
        <button className="danger" onClick={() => confirmRemove(repository.id)} data-testid="details-remove">
          <Trash2 size={15} aria-hidden /> {t("catalogue.remove")}
        </button>
      </div>
    </div>
  );
}

export function CatalogueScreen() {
  const { repositories, loaded, loadFailure, selectedId } = useCatalogue();
  const { select, load } = useCatalogue.getState();
  const openDialog = useCatalogueDialogs((s) => s.openDialog);
  const layout = useViewState((s) => s.layout.catalogue);
  const [filter, setFilter] = useState("");
  const shown = useMemo(() => {
    const needle = filter.trim().toLowerCase();
    if (!needle) return repositories;
    return repositories.filter((r) => `${repositoryName(r)} ${r.pathAlias}`.toLowerCase().includes(needle));
  }, [repositories, filter]);
  const selected = repositories.find((r) => r.id === selectedId);

  return (
    <div className="catalogue" data-testid="catalogue">
      <div className="toolbar">
        <h1>{t("catalogue.title")}</h1>
        <span className="muted">{loaded && counted("catalogue.count", repositories.length)}</span>
        <div className="spacer" />
        <button onClick={() => openDialog("add")} data-testid="catalogue-add">
          <FolderPlus size={15} aria-hidden /> {t("catalogue.add")}
        </button>
        <button onClick={() => openDialog("clone")} data-testid="catalogue-clone">
          <GitBranchPlus size={15} aria-hidden /> {t("catalogue.clone")}
        </button>
        <button onClick={() => openDialog("create")} data-testid="catalogue-create">
          <Plus size={15} aria-hidden /> {t("catalogue.create")}
        </button>
        <button onClick={() => openDialog("scan")} data-testid="catalogue-scan">
          <ScanSearch size={15} aria-hidden /> {t("catalogue.scan")}
        </button>
        <button className="icon-button" onClick={() => void load()} aria-label={t("catalogue.reload")} title={t("catalogue.reload")}>
          <RefreshCw size={15} />
        </button>
      </div>
      {loadFailure && <ErrorPanel failure={loadFailure} title={t("catalogue.loadFailed")} />}
      <GitProgramNote />
      <PanelGroup
        direction="horizontal"
        className="catalogue-panels"
        onLayout={(sizes) => useViewState.getState().setLayout("catalogue", sizes)}
      >
        <Panel defaultSize={layout?.[0] ?? 55} minSize={25}>
          <div className="pane">
            <input
              className="filter"
              placeholder={t("catalogue.filter")}
              aria-label={t("catalogue.filter")}
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
            />
            {loaded && repositories.length === 0 ? (
              <p className="muted center-note" data-testid="catalogue-empty">{t("catalogue.empty")}</p>
            ) : (
              <VirtualList
                items={shown}
                rowHeight={52}
                label={t("catalogue.title")}
                getKey={(r) => r.id}
                selectedKey={selectedId}
                onSelect={(r) => select(r.id)}
                onActivate={(r) => void openRepository(r.id)}
                empty={<p className="muted center-note">{t("catalogue.noMatch")}</p>}
                testId="catalogue-list"
                renderRow={(r) => (
                  <div className="repo-row" data-testid="catalogue-row" data-repo-id={r.id}>
                    <FolderGit2 size={18} aria-hidden className="repo-icon" />
                    <div className="repo-text">
                      <span className="name">{repositoryName(r)}</span>
                      <span className="path">{r.pathAlias}</span>
                    </div>
                    {r.monitoringEnabled && <Eye size={14} aria-label={t("catalogue.monitoringOn")} className="muted" />}
                    <button
                      className="row-action"
                      onClick={(e) => {
                        e.stopPropagation();
                        void openRepository(r.id);
                      }}
                      data-testid="row-open"
                    >
                      {t("catalogue.open")}
                    </button>
                  </div>
                )}
              />
            )}
          </div>
        </Panel>
        <PanelResizeHandle className="resize-handle" />
        <Panel defaultSize={layout?.[1] ?? 45} minSize={25}>
          <div className="pane side">
            <JobsPanel />
            <Details repository={selected} />
          </div>
        </Panel>
      </PanelGroup>
    </div>
  );
}
