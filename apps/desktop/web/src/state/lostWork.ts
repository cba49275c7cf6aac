// What no ref keeps any more, per repository and depth of search. Anything
// outside the program may lose or keep work, so the list is read again each
// time the view appears, and after the program's own changes (a recovery
// makes a candidate reachable again).
import { listLostWork, type Row } from "../bridge/commands/operations";
import { newId } from "../bridge/ids";
import { createResource, type LoadedView } from "./resource";
import { onOperationSettled } from "./startOperation";

export interface LostWorkKey {
  repoId: string;
  deep: boolean;
}

/** Names each search so it can be stopped (the view's cancellable work), and hears when it answered. */
export interface SearchNaming {
  start(): string;
  finish(): void;
}

const naming = new Map<string, SearchNaming>();

export const lostWorkStore = createResource<LostWorkKey, Row[]>(
  ({ repoId, deep }) => {
    const search = naming.get(repoId);
    return listLostWork(repoId, deep, search?.start() ?? newId()).finally(() => search?.finish());
  },
  ({ repoId, deep }) => `${repoId}\n${deep ? "deep" : "quick"}`,
);

export function useLostWork(repoId: string, deep: boolean, search: SearchNaming): LoadedView<Row[]> {
  naming.set(repoId, search);
  return lostWorkStore.use({ repoId, deep }, { readOnShow: true });
}

export function releaseLostWork(repoId: string): void {
  naming.delete(repoId);
  lostWorkStore.releaseWhere((key) => key.repoId === repoId);
}

onOperationSettled((repoId) => lostWorkStore.invalidateWhere((key) => key.repoId === repoId));
