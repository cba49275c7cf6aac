// A closed repository tab gives back what it held: its workspace store, its
// refs, its history rows and the capture they were read from (kept by the core until
// disposed), and its selection. Opening the repository again starts afresh.
// Drafts are kept: a message typed before the tab was closed is still there
// when it is opened again.
import { useHistory } from "./history";
import { useHistorySelection } from "./historySelection";
import { releaseCheckpoints } from "./checkpoints";
import { releaseDoctor } from "./doctor";
import { releaseFlight } from "./flight";
import { releaseJournal } from "./journal";
import { releaseLfs } from "./lfs";
import { releaseLostWork } from "./lostWork";
import { releasePullRequests } from "./pullRequests";
import { releaseReflog } from "./reflog";
import { releaseRefs } from "./refs";
import { releaseSubmodules } from "./submodules";
import { useViewState } from "./viewState";
import { releaseWorkspaceStore } from "./workspace";

export function releaseRepository(repoId: string): void {
  releaseWorkspaceStore(repoId);
  releaseRefs(repoId);
  releaseJournal(repoId);
  releaseCheckpoints(repoId);
  releaseFlight(repoId);
  releaseDoctor(repoId);
  releaseLostWork(repoId);
  releaseSubmodules(repoId);
  releasePullRequests(repoId);
  releaseReflog(repoId);
  releaseLfs(repoId);
  if (useHistory.getState().sources[repoId]) useHistory.getState().close(repoId);
  if (repoId in useHistorySelection.getState().selected) {
    useHistorySelection.setState((s) => {
      const { [repoId]: _gone, ...rest } = s.selected;
      return { selected: rest };
    });
  }
}

/** Releases each tab as it leaves the open tabs, however it was closed. */
export function releaseClosedTabs(): () => void {
  let open = new Set(useViewState.getState().openTabs.tabs);
  return useViewState.subscribe((state) => {
    const now = new Set(state.openTabs.tabs);
    if (now.size === open.size && [...open].every((id) => now.has(id))) return;
    const closed = [...open].filter((id) => !now.has(id));
    open = now;
    closed.forEach(releaseRepository);
  });
}
