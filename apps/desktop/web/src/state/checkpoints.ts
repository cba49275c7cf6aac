// The checkpoints and capsules of each open repository, read once and
// shared. A change that ends may have taken one (a run of the flow, or a
// change the native side reports), and pinning alters one.
import { listCapsules, listCheckpoints, setCapsulePinned, type Row } from "../bridge/commands/operations";
import { onRepositoryChanged } from "./events";
import { createResource, type LoadedView } from "./resource";
import { onOperationSettled } from "./startOperation";

export const capsulesStore = createResource<string, Row[]>(listCapsules);
export const checkpointsStore = createResource<string, Row[]>(listCheckpoints);

export const useCapsules = (repoId: string): LoadedView<Row[]> => capsulesStore.use(repoId);
export const useCheckpoints = (repoId: string): LoadedView<Row[]> => checkpointsStore.use(repoId);

export function invalidateCheckpoints(repoId: string): void {
  capsulesStore.invalidate(repoId);
  checkpointsStore.invalidate(repoId);
}

export function releaseCheckpoints(repoId: string): void {
  capsulesStore.release(repoId);
  checkpointsStore.release(repoId);
}

export async function pinCapsule(repoId: string, capsuleId: string, pinned: boolean): Promise<void> {
  await setCapsulePinned(repoId, capsuleId, pinned);
  capsulesStore.invalidate(repoId);
}

onOperationSettled(invalidateCheckpoints);
// A change seen on disk comes often (every save): the lists shown stay, and
// are read again when next shown.
onRepositoryChanged((repoId) => {
  capsulesStore.invalidate(repoId, "next-reader");
  checkpointsStore.invalidate(repoId, "next-reader");
});
