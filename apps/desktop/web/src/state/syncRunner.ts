// The one runner behind the header's Fetch and Pull, over the real commands.
import { readRemotes } from "../bridge/commands/remotes";
import { t, type TextKey } from "../texts";
import { useAppStore } from "./app";
import { useCatalogue } from "./catalogue";
import { syncBlocked, syncRemote, syncRequest } from "./sync";
import { operationFlow, startOperation } from "./startOperation";
import { SyncRunner, bridgeSyncClient, fetchFailureOf } from "./syncRun";
import { workspaceStore } from "./workspace";

export const syncRunner = new SyncRunner(
  bridgeSyncClient({
    async readStatus(repositoryId) {
      const store = workspaceStore(repositoryId);
      await store.getState().refresh();
      return store.getState().status;
    },
    notify: (text, tone) => useAppStore.getState().toast(text, tone),
    preview: (request, extras) => startOperation(request, extras),
    showFailure: (request, error) => operationFlow.showFailure(request, fetchFailureOf(error)),
  }),
);

/**
 * Pushes the checked-out branch where the header's Push would: to its
 * upstream, or to the remote it will track from then on. What stops it
 * ("Nothing to push") is said instead of opening a review of nothing.
 */
export function pushCurrentBranch(repositoryId: string): void {
  const status = workspaceStore(repositoryId).getState().status;
  const remotes = readRemotes(useCatalogue.getState().repositories.find((r) => r.id === repositoryId)?.remotes).map((r) => r.name);
  const remote = syncRemote(status, remotes);
  const blocked = syncBlocked("push", status, remote);
  if (blocked || !remote) {
    useAppStore.getState().toast(t(`daily.sync.blocked.${blocked ?? "noRemote"}` as TextKey), "info", false);
    return;
  }
  void startOperation(syncRequest("push", repositoryId, status, remote, t("daily.sync.push.intent", { remote })));
}
