import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Repository } from "../../bridge/commands/catalogue";
import { setBridge } from "../../bridge/client";
import { useHistorySelection } from "../../state/historySelection";
import { useViewState } from "../../state/viewState";
import { answerCommands, refAnswers } from "../../testing/fakeBridge";
import { OperationsView, useOperationForm } from "./OperationsView";
import { operationFlow } from "../../state/startOperation";
import { resetWorkspaceStores } from "../../state/workspace";

const repository = { id: "repo-1", displayName: "app", pathAlias: "~/app", monitoringEnabled: false, remotes: [] } as unknown as Repository;
const person = { name: "Ada", email: "ada@example.com" };
const commit = (oid: string, subject: string) => ({
  oid,
  shortOid: oid.slice(0, 7),
  subject,
  author: person,
  committer: person,
  authoredAt: "2026-01-01T00:00:00Z",
  committedAt: "2026-01-01T00:00:00Z",
  parents: [],
  refs: [],
  signature: "unsigned",
  lane: 0,
  laneEdges: [],
});
const refs = [{ name: "refs/heads/main", shortName: "main", type: "local-branch", oid: "m" }];
const log = [commit("3333333333", "Third"), commit("2222222222", "Second"), commit("1111111111", "First")];

beforeEach(() => {
  useViewState.setState({ expertMode: false });
  useHistorySelection.setState({ selected: {} });
});
afterEach(() => {
  setBridge(undefined);
  operationFlow.reset();
  resetWorkspaceStores();
});

function bridge() {
  return answerCommands({
    ...refAnswers(() => refs),
    repository_log: () => log,
    repository_compare: () => ({ baseRef: "main", headRef: "HEAD", baseOid: "b", headOid: "h", commits: log.slice(0, 2), commitCount: 2, commitsTruncated: false, changedFiles: [], additions: 0, deletions: 0 }),
    operation_plan: () => {
      throw { code: "KVR-TEST-0001", summary: "stop here", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
    },
  });
}

describe("operation forms pick instead of asking for typed ids", () => {
  it("offers the commit selected in History and fills the field with it", async () => {
    useHistorySelection.setState({ selected: { "repo-1": "2222222222" } });
    const calls = bridge();
    act(() => useOperationForm.getState().setType("cherry-pick"));
    render(<OperationsView repository={repository} />);
    const pick = (await screen.findByTestId("op-pick-oids")) as HTMLSelectElement;
    await screen.findAllByText(/Selected in History: 2222222 Second/);
    fireEvent.change(pick, { target: { value: "2222222222" } });
    expect((screen.getByTestId("op-field-oids") as HTMLInputElement).value).toBe("2222222222");
    await act(async () => fireEvent.click(screen.getByTestId("operation-plan")));
    const plan = calls.find(([c]) => c === "operation_plan")![1];
    expect(plan.request.parameters).toMatchObject({ oids: "2222222222" });
  });

  it("edits the interactive rebase's todo as rows and plans them in the order shown", async () => {
    const calls = bridge();
    act(() => useOperationForm.getState().setType("interactive-rebase"));
    render(<OperationsView repository={repository} />);
    expect(screen.queryByTestId("op-field-actions")).toBeNull();
    fireEvent.change(await screen.findByTestId("op-pick-onto"), { target: { value: "main" } });
    const rows = await screen.findAllByTestId("rebase-row");
    expect(rows.map((r) => r.textContent)).toEqual([expect.stringContaining("Second"), expect.stringContaining("Third")]);
    // Third moves up and Second folds into it.
    fireEvent.click(within(rows[1]).getByTestId("rebase-up"));
    const moved = screen.getAllByTestId("rebase-row");
    fireEvent.change(within(moved[1]).getByTestId("rebase-action"), { target: { value: "fixup" } });
    await act(async () => fireEvent.click(screen.getByTestId("operation-plan")));
    const plan = calls.find(([c]) => c === "operation_plan")![1];
    expect(JSON.parse(plan.request.parameters.actions)).toEqual([
      { action: "pick", oid: "3333333333", subject: "Third" },
      { action: "fixup", oid: "2222222222", subject: "Second" },
    ]);
    expect(calls.find(([c]) => c === "repository_compare")![1]).toEqual({ repoId: "repo-1", baseRef: "main", headRef: "HEAD" });
  });

  it("will not plan rows that fold the first commit into nothing, and shows the text todo in expert mode", async () => {
    bridge();
    act(() => useOperationForm.getState().setType("interactive-rebase"));
    useViewState.setState({ expertMode: true });
    render(<OperationsView repository={repository} />);
    expect(screen.getByTestId("op-field-actions")).toBeTruthy();
    fireEvent.change(await screen.findByTestId("op-pick-onto"), { target: { value: "main" } });
    const rows = await screen.findAllByTestId("rebase-row");
    fireEvent.change(within(rows[0]).getByTestId("rebase-action"), { target: { value: "squash" } });
    expect(screen.getByTestId("rebase-problem")).toBeTruthy();
    expect((screen.getByTestId("operation-plan") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId("op-field-actions") as HTMLTextAreaElement).value).toBe("squash 2222222222 Second\npick 3333333333 Third");
  });

  it("starts a push on the repository's upstream and the checked-out branch, not on empty choices", async () => {
    const withRemotes = {
      ...repository,
      remotes: [
        { name: "origin", urlRedacted: "https://example.com/a.git" },
        { name: "upstream", urlRedacted: "https://example.com/b.git" },
      ],
    } as unknown as Repository;
    const calls = answerCommands({
      ...refAnswers(() => refs),
      repository_status: () => ({
        head: { kind: "branch", ref: "refs/heads/topic" }, headOid: "a".repeat(40), indexTreeOid: "b".repeat(40),
        upstream: { ahead: 1, behind: 0, diverged: false, ref: "refs/remotes/upstream/topic", lastFetchedAt: "" },
        staged: [], unstaged: [], untracked: [], conflicted: [], stashes: [],
        isShallow: false, isPartialClone: false, sparseCheckout: false,
      }),
      operation_plan: () => {
        throw { code: "KVR-TEST-0001", summary: "stop here", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
      },
    });
    act(() => useOperationForm.getState().setType("push"));
    render(<OperationsView repository={withRemotes} />);
    await vi.waitFor(() => expect((screen.getByTestId("op-field-remote") as HTMLInputElement).value).toBe("upstream"));
    expect((screen.getByTestId("op-field-ref") as HTMLInputElement).value).toBe("topic");
    await act(async () => fireEvent.click(screen.getByTestId("operation-plan")));
    const plan = calls.find(([c]) => c === "operation_plan")![1];
    expect(plan.request.parameters).toMatchObject({ remote: "upstream", ref: "topic" });
  });
});
