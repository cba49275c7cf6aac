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
});
