// The history tools show the answer to the newest request only: a slow
// answer to an earlier one, or one arriving after the view closed, is dropped.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { giveElementsABox, takeBackElementBoxes } from "../../testing/layoutBox";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import { LatestRequest } from "../../hooks/useLatestRequest";
import { answerCommands } from "../../testing/fakeBridge";
import { resetWorkspaceStores, workspaceStore } from "../../state/workspace";
import { RefsView } from "./RefsView";
import { BlameView } from "./BlameView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;

/** Answers each call when the test says so, in any order. */
function held() {
  const waiting: { args: any; answer(value: unknown): void }[] = [];
  const call = (args: any) => new Promise((answer) => waiting.push({ args, answer }));
  const answer = async (pick: (args: any) => boolean, value: unknown) => {
    const at = waiting.findIndex((w) => pick(w.args));
    if (at < 0) throw new Error("no such call is waiting");
    await act(async () => waiting.splice(at, 1)[0].answer(value));
  };
  return { call, answer, waiting };
}

const blameLine = (content: string) => ({
  lineNo: 1, oid: "c".repeat(40), shortOid: "ccccccc", author: "A", authorTime: "t", summary: "s", content, uncommitted: false,
});
const ref = (name: string) => ({ name: `refs/heads/${name}`, shortName: name, type: "local-branch", oid: "a".repeat(40) });
const columns = (...refs: { name: string; oid: string }[]) => ({ names: refs.map((r) => r.name), oids: refs.map((r) => r.oid) });
const comparison = (head: string, path: string) => ({
  baseRef: "main", headRef: head, baseOid: "b", headOid: "h", mergeBaseOid: "b", commits: [], commitCount: 1,
  commitsTruncated: false, changedFiles: [{ path, additions: 1, deletions: 0 }], additions: 1, deletions: 0,
});
const fileDiff = (path: string, content: string) => ({
  path, hunks: [{ id: "h", header: "@@", lines: [{ kind: "add", content, newLineNo: 1 }] }],
});

// jsdom lays nothing out: give every element a box, so the lists draw rows.
beforeEach(() => {
  giveElementsABox(520, 600);
});
afterEach(() => {
  takeBackElementBoxes();
  setBridge(undefined);
});

describe("stale answers", () => {
  it("blame shows the newest path's lines even when the older answer comes last", async () => {
    const blame = held();
    answerCommands({ history_blame: blame.call });
    render(<BlameView repository={repository} />);
    for (const path of ["old.c", "new.c"]) {
      fireEvent.change(screen.getByTestId("blame-path"), { target: { value: path } });
      fireEvent.click(screen.getByTestId("blame-run"));
    }
    await waitFor(() => expect(blame.waiting).toHaveLength(2));
    await blame.answer((a) => a.path === "new.c", [blameLine("from new.c")]);
    await blame.answer((a) => a.path === "old.c", [blameLine("from old.c")]);
    expect(screen.getByTestId("blame-lines").textContent).toContain("from new.c");
    expect(screen.getByTestId("blame-lines").textContent).not.toContain("from old.c");
  });

  it("a failure of an older blame does not cover the newer lines", async () => {
    const blame = held();
    answerCommands({ history_blame: blame.call });
    render(<BlameView repository={repository} />);
    for (const path of ["gone.c", "here.c"]) {
      fireEvent.change(screen.getByTestId("blame-path"), { target: { value: path } });
      fireEvent.click(screen.getByTestId("blame-run"));
    }
    await waitFor(() => expect(blame.waiting).toHaveLength(2));
    await blame.answer((a) => a.path === "here.c", [blameLine("here")]);
    await act(async () => blame.waiting.splice(0, 1)[0].answer(Promise.reject("no such path")));
    expect(screen.queryByTestId("error-panel")).toBeNull();
    expect(screen.getByTestId("blame-lines").textContent).toContain("here");
  });

  it("compare shows the newest pair of refs and opens files of the comparison shown", async () => {
    const compare = held();
    const diff = held();
    const calls = answerCommands({
      repository_ref_names: () => columns(ref("main"), ref("a"), ref("b")), repository_branch_tracking: () => [],
      repository_compare: compare.call,
      repository_compare_diff: diff.call,
    });
    render(<RefsView repository={repository} />);
    await screen.findByTestId("compare");
    fireEvent.change(screen.getByTestId("compare-base"), { target: { value: "main" } });
    for (const head of ["a", "b"]) {
      fireEvent.change(screen.getByTestId("compare-head"), { target: { value: head } });
      fireEvent.click(screen.getByTestId("compare-run"));
    }
    await waitFor(() => expect(compare.waiting).toHaveLength(2));
    await compare.answer((a) => a.headRef === "b", comparison("b", "only-in-b.txt"));
    await compare.answer((a) => a.headRef === "a", comparison("a", "only-in-a.txt"));
    const result = screen.getByTestId("compare-result");
    expect(result.textContent).toContain("only-in-b.txt");
    expect(result.textContent).not.toContain("only-in-a.txt");

    // Editing the field afterwards does not change which refs the file is read from.
    fireEvent.change(screen.getByTestId("compare-head"), { target: { value: "a" } });
    fireEvent.click(screen.getByText("only-in-b.txt"));
    await waitFor(() => expect(diff.waiting).toHaveLength(1));
    expect(calls.find(([cmd]) => cmd === "repository_compare_diff")?.[1]).toMatchObject({ baseRef: "main", headRef: "b" });
  });

  it("a file diff of an earlier comparison never shows under a later one", async () => {
    const compare = held();
    const diff = held();
    answerCommands({
      repository_ref_names: () => columns(ref("main"), ref("a")), repository_branch_tracking: () => [],
      repository_compare: compare.call,
      repository_compare_diff: diff.call,
    });
    render(<RefsView repository={repository} />);
    await screen.findByTestId("compare");
    fireEvent.change(screen.getByTestId("compare-base"), { target: { value: "main" } });
    fireEvent.change(screen.getByTestId("compare-head"), { target: { value: "a" } });
    fireEvent.click(screen.getByTestId("compare-run"));
    await waitFor(() => expect(compare.waiting).toHaveLength(1));
    await compare.answer(() => true, comparison("a", "f.txt"));
    fireEvent.click(screen.getByText("f.txt"));
    await waitFor(() => expect(diff.waiting).toHaveLength(1));
    // Compared again before the file's diff came back.
    fireEvent.click(screen.getByTestId("compare-run"));
    await waitFor(() => expect(compare.waiting).toHaveLength(1));
    await compare.answer(() => true, comparison("a", "g.txt"));
    await diff.answer(() => true, fileDiff("f.txt", "STALE LINE"));
    expect(screen.getByTestId("compare-result").textContent).toContain("g.txt");
    expect(screen.queryByTestId("commit-diff")).toBeNull();
  });

  it("numbers requests so that only the newest is live, and dropping ends them all", () => {
    const latest = new LatestRequest();
    const first = latest.begin();
    const second = latest.begin();
    expect([first(), second()]).toEqual([false, true]);
    latest.drop();
    expect(second()).toBe(false);
    expect(latest.begin()()).toBe(true);
  });
});

describe("the branches view and the working tree's status", () => {
  it("waits for a status read already under way instead of sending another, and marks HEAD from it", async () => {
    resetWorkspaceStores();
    const status = held();
    const calls = answerCommands({ repository_ref_names: () => columns(ref("main"), ref("topic")), repository_branch_tracking: () => [], repository_status: status.call, repository_diff: () => null });
    // The tab's own read, sent as it opened.
    void workspaceStore("r1").getState().readOnce();
    render(<RefsView repository={repository} />);
    await screen.findAllByTestId("ref-row");
    expect(calls.filter(([cmd]) => cmd === "repository_status")).toHaveLength(1);
    await status.answer(() => true, {
      head: { kind: "branch", ref: "refs/heads/topic" }, headOid: "a".repeat(40), indexTreeOid: "b".repeat(40),
      staged: [], unstaged: [], untracked: [], conflicted: [], stashes: [], isShallow: false, isPartialClone: false, sparseCheckout: false,
    });
    const topic = (await screen.findAllByTestId("ref-row")).find((r) => r.textContent?.includes("topic"))!;
    await waitFor(() => expect(topic.textContent).toContain("HEAD"));
    expect(calls.filter(([cmd]) => cmd === "repository_status")).toHaveLength(1);
    resetWorkspaceStores();
  });
});
