import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge, type RawBridge } from "./bridge/client";
import { EVENT_NAMES } from "./bridge/events";
import { useViewState } from "./state/viewState";
import { eventHandlers, start, subscribeAll } from "./start";
import { onRepositoryChanged } from "./state/events";
import { useAppStore } from "./state/app";
import { useCatalogue } from "./state/catalogue";

const info = { currentVersion: "0.1.18", version: "0.2.0", notes: null, pubDate: null, mandatory: false };

function bridge(invoke: RawBridge["invoke"]): RawBridge & { listened: string[] } {
  const listened: string[] = [];
  return {
    listened,
    invoke,
    shell: vi.fn(async () => "0.1.18"),
    listen: vi.fn(async (name: string) => {
      listened.push(name);
      return () => {};
    }),
  };
}

beforeEach(() => {
  useAppStore.setState({ phase: "starting", startFailure: null, notifications: [], toasts: [], update: null, aboutOpen: false });
  useCatalogue.setState({ repositories: [], loaded: false, loadFailure: null, jobs: [] });
});
afterEach(() => setBridge(undefined));

describe("events", () => {
  it("subscribes to the eight events and the hand-over of a second start", async () => {
    const b = bridge(vi.fn(async () => null));
    setBridge(b);
    await subscribeAll();
    expect(b.listened.sort()).toEqual([...EVENT_NAMES].sort());
    expect(EVENT_NAMES).toHaveLength(11);
  });

  it("opens the tab of a repository a second start handed over", () => {
    setBridge(bridge(vi.fn(async () => [])));
    eventHandlers["open-repository"]({ repositoryId: "r7" });
    expect(useViewState.getState().openTabs.active).toBe("r7");
  });

  it("refreshes the catalogue and what is open for a changed repository", async () => {
    const invoke = vi.fn(async () => []);
    setBridge(bridge(invoke));
    const seen: string[] = [];
    const stop = onRepositoryChanged((id) => seen.push(id));
    eventHandlers["repository-changed"]({ repositoryId: "r1", reason: "watcher" });
    stop();
    eventHandlers["repository-changed"]({ repositoryId: "r2", reason: "watcher" });
    expect(seen).toEqual(["r1"]);
    expect(invoke).toHaveBeenCalledWith("catalogue_list", {});
  });

  it("reads the catalogue for outside changes, once more for those reported during a read, and not for the program's own", async () => {
    let answer: (() => void) | null = null;
    const invoke = vi.fn((cmd: string) => (cmd === "catalogue_list" ? new Promise((resolve) => (answer = () => resolve([]))) : Promise.resolve(null)));
    setBridge(bridge(invoke as RawBridge["invoke"]));
    const lists = () => invoke.mock.calls.filter(([cmd]) => cmd === "catalogue_list").length;
    eventHandlers["repository-changed"]({ repositoryId: "r1", reason: "operation-completed" });
    expect(lists()).toBe(0);
    eventHandlers["repository-changed"]({ repositoryId: "r1", reason: "watcher" });
    eventHandlers["repository-changed"]({ repositoryId: "r1", reason: "watcher" });
    eventHandlers["repository-changed"]({ repositoryId: "r1", reason: "external-change" });
    expect(lists()).toBe(1);
    answer!();
    await vi.waitFor(() => expect(lists()).toBe(2));
    answer!();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(lists()).toBe(2);
  });

  it("lists a notification and shows it as a toast; opens About on the menu's event only", () => {
    eventHandlers.notification({ id: "n1", kind: "info", title: "Fetched", body: "3 new commits", createdAt: "", read: false });
    expect(useAppStore.getState().notifications.map((n) => n.id)).toEqual(["n1"]);
    expect(useAppStore.getState().toasts.map((t) => t.text)).toEqual(["Fetched: 3 new commits"]);
    eventHandlers["app-menu"]("preferences");
    expect(useAppStore.getState().aboutOpen).toBe(false);
    eventHandlers["app-menu"]("about");
    expect(useAppStore.getState().aboutOpen).toBe(true);
  });

  it("opens Settings for the menu's Preferences and zooms for its View entries", async () => {
    const calls: [string, unknown][] = [];
    setBridge(
      bridge(
        vi.fn(async (cmd: string, args: object) => {
          calls.push([cmd, args]);
          return cmd === "settings_get" ? [{ id: "appearance", entries: [{ key: "uiScale", value: "110" }] }] : null;
        }),
      ),
    );
    eventHandlers["app-menu"]("preferences");
    expect(useViewState.getState().openTabs.active).toBe("screen:settings");
    eventHandlers["app-menu"]("zoom-in");
    await vi.waitFor(() => expect(calls.filter(([c]) => c === "ui_set_zoom")).toHaveLength(1));
    expect(calls.find(([c]) => c === "ui_set_zoom")?.[1]).toEqual({ percent: 125 });
    eventHandlers["app-menu"]("zoom-reset");
    await vi.waitFor(() => expect(calls.filter(([c]) => c === "ui_set_zoom")).toHaveLength(2));
    expect(calls.filter(([c]) => c === "ui_set_zoom")[1][1]).toEqual({ percent: 100 });
  });

  it("moves the update banner through available, progress and cleared", () => {
    eventHandlers["update-progress"]({ downloaded: 1, total: 2 });
    expect(useAppStore.getState().update).toBeNull(); // progress without an update is ignored
    eventHandlers["update-available"](info);
    expect(useAppStore.getState().update?.phase).toBe("available");
    eventHandlers["update-progress"]({ downloaded: 50, total: 200 });
    expect(useAppStore.getState().update).toMatchObject({ phase: "installing", progress: { downloaded: 50, total: 200 } });
    eventHandlers["update-cleared"](null);
    expect(useAppStore.getState().update).toBeNull();
  });
});

describe("start", () => {
  it("shows the start failure and still reports ready exactly once", async () => {
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "catalogue_list") throw "Command catalogue_list not found";
      if (cmd === "launch_ready") throw "the main window is unavailable";
      return null;
    });
    setBridge(bridge(invoke));
    await start();
    expect(invoke.mock.calls.filter(([cmd]) => cmd === "launch_ready")).toHaveLength(1);
    // The catalogue's own failure is shown on its screen; the launch's here.
    expect(useAppStore.getState().phase).toBe("failed");
    expect(useAppStore.getState().startFailure?.message).toBe("the main window is unavailable");
    expect(useCatalogue.getState().loadFailure?.message).toBe("Command catalogue_list not found");
  });

  it("shows a pending update found before the page started", async () => {
    setBridge(bridge(vi.fn(async (cmd: string) => (cmd === "update_status" ? info : cmd === "catalogue_list" ? [] : 5))));
    await start();
    expect(useAppStore.getState().phase).toBe("ready");
    expect(useAppStore.getState().version).toBe("0.1.18");
    expect(useAppStore.getState().update?.info.version).toBe("0.2.0");
  });
});
