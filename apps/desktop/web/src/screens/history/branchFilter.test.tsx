import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { giveElementsABox, takeBackElementBoxes } from "../../testing/layoutBox";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import { useHistory } from "../../state/history";
import { resetWorkspaceStores } from "../../state/workspace";
import { answerCommands, refAnswers } from "../../testing/fakeBridge";
import { HistoryView } from "./HistoryView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
const oid = (n: number) => n.toString(16).padStart(40, "0");
const commit = (n: number, subject: string, parents: number[]) => ({
  oid: oid(n), shortOid: oid(n).slice(-7), subject, author: { name: "a", email: "a@x" }, committer: { name: "a", email: "a@x" },
  authoredAt: "2026-01-01T00:00:00Z", committedAt: "2026-01-01T00:00:00Z", parents: parents.map(oid), refs: [], signature: "unsigned",
  lane: 0, laneEdges: [],
});
// main: 1 ← 2 ← 4; topic: 1 ← 3 (newest first, as git lists them).
const commits = [commit(4, "main tip", [2]), commit(3, "topic tip", [1]), commit(2, "main second", [1]), commit(1, "root", [])];

describe("the history's branch filter", () => {
  beforeEach(() => {
    giveElementsABox(300, 600);
  });
  afterEach(() => {
    takeBackElementBoxes();
    setBridge(undefined);
    useHistory.setState({ sources: {} });
    resetWorkspaceStores();
  });

  it("lists 20,000 branches drawing only a window of them, and shows only the chosen branch's commits", async () => {
    const many = Array.from({ length: 20000 }, (_, i) => ({ name: `refs/heads/feature-${String(i).padStart(5, "0")}`, oid: oid(4) }));
    answerCommands({
      ...refAnswers(() => [{ name: "refs/heads/main", oid: oid(4) }, { name: "refs/heads/topic", oid: oid(3) }, ...many]),
      repository_history_snapshot_start: () => ({ snapshotId: "s1", offset: 0, totalCommits: 4, nextOffset: null, commits }),
      repository_log: () => commits,
      repository_reflog: () => [],
      repository_status: () => new Promise(() => undefined),
    });
    render(<HistoryView repository={repository} />);
    const subjects = () => Array.from(document.querySelectorAll(".history-row")).map((r) => r.textContent ?? "");
    await waitFor(() => expect(subjects().filter((s) => s.includes("root"))).toHaveLength(1));

    const button = screen.getByTestId("history-filter");
    fireEvent.click(button);
    const list = await screen.findByTestId("history-filter-list");
    await waitFor(() => expect(Number(list.dataset.count)).toBe(20003));
    const rows = within(list).getAllByTestId("history-filter-row");
    expect(rows.length).toBeGreaterThan(5);
    expect(rows.length).toBeLessThan(60);
    // "All refs" comes first.
    expect(rows[0].dataset.name).toBe("");
    expect(rows[0].textContent).toBe("All refs");

    fireEvent.change(screen.getByTestId("history-filter-search"), { target: { value: "topic" } });
    expect(within(screen.getByTestId("history-filter-list")).getAllByTestId("history-filter-row").map((r) => r.dataset.name)).toEqual(["topic"]);
    fireEvent.keyDown(screen.getByTestId("history-filter-search"), { key: "Enter" });

    expect(screen.queryByTestId("history-filter-popup")).toBeNull();
    expect(button.textContent).toContain("topic");
    await waitFor(() => expect(subjects().map((s) => s.match(/topic tip|main tip|main second|root/)?.[0])).toEqual(["topic tip", "root"]));

    // Back to every ref by a click on the first choice.
    fireEvent.click(button);
    fireEvent.click(within(screen.getByTestId("history-filter-list")).getAllByTestId("history-filter-row")[0]);
    await waitFor(() => expect(subjects()).toHaveLength(4));
    expect(button.textContent).toContain("All refs");
  });

  it("a branch chosen far down the list, found by a search, filters to its own history", async () => {
    const refs = Array.from({ length: 5000 }, (_, i) => ({ name: `refs/heads/b-${String(i).padStart(4, "0")}`, oid: oid(i === 4321 ? 2 : 3) }));
    answerCommands({
      ...refAnswers(() => refs),
      repository_history_snapshot_start: () => ({ snapshotId: "s1", offset: 0, totalCommits: 4, nextOffset: null, commits }),
      repository_log: () => commits,
      repository_reflog: () => [],
      repository_status: () => new Promise(() => undefined),
    });
    render(<HistoryView repository={repository} />);
    await waitFor(() => expect(document.querySelectorAll(".history-row").length).toBe(4));
    fireEvent.click(screen.getByTestId("history-filter"));
    await waitFor(() => expect(Number(screen.getByTestId("history-filter-list").dataset.count)).toBe(5001));
    fireEvent.change(screen.getByTestId("history-filter-search"), { target: { value: "4321" } });
    fireEvent.click(within(screen.getByTestId("history-filter-list")).getByText("b-4321"));
    await waitFor(() => {
      const shown = Array.from(document.querySelectorAll(".history-row")).map((r) => r.textContent ?? "");
      expect(shown.map((s) => s.match(/topic tip|main tip|main second|root/)?.[0])).toEqual(["main second", "root"]);
    });
  });
});
