import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Repository } from "../../bridge/commands/catalogue";
import type { CommitSummary } from "../../bridge/commands/history";
import { setBridge } from "../../bridge/client";
import { useAppStore } from "../../state/app";
import { operationFlow } from "../../state/startOperation";
import { answerCommands } from "../../testing/fakeBridge";
import { CommitActionBar } from "./CommitActions";

const repository = { id: "repo-1", displayName: "app", pathAlias: "~/app", monitoringEnabled: false, remotes: [] } as unknown as Repository;
const oid = "4".repeat(40);
const person = { name: "Ada", email: "ada@example.com" };
const commit: CommitSummary = {
  oid,
  shortOid: oid.slice(0, 7),
  subject: "Write the notes",
  author: person,
  committer: person,
  authoredAt: "2026-01-01T00:00:00Z",
  committedAt: "2026-01-01T00:00:00Z",
  parents: [],
  refs: [],
  signature: "unsigned",
  lane: 0,
  laneEdges: [],
};

function bridge() {
  return answerCommands({
    operation_plan: () => {
      throw { code: "KVR-TEST-0001", summary: "stop here", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
    },
    repository_compare_worktree: () => ({
      baseRef: oid, headRef: "", baseOid: oid, headOid: "", commits: [], commitCount: 0, commitsTruncated: false,
      changedFiles: [{ path: "notes.txt", additions: 2, deletions: 1 }], additions: 2, deletions: 1,
    }),
    repository_compare_worktree_diff: () => ({ path: "notes.txt", hunks: [] }),
  });
}

afterEach(() => {
  setBridge(undefined);
  operationFlow.reset();
});

describe("a commit's own actions", () => {
  it.each([
    ["with a message, an annotated tag", "Notes agreed", { name: "v2.0", target: oid, message: "Notes agreed", annotated: "true" }],
    ["without one, a lightweight tag", "", { name: "v2.0", target: oid }],
  ])("tags the commit: %s", async (_what, message, parameters) => {
    const calls = bridge();
    render(<CommitActionBar repository={repository} commit={commit} onDone={() => {}} />);
    fireEvent.click(screen.getByTestId("commit-action-tag-create"));
    const plan = screen.getByTestId("commit-action-plan") as HTMLButtonElement;
    // A name git would refuse is not planned.
    fireEvent.change(screen.getByTestId("commit-action-input"), { target: { value: "v2 .0" } });
    expect(plan.disabled).toBe(true);
    fireEvent.change(screen.getByTestId("commit-action-input"), { target: { value: "v2.0" } });
    fireEvent.change(screen.getByTestId("commit-action-message"), { target: { value: message } });
    await act(async () => fireEvent.click(plan));
    await waitFor(() => expect(calls.some(([c]) => c === "operation_plan")).toBe(true));
    const request = calls.find(([c]) => c === "operation_plan")![1].request;
    expect(request.type).toBe("tag-create");
    expect(request.parameters).toEqual(parameters);
  });

  it("copies the full id and says which commit's it was", async () => {
    bridge();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<CommitActionBar repository={repository} commit={commit} onDone={() => {}} />);
    await act(async () => fireEvent.click(screen.getByTestId("commit-action-copy-id")));
    expect(writeText).toHaveBeenCalledWith(oid);
    expect(useAppStore.getState().toasts.at(-1)?.text).toBe("Copied the id of commit 4444444.");
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
  });

  it("compares the commit with the working tree and opens a file's diff", async () => {
    const calls = bridge();
    render(<CommitActionBar repository={repository} commit={commit} onDone={() => {}} />);
    fireEvent.click(screen.getByTestId("commit-action-compare-worktree"));
    expect((await screen.findByTestId("worktree-compare")).textContent).toContain("“Write the notes” (4444444) against the working tree");
    expect((await screen.findByTestId("worktree-compare-summary")).textContent).toContain("Files that differ in the working tree: 1 (+2 −1)");
    fireEvent.click(await screen.findByTestId("worktree-compare-file"));
    await waitFor(() => expect(calls.some(([c]) => c === "repository_compare_worktree_diff")).toBe(true));
    expect(calls.find(([c]) => c === "repository_compare_worktree")![1]).toEqual({ repoId: "repo-1", ref: oid });
    expect(calls.find(([c]) => c === "repository_compare_worktree_diff")![1]).toEqual({ repoId: "repo-1", ref: oid, path: "notes.txt" });
  });
});
