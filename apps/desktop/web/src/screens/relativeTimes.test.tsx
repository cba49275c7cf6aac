// History, Reflog, Operation history and Checkpoints show times as the rest
// of the program does: relative and local, the full local time on hover,
// never the stored time stamp.
import { render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { giveElementsABox, takeBackElementBoxes } from "../testing/layoutBox";
import { setBridge } from "../bridge/client";
import type { Repository } from "../bridge/commands/catalogue";
import { releaseRepository } from "../state/closedTabs";
import { tx } from "../state/operationFlow.fixtures";
import { answerCommands, type CommandHandlers } from "../testing/fakeBridge";
import { localTime } from "../texts/format";
import { ReflogView } from "./history/ReflogView";
import { HistoryView } from "./history/HistoryView";
import { SearchView } from "./history/SearchView";
import { useHistory } from "../state/history";
import { refAnswers } from "../testing/fakeBridge";
import { CheckpointsView } from "./safety/CheckpointsView";
import { JournalView } from "./safety/JournalView";
import { fireEvent } from "@testing-library/react";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
const AT = new Date(Date.now() - 5 * 60_000).toISOString();
const STAMP = /\d{4}-\d\d-\d\dT\d\d:\d\d/;

const commit = {
  oid: "a".repeat(40), shortOid: "aaaaaaa", subject: "first", author: { name: "a", email: "a@x" }, committer: { name: "a", email: "a@x" },
  authoredAt: AT, committedAt: AT, parents: [], refs: [], signature: "unsigned", lane: 0, laneEdges: [],
};

const cases: [string, CommandHandlers, () => ReactElement, string, (() => void)?][] = [
  [
    "history",
    {
      ...refAnswers(() => [{ name: "refs/heads/main", oid: "a".repeat(40) }]),
      repository_history_snapshot_start: () => ({ snapshotId: "s1", offset: 0, totalCommits: 1, nextOffset: null, commits: [commit] }),
      repository_log: () => [commit],
      repository_reflog: () => [],
      repository_status: () => new Promise(() => undefined),
    },
    () => <HistoryView repository={repository} />,
    "history-row",
  ],
  ["reflog", { repository_reflog: () => [{ oid: "a".repeat(40), selector: "HEAD@{0}", action: "commit", message: "m", occurredAt: AT }] }, () => <ReflogView repository={repository} />, "reflog"],
  ["operation history", { operation_list: () => [tx({ id: "op-1", repositoryId: "r1", startedAt: AT })] }, () => <JournalView repository={repository} />, "journal-row"],
  ["capsules", { capsule_list: () => [{ id: "c1", label: "before reset", createdAt: AT }], checkpoint_list: () => [] }, () => <CheckpointsView repository={repository} />, "capsule-row"],
  ["checkpoints", { capsule_list: () => [], checkpoint_list: () => [{ id: "k1", label: "light", createdAt: AT }] }, () => <CheckpointsView repository={repository} />, "checkpoint-row"],
];

beforeEach(() => {
  giveElementsABox(520, 600);
});
afterEach(() => {
  takeBackElementBoxes();
  releaseRepository("r1");
  useHistory.setState({ sources: {} });
  setBridge(undefined);
});

describe("times in lists", () => {
  it.each(cases)("%s shows a relative local time with the full time on hover", async (_name, answers, view, testId) => {
    answerCommands(answers);
    render(view());
    const row = (await screen.findAllByTestId(testId))[0];
    await waitFor(() => expect(row.textContent).toContain("5 min ago"));
    expect(row.textContent).not.toMatch(STAMP);
    const time = row.querySelector("time")!;
    expect(time.getAttribute("title")).toBe(localTime(AT));
    expect(time.getAttribute("dateTime")).toBe(AT);
  });

  it("history search results too", async () => {
    answerCommands({ history_search: () => [{ oid: "b".repeat(40), subject: "Fix", authorName: "Ann", authorEmail: "a@x", message: "Fix", date: AT }] });
    render(<SearchView repository={repository} />);
    fireEvent.change(screen.getByTestId("history-search-input"), { target: { value: "fix" } });
    const hit = await screen.findByTestId("history-search-result");
    expect(hit.textContent).toContain("5 min ago");
    expect(hit.textContent).not.toMatch(STAMP);
  });
});
