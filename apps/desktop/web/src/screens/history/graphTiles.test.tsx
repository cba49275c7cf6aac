// The history graph drawn on tiles under the rows: what a tile draws for
// each kind of line, that the tiles cover the rows drawn, and that a scroll
// within a tile draws nothing again while rows arriving do.
import { act, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import type { GraphEdge } from "../../bridge/commands/history";
import type { GraphCell } from "../../state/graph";
import { useHistory } from "../../state/history";
import { useHistorySelection } from "../../state/historySelection";
import { resetWorkspaceStores } from "../../state/workspace";
import { answerCommands, refAnswers } from "../../testing/fakeBridge";
import { giveElementsABox, takeBackElementBoxes } from "../../testing/layoutBox";
import { drawGraphRows, type GraphPen, TILE_ROWS } from "./GraphTiles";
import { HistoryView } from "./HistoryView";

/** A pen that writes down what is drawn, one line per stroke or fill. */
function recorder() {
  const drawn: string[] = [];
  let path: string[] = [];
  let dash = "";
  const pen = {
    lineWidth: 0,
    strokeStyle: "",
    fillStyle: "",
    globalCompositeOperation: "source-over",
    beginPath: () => void (path = []),
    moveTo: (x: number, y: number) => void path.push(`M${x},${y}`),
    lineTo: (x: number, y: number) => void path.push(`L${x},${y}`),
    bezierCurveTo: (_a: number, _b: number, _c: number, _d: number, x: number, y: number) => void path.push(`C${x},${y}`),
    arc: (x: number, y: number, r: number) => void path.push(`O${x},${y},${r}`),
    setLineDash: (d: number[]) => void (dash = d.join(" ")),
    stroke: () => void drawn.push(`stroke ${pen.strokeStyle}${dash ? ` dash ${dash}` : ""} ${path.join(" ")}`),
    fill: () => void drawn.push(`fill ${pen.globalCompositeOperation === "destination-out" ? "clear" : pen.fillStyle} ${path.join(" ")}`),
  };
  return { pen: pen as unknown as GraphPen, drawn };
}

const blue = "#3b82f6"; // lane 0
const green = "#10b981"; // lane 1

describe("drawing the graph's rows", () => {
  const cases: { name: string; cells: (GraphCell | undefined)[]; head: number; drawn: string[] }[] = [
    {
      name: "a commit on a straight line: into and out of its node, a filled node",
      cells: [{ lane: 0, width: 1, lines: [{ part: "top", from: 0, to: 0, merge: false }, { part: "bottom", from: 0, to: 0, merge: false }] }],
      head: -1,
      drawn: [`stroke ${blue} M7,0 L7,14`, `stroke ${blue} M7,14 L7,28`, `fill ${blue} O7,14,4`, `stroke ${blue} O7,14,4`],
    },
    {
      name: "a merge: a dashed curve to the lane its parent waits in, in that lane's colour; a line passing by",
      cells: [
        { lane: 0, width: 2, lines: [{ part: "bottom", from: 0, to: 1, merge: true }] },
        { lane: 0, width: 2, lines: [{ part: "through", from: 1, to: 1, merge: true }] },
      ],
      head: -1,
      drawn: [
        `stroke ${green} dash 3 2 M7,14 C21,28`,
        `fill ${blue} O7,14,4`,
        `stroke ${blue} O7,14,4`,
        `stroke ${green} dash 3 2 M21,28 L21,56`,
        `fill ${blue} O7,42,4`,
        `stroke ${blue} O7,42,4`,
      ],
    },
    {
      name: "HEAD: a ring that clears the lines inside it, on its own row",
      cells: [undefined, { lane: 1, width: 2, lines: [{ part: "top", from: 1, to: 1, merge: false }] }],
      head: 1,
      drawn: [`stroke ${green} M21,28 L21,42`, "fill clear O21,42,5", `stroke ${green} O21,42,5`],
    },
  ];
  it.each(cases)("$name", ({ cells, head, drawn }) => {
    const { pen, drawn: actual } = recorder();
    drawGraphRows(pen, cells, 28, head);
    expect(actual).toEqual(drawn);
  });
});

// The history list, with every canvas drawing into a recorder of its own.
const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
const oid = (n: number) => n.toString(16).padStart(40, "0");
const TOTAL = 150;
/** Newest first; the second commit merges a side branch, which opens lane 1 until row 5. */
function commits() {
  return Array.from({ length: TOTAL }, (_, row) => {
    const edges: GraphEdge[] = row < TOTAL - 1 ? [{ fromLane: 0, toLane: 0, fromRow: row, toRow: row + 1, kind: "parent" }] : [];
    if (row === 1) edges.push({ fromLane: 0, toLane: 1, fromRow: 1, toRow: 5, kind: "merge" });
    return {
      oid: oid(TOTAL - row), shortOid: oid(TOTAL - row).slice(-7), subject: `Change ${TOTAL - row}`,
      author: { name: "a", email: "a@x" }, committer: { name: "a", email: "a@x" },
      authoredAt: "2026-01-01T00:00:00Z", committedAt: "2026-01-01T00:00:00Z",
      parents: row < TOTAL - 1 ? [oid(TOTAL - row - 1)] : [], refs: [], signature: "unsigned",
      lane: row === 5 ? 1 : 0, laneEdges: edges,
    };
  });
}

describe("the history's graph tiles", () => {
  const pens = new Map<HTMLCanvasElement, ReturnType<typeof recorder>>();
  let jsdomContext: typeof HTMLCanvasElement.prototype.getContext;
  beforeEach(() => {
    giveElementsABox(600, 800);
    jsdomContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
      if (!pens.has(this)) pens.set(this, recorder());
      const { pen } = pens.get(this)!;
      return Object.assign(pen, { setTransform: () => undefined, clearRect: () => void pens.get(this)!.drawn.push("clear") });
    } as unknown as typeof HTMLCanvasElement.prototype.getContext;
  });
  afterEach(() => {
    HTMLCanvasElement.prototype.getContext = jsdomContext;
    pens.clear();
    takeBackElementBoxes();
    setBridge(undefined);
    useHistory.setState({ sources: {} });
    useHistorySelection.setState({ selected: {} });
    resetWorkspaceStores();
  });

  it("covers the rows drawn, rings HEAD, and draws a tile again when its rows arrive, not when it scrolls", async () => {
    const all = commits();
    let sendPage: () => void = () => undefined;
    answerCommands({
      ...refAnswers(() => [{ name: "refs/heads/main", oid: all[0].oid }]),
      // The first 100 rows come at once, the others when asked for.
      repository_history_snapshot_start: () => ({ snapshotId: "s1", offset: 0, totalCommits: TOTAL, nextOffset: 100, commits: all.slice(0, 100) }),
      repository_history_snapshot_page: () =>
        new Promise((resolve) => {
          sendPage = () => resolve({ snapshotId: "s1", offset: 100, totalCommits: TOTAL, nextOffset: null, commits: all.slice(100) });
        }),
      repository_reflog: () => [{ oid: all[0].oid, selector: "HEAD@{0}", action: "commit", message: "m", occurredAt: "2026-01-01T00:00:00Z" }],
      repository_status: () => new Promise(() => undefined),
    });
    render(<HistoryView repository={repository} />);
    const tiles = () => Array.from(document.querySelectorAll<HTMLCanvasElement>("[data-testid=history-graph]"));
    const tileAt = (row: number) => tiles().find((t) => t.parentElement!.style.top === `${row * 28}px`);
    const rows = () => Array.from(document.querySelectorAll<HTMLElement>("[data-testid=history-row]"));
    const list = document.querySelector<HTMLElement>("[data-testid=history-list]")!;
    const scrollTo = (row: number) =>
      act(async () => {
        list.scrollTop = row * 28;
        fireEvent.scroll(list);
      });
    await waitFor(() => expect(rows().some((r) => r.textContent?.includes(`Change ${TOTAL}`))).toBe(true));
    // HEAD's ring shows once the reflog has told where HEAD is.
    await waitFor(() => expect(pens.get(tiles()[0])?.drawn).toContain(`stroke ${blue} O7,14,5`));

    // One tile holds the rows drawn; it needs the merge's second lane.
    expect(tiles()).toHaveLength(1);
    const first = tileAt(0)!;
    expect(first.dataset.lanes).toBe("2");
    expect(first.style.height).toBe(`${TILE_ROWS * 28}px`);
    expect(pens.get(first)!.drawn).toContain(`stroke ${green} dash 3 2 M21,56 L21,84`);
    const strokes = pens.get(first)!.drawn.length;

    // A scroll that stays within the tile draws nothing again.
    await scrollTo(10);
    await waitFor(() => expect(rows().some((r) => r.textContent?.includes(`Change ${TOTAL - 40}`))).toBe(true));
    expect(tileAt(0)).toBe(first);
    expect(pens.get(first)!.drawn).toHaveLength(strokes);

    // The next tile shows its rows' lines as their page arrives, on the same canvas.
    await scrollTo(80);
    await waitFor(() => expect(tileAt(TILE_ROWS)).toBeTruthy());
    const second = tileAt(TILE_ROWS)!;
    const rowLine = (row: number) => `stroke ${blue} M7,${(row - TILE_ROWS) * 28} L7,${(row - TILE_ROWS) * 28 + 14}`;
    expect(pens.get(second)!.drawn).toContain(rowLine(99));
    expect(pens.get(second)!.drawn).not.toContain(rowLine(100));
    await act(async () => sendPage());
    await waitFor(() => expect(pens.get(second)!.drawn).toContain(rowLine(100)));
    expect(tileAt(TILE_ROWS)).toBe(second);

    // At the end, the last tile lies at its own place, as tall as the rows left.
    await scrollTo(TOTAL);
    const end = await waitFor(() => tileAt(2 * TILE_ROWS)!);
    const left = TOTAL - 2 * TILE_ROWS;
    expect(end.style.height).toBe(`${left * 28}px`);
    expect(end.dataset.lanes).toBe("1");
    // The root commit: a line into its node and none out of it.
    expect(pens.get(end)!.drawn.slice(-3)).toEqual([`stroke ${blue} M7,${(left - 1) * 28} L7,${(left - 1) * 28 + 14}`, `fill ${blue} O7,${(left - 1) * 28 + 14},4`, `stroke ${blue} O7,${(left - 1) * 28 + 14},4`]);
  });

  it("chooses the commit a key leads to and scrolls it into view by the least scroll", async () => {
    // A history left from a test before, still paging, is closed first.
    useHistory.getState().close(repository.id);
    // A window of 10 rows over TOTAL rows.
    giveElementsABox(280, 800);
    const all = commits();
    answerCommands({
      ...refAnswers(() => [{ name: "refs/heads/main", oid: all[0].oid }]),
      repository_history_snapshot_start: () => ({ snapshotId: "s1", offset: 0, totalCommits: TOTAL, nextOffset: 100, commits: all.slice(0, 100) }),
      repository_history_snapshot_page: () => ({ snapshotId: "s1", offset: 100, totalCommits: TOTAL, nextOffset: null, commits: all.slice(100) }),
      repository_reflog: () => [{ oid: all[0].oid, selector: "HEAD@{0}", action: "commit", message: "m", occurredAt: "2026-01-01T00:00:00Z" }],
      repository_status: () => new Promise(() => undefined),
    });
    render(<HistoryView repository={repository} />);
    const list = document.querySelector<HTMLElement>("[data-testid=history-list]")!;
    await waitFor(() => expect(list.querySelector("[data-testid=history-row][data-oid]")).toBeTruthy());
    const chosen = () => useHistorySelection.getState().selected[repository.id];
    // Each step starts where the one before it left the list; the scroll
    // event a browser sends after a scroll is sent here by hand.
    const steps: { key: string; row: number; scrollTop: number }[] = [
      { key: "End", row: TOTAL - 1, scrollTop: TOTAL * 28 - 280 },
      { key: "ArrowUp", row: TOTAL - 2, scrollTop: TOTAL * 28 - 280 },
      { key: "Home", row: 0, scrollTop: 0 },
      { key: "ArrowDown", row: 1, scrollTop: 0 },
      // A page is the rows drawn less two: the 10 in view and 12 past their end.
      { key: "PageDown", row: 21, scrollTop: 22 * 28 - 280 },
      { key: "ArrowUp", row: 20, scrollTop: 22 * 28 - 280 },
    ];
    for (const step of steps) {
      await act(async () => {
        fireEvent.keyDown(list, { key: step.key });
        fireEvent.scroll(list);
      });
      expect({ key: step.key, chosen: chosen(), scrollTop: list.scrollTop }).toEqual({ key: step.key, chosen: all[step.row].oid, scrollTop: step.scrollTop });
      expect(list.querySelector(`[data-oid="${all[step.row].oid}"]`)).toBeTruthy();
    }
  });
});
