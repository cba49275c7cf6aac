// The history graph of the rows in view, drawn on a few canvases of
// TILE_ROWS rows each that lie over the list's rows, rather than as elements
// of every row: a row entering the window during a scroll then costs the
// engine no graph elements to style, lay out and paint, and a tile is drawn
// again only when one of its rows' cells changes (a page arriving, a refresh).
//
// In a row, lines in the upper half run into the row's node, lines in the
// lower half leave it, lines passing by run the full height. Merge lines are
// dashed. HEAD's node is a ring showing the row behind it.
import { memo, useLayoutEffect, useRef } from "react";
import { LANE_WIDTH, MAX_LANES, laneColor, type GraphCell } from "../../state/graph";

export const TILE_ROWS = 64;

/** What drawing needs of a 2D canvas context: the whole of it in the page, a recorder in tests. */
export type GraphPen = Pick<
  CanvasRenderingContext2D,
  "beginPath" | "moveTo" | "lineTo" | "bezierCurveTo" | "arc" | "stroke" | "fill" | "setLineDash" | "strokeStyle" | "fillStyle" | "lineWidth" | "globalCompositeOperation"
>;

const laneX = (lane: number) => Math.min(lane, MAX_LANES - 1) * LANE_WIDTH + LANE_WIDTH / 2;

/** The lane columns `cells` need, at most MAX_LANES. */
export function graphLanes(cells: readonly (GraphCell | undefined)[]): number {
  let lanes = 1;
  for (const cell of cells) if (cell) lanes = Math.max(lanes, cell.width);
  return Math.min(lanes, MAX_LANES);
}

/** Draws `cells` one row below the other from y 0; `head` is the index of HEAD's row among them, or -1. */
export function drawGraphRows(pen: GraphPen, cells: readonly (GraphCell | undefined)[], rowHeight: number, head: number): void {
  pen.lineWidth = 2;
  cells.forEach((cell, index) => {
    if (!cell) return;
    const top = index * rowHeight;
    const mid = top + rowHeight / 2;
    for (const line of cell.lines) {
      const [y1, y2] = line.part === "top" ? [top, mid] : line.part === "bottom" ? [mid, top + rowHeight] : [top, top + rowHeight];
      const [x1, x2] = [laneX(line.from), laneX(line.to)];
      pen.strokeStyle = laneColor(line.part === "bottom" ? line.to : line.from);
      pen.setLineDash(line.merge ? [3, 2] : []);
      pen.beginPath();
      pen.moveTo(x1, y1);
      if (x1 === x2) pen.lineTo(x2, y2);
      else pen.bezierCurveTo(x1, (y1 + y2) / 2, x2, (y1 + y2) / 2, x2, y2);
      pen.stroke();
    }
    pen.setLineDash([]);
    const color = laneColor(cell.lane);
    const x = laneX(cell.lane);
    if (index === head) {
      // Clear the lines inside the ring so the row's own background shows,
      // whatever the theme or the row's selection.
      pen.globalCompositeOperation = "destination-out";
      pen.beginPath();
      pen.arc(x, mid, 5, 0, Math.PI * 2);
      pen.fill();
      pen.globalCompositeOperation = "source-over";
      pen.beginPath();
      pen.arc(x, mid, 5, 0, Math.PI * 2);
    } else {
      pen.fillStyle = color;
      pen.beginPath();
      pen.arc(x, mid, 4, 0, Math.PI * 2);
      pen.fill();
    }
    pen.strokeStyle = color;
    pen.stroke();
  });
}

interface TileProps {
  /** Row number of the tile's first row in the list. */
  first: number;
  /** The cells of the tile's rows, TILE_ROWS of them at most. */
  cells: readonly (GraphCell | undefined)[];
  /** HEAD's row among the tile's rows, or -1. */
  head: number;
  rowHeight: number;
  /** The width of the list's graph column: lanes beyond it are cut. */
  columnWidth: number;
  left: number;
  /** Device pixels per CSS pixel, the canvas's own resolution. */
  ratio: number;
}

const sameCells = (a: TileProps, b: TileProps) =>
  a.first === b.first &&
  a.head === b.head &&
  a.rowHeight === b.rowHeight &&
  a.columnWidth === b.columnWidth &&
  a.left === b.left &&
  a.ratio === b.ratio &&
  a.cells.length === b.cells.length &&
  a.cells.every((cell, i) => cell === b.cells[i]);

/** One tile: a canvas as wide as its rows' lanes, cut at the graph column. */
export const GraphTile = memo(function GraphTile(props: TileProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const { ratio } = props;
  const width = graphLanes(props.cells) * LANE_WIDTH;
  const height = props.cells.length * props.rowHeight;
  useLayoutEffect(() => {
    const pen = canvas.current?.getContext("2d");
    if (!pen) return;
    pen.setTransform(ratio, 0, 0, ratio, 0, 0);
    pen.clearRect(0, 0, width, height);
    drawGraphRows(pen, props.cells, props.rowHeight, props.head);
  });
  return (
    <div
      className="graph-tile"
      style={{ top: props.first * props.rowHeight, left: props.left, width: props.columnWidth, height }}
      aria-hidden
    >
      <canvas
        ref={canvas}
        data-testid="history-graph"
        data-lanes={graphLanes(props.cells)}
        width={Math.ceil(width * ratio)}
        height={Math.ceil(height * ratio)}
        style={{ width, height }}
      />
    </div>
  );
}, sameCells);
