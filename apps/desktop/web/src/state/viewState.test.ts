import { beforeEach, describe, expect, it } from "vitest";
import { STORAGE_KEYS, useViewState } from "./viewState";

beforeEach(() => {
  localStorage.clear();
  useViewState.getState().reload();
});

describe("view state in local storage", () => {
  it.each([
    ["missing", null],
    ["not JSON", "{oops"],
    ["wrong kind", "42"],
    ["unknown theme", '"purple"'],
  ])("falls back to the defaults when every stored value is %s", (_case, raw) => {
    if (raw !== null) for (const key of Object.values(STORAGE_KEYS)) localStorage.setItem(key, raw);
    useViewState.getState().reload();
    const s = useViewState.getState();
    expect(s.theme).toBe("system");
    expect(s.layout).toEqual({});
    expect(s.openTabs).toEqual({ tabs: [], active: null });
    expect(s.expertMode).toBe(false);
    expect(s.onboardingDone).toBe(false);
  });

  it("keeps the valid parts of a partly damaged value", () => {
    localStorage.setItem(STORAGE_KEYS.openTabs, JSON.stringify({ tabs: ["a", 3, "", "b", "a"], active: "zzz" }));
    localStorage.setItem(STORAGE_KEYS.layout, JSON.stringify({ catalogue: [60, 40], bad: [1], worse: ["x", 2], neg: [-1, 101] }));
    useViewState.getState().reload();
    expect(useViewState.getState().openTabs).toEqual({ tabs: ["a", "b"], active: null });
    expect(useViewState.getState().layout).toEqual({ catalogue: [60, 40] });
  });

  it("writes every change under its kovra. key and reads it back", () => {
    const s = useViewState.getState();
    s.setTheme("dark");
    s.setExpertMode(true);
    s.setOnboardingDone(true);
    s.openTab("r1");
    s.openTab("r2");
    s.closeTab("r2");
    s.setLayout("catalogue", [30, 70]);
    for (const key of Object.keys(localStorage)) expect(key.startsWith("kovra.")).toBe(true);
    useViewState.setState({ theme: "light", expertMode: false });
    useViewState.getState().reload();
    const r = useViewState.getState();
    expect([r.theme, r.expertMode, r.onboardingDone]).toEqual(["dark", true, true]);
    expect(r.openTabs).toEqual({ tabs: ["r1"], active: "r1" });
    expect(r.layout.catalogue).toEqual([30, 70]);
  });

  it.each([
    ["adds a tab when none is reusable", ["a", "b"], "c", ["a", "b", "c"]],
    ["takes the place of the reusable tab", ["a", "s:x", "b"], "s:y", ["a", "s:y", "b"]],
    ["folds stray reusable tabs into one", ["s:x", "a", "s:z"], "s:y", ["s:y", "a"]],
    ["only activates a tab already open", ["a", "s:y", "s:x"], "s:y", ["a", "s:y", "s:x"]],
  ])("opening a tab with reuse %s", (_case, tabs, id, want) => {
    localStorage.setItem(STORAGE_KEYS.openTabs, JSON.stringify({ tabs, active: null }));
    useViewState.getState().reload();
    useViewState.getState().openTab(id, (open) => open.startsWith("s:"));
    expect(useViewState.getState().openTabs).toEqual({ tabs: want, active: id });
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.openTabs)!)).toEqual({ tabs: want, active: id });
  });
});
