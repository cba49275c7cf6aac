import { Archive, ArrowUpFromLine, FolderTree, ArrowDown, ArrowUp, Cloud, Columns2, FileDiff, GitCommitHorizontal, Info, ListChecks, ListX, RefreshCw, Trash2 } from "lucide-react";
import { registerPaletteActions, registerRepositoryView, type PaletteAction, type PaletteContext } from "../../registry";
import { useAppStore } from "../../state/app";
import { STALE_DIFF } from "../../bridge/commands/workspace";
import { setWorkspaceHooks, workspaceStore } from "../../state/workspace";
import { counted, t, type TextKey, type TextParams } from "../../texts";
import { operationFlow, startOperation } from "../../state/startOperation";
import { discard } from "./DiffPane";
import { LinkedView } from "./LinkedView";
import { OverviewView } from "./OverviewView";
import { RemotesView } from "./RemotesView";
import { StashView } from "./StashView";
import { focusCommitMessage, moveFile, WorkspaceView } from "./WorkspaceView";
import { pushCurrentBranch } from "../../state/syncRunner";

/** What an action says it does, in words that agree with its count ("Stage 1 file"). */
export function intentText(key: string, params?: TextParams): string {
  return typeof params?.count === "number" ? counted(key as TextKey, params.count, params) : t(key as TextKey, params);
}

setWorkspaceHooks({
  showError: (failure) => useAppStore.getState().showError(failure),
  intent: intentText,
  async startOperation(request) {
    await startOperation(request);
    const state = operationFlow.getState();
    if (state.phase !== "failed") return null;
    // A stale diff is answered by the workspace itself (it shows the
    // current diff and says why); the dialog would only repeat it.
    if (state.error?.kvr?.code === STALE_DIFF) operationFlow.reset();
    return state.error;
  },
});

registerRepositoryView({ id: "changes", titleKey: "workspace.changes", icon: FileDiff, order: 10, component: WorkspaceView });
registerRepositoryView({ id: "stashes", titleKey: "daily.view.stashes", icon: Archive, order: 12, component: StashView });
registerRepositoryView({ id: "remotes", titleKey: "daily.view.remotes", icon: Cloud, order: 14, component: RemotesView });
registerRepositoryView({ id: "linked", titleKey: "linked.view", icon: FolderTree, order: 16, component: LinkedView });
registerRepositoryView({ id: "overview", titleKey: "workspace.overview", icon: Info, order: 1000, component: OverviewView });

const hasRepository = (c: PaletteContext) => c.repository !== null;

/** A palette action on the active repository's workspace, shown there first. */
function action(
  id: string,
  titleKey: TextKey,
  icon: PaletteAction["icon"],
  run: (store: ReturnType<typeof workspaceStore>) => void,
  shortcut?: string,
): PaletteAction {
  return {
    id: `workspace.${id}`,
    section: "workspace.palette.section",
    titleKey,
    icon,
    shortcut,
    when: hasRepository,
    run(context) {
      const repository = context.repository!;
      context.openRepositoryView(repository.id, "changes");
      run(workspaceStore(repository.id));
    },
  };
}

const all = (group: "staged" | "unstaged" | "untracked") => (store: ReturnType<typeof workspaceStore>) =>
  store.getState().status?.[group].map((f) => f.path) ?? [];

registerPaletteActions(
  action("show", "workspace.palette.show", FileDiff, () => {}),
  action("stage", "workspace.palette.stage", ListChecks, (s) => void s.getState().toggleStage(), "S"),
  action("stageAll", "workspace.palette.stageAll", ListChecks, (s) =>
    void s.getState().stageFiles([...all("unstaged")(s), ...all("untracked")(s)], "stage"),
  ),
  action("unstageAll", "workspace.palette.unstageAll", ListX, (s) => void s.getState().stageFiles(all("staged")(s), "unstage")),
  action("discard", "workspace.palette.discard", Trash2, (s) => discard(s, s.getState().lines.size ? "lines" : "file"), "D"),
  action("commit", "workspace.palette.commit", GitCommitHorizontal, () => setTimeout(focusCommitMessage, 50), "C"),
  action("nextFile", "workspace.palette.nextFile", ArrowDown, (s) => moveFile(s, 1), "N"),
  action("previousFile", "workspace.palette.previousFile", ArrowUp, (s) => moveFile(s, -1), "P"),
  action("nextHunk", "workspace.palette.nextHunk", ArrowDown, (s) => s.getState().focusHunk(1), "J"),
  action("previousHunk", "workspace.palette.previousHunk", ArrowUp, (s) => s.getState().focusHunk(-1), "K"),
  action("push", "workspace.palette.push", ArrowUpFromLine, (s) => pushCurrentBranch(s.getState().repoId), "U"),
  action("split", "workspace.palette.split", Columns2, (s) =>
    s.getState().setViewMode(s.getState().viewMode === "split" ? "unified" : "split"), "V"),
  action("refresh", "workspace.palette.refresh", RefreshCw, (s) => void s.getState().refresh()),
);
