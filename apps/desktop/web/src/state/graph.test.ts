import { describe, expect, it } from "vitest";
import type { GraphEdge } from "../bridge/commands/history";
import { GraphLayout, describeCell, laneColor, layoutRows, type LaneRow } from "./graph";

// The lane assignment the native side performs for a history page (first
// waiting slot, else the first free one; a merge's other parents open new
// slots; the first-parent line of the commit HEAD points at, row `head`,
// takes each first parent into its own lane, the lane it left staying taken
// until the parent's row), so cases can be written as parent lists.
function lanes(commits: { oid: string; parents: string[] }[], head?: number): LaneRow[] {
  const slots: (string | null)[] = [];
  const left = new Map<string, number[]>();
  let line: string | null = null;
  const rowOf = new Map(commits.map((c, i) => [c.oid, i]));
  const find = (oid: string) => {
    const i = slots.indexOf(oid);
    return i < 0 ? null : i;
  };
  const firstFree = () => {
    const i = slots.indexOf(null);
    if (i >= 0) return i;
    slots.push(null);
    return slots.length - 1;
  };
  return commits.map((c, r) => {
    const v = find(c.oid) ?? firstFree();
    for (const slot of left.get(c.oid) ?? []) slots[slot] = null;
    left.delete(c.oid);
    const onLine = r === head || c.oid === line;
    const laneEdges: GraphEdge[] = [];
    let keep = false;
    c.parents.forEach((p, k) => {
      let u = find(p);
      if (u !== null && k === 0 && onLine && u !== v) {
        left.set(p, [...(left.get(p) ?? []), u]);
        slots[u] = `\u0001left ${p}`;
        slots[v] = p;
        u = v;
      } else if (u === null) {
        if (k === 0) {
          slots[v] = p;
          u = v;
        } else {
          u = firstFree();
          slots[u] = p;
        }
      }
      if (k === 0 && u === v) keep = true;
      laneEdges.push({ fromLane: v, toLane: u, fromRow: r, toRow: rowOf.get(p) ?? commits.length, kind: k === 0 ? "parent" : "merge" });
    });
    if (onLine) line = c.parents[0] ?? null;
    if (!keep) slots[v] = null;
    return { lane: v, laneEdges };
  });
}

const cells = (rows: LaneRow[]) => layoutRows(rows).map(describeCell);

describe("history graph layout", () => {
  it("draws a criss-cross merge", () => {
    // Two branches from r, each merging the other's tip, then merged together.
    const rows = lanes([
      { oid: "t", parents: ["m1", "m2"] },
      { oid: "m1", parents: ["x", "y"] },
      { oid: "m2", parents: ["y", "x"] },
      { oid: "x", parents: ["r"] },
      { oid: "y", parents: ["r"] },
      { oid: "r", parents: [] },
    ]);
    expect(cells(rows)).toEqual([
      "o0 b0>0 b0>1m",
      "o0 t0>0 |1m b0>0 b0>2m",
      "o1 t1>1m |0 |2m b1>0m b1>2",
      "o0 t0>0 |2 b0>0",
      "o2 t2>2 |0 b2>0",
      "o0 t0>0",
    ]);
  });

  it("keeps the checked-out branch in one lane and colour through two merges", () => {
    // main: m1 — m2 — m5 (merges f3, forked from m1) — m6 — m7 (merges g4,
    // forked from m2) — m8 = HEAD. Each side branch is listed before main's
    // commit it forked from, as git's topological order lists them.
    const commits = [
      { oid: "m8", parents: ["m7"] },
      { oid: "m7", parents: ["m6", "g4"] },
      { oid: "g4", parents: ["m2"] },
      { oid: "m6", parents: ["m5"] },
      { oid: "m5", parents: ["m2", "f3"] },
      { oid: "f3", parents: ["m1"] },
      { oid: "m2", parents: ["m1"] },
      { oid: "m1", parents: [] },
    ];
    const layout = layoutRows(lanes(commits, 0));
    const main = commits.flatMap((c, r) => (c.oid.startsWith("m") ? [r] : []));
    for (const r of main) {
      expect(layout[r].lane).toBe(0);
      expect(laneColor(layout[r].lane)).toBe(laneColor(0));
      // Main's own line leaves every row but the root straight down lane 0.
      if (commits[r].parents.length) expect(layout[r].lines).toContainEqual({ part: "bottom", from: 0, to: 0, merge: false });
    }
    expect(layout.map(describeCell)).toEqual([
      "o0 b0>0",
      "o0 t0>0 b0>0 b0>1m",
      "o1 t1>1m |0 b1>1",
      "o0 t0>0 |1 b0>0",
      "o0 t0>0 |1 b0>0 b0>2m",
      "o2 t2>2m |0 |1 b2>2",
      "o0 t0>0 t1>0 |2 b0>0",
      "o0 t0>0 t2>0",
    ]);
    // Without the head line, main's older commits fall into a side branch's lane.
    const plain = layoutRows(lanes(commits));
    expect(main.some((r) => plain[r].lane !== 0)).toBe(true);
  });

  it("draws an octopus merge with one line per parent", () => {
    const rows = lanes([
      { oid: "o", parents: ["a", "b", "c", "d"] },
      { oid: "a", parents: ["base"] },
      { oid: "b", parents: ["base"] },
      { oid: "c", parents: ["base"] },
      { oid: "d", parents: ["base"] },
      { oid: "base", parents: [] },
    ]);
    expect(cells(rows)).toEqual([
      "o0 b0>0 b0>1m b0>2m b0>3m",
      "o0 t0>0 |1m |2m |3m b0>0",
      "o1 t1>1m |0 |2m |3m b1>0",
      "o2 t2>2m |0 |3m b2>0",
      "o3 t3>3m |0 b3>0",
      "o0 t0>0",
    ]);
    expect(layoutRows(rows)[0].width).toBe(4);
  });

  it("keeps twenty parallel branches in their own lanes", () => {
    // Twenty tips, each with one commit of its own, all from one root.
    const tips = Array.from({ length: 20 }, (_, i) => ({ oid: `tip${i}`, parents: [`own${i}`] }));
    const owns = Array.from({ length: 20 }, (_, i) => ({ oid: `own${i}`, parents: ["root"] }));
    const rows = lanes([...tips, ...owns, { oid: "root", parents: [] }]);
    const layout = layoutRows(rows);
    // Each tip opens the next lane; the lanes before it pass by.
    for (let i = 0; i < 20; i++) {
      const through = Array.from({ length: i }, (_, k) => `|${k}`);
      expect(describeCell(layout[i])).toBe([`o${i}`, ...through, `b${i}>${i}`].join(" "));
    }
    // Own commits: lane i continues into lane 0 where root is awaited, the
    // lanes after i still pass by.
    expect(describeCell(layout[20])).toBe(["o0 t0>0", ...Array.from({ length: 19 }, (_, k) => `|${k + 1}`), "b0>0"].join(" "));
    expect(describeCell(layout[25])).toBe(
      ["o5 t5>5 |0", ...Array.from({ length: 14 }, (_, k) => `|${k + 6}`), "b5>0"].join(" "),
    );
    expect(describeCell(layout[39])).toBe("o19 t19>19 |0 b19>0");
    expect(describeCell(layout[40])).toBe("o0 t0>0");
    expect(Math.max(...layout.map((c) => c.width))).toBe(20);
  });

  it("keeps a line open to the end when the parent is beyond the rows sent", () => {
    // A plain log page of three rows whose last parent is on the next page.
    const rows = lanes([
      { oid: "a", parents: ["b"] },
      { oid: "b", parents: ["c", "side"] },
      { oid: "c", parents: ["d"] },
    ]);
    expect(rows[1].laneEdges[1].toRow).toBe(3);
    expect(cells(rows)).toEqual(["o0 b0>0", "o0 t0>0 b0>0 b0>1m", "o0 t0>0 |1m b0>0"]);
  });

  it("gives the same cells when rows arrive page by page", () => {
    const commits = Array.from({ length: 30 }, (_, i) => ({
      oid: `c${i}`,
      parents: i === 29 ? [] : i % 5 === 0 && i + 3 < 30 ? [`c${i + 1}`, `c${i + 3}`] : [`c${i + 1}`],
    }));
    const rows = lanes(commits);
    const whole = cells(rows);
    const paged = new GraphLayout();
    for (let at = 0; at < rows.length; at += 7) paged.append(rows.slice(at, at + 7), rows.length);
    expect(Array.from({ length: paged.length }, (_, i) => describeCell(paged.cell(i)!))).toEqual(whole);
  });
});
