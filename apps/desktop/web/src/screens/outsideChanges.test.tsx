// A view that shows a repository's state follows a change made outside the
// program (the native side's "repository-changed") while it is on screen,
// without a Refresh; a view that is gone reads nothing.
import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import type { Repository } from "../bridge/commands/catalogue";
import type { RepositoryStatus } from "../bridge/commands/workspace";
import { eventHandlers } from "../start";
import { useHistory } from "../state/history";
import { clearResources } from "../state/resource";
import { resetWorkspaceStores } from "../state/workspace";
import { answerCommands, refAnswers } from "../testing/fakeBridge";
import { giveElementsABox, takeBackElementBoxes } from "../testing/layoutBox";
import { HistoryView } from "./history/HistoryView";
import { ReflogView } from "./history/ReflogView";
import { StashView } from "./workspace/StashView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
const changedOutside = () => eventHandlers["repository-changed"]({ repositoryId: "r1", reason: "external-change" });

function status(unstaged: string[]): RepositoryStatus {
  return {
    head: { kind: "branch", ref: "refs/heads/main" }, headOid: "a".repeat(40), indexTreeOid: "b".repeat(40),
    staged: [], untracked: [], conflicted: [], stashes: [],
    unstaged: unstaged.map((path) => ({ id: path, path, kind: "modified" as const, staged: false, additions: 1, deletions: 0, isBinary: false, isLfs: false })),
    isShallow: false, isPartialClone: false, sparseCheckout: false,
  };
}

const commit = (oid: string, subject: string, parents: string[] = []) => ({
  oid, shortOid: oid.slice(0, 7), subject, author: { name: "a", email: "a@x" }, committer: { name: "a", email: "a@x" },
  authoredAt: "2026-01-01T00:00:00Z", committedAt: "2026-01-01T00:00:00Z", parents, refs: [], signature: "unsigned", lane: 0, laneEdges: [],
});

afterEach(() => {
  takeBackElementBoxes();
  setBridge(undefined);
  useHistory.setState({ sources: {} });
  resetWorkspaceStores();
  clearResources();
});

describe("a view of repository state", () => {
  it("shows a file edited outside in the open Stashes view, and reads nothing once the view is gone", async () => {
    let edited: string[] = [];
    const calls = answerCommands({ repository_status: () => status(edited) });
    const statusReads = () => calls.filter(([cmd]) => cmd === "repository_status").length;
    const view = render(<StashView repository={repository} />);
    await screen.findByText("There are no changes to stash.");

    edited = ["notes.txt"];
    changedOutside();
    await screen.findByTestId("stash-create");
    expect(screen.queryByText("There are no changes to stash.")).toBeNull();

    view.unmount();
    const before = statusReads();
    changedOutside();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(statusReads()).toBe(before);
  });

  it("shows a commit made outside in the open History", async () => {
    let tip = commit("a".repeat(40), "first");
    let history = [tip];
    answerCommands({
      ...refAnswers(() => [{ name: "refs/heads/main", oid: tip.oid }]),
      repository_history_snapshot_start: () => ({ snapshotId: `s${history.length}`, offset: 0, totalCommits: history.length, nextOffset: null, commits: history }),
      repository_history_snapshot_dispose: () => null,
      repository_log: () => history,
      repository_reflog: () => [],
    });
    giveElementsABox(300, 600);
    render(<HistoryView repository={repository} />);
    await screen.findByText("first");

    tip = commit("c".repeat(40), "made in a terminal", [tip.oid]);
    history = [tip, ...history];
    changedOutside();
    await screen.findByText("made in a terminal");
    expect(useHistory.getState().sources.r1?.snapshotId).toBe("s2");
  });

  it("adds an outside checkout to the open Reflog", async () => {
    const entry = (message: string) => ({ oid: "a".repeat(40), selector: `HEAD@{${message}}`, action: "checkout", message, occurredAt: "2026-01-01T00:00:00Z" });
    let entries = [entry("moving from main to topic")];
    answerCommands({ repository_reflog: () => entries, repository_show: () => new Promise(() => undefined) });
    render(<ReflogView repository={repository} />);
    await screen.findByText("moving from main to topic");

    entries = [entry("moving from topic to main"), ...entries];
    changedOutside();
    await waitFor(() => expect(screen.getByText("moving from topic to main")).toBeTruthy());
  });
});
