// The history graph, row by row, from the lanes the history pages carry.
//
// Every row owns one node in its lane and one edge per parent. An edge
// leaves its row's node in the lower half of the row (bending to the lane
// where the parent is awaited), runs straight down that lane through the
// rows in between, and enters the parent's node in the upper half of the
// parent's row. An edge whose parent lies beyond the rows sent runs to the
// bottom of the last row.
//
// Rows arrive a page at a time, in order, so the layout is built
// incrementally: only the edges still open are kept while sweeping, which
// stays linear in rows × open lanes however long the history is.
import type { GraphEdge } from "../bridge/commands/history";

export interface GraphLine {
  /** "top": into this row's node; "bottom": out of it; "through": passes by. */
  part: "top" | "bottom" | "through";
  from: number;
  to: number;
  merge: boolean;
}

export interface GraphCell {
  lane: number;
  /** Number of lane columns this row needs. */
  width: number;
  lines: GraphLine[];
}

export interface LaneRow {
  lane: number;
  laneEdges: GraphEdge[];
}

/**
 * Lays out rows numbered from `firstRow`, whose edges count rows from
 * `edgeBase` (0 for a snapshot whose rows are numbered across the whole
 * history; the page's offset for a plain log page, whose lanes restart).
 */
export class GraphLayout {
  private readonly cells: GraphCell[] = [];
  private open: { edge: GraphEdge; to: number }[] = [];

  /** Rows laid out so far. */
  get length(): number {
    return this.cells.length;
  }

  /** Adds the next rows; `end` is the row number after the last row that may ever come. */
  append(rows: readonly LaneRow[], end: number = Number.POSITIVE_INFINITY): void {
    for (const row of rows) {
      const r = this.cells.length;
      const lines: GraphLine[] = [];
      const stillOpen: { edge: GraphEdge; to: number }[] = [];
      for (const item of this.open) {
        const merge = item.edge.kind === "merge";
        if (item.to === r) {
          lines.push({ part: "top", from: item.edge.toLane, to: row.lane, merge });
        } else {
          lines.push({ part: "through", from: item.edge.toLane, to: item.edge.toLane, merge });
          stillOpen.push(item);
        }
      }
      for (const edge of row.laneEdges) {
        const merge = edge.kind === "merge";
        lines.push({ part: "bottom", from: edge.fromLane, to: edge.toLane, merge });
        // A parent beyond the rows sent keeps its line open to the end.
        const to = edge.toRow > edge.fromRow ? r + (edge.toRow - edge.fromRow) : end;
        if (to < end) stillOpen.push({ edge, to });
        else stillOpen.push({ edge, to: Number.POSITIVE_INFINITY });
      }
      this.open = stillOpen;
      let width = row.lane + 1;
      for (const line of lines) width = Math.max(width, line.from + 1, line.to + 1);
      this.cells.push({ lane: row.lane, width, lines: dedupe(lines) });
    }
  }

  cell(row: number): GraphCell | undefined {
    return this.cells[row];
  }
}

// Several children waiting for one parent share its lane: draw that lane
// once, solid when any of them is a first-parent line.
function dedupe(lines: GraphLine[]): GraphLine[] {
  const byKey = new Map<string, GraphLine>();
  for (const line of lines) {
    const key = `${line.part}:${line.from}:${line.to}`;
    const seen = byKey.get(key);
    if (seen) seen.merge = seen.merge && line.merge;
    else byKey.set(key, { ...line });
  }
  return [...byKey.values()];
}

/** Lays out one run of rows at once. */
export function layoutRows(rows: readonly LaneRow[]): GraphCell[] {
  const layout = new GraphLayout();
  layout.append(rows, rows.length);
  return Array.from({ length: layout.length }, (_, i) => layout.cell(i)!);
}

/** A short text form of a cell, for tests and for reading: "o1 t1>1 b1>0m |2". */
export function describeCell(cell: GraphCell): string {
  const parts = [`o${cell.lane}`];
  const order = { top: 0, through: 1, bottom: 2 } as const;
  const sorted = [...cell.lines].sort(
    (a, b) => order[a.part] - order[b.part] || a.from - b.from || a.to - b.to,
  );
  for (const line of sorted) {
    const mark = line.merge ? "m" : "";
    if (line.part === "through") parts.push(`|${line.from}${mark}`);
    else parts.push(`${line.part === "top" ? "t" : "b"}${line.from}>${line.to}${mark}`);
  }
  return parts.join(" ");
}

export const LANE_WIDTH = 14;
/** Lane columns drawn at most; wider histories are clipped at the right. */
export const MAX_LANES = 24;

export function laneColor(lane: number): string {
  const palette = ["#3b82f6", "#10b981", "#f59e0b", "#ef4444", "#8b5cf6", "#06b6d4", "#ec4899", "#84cc16"];
  return palette[lane % palette.length];
}
