import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import { CommandFailure } from "../bridge/client";
import { refsOfColumns, type GitRef } from "../bridge/commands/history";
import { answerCommands } from "../testing/fakeBridge";
import { invalidateRefs, refreshRefs, sameRefs, useRefs, withTracking } from "./refs";
import { announceRepositoryChanged } from "./events";
import { act, renderHook, waitFor } from "@testing-library/react";
import { clearResources } from "./resource";

const ref = (name: string, patch: Partial<GitRef> = {}): GitRef => ({
  name,
  shortName: name.replace(/^refs\/(heads|remotes|tags)\//, ""),
  type: name.startsWith("refs/heads/") ? "local-branch" : name.startsWith("refs/tags/") ? "tag" : "remote-branch",
  oid: "a".repeat(40),
  ...patch,
});
const NAMES = [ref("refs/heads/main"), ref("refs/heads/topic"), ref("refs/remotes/origin/main"), ref("refs/tags/v1")];
const COLUMNS = { names: NAMES.map((r) => r.name), oids: NAMES.map((r) => r.oid) };
const MAIN_TRACKED = ref("refs/heads/main", { upstream: "origin/main", aheadBehind: { ahead: 2, behind: 0, diverged: false } });

afterEach(() => {
  setBridge(undefined);
  clearResources();
});

describe("refs read in two answers", () => {
  it("rebuilds each ref's short name and kind from the columns answer", () => {
    expect(refsOfColumns({ ...COLUMNS, names: [...COLUMNS.names.slice(0, 3), "refs/notes/x"] }).map((r) => [r.shortName, r.type])).toEqual([
      ["main", "local-branch"],
      ["topic", "local-branch"],
      ["origin/main", "remote-branch"],
    ]);
    expect(refsOfColumns({ names: ["refs/tags/v1", "refs/tags/v2"], oids: ["a".repeat(40), "b".repeat(40)] })[1]).toEqual(
      ref("refs/tags/v2", { oid: "b".repeat(40) }),
    );
  });

  it("reports columns of different lengths as an answer of the wrong shape", () => {
    expect(() => refsOfColumns({ names: ["refs/heads/a"], oids: [] })).toThrow(CommandFailure);
  });

  it("puts each tracked branch's upstream and counts on its name, leaving the rest and the order alone", () => {
    const gone = ref("refs/heads/topic", { upstream: "origin/topic", aheadBehind: null });
    const merged = withTracking(NAMES, [gone, MAIN_TRACKED]);
    expect(merged.map((r) => [r.shortName, r.upstream ?? null, r.aheadBehind?.ahead ?? null])).toEqual([
      ["main", "origin/main", 2],
      ["topic", "origin/topic", null],
      ["origin/main", null, null],
      ["v1", null, null],
    ]);
    expect(withTracking(NAMES, [])).toBe(NAMES);
  });

  it("shows the names first, then the names with their upstreams", async () => {
    let answerTracking!: () => void;
    const tracked = new Promise<GitRef[]>((resolve) => (answerTracking = () => resolve([MAIN_TRACKED])));
    const calls = answerCommands({ repository_ref_names: () => COLUMNS, repository_branch_tracking: () => tracked });
    const view = renderHook(() => useRefs("r1"));
    await waitFor(() => expect(view.result.current.data).toEqual(NAMES));
    expect(view.result.current.busy).toBe(false);
    act(() => answerTracking());
    await waitFor(() => expect(view.result.current.data?.[0].upstream).toBe("origin/main"));
    expect(calls.map(([cmd]) => cmd).sort()).toEqual(["repository_branch_tracking", "repository_ref_names"]);
  });

  it("reads both again when the refs are marked changed", async () => {
    const calls = answerCommands({ repository_ref_names: () => COLUMNS, repository_branch_tracking: () => [] });
    const view = renderHook(() => useRefs("r1"));
    await waitFor(() => expect(view.result.current.data).toEqual(NAMES));
    act(() => invalidateRefs("r1"));
    await waitFor(() => expect(calls).toHaveLength(4));
    expect(calls.map(([cmd]) => cmd).sort()).toEqual([
      "repository_branch_tracking",
      "repository_branch_tracking",
      "repository_ref_names",
      "repository_ref_names",
    ]);
  });

  it("refreshing shows the kept refs at once and the new ones when read; refs marked changed wait for their read", async () => {
    let names = COLUMNS;
    const calls = answerCommands({ repository_ref_names: () => names, repository_branch_tracking: () => [] });
    const first = renderHook(() => useRefs("r1"));
    await waitFor(() => expect(first.result.current.data).toEqual(NAMES));
    first.unmount();
    names = { names: ["refs/heads/main"], oids: ["a".repeat(40)] };
    act(() => refreshRefs("r1"));
    const again = renderHook(() => useRefs("r1"));
    expect(again.result.current.data).toEqual(NAMES);
    await waitFor(() => expect(again.result.current.data).toEqual([NAMES[0]]));
    expect(calls).toHaveLength(4);
    again.unmount();

    act(() => invalidateRefs("r1"));
    act(() => refreshRefs("r1"));
    const afterChange = renderHook(() => useRefs("r1"));
    expect(afterChange.result.current.data).toBeNull();
    await waitFor(() => expect(afterChange.result.current.data).toEqual([NAMES[0]]));
    expect(calls).toHaveLength(6);
  });

  it("a change seen outside the program reads the shown refs again behind them", async () => {
    let names = COLUMNS;
    const calls = answerCommands({ repository_ref_names: () => names, repository_branch_tracking: () => [] });
    const view = renderHook(() => useRefs("r1"));
    await waitFor(() => expect(view.result.current.data).toEqual(NAMES));
    names = { names: ["refs/heads/main"], oids: ["a".repeat(40)] };
    act(() => announceRepositoryChanged("r1"));
    expect(view.result.current.data).toEqual(NAMES);
    await waitFor(() => expect(view.result.current.data).toEqual([NAMES[0]]));
    act(() => announceRepositoryChanged("never-read"));
    expect(calls.filter((call) => JSON.stringify(call).includes("never-read"))).toHaveLength(0);
  });

  const READ = [MAIN_TRACKED, ...NAMES.slice(1)];
  const withMain = (patch: Partial<GitRef>) => [{ ...MAIN_TRACKED, ...patch }, ...READ.slice(1)];
  it.each([
    ["the same refs", READ.map((r) => ({ ...r })), true],
    ["one ref fewer", READ.slice(1), false],
    ["another order", [...READ].reverse(), false],
    ["a moved branch", withMain({ oid: "b".repeat(40) }), false],
    ["another upstream", withMain({ upstream: "origin/other" }), false],
    ["other counts", withMain({ aheadBehind: { ahead: 3, behind: 0, diverged: false } }), false],
    ["counts gone", withMain({ aheadBehind: null }), false],
    ["checked out in a worktree", withMain({ checkedOutWorktreeId: "w1" }), false],
  ])("compares refs read twice: %s", (_, again, same) => {
    expect(sameRefs(READ, again)).toBe(same);
  });

  it("a read again that finds the same refs keeps the value read before", async () => {
    answerCommands({ repository_ref_names: () => COLUMNS, repository_branch_tracking: () => [MAIN_TRACKED] });
    const view = renderHook(() => useRefs("r1"));
    await waitFor(() => expect(view.result.current.data?.[0].upstream).toBe("origin/main"));
    const before = view.result.current.data;
    await act(() => view.result.current.reload());
    expect(view.result.current.data).toBe(before);
  });

  it.each([
    ["the names", { repository_ref_names: () => Promise.reject("no names"), repository_branch_tracking: () => [] }, null],
    ["the upstreams, the names still shown", { repository_ref_names: () => COLUMNS, repository_branch_tracking: () => Promise.reject("no upstreams") }, NAMES],
  ])("reports a failure to read %s", async (_, handlers, shown) => {
    answerCommands(handlers);
    const view = renderHook(() => useRefs("r1"));
    await waitFor(() => expect(view.result.current.error).toBeTruthy());
    expect(view.result.current.data).toEqual(shown);
  });
});
