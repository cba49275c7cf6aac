import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import { answerCommands } from "../testing/fakeBridge";
import { DEFAULT_APPEARANCE, readAppearance, takeSettings, useAppearance } from "./appearance";
import { resetWorkspaceStores, workspaceStore } from "./workspace";

const view = (appearance: Record<string, string>, diff: Record<string, string>) => [
  { id: "appearance", entries: Object.entries(appearance).map(([key, value]) => ({ key, value, source: "global", lockedByPolicy: false })) },
  { id: "diff-tools", entries: Object.entries(diff).map(([key, value]) => ({ key, value, source: "global", lockedByPolicy: false })) },
];

afterEach(() => {
  setBridge(undefined);
  takeSettings(null);
  resetWorkspaceStores();
});

describe("settings that take effect", () => {
  it("reads each setting as the views use it, unknown values keeping their default", () => {
    const cases: [Record<string, string>, Record<string, string>, typeof DEFAULT_APPEARANCE][] = [
      [{}, {}, DEFAULT_APPEARANCE],
      [
        { reducedMotion: "true", highContrast: "true" },
        { viewMode: "side-by-side", whitespace: "ignore-all", contextLines: "20" },
        { reducedMotion: true, highContrast: true, diff: { viewMode: "split", displayOptions: { whitespace: "ignore-all", contextLines: 20 } } },
      ],
      [
        { reducedMotion: "yes" },
        { viewMode: "compact", whitespace: "sideways", contextLines: "3" },
        { reducedMotion: false, highContrast: false, diff: { viewMode: "unified", displayOptions: { whitespace: "show", contextLines: null } } },
      ],
    ];
    for (const [appearance, diff, expected] of cases) expect(readAppearance(view(appearance, diff))).toEqual(expected);
  });

  it("marks the page at once and starts a repository's new diff as Settings say", () => {
    answerCommands({});
    takeSettings(view({ reducedMotion: "true", highContrast: "false" }, { viewMode: "side-by-side", whitespace: "ignore-space-change", contextLines: "10" }));
    expect(document.documentElement.dataset.reducedMotion).toBe("true");
    expect(document.documentElement.dataset.highContrast).toBe("false");
    expect(useAppearance.getState().diff.viewMode).toBe("split");
    const store = workspaceStore("repo-appearance");
    expect(store.getState().viewMode).toBe("split");
    expect(store.getState().displayOptions).toEqual({ whitespace: "ignore-space-change", contextLines: 10 });
  });

  it("carries a change made in Settings to the diffs open now, keeping what a diff chose for itself", async () => {
    answerCommands({});
    takeSettings(view({}, { viewMode: "unified", whitespace: "show" }));
    const store = workspaceStore("repo-open");
    // The person widened the context in this diff by hand.
    await store.getState().setDisplayOptions({ contextLines: 20 });
    takeSettings(view({}, { viewMode: "side-by-side", whitespace: "ignore-all" }));
    await Promise.resolve();
    expect(store.getState().viewMode).toBe("split");
    expect(store.getState().displayOptions).toEqual({ whitespace: "ignore-all", contextLines: 20 });
    // Settings that did not change leave the diff alone.
    store.getState().setViewMode("unified");
    takeSettings(view({ highContrast: "true" }, { viewMode: "side-by-side", whitespace: "ignore-all" }));
    expect(store.getState().viewMode).toBe("unified");
  });
});
