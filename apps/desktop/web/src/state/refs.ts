// The branches and tags of each open repository, read once and shared by
// every view that shows them (History, Branches, the branch picker, the
// pickers of operation forms, a received share's commit). A change the
// flow runs may move any ref, so its end marks the repository's refs changed.
import { historyCommands, type GitRef } from "../bridge/commands/history";
import { createResource, type LoadedView } from "./resource";
import { onOperationSettled } from "./startOperation";

export const refsStore = createResource<string, GitRef[]>((repoId) => historyCommands.refs(repoId));

/** The refs of `repoId` ({data, busy, error, reload}); null reads nothing. */
export function useRefs(repoId: string | null): LoadedView<GitRef[]> {
  return refsStore.use(repoId);
}

/** Marks the refs of `repoId` changed: shown views read them again. */
export function invalidateRefs(repoId: string): void {
  refsStore.invalidate(repoId);
}

onOperationSettled(invalidateRefs);
