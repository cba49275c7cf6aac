import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import { answerCommands, type CommandHandlers } from "../testing/fakeBridge";
import type { CommitSummary } from "../bridge/commands/history";
import { graphCell, PAGE_SIZE, reachableRows, useHistory } from "./history";

// A straight history of `n` commits with lanes as the native side numbers
// them: across the whole run (snapshot) or within each page (plain log).
function chain(n: number, from = 0, pageEnd = n): CommitSummary[] {
  return Array.from({ length: n - from }, (_, k) => {
    const i = from + k;
    const parentRow = i + 1 < n ? i + 1 : n;
    return {
      oid: `c${i}`,
      shortOid: `c${i}`,
      subject: `commit ${i}`,
      author: { name: "a", email: "a@x" },
      committer: { name: "a", email: "a@x" },
      authoredAt: "2026-01-01T00:00:00Z",
      committedAt: "2026-01-01T00:00:00Z",
      parents: i + 1 < n ? [`c${i + 1}`] : [],
      refs: [],
      signature: "unsigned",
      lane: 0,
      laneEdges: i + 1 < n ? [{ fromLane: 0, toLane: 0, fromRow: i, toRow: Math.min(parentRow, pageEnd), kind: "parent" }] : [],
    } as CommitSummary;
  });
}

let calls: [string, any][] = [];
function answer(handlers: CommandHandlers) {
  calls = answerCommands(handlers);
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
async function until(probe: () => boolean) {
  for (let i = 0; i < 200 && !probe(); i++) await settle();
  expect(probe()).toBe(true);
}

beforeEach(() => {
  calls = [];
  useHistory.setState({ sources: {} });
});
afterEach(() => setBridge(undefined));

describe("history paging", () => {
  it("opens on the first snapshot page and sweeps pages in order up to a far row", async () => {
    const all = chain(5000);
    const page = (offset: number, limit: number) => ({
      snapshotId: "s1",
      offset,
      totalCommits: all.length,
      nextOffset: offset + limit < all.length ? offset + limit : null,
      commits: all.slice(offset, offset + limit),
    });
    answer({
      repository_history_snapshot_start: ({ limit }) => page(0, limit),
      repository_history_snapshot_page: ({ offset, limit }) => page(offset, limit),
    });
    await useHistory.getState().open("r");
    const source = useHistory.getState().sources.r;
    expect(source.mode).toBe("snapshot");
    expect(source.total).toBe(5000);
    expect(source.rows.filter(Boolean)).toHaveLength(PAGE_SIZE);
    expect(graphCell("r", 0)).toBeDefined();

    useHistory.getState().ensure("r", 2500, 2520);
    await until(() => useHistory.getState().sources.r.rows[2520] !== undefined);
    const offsets = calls.filter(([c]) => c === "repository_history_snapshot_page").map(([, a]) => a.offset);
    // Contiguous, never a gap, so every row's graph cell knows the lines passing by.
    expect(offsets).toEqual([200, 1200, 2200]);
    expect(graphCell("r", 2510)?.lines.map((l) => l.part).sort()).toEqual(["bottom", "top"]);
    // Rows past the sweep are not asked for.
    expect(useHistory.getState().sources.r.rows[4999]).toBeUndefined();
  });

  it("pages the plain log when no snapshot can be taken, laying out each page alone", async () => {
    const total = 450;
    answer({
      repository_history_snapshot_start: () => {
        throw { code: "KVR-HISTORY-SNAPSHOT-TOO-LARGE", summary: "too large", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
      },
      repository_log: ({ offset, limit }) => chain(Math.min(total, offset + limit), offset, Math.min(total, offset + limit)).map((c) => ({
        ...c,
        laneEdges: c.laneEdges.map((e) => ({ ...e, fromRow: e.fromRow - offset, toRow: e.toRow - offset })),
      })),
    });
    await useHistory.getState().open("r");
    let source = useHistory.getState().sources.r;
    expect(source.mode).toBe("log");
    // One-commit probes find where the log ends without reading it.
    await until(() => useHistory.getState().sources.r.complete);
    expect(useHistory.getState().sources.r.total).toBe(total);
    const probes = calls.filter(([c, a]) => c === "repository_log" && a.limit === 1);
    expect(probes.length).toBeLessThan(12);
    // Jump to the third page: only that page is asked for.
    useHistory.getState().ensure("r", 420, 440);
    await until(() => useHistory.getState().sources.r.rows[440] !== undefined);
    expect(calls.filter(([c, a]) => c === "repository_log" && a.limit > 1).map(([, a]) => a.offset)).toEqual([0, 400]);
    source = useHistory.getState().sources.r;
    expect(source.complete).toBe(true);
    expect(source.total).toBe(total);
    // The last row of the history has only its incoming line.
    expect(graphCell("r", 449)?.lines.map((l) => l.part)).toEqual(["top"]);
    expect(graphCell("r", 300)).toBeUndefined();
  });

  it("sizes the plain log by git's count, with no probes, and asks for the next page before its rows are in view", async () => {
    const total = 100_000;
    answer({
      repository_history_snapshot_start: () => {
        throw { code: "KVR-HISTORY-SNAPSHOT-TOO-LARGE", summary: "too large", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
      },
      repository_log_count: () => total,
      repository_log: ({ offset, limit }) => chain(Math.min(total, offset + limit), offset, Math.min(total, offset + limit)),
    });
    await useHistory.getState().open("r");
    await until(() => useHistory.getState().sources.r.complete);
    expect(useHistory.getState().sources.r.total).toBe(total);
    expect(calls.filter(([c, a]) => c === "repository_log" && a.limit === 1)).toEqual([]);

    const pagesAsked = () => calls.filter(([c, a]) => c === "repository_log" && a.limit === PAGE_SIZE).map(([, a]) => a.offset);
    // Rows well inside the first page want nothing more.
    useHistory.getState().ensure("r", 0, 40);
    expect(pagesAsked()).toEqual([0]);
    // Nearing its end, the next page is asked for while none of its rows is in view.
    useHistory.getState().ensure("r", 110, 150);
    await until(() => useHistory.getState().sources.r.rows[PAGE_SIZE] !== undefined);
    expect(pagesAsked()).toEqual([0, PAGE_SIZE]);
    // At the last rows nothing past the end is asked for.
    useHistory.getState().ensure("r", total - 40, total - 1);
    await until(() => useHistory.getState().sources.r.rows[total - 1] !== undefined);
    expect(pagesAsked().at(-1)).toBe(total - PAGE_SIZE);
    expect(Math.max(...pagesAsked())).toBe(total - PAGE_SIZE);
  });

  it("draws pages of the plain log while the end is still being found, and takes the total when it comes", async () => {
    const total = 1234;
    const held: (() => void)[] = [];
    const rows = (offset: number, limit: number) => chain(Math.min(total, offset + limit), offset, Math.min(total, offset + limit));
    answer({
      repository_history_snapshot_start: () => {
        throw { code: "KVR-HISTORY-SNAPSHOT-TOO-LARGE", summary: "too large", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
      },
      // The probes for the end are held until the test lets them answer.
      repository_log: ({ offset, limit }) =>
        limit === 1 ? new Promise((resolve) => held.push(() => resolve(rows(offset, limit)))) : rows(offset, limit),
    });
    await useHistory.getState().open("r");
    await until(() => held.length > 0);
    useHistory.getState().ensure("r", 250, 450);
    await until(() => useHistory.getState().sources.r.rows[450] !== undefined);
    let source = useHistory.getState().sources.r;
    expect(source.complete).toBe(false);
    expect(source.total).toBe(800); // the rows read and one more page assumed
    expect(source.rows[250]?.subject).toBe("commit 250");

    while (!useHistory.getState().sources.r.complete) {
      held.splice(0).forEach((answerProbe) => answerProbe());
      await settle();
    }
    source = useHistory.getState().sources.r;
    expect(source.total).toBe(total);
    expect(source.rows[450]?.subject).toBe("commit 450");
  });

  it("reads the whole plain log for the branch filter, so a branch's old commits are found", async () => {
    // Two lines of history joined at the oldest commit: main is every even
    // commit, topic every odd one, 2,600 commits in all (beyond any snapshot).
    const total = 2600;
    const commit = (i: number): CommitSummary => ({
      ...chain(1)[0],
      oid: `c${i}`,
      subject: `commit ${i}`,
      parents: i + 2 < total ? [`c${i + 2}`] : i + 1 < total ? [`c${i + 1}`] : [],
      laneEdges: [],
    });
    answer({
      repository_history_snapshot_start: () => {
        throw { code: "KVR-HISTORY-SNAPSHOT-TOO-LARGE", summary: "too large", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
      },
      repository_log: ({ offset, limit }) =>
        Array.from({ length: Math.max(0, Math.min(total, offset + limit) - offset) }, (_, k) => commit(offset + k)),
    });
    await useHistory.getState().open("r");
    expect(useHistory.getState().sources.r.allLoaded).toBeFalsy();
    // With only the first page read, the walk of topic stops at row 199.
    expect(reachableRows(useHistory.getState().sources.r.rows, "c1")).toHaveLength(100);

    await useHistory.getState().loadAll("r");
    const source = useHistory.getState().sources.r;
    expect(source.allLoaded).toBe(true);
    expect(source.complete).toBe(true);
    expect(source.total).toBe(total);
    const topic = reachableRows(source.rows, "c1");
    expect(topic).toHaveLength(total / 2); // the odd commits, the oldest last
    expect(topic.slice(0, 3)).toEqual([1, 3, 5]);
    expect(topic.at(-1)).toBe(total - 1);
    expect(reachableRows(source.rows, "c0")).toHaveLength(total / 2 + 1); // the even ones and the oldest
    // Read in the largest pages, not one page of the view at a time.
    expect(calls.filter(([c, a]) => c === "repository_log" && a.limit === 1000).length).toBeLessThanOrEqual(3);
    expect(graphCell("r", 2599)).toBeDefined();
  });

  it("starts again when the refs moved under the snapshot", async () => {
    let starts = 0;
    answer({
      repository_history_snapshot_start: ({ limit }) => ({
        snapshotId: `s${++starts}`,
        offset: 0,
        totalCommits: 500,
        nextOffset: limit,
        commits: chain(500).slice(0, limit),
      }),
      repository_history_snapshot_page: () => {
        throw { code: "KVR-HISTORY-SNAPSHOT-CHANGED", summary: "moved", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
      },
      repository_history_snapshot_dispose: () => null,
    });
    await useHistory.getState().open("r");
    useHistory.getState().ensure("r", 300, 320);
    await until(() => useHistory.getState().sources.r?.snapshotId === "s2");
    expect(calls.some(([c, a]) => c === "repository_history_snapshot_dispose" && a.snapshotId === "s1")).toBe(true);
    // A page that fails again right after starting over is shown, not retried forever.
    useHistory.getState().ensure("r", 300, 320);
    await until(() => useHistory.getState().sources.r?.failure !== null);
    expect(starts).toBe(2);
  });
});
