import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import { answerCommands } from "../testing/fakeBridge";
import { useAppStore } from "./app";
import { installZoomKeys, nextZoom, storedScale, useZoom, zoomMoveOf } from "./zoom";

beforeEach(() => {
  useZoom.setState({ percent: null });
  useAppStore.setState({ shownError: null, toasts: [] });
});
afterEach(() => setBridge(undefined));

describe("interface zoom", () => {
  it("steps within the scales the desktop accepts, from any current value", () => {
    const cases: [number, "in" | "out" | "reset", number][] = [
      [100, "in", 110],
      [100, "out", 90],
      [80, "out", 80],
      [200, "in", 200],
      [133, "in", 150],
      [133, "out", 125],
      [175, "reset", 100],
    ];
    for (const [from, move, to] of cases) expect(nextZoom(from, move), `${from} ${move}`).toBe(to);
  });

  it("knows Ctrl with =, +, -, 0 and nothing else", () => {
    const key = (key: string, mods: Partial<KeyboardEvent> = { ctrlKey: true }) =>
      zoomMoveOf({ key, ctrlKey: false, metaKey: false, altKey: false, ...mods });
    expect([key("="), key("+"), key("-"), key("0")]).toEqual(["in", "in", "out", "reset"]);
    expect(key("=", {})).toBeNull();
    expect(key("0", { ctrlKey: true, altKey: true })).toBeNull();
    expect(key("k")).toBeNull();
  });

  it("starts from the stored scale and ignores an unusable one", () => {
    const view = (value: string) => [{ id: "appearance", entries: [{ key: "uiScale", value }] }];
    expect(storedScale(view("150"))).toBe(150);
    expect(storedScale(view("300"))).toBe(100);
    expect(storedScale(view("big"))).toBe(100);
    expect(storedScale(null)).toBe(100);
  });

  it("applies the next scale through the shell from the keys, and keeps the old one when the shell refuses", async () => {
    let refuse = false;
    const calls = answerCommands({
      settings_get: () => [{ id: "appearance", entries: [{ key: "uiScale", value: "125" }] }],
      ui_set_zoom: () => {
        if (refuse) throw { code: "KVR-OPERATION-0002", summary: "The interface scale could not be changed.", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
        return null;
      },
    });
    const remove = installZoomKeys(window);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "=", ctrlKey: true }));
    await expect.poll(() => useZoom.getState().percent).toBe(150);
    expect(calls.filter(([c]) => c === "ui_set_zoom")).toEqual([["ui_set_zoom", { percent: 150 }]]);
    refuse = true;
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "-", ctrlKey: true }));
    await expect.poll(() => useAppStore.getState().shownError?.command).toBe("ui_set_zoom");
    expect(useZoom.getState().percent).toBe(150);
    remove();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "0", ctrlKey: true }));
    expect(calls.filter(([c]) => c === "ui_set_zoom")).toHaveLength(2);
  });
});
