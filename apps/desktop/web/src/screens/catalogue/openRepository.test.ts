import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge/client";
import { useAppStore } from "../../state/app";
import { useViewState } from "../../state/viewState";
import { resetWorkspaceStores, workspaceStore } from "../../state/workspace";
import { answerCommands } from "../../testing/fakeBridge";
import { openRepository } from "./actions";

const status = {
  head: { kind: "branch", ref: "refs/heads/main" }, headOid: "a".repeat(40), indexTreeOid: "b".repeat(40),
  staged: [], unstaged: [], conflicted: [], stashes: [],
  untracked: [{ id: "new.txt", path: "new.txt", kind: "untracked", staged: false, additions: 0, deletions: 0, isBinary: false, isLfs: false }],
  isShallow: false, isPartialClone: false, sparseCheckout: false,
};

function held() {
  let settle!: (ok: boolean) => void;
  const promise = new Promise<unknown>((resolve, reject) => (settle = (ok) => (ok ? resolve(null) : reject({ code: "KVR-REPO-0404", summary: "The folder is gone.", whatHappened: "a", whatRemainsSafe: "b", recommendedAction: "c" }))));
  return { promise, settle };
}

beforeEach(() => {
  resetWorkspaceStores();
  useViewState.setState({ openTabs: { tabs: [], active: null } });
});
afterEach(() => {
  setBridge(undefined);
  vi.restoreAllMocks();
});

describe("opening a repository", () => {
  it("reads its status alongside opening it, and the tab's view shows that read without another", async () => {
    const open = held();
    let answerStatus!: (value: unknown) => void;
    const statusAnswer = new Promise((resolve) => (answerStatus = resolve));
    const calls = answerCommands({
      repository_open: () => open.promise,
      repository_status: () => statusAnswer,
      repository_diff: () => ({ path: "new.txt", kind: "untracked", stateToken: "t", isBinary: false, isImage: false, hunks: [] }),
      catalogue_list: () => [],
    });
    const opening = openRepository("repo-1");
    // Both are under way before either answers.
    await vi.waitFor(() => expect(calls.map(([c]) => c)).toEqual(["repository_open", "repository_status"]));
    open.settle(true);
    expect(await opening).toBe(true);
    expect(useViewState.getState().openTabs.tabs).toContain("repo-1");
    // The view is drawn while the read still runs: it waits for that read.
    const mounted = workspaceStore("repo-1").getState().readOnce();
    answerStatus(status);
    await mounted;
    expect(workspaceStore("repo-1").getState().rows.length).toBeGreaterThan(0);
    expect(calls.filter(([c]) => c === "repository_status")).toHaveLength(1);
  });

  it("forgets the read when opening fails, and opens no tab", async () => {
    const open = held();
    const showError = vi.fn();
    vi.spyOn(useAppStore, "getState").mockReturnValue({ ...useAppStore.getState(), showError });
    answerCommands({ repository_open: () => open.promise, repository_status: () => status, repository_diff: () => null });
    const before = workspaceStore("repo-1");
    const opening = openRepository("repo-1");
    open.settle(false);
    expect(await opening).toBe(false);
    expect(showError).toHaveBeenCalledWith(expect.anything(), "repository_open");
    expect(useViewState.getState().openTabs.tabs).not.toContain("repo-1");
    expect(workspaceStore("repo-1")).not.toBe(before);
  });
});
