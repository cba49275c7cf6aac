// Start-up: the handshake with the native side and the event subscriptions
// that keep the screens current.
import { bridgeAvailable, CommandFailure, invoke, listen, shell } from "./bridge/client";
import { EVENT_NAMES, type EventMap, type EventName } from "./bridge/events";
import { runHandshake } from "./bridge/handshake";
import { openScreen } from "./registry";
import { useAppStore } from "./state/app";
import { useCatalogue } from "./state/catalogue";
import { announceSaveEnded } from "./state/fileSaves";
import { announceOperationProgress, announceRepositoryChanged } from "./state/events";
import { useViewState } from "./state/viewState";
import { takeSettings } from "./state/appearance";
import { useZoom, type ZoomMove } from "./state/zoom";
import { t } from "./texts";

const MENU_ZOOM: Record<"zoom-in" | "zoom-out" | "zoom-reset", ZoomMove> = { "zoom-in": "in", "zoom-out": "out", "zoom-reset": "reset" };

type Handlers = { [E in EventName]: (payload: EventMap[E]) => void };

export const eventHandlers: Handlers = {
  "operation-progress": announceOperationProgress,
  "provisioning-progress": (event) => useCatalogue.getState().onProgress(event),
  "repository-changed": (event) => {
    // The program's own change follows its answer with "operation-completed":
    // a direct change (staging, a commit) leaves every entry of the list as
    // it was, and a change of the flow reads it again when it ends.
    if (event.reason !== "operation-completed") useCatalogue.getState().changed();
    announceRepositoryChanged(event.repositoryId, event.reason);
  },
  notification: (notification) => {
    const app = useAppStore.getState();
    app.addNotification(notification);
    app.toast(notification.body ? `${notification.title}: ${notification.body}` : notification.title, "info", false);
  },
  "app-menu": (id) => {
    if (id === "about") useAppStore.getState().setAboutOpen(true);
    else if (id === "preferences") openScreen("settings");
    else if (id === "zoom-in" || id === "zoom-out" || id === "zoom-reset") void useZoom.getState().zoom(MENU_ZOOM[id]);
  },
  "update-available": (info) => useAppStore.getState().setUpdateAvailable(info),
  "update-progress": (progress) => useAppStore.getState().setUpdateProgress(progress),
  "update-cleared": () => useAppStore.getState().clearUpdate(),
  "open-repository": (event) => {
    void useCatalogue.getState().load();
    useViewState.getState().openTab(event.repositoryId);
  },
  "close-requested": (event) => useAppStore.getState().requestClose(event.action === "quit" ? "quit" : "close-window"),
  "page-download": announceSaveEnded,
};

export function subscribeAll(): Promise<unknown> {
  return Promise.all(
    EVENT_NAMES.map((name) => listen(name, eventHandlers[name] as (payload: unknown) => void)),
  );
}

export async function start(): Promise<void> {
  const app = useAppStore.getState();
  if (!bridgeAvailable()) {
    app.setStarted(new CommandFailure("start", null, t("common.app.bridgeUnavailable")));
    return;
  }
  const outcome = await runHandshake({
    ping: () => invoke("core_ping", {}),
    subscribe: subscribeAll,
    loadCatalogue: () => useCatalogue.getState().load(),
    ready: () => invoke("launch_ready", {}),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    subscriptionTimeoutText: t("common.app.subscriptionsTimedOut"),
  });
  try {
    takeSettings(await invoke("settings_get", {}));
  } catch {
    // The page keeps its default look; Settings shows the failure when opened.
  }
  try {
    app.setVersion(await shell("app.version", {}));
  } catch {
    // The About view then shows no version; nothing else depends on it.
  }
  try {
    const pending = await invoke("update_status", {});
    if (pending) app.setUpdateAvailable(pending);
  } catch {
    // The update banner waits for the next "update-available" event.
  }
  app.setStarted(outcome.failure);
  console.log(outcome.failure ? `kovra interface start failed: ${outcome.failure.message}` : "kovra interface ready");
}
