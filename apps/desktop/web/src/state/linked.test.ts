import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import { answerCommands } from "../testing/fakeBridge";
import { useCatalogue } from "./catalogue";
import { cloneStates, openSubmodule, readWorktrees, submoduleState, type SubmoduleInfo } from "./linked";
import { useViewState } from "./viewState";

afterEach(() => setBridge(undefined));

describe("worktrees, submodules and clone states", () => {
  it("names the clone's states in a fixed order, and none for an ordinary clone", () => {
    expect(cloneStates({ isShallow: true, isPartialClone: true, sparseCheckout: true })).toEqual(["shallow", "partial", "sparse"]);
    expect(cloneStates({ isShallow: false, isPartialClone: false, sparseCheckout: true })).toEqual(["sparse"]);
    expect(cloneStates({ isShallow: false, isPartialClone: false, sparseCheckout: false })).toEqual([]);
    expect(cloneStates(null)).toEqual([]);
  });

  it("tells a submodule's checkout from what the parent records", () => {
    const sub = (over: Partial<SubmoduleInfo>): SubmoduleInfo => ({ path: "lib", url: "", recordedOid: "aaa", initialized: true, dirty: false, ...over });
    const cases: [Partial<SubmoduleInfo>, string][] = [
      [{ initialized: false, currentOid: undefined }, "uninitialized"],
      [{ currentOid: "bbb", dirty: true }, "moved"],
      [{ currentOid: "aaa", dirty: true }, "dirty"],
      [{ currentOid: "aaa" }, "clean"],
    ];
    for (const [over, state] of cases) expect(submoduleState(sub(over)), JSON.stringify(over)).toBe(state);
  });

  it("reads only worktree entries of the expected shape", () => {
    const good = { id: "w", path: "/w", headOid: "a", isMain: false, locked: false, dirtyFiles: 0 };
    expect(readWorktrees([good, { path: 3 }, null, "x"])).toEqual([good]);
    expect(readWorktrees(undefined)).toEqual([]);
  });

  it("opens a submodule as its own catalogue entry in a tab", async () => {
    const sub = { id: "repo-sub", displayName: "lib", pathAlias: "~/app/lib", monitoringEnabled: false };
    const calls = answerCommands({
      catalogue_open_submodule: () => sub,
      repository_open: () => null,
      catalogue_list: () => [sub],
    });
    await openSubmodule("repo-1", "lib");
    expect(calls.map(([c]) => c)).toEqual(["catalogue_open_submodule", "repository_open", "catalogue_list"]);
    expect(calls[0][1]).toEqual({ parentRepoId: "repo-1", path: "lib" });
    expect(useViewState.getState().openTabs.active).toBe("repo-sub");
    expect(useCatalogue.getState().repositories.map((r) => r.id)).toEqual(["repo-sub"]);
  });
});
