// One row of the history graph as a small SVG: lines in the upper half run
// into the row's node, lines in the lower half leave it, lines passing by
// run the full height. Merge lines are dashed.
import { memo } from "react";
import { LANE_WIDTH, MAX_LANES, laneColor, type GraphCell } from "../../state/graph";

export const GraphSvg = memo(function GraphSvg({ cell, height, head }: { cell: GraphCell | undefined; height: number; head?: boolean }) {
  if (!cell) return <svg className="graph-cell" width={LANE_WIDTH} height={height} aria-hidden />;
  const lanes = Math.min(cell.width, MAX_LANES);
  const x = (lane: number) => Math.min(lane, MAX_LANES - 1) * LANE_WIDTH + LANE_WIDTH / 2;
  const mid = height / 2;
  return (
    <svg className="graph-cell" width={lanes * LANE_WIDTH} height={height} aria-hidden data-lane={cell.lane}>
      {cell.lines.map((line, i) => {
        const [y1, y2] = line.part === "top" ? [0, mid] : line.part === "bottom" ? [mid, height] : [0, height];
        const color = laneColor(line.part === "bottom" ? line.to : line.from);
        const d =
          line.from === line.to
            ? `M${x(line.from)},${y1} L${x(line.to)},${y2}`
            : `M${x(line.from)},${y1} C${x(line.from)},${(y1 + y2) / 2} ${x(line.to)},${(y1 + y2) / 2} ${x(line.to)},${y2}`;
        return <path key={i} d={d} stroke={color} strokeWidth={2} fill="none" strokeDasharray={line.merge ? "3 2" : undefined} />;
      })}
      <circle cx={x(cell.lane)} cy={mid} r={head ? 5 : 4} fill={head ? "var(--bg)" : laneColor(cell.lane)} stroke={laneColor(cell.lane)} strokeWidth={2} />
    </svg>
  );
});
