import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import { answerCommands } from "../testing/fakeBridge";
import { useAppStore } from "./app";

beforeEach(() => useAppStore.setState({ notifications: [], toasts: [] }));

describe("toasts and notifications", () => {
  it("keeps what a toast said among the notifications, newest first, unless told not to", () => {
    const app = useAppStore.getState();
    app.toast("feature was created", "success");
    app.toast("Interface zoom 110 %", "info", false);
    app.toast("Push failed", "error");
    expect(useAppStore.getState().toasts.map((t) => t.text)).toEqual(["feature was created", "Interface zoom 110 %", "Push failed"]);
    const kept = useAppStore.getState().notifications;
    expect(kept.map((n) => [n.title, n.kind, n.read])).toEqual([
      ["Push failed", "error", false],
      ["feature was created", "success", false],
    ]);
    expect(Number.isNaN(Date.parse(kept[0].createdAt))).toBe(false);
  });
});

describe("the update banner's install", () => {
  const info = { currentVersion: "0.1.18", version: "0.1.19", notes: null, pubDate: null, mandatory: false };
  afterEach(() => {
    setBridge(undefined);
    useAppStore.setState({ update: null, shownError: null });
  });

  it.each<[string, () => unknown, "installing" | "available", boolean]>([
    ["an accepted install keeps the banner installing", () => null, "installing", false],
    ["a refused install offers the update again and shows why", () => Promise.reject({ code: "KVR-UPDATE-0001", summary: "The update was not installed.", whatHappened: "No room.", whatRemainsSafe: "", recommendedAction: "" }), "available", true],
  ])("%s", async (_name, answer, phase, failed) => {
    const calls = answerCommands({ update_install: answer });
    useAppStore.getState().setUpdateAvailable(info);
    useAppStore.getState().setUpdateProgress({ downloaded: 10, total: 100 });
    await useAppStore.getState().installUpdate();
    expect(calls.map(([command]) => command)).toEqual(["update_install"]);
    const update = useAppStore.getState().update;
    expect(update?.phase).toBe(phase);
    expect(update?.info).toEqual(info);
    if (failed) expect(update?.progress).toBeNull();
    expect(useAppStore.getState().shownError?.kvr?.code ?? null).toBe(failed ? "KVR-UPDATE-0001" : null);
  });
});
