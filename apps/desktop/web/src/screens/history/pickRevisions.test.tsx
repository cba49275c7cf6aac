// Blame, Bisect and Compare take their revisions from lists (HEAD, branches,
// tags, recent commits, the selection in History), and Blame opens on a file
// from where the file is shown, without a path or an id typed.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { giveElementsABox, takeBackElementBoxes } from "../../testing/layoutBox";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import { answerCommands, refAnswers } from "../../testing/fakeBridge";
import { openBlame, useBlameRequests } from "../../state/blameRequest";
import { useHistorySelection } from "../../state/historySelection";
import { useRepositoryView } from "../../state/repositoryView";
import { releaseRefs } from "../../state/refs";
import { BisectView } from "./BisectView";
import { BlameView } from "./BlameView";
import { CommitDetails } from "./CommitDetails";
import { RefsView } from "./RefsView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
const person = { name: "Ann", email: "a@x" };
const commit = (oid: string, subject: string) => ({
  oid, shortOid: oid.slice(0, 7), subject, author: person, committer: person, authoredAt: "2026-01-01T00:00:00Z",
  committedAt: "2026-01-01T00:00:00Z", parents: [], refs: [], signature: "unsigned", lane: 0, laneEdges: [],
});
const OLD = "1".repeat(40);
const NEW = "2".repeat(40);
const refs = () => [
  { name: "refs/heads/main", oid: NEW },
  { name: "refs/heads/topic", oid: NEW },
  { name: "refs/tags/v1.0", oid: OLD },
];
const answers = (more: Record<string, (args: any) => unknown> = {}) =>
  answerCommands({ ...refAnswers(refs), repository_log: () => [commit(NEW, "Fix the parser"), commit(OLD, "Start")], ...more });
const optionTexts = (select: HTMLElement) => [...select.querySelectorAll("option")].map((o) => o.textContent);

beforeEach(() => {
  giveElementsABox(520, 600);
  releaseRefs(repository.id);
  useHistorySelection.setState({ selected: {} });
  useBlameRequests.setState({ pending: {} });
  useRepositoryView.setState({ chosen: {} });
});
afterEach(() => {
  takeBackElementBoxes();
  setBridge(undefined);
});

describe("revisions picked from lists", () => {
  it("blame reads a file at a picked revision, the working folder when none is picked", async () => {
    const calls = answers({ history_blame: () => [] });
    render(<BlameView repository={repository} />);
    const revision = screen.getByTestId("blame-revision");
    expect(revision.tagName).toBe("SELECT");
    await waitFor(() => expect(optionTexts(revision)).toContain("v1.0"));
    expect(optionTexts(revision)).toEqual(expect.arrayContaining(["As it is in the working folder", "main", "topic", "2222222 Fix the parser"]));
    fireEvent.change(screen.getByTestId("blame-path"), { target: { value: "src/a.c" } });
    fireEvent.click(screen.getByTestId("blame-run"));
    fireEvent.change(revision, { target: { value: "v1.0" } });
    fireEvent.click(screen.getByTestId("blame-run"));
    await waitFor(() => expect(calls.filter(([c]) => c === "history_blame")).toHaveLength(2));
    const blames = calls.filter(([c]) => c === "history_blame").map(([, a]) => a);
    expect(blames[0]).toMatchObject({ path: "src/a.c" });
    expect(blames[0].revision).toBeUndefined();
    expect(blames[1]).toMatchObject({ path: "src/a.c", revision: "v1.0" });
  });

  it("a file's Blame in a commit opens the Blame view on that file at that commit", async () => {
    const calls = answers({
      repository_show: () => ({ ...commit(NEW, "Fix the parser"), children: [], changedFiles: [{ path: "src/parse.c", additions: 2, deletions: 1 }] }),
      repository_commit_file_diff: ({ path }) => ({ path, hunks: [] }),
      history_blame: () => [],
    });
    const details = render(<CommitDetails repository={repository} oid={NEW} onOpenCommit={() => {}} onChanged={() => {}} />);
    const row = await screen.findByTestId("changed-files");
    fireEvent.click(within(row).getByTestId("blame-open"));
    expect(useRepositoryView.getState().chosen[repository.id]).toBe("blame");
    details.unmount();
    // The repository tab now shows Blame, which takes the request and reads.
    render(<BlameView repository={repository} />);
    await waitFor(() => expect(calls.some(([c]) => c === "history_blame")).toBe(true));
    expect(calls.find(([c]) => c === "history_blame")?.[1]).toMatchObject({ path: "src/parse.c", revision: NEW });
    expect((screen.getByTestId("blame-path") as HTMLInputElement).value).toBe("src/parse.c");
    expect((screen.getByTestId("blame-revision") as HTMLSelectElement).value).toBe(NEW);
    expect(useBlameRequests.getState().pending[repository.id]).toBeUndefined();
  });

  it("a commit older than the listed ones stays shown as the revision Blame reads", async () => {
    const older = "9".repeat(40);
    const calls = answers({ history_blame: () => [] });
    openBlame(repository.id, "docs/old.md", older);
    render(<BlameView repository={repository} />);
    await waitFor(() => expect(calls.find(([c]) => c === "history_blame")?.[1]).toMatchObject({ path: "docs/old.md", revision: older }));
    const revision = screen.getByTestId("blame-revision") as HTMLSelectElement;
    await waitFor(() => expect(optionTexts(revision)).toContain("main"));
    expect(revision.value).toBe(older);
    expect(revision.selectedOptions[0].textContent).toBe("9999999");
  });

  it("bisect starts from a good commit picked from recent commits, tags or the History selection", async () => {
    useHistorySelection.getState().select(repository.id, OLD);
    const calls = answers({ bisect_start: () => ({ active: true, currentOid: NEW, remainingEstimate: 1, steps: [], foundOid: null }) });
    render(<BisectView repository={repository} />);
    const good = screen.getByTestId("bisect-good");
    expect(good.tagName).toBe("SELECT");
    await waitFor(() => expect(optionTexts(good)).toContain("Selected in History: 1111111 Start"));
    expect(optionTexts(good)).toEqual(expect.arrayContaining(["v1.0", "1111111 Start"]));
    expect((screen.getByTestId("bisect-start") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(good, { target: { value: OLD } });
    fireEvent.click(screen.getByTestId("bisect-start"));
    await waitFor(() => expect(calls.some(([c]) => c === "bisect_start")).toBe(true));
    expect(calls.find(([c]) => c === "bisect_start")?.[1]).toMatchObject({ good: OLD, bad: "HEAD" });
  });

  it("compare's two sides are lists that 'as base' and 'as head' fill", async () => {
    const calls = answers({
      repository_compare: () => ({
        baseRef: "main", headRef: "topic", baseOid: NEW, headOid: NEW, mergeBaseOid: NEW, commits: [], commitCount: 0,
        commitsTruncated: false, changedFiles: [], additions: 0, deletions: 0,
      }),
    });
    render(<RefsView repository={repository} />);
    await screen.findByTestId("compare");
    const base = screen.getByTestId("compare-base") as HTMLSelectElement;
    const head = screen.getByTestId("compare-head") as HTMLSelectElement;
    expect([base.tagName, head.tagName]).toEqual(["SELECT", "SELECT"]);
    const rows = await screen.findAllByTestId("ref-row");
    const byName = (name: string) => rows.find((r) => r.dataset.name === name)!;
    fireEvent.click(within(byName("v1.0")).getByText("as base"));
    fireEvent.click(within(byName("topic")).getByText("as head"));
    expect([base.value, head.value]).toEqual(["v1.0", "topic"]);
    fireEvent.click(screen.getByTestId("compare-run"));
    await waitFor(() => expect(calls.some(([c]) => c === "repository_compare")).toBe(true));
    expect(calls.find(([c]) => c === "repository_compare")?.[1]).toMatchObject({ baseRef: "v1.0", headRef: "topic" });
  });
});
