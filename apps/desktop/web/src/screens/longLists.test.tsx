// Lists a repository can make as long as it likes draw only what is in view,
// and still name how many there are.
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { giveElementsABox, takeBackElementBoxes } from "../testing/layoutBox";
import { setBridge } from "../bridge/client";
import type { Repository } from "../bridge/commands/catalogue";
import { tx } from "../state/operationFlow.fixtures";
import { answerCommands, type CommandHandlers } from "../testing/fakeBridge";
import { PullRequestsView } from "./accounts/PullRequestsView";
import { CommitDetails } from "./history/CommitDetails";
import { RefsView } from "./history/RefsView";
import { BlameView } from "./history/BlameView";
import { TransactionDetails } from "../components/operation/TransactionDetails";
import { CheckpointsView } from "./safety/CheckpointsView";
import { FlightView } from "./safety/FlightView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
const many = <T,>(count: number, make: (i: number) => T) => Array.from({ length: count }, (_, i) => make(i));
const person = { name: "a", email: "a@x" };
const commitFields = {
  shortOid: "c", subject: "s", author: person, committer: person, authoredAt: "t", committedAt: "t",
  parents: [], refs: [], signature: "unsigned", lane: 0, laneEdges: [],
};

interface Case {
  name: string;
  list: string;
  count: number;
  answers: CommandHandlers;
  view(): ReactElement;
  /** What the user does before the list is there. */
  reach?(): void;
}

const CASES: Case[] = [
  {
    name: "100,000 branches",
    list: "ref-list",
    count: 3 + 100_000 + 2, // three headings, the branches, "None." under remote branches and tags
    answers: {
      repository_branch_tracking: () => [],
      repository_ref_names: () => ({ names: many(100_000, (i) => `refs/heads/b${i}`), oids: many(100_000, () => "a".repeat(40)) }),
    },
    view: () => <RefsView repository={repository} />,
  },
  {
    name: "a commit of 50,000 changed files",
    list: "changed-files",
    count: 50_000,
    answers: {
      repository_show: () => ({
        oid: "c".repeat(40), ...commitFields, children: [],
        changedFiles: many(50_000, (i) => ({ path: `f${i}.txt`, additions: 1, deletions: 0 })),
      }),
      repository_commit_file_diff: ({ path }) => ({ path, hunks: [] }),
    },
    view: () => <CommitDetails repository={repository} oid={"c".repeat(40)} onOpenCommit={() => {}} onChanged={() => {}} />,
  },
  {
    name: "blame of 100,000 lines",
    list: "blame-lines",
    count: 100_000,
    answers: {
      history_blame: () =>
        many(100_000, (i) => ({ lineNo: i + 1, oid: `o${i % 7}`, shortOid: "o", author: "a", authorTime: "t", summary: "s", content: `line ${i}`, uncommitted: false })),
    },
    view: () => <BlameView repository={repository} />,
    reach() {
      fireEvent.change(screen.getByTestId("blame-path"), { target: { value: "big.txt" } });
      fireEvent.click(screen.getByTestId("blame-run"));
    },
  },
  {
    name: "10,000 pull requests",
    list: "pull-request-list",
    count: 10_000,
    answers: {
      provider_repository_links: () => [],
      provider_connections_list: () => [],
      provider_prs: () => ({ pullRequests: many(10_000, (i) => ({ id: `pr${i}`, number: i + 1, title: `PR ${i}`, state: "open" })) }),
    },
    view: () => <PullRequestsView repository={repository} />,
  },
  {
    name: "20,000 capsules",
    list: "capsule-list",
    count: 20_000,
    answers: {
      capsule_list: () => many(20_000, (i) => ({ id: `cap${i}`, label: `capsule ${i}`, createdAt: "2026-01-01T00:00:00Z" })),
      checkpoint_list: () => [],
    },
    view: () => <CheckpointsView repository={repository} />,
  },
  {
    name: "20,000 checkpoints",
    list: "checkpoint-list",
    count: 20_000,
    answers: {
      capsule_list: () => [],
      checkpoint_list: () => many(20_000, (i) => ({ id: `chk${i}`, label: `checkpoint ${i}`, createdAt: "2026-01-01T00:00:00Z" })),
    },
    view: () => <CheckpointsView repository={repository} />,
  },
  {
    name: "20,000 flight events",
    list: "flight-events",
    count: 20_000,
    answers: {
      flight_recorder_state: () => ({ recording: true, eventCount: 20_000 }),
      flight_list: () => many(20_000, (i) => ({ id: `ev${i}`, title: `event ${i}`, timestamp: "2026-01-01T00:00:00Z" })),
    },
    view: () => <FlightView repository={repository} />,
  },
  {
    name: "a change that touched 50,000 files",
    list: "operation-result-files",
    count: 50_000,
    answers: {},
    view: () => <TransactionDetails tx={tx({ affectedPaths: many(50_000, (i) => `dir/f${i}.txt`) })} />,
  },
];

describe("long lists", () => {
  // jsdom lays nothing out: give every element a 520-pixel-high box.
  beforeEach(() => {
    giveElementsABox(520, 600);
  });
  afterEach(() => {
    takeBackElementBoxes();
    setBridge(undefined);
  });

  it.each(CASES.map((c) => [c.name, c] as const))("%s: only a screenful is drawn", async (_name, c) => {
    answerCommands(c.answers);
    render(c.view());
    c.reach?.();
    // The list itself, or the list inside the section of that name.
    const list = await waitFor(() => {
      const named = screen.getByTestId(c.list);
      const found = named.getAttribute("role") === "listbox" ? named : named.querySelector<HTMLElement>('[role="listbox"]');
      expect(found?.querySelectorAll('[role="option"]').length).toBeGreaterThan(0);
      return found!;
    });
    const drawn = list.querySelectorAll('[role="option"]').length;
    expect(drawn).toBeLessThan(100);
    expect(list.getAttribute("data-count")).toBe(String(c.count));
    // Building a hundred thousand answers in jsdom takes a loaded machine
    // longer than the default five seconds; the limit only ends a hung case.
  }, 60_000);
});
