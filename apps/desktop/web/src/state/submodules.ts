// A repository's submodules. Git commands run outside the program move them,
// so they are read again each time a view showing them appears, and after
// the program's own changes (an update or a switch moves them).
import { createResource, type LoadedView } from "./resource";
import { listSubmodules, type SubmoduleInfo } from "./linked";
import { onRepositoryChanged } from "./events";
import { onOperationSettled } from "./startOperation";

export const submodulesStore = createResource<string, SubmoduleInfo[]>(listSubmodules);

export const useSubmodules = (repoId: string): LoadedView<SubmoduleInfo[]> => submodulesStore.use(repoId, { readOnShow: true });

export function releaseSubmodules(repoId: string): void {
  submodulesStore.release(repoId);
}

onOperationSettled((repoId) => submodulesStore.invalidate(repoId));
// A view showing them follows changes made outside the program too.
onRepositoryChanged((repoId) => submodulesStore.invalidate(repoId));
