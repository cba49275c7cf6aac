import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import { preview, tx } from "../../state/operationFlow.fixtures";
import { operationFlow } from "../../state/startOperation";
import { useHistory } from "../../state/history";
import { resetWorkspaceStores } from "../../state/workspace";
import { answerCommands, refAnswers } from "../../testing/fakeBridge";
import { HistoryView } from "./HistoryView";
import { RefsView } from "./RefsView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
const commit = {
  oid: "a".repeat(40), shortOid: "aaaaaaa", subject: "first", author: { name: "a", email: "a@x" }, committer: { name: "a", email: "a@x" },
  authoredAt: "2026-01-01T00:00:00Z", committedAt: "2026-01-01T00:00:00Z", parents: [], refs: [], signature: "unsigned", lane: 0, laneEdges: [],
};

afterEach(() => {
  setBridge(undefined);
  useHistory.setState({ sources: {} });
  operationFlow.reset();
  resetWorkspaceStores();
});

describe("the refs of a repository", () => {
  it("are read once for History and Branches, and again when a change the flow ran ends", async () => {
    useHistory.setState({ sources: {} });
    let branches = ["main"];
    const calls = answerCommands({
      ...refAnswers(() => branches.map((b) => ({ name: `refs/heads/${b}`, oid: "a".repeat(40) }))),
      repository_history_snapshot_start: () => ({ snapshotId: "s1", offset: 0, totalCommits: 1, nextOffset: null, commits: [commit] }),
      repository_log: () => [commit],
      repository_reflog: () => [],
      repository_status: () => new Promise(() => undefined),
    });
    const refReads = () => calls.filter(([cmd]) => cmd === "repository_ref_names").length;

    render(<HistoryView repository={repository} />);
    await waitFor(() => expect(useHistory.getState().sources.r1?.snapshotId).toBe("s1"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    render(<RefsView repository={repository} />);
    await screen.findAllByTestId("ref-row");
    expect(refReads()).toBe(1);

    // A branch made by a change the flow runs shows in the shown views.
    branches = ["main", "topic"];
    operationFlow.startDirect({ repositoryId: "r1", preview: preview({ operationType: "branch-create" }), run: async () => tx({ repositoryId: "r1" }) });
    await act(() => operationFlow.run());
    await waitFor(() => expect(screen.getAllByTestId("ref-row").some((row) => row.textContent?.includes("topic"))).toBe(true));
    expect(refReads()).toBe(2);
  });
});
