// The working tree of a repository tab: branch and operation in progress on
// top, the changed files and the commit box on the left, the chosen file on
// the right. Kept current on "repository-changed" and window focus.
import { ArrowDown, ArrowUp, RefreshCw } from "lucide-react";
import { type KeyboardEvent } from "react";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import type { StoreApi } from "zustand";
import { useStore } from "zustand";
import type { Repository } from "../../bridge/commands/catalogue";
import { ErrorPanel } from "../../components/ErrorPanel";
import { useRepositoryView } from "../../state/repositoryView";
import { useFollowedWorkspace, type WorkspaceState } from "../../state/workspace";
import { counted, t, type TextKey } from "../../texts";
import { BranchButton, SyncButtons } from "./BranchControls";
import { CommitBox } from "./CommitBox";
import { DiffPane, discard } from "./DiffPane";
import { StatusList } from "./StatusList";
import { pushCurrentBranch } from "../../state/syncRunner";
import "./workspace.css";

function shortRef(ref: string): string {
  return ref.replace(/^refs\/(heads|remotes)\//, "");
}

function Head({ store }: { store: StoreApi<WorkspaceState> }) {
  const status = useStore(store, (s) => s.status);
  const loading = useStore(store, (s) => s.loadingStatus);
  if (!status) return null;
  const { upstream } = status;
  return (
    <div className="workspace-head" data-testid="workspace-head">
      <BranchButton store={store} />
      {upstream ? (
        <span className="muted" data-testid="workspace-upstream">
          <ArrowUp size={12} aria-hidden />
          {upstream.ahead} <ArrowDown size={12} aria-hidden />
          {upstream.behind}{" "}
          <span className="sr-only">
            {t("workspace.aheadBehind", { ahead: upstream.ahead, behind: upstream.behind, upstream: shortRef(upstream.ref) })}
          </span>
          {shortRef(upstream.ref)}
        </span>
      ) : (
        <span className="muted">{t("workspace.noUpstream")}</span>
      )}
      <span className="spacer" />
      <SyncButtons store={store} />
      {status.diffstatOmitted && <span className="muted">{t("workspace.countsOmitted")}</span>}
      <button
        className="icon-button"
        onClick={() => void store.getState().refresh()}
        aria-label={t("workspace.refresh")}
        title={t("workspace.refresh")}
        data-testid="workspace-refresh"
      >
        <RefreshCw size={15} className={loading ? "spin" : undefined} />
      </button>
    </div>
  );
}

export function InProgress({ store }: { store: StoreApi<WorkspaceState> }) {
  const op = useStore(store, (s) => s.status?.inProgress);
  const busy = useStore(store, (s) => s.busy);
  const repoId = useStore(store, (s) => s.repoId);
  if (!op) return null;
  const plan = (type: "operation-continue" | "operation-skip" | "operation-abort") =>
    void store.getState().planSequencer(type, t(`workspace.sequencerTitle.${type}` as TextKey));
  // git refuses to go on while a path is still unmerged: say so here rather
  // than let the preview refuse.
  const unresolved = op.conflictedPaths.length;
  const continueBlocked = unresolved > 0 ? counted("workspace.continueBlocked", unresolved) : null;
  return (
    <div className="in-progress" role="status" data-testid="in-progress" data-kind={op.kind}>
      <strong>{t(`workspace.inProgress.${op.kind}` as TextKey)}</strong>
      {op.step && <span>{t("workspace.inProgress.step", { current: op.step.current, total: op.step.total })}</span>}
      {op.conflictedPaths.length > 0 && (
        <span>{t("workspace.inProgress.conflicts", { count: op.conflictedPaths.length })}</span>
      )}
      <span className="spacer" />
      {op.canContinue && continueBlocked && (
        <span className="muted" id="op-continue-why" data-testid="op-continue-why">
          {continueBlocked}
        </span>
      )}
      {op.canContinue && (
        <button
          className="primary"
          disabled={busy || !!continueBlocked}
          title={continueBlocked ?? undefined}
          aria-describedby={continueBlocked ? "op-continue-why" : undefined}
          onClick={() => plan("operation-continue")}
          data-testid="op-continue"
        >
          {t("workspace.continue")}
        </button>
      )}
      {op.canSkip && (
        <button disabled={busy} onClick={() => plan("operation-skip")} data-testid="op-skip">
          {t("workspace.skip")}
        </button>
      )}
      {op.kind === "bisect" && (
        // A bisect goes on by marking commits, which its own view does.
        <button onClick={() => useRepositoryView.getState().choose(repoId, "bisect")} data-testid="op-open-bisect">
          {t("workspace.openBisect")}
        </button>
      )}
      {op.canAbort && (
        <button className="danger" disabled={busy} onClick={() => plan("operation-abort")} data-testid="op-abort">
          {t("workspace.abort")}
        </button>
      )}
    </div>
  );
}

/** Moves the selection to the next (or previous) file row, skipping group headers. */
export function moveFile(store: StoreApi<WorkspaceState>, delta: 1 | -1) {
  const { rows, selectedKey } = store.getState();
  let i = rows.findIndex((r) => r.key === selectedKey);
  for (;;) {
    i += delta;
    if (i < 0 || i >= rows.length) return;
    if (rows[i].type === "file") {
      void store.getState().select(rows[i].key);
      return;
    }
  }
}

export function focusCommitMessage() {
  document.getElementById("commit-message")?.focus();
}

/** The workspace's single-key commands; typing in a field is left alone. */
export function workspaceKeys(store: StoreApi<WorkspaceState>, e: KeyboardEvent<HTMLElement>) {
  const target = e.target as HTMLElement;
  if (e.ctrlKey || e.altKey || e.metaKey || target.closest("input, textarea, select, [role=dialog]")) return;
  const s = store.getState();
  const actions: Record<string, () => void> = {
    s: () => void s.toggleStage(),
    j: () => s.focusHunk(1),
    k: () => s.focusHunk(-1),
    n: () => moveFile(store, 1),
    p: () => moveFile(store, -1),
    d: () => discard(store, s.lines.size ? "lines" : "file"),
    v: () => s.setViewMode(s.viewMode === "split" ? "unified" : "split"),
    c: focusCommitMessage,
    u: () => pushCurrentBranch(s.repoId),
    Escape: () => s.clearLines(),
  };
  const action = actions[e.key];
  if (action) {
    e.preventDefault();
    action();
  }
}

export function WorkspaceView({ repository }: { repository: Repository }) {
  const store = useFollowedWorkspace(repository.id);
  const statusError = useStore(store, (s) => s.statusError);

  return (
    <div className="workspace" data-testid="workspace" tabIndex={-1} onKeyDown={(e) => workspaceKeys(store, e)}>
      <Head store={store} />
      <InProgress store={store} />
      {statusError && <ErrorPanel failure={statusError} />}
      <PanelGroup direction="horizontal" className="workspace-panels">
        <Panel defaultSize={36} minSize={20}>
          <div className="pane status-pane">
            <StatusList store={store} />
            <CommitBox store={store} />
          </div>
        </Panel>
        <PanelResizeHandle className="resize-handle" />
        <Panel defaultSize={64} minSize={30}>
          <DiffPane store={store} />
        </Panel>
      </PanelGroup>
      <p className="muted key-hint">{t("workspace.keys")}</p>
    </div>
  );
}
