import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import type { CommitSummary } from "../bridge/commands/history";
import { answerCommands } from "../testing/fakeBridge";
import { releaseClosedTabs } from "./closedTabs";
import { useDrafts } from "./drafts";
import { useHistory } from "./history";
import { useHistorySelection } from "./historySelection";
import { useViewState } from "./viewState";
import { workspaceStore } from "./workspace";

const commit = (i: number) =>
  ({
    oid: `c${i}`, shortOid: `c${i}`, subject: `commit ${i}`, author: { name: "a", email: "a@x" }, committer: { name: "a", email: "a@x" },
    authoredAt: "t", committedAt: "t", parents: [], refs: [], signature: "unsigned", lane: 0, laneEdges: [],
  }) as CommitSummary;

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
async function until(probe: () => boolean) {
  for (let i = 0; i < 200 && !probe(); i++) await settle();
  expect(probe()).toBe(true);
}

describe("closing a repository tab", () => {
  let stop: () => void = () => {};
  beforeEach(() => {
    localStorage.clear();
    useViewState.getState().reload();
    useViewState.getState().openTab("r1");
    useViewState.getState().openTab("r2");
    stop = releaseClosedTabs();
  });
  afterEach(() => {
    stop();
    for (const id of ["r1", "r2"]) useHistory.getState().close(id);
    setBridge(undefined);
  });

  it("gives back its stores and the history capture, and leaves the other tab alone", async () => {
    const calls = answerCommands({
      repository_log: () => [commit(0)],
      repository_history_snapshot_start: ({ repoId }) => ({ snapshotId: `snap-${repoId}`, offset: 0, totalCommits: 1, commits: [commit(0)] }),
      repository_history_snapshot_dispose: () => null,
    });
    for (const id of ["r1", "r2"]) void useHistory.getState().open(id);
    await until(() => !!useHistory.getState().sources.r1?.snapshotId && !!useHistory.getState().sources.r2?.snapshotId);
    const workspace = { r1: workspaceStore("r1"), r2: workspaceStore("r2") };
    useHistorySelection.getState().select("r1", "c0");
    useDrafts.getState().setCommitMessage("r1", "Half a thought");

    useViewState.getState().closeTab("r1");
    await settle();

    expect(calls.filter(([cmd]) => cmd === "repository_history_snapshot_dispose").map(([, args]) => args)).toEqual([
      { repoId: "r1", snapshotId: "snap-r1" },
    ]);
    expect(useHistory.getState().sources.r1).toBeUndefined();
    expect(useHistory.getState().sources.r2?.snapshotId).toBe("snap-r2");
    expect(workspaceStore("r1")).not.toBe(workspace.r1);
    expect(workspaceStore("r2")).toBe(workspace.r2);
    expect(useHistorySelection.getState().selected).not.toHaveProperty("r1");
    // What the user typed is not the tab's to throw away.
    expect(useDrafts.getState().commitMessages.r1).toBe("Half a thought");
  });

  it("disposes a capture that was still being taken when the tab closed", async () => {
    let capture!: (page: unknown) => void;
    const calls = answerCommands({
      repository_log: () => [commit(0)],
      repository_history_snapshot_start: () => new Promise((resolve) => (capture = resolve)),
      repository_history_snapshot_dispose: () => null,
    });
    const opening = useHistory.getState().open("r1");
    await until(() => capture !== undefined);
    useViewState.getState().closeTab("r1");
    capture({ snapshotId: "late", offset: 0, totalCommits: 1, commits: [commit(0)] });
    await opening;
    await until(() => calls.some(([cmd]) => cmd === "repository_history_snapshot_dispose"));
    expect(calls.filter(([cmd]) => cmd === "repository_history_snapshot_dispose").map(([, args]) => args)).toEqual([
      { repoId: "r1", snapshotId: "late" },
    ]);
    expect(useHistory.getState().sources.r1).toBeUndefined();
  });

  it("switching tabs releases nothing", async () => {
    const before = workspaceStore("r1");
    useViewState.getState().activateTab("r2");
    useViewState.getState().activateTab(null);
    expect(workspaceStore("r1")).toBe(before);
  });
});
