// Where HEAD and the branches of each open repository have been. Every git
// command run outside the program adds to it, so it is read again each time
// the view appears, and after the program's own changes.
import { historyCommands, type ReflogEntry } from "../bridge/commands/history";
import { createResource, type LoadedView } from "./resource";
import { onRepositoryChanged } from "./events";
import { onOperationSettled } from "./startOperation";

export const reflogStore = createResource<string, ReflogEntry[]>((repoId) => historyCommands.reflog(repoId));

export const useReflog = (repoId: string): LoadedView<ReflogEntry[]> => reflogStore.use(repoId, { readOnShow: true });

export const releaseReflog = (repoId: string): void => reflogStore.release(repoId);

onOperationSettled((repoId) => reflogStore.invalidate(repoId));
// A view showing it follows changes made outside the program too.
onRepositoryChanged((repoId) => reflogStore.invalidate(repoId));
