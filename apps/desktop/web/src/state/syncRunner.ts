// The one runner behind the header's Fetch and Pull, over the real commands.
import { useAppStore } from "./app";
import { startOperation } from "./startOperation";
import { SyncRunner, bridgeSyncClient } from "./syncRun";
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
  }),
);
