// A file's hunks, unified or side by side, with syntax colour, moved blocks
// marked and optional picking of lines. Shared by the working tree and the
// history screens; it only draws, the caller owns what is picked.
//
// Only the rows in view are drawn and coloured, so a diff of any length
// opens at once; past a budget of lines the rest waits for "show more",
// with the totals of the whole diff shown meanwhile.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { DiffHunk, DiffLine } from "../../bridge/commands/diff";
import { t } from "../../texts";
import "./diff.css";
import { escapeHtml, highlightLine, languageFor } from "./highlight";

export interface LineAt {
  hunk: number;
  line: number;
}

/** What drawing needs of a hunk: the working tree's hunks carry more, the history's no more. */
export interface DrawnHunk {
  id: string;
  header: string;
  lines: readonly DiffLine[];
}

export interface DiffViewProps<H extends DrawnHunk = DiffHunk> {
  hunks: readonly H[];
  path: string;
  language?: string | null;
  mode: "unified" | "split";
  /** Given when lines can be picked. */
  isPicked?(hunkId: string, line: number): boolean;
  onLineClick?(at: LineAt, extend: boolean): void;
  hunkActions?(hunk: H, index: number): ReactNode;
  focusedHunk?: number;
  testId?: string;
  /** Inside a page that scrolls as a whole: the view takes at most part of the window's height. */
  bounded?: boolean;
}

const MARK: Record<DiffLine["kind"], string> = { add: "+", del: "-", context: " ", meta: "\\", "hunk-header": "" };

/**
 * Lines longer than this are drawn only around what is in view: shaping a
 * line costs time in proportion to its length, so a few thousand lines of
 * thousands of characters would hold the window for seconds.
 */
export const LONG_LINE = 1000;
/** Characters drawn beyond each side of the view. */
const SLICE_MARGIN = 256;
/** The drawn part moves in steps of this many characters, not with every scroll. */
const SLICE_STEP = 128;

/** The font the view draws lines in (as in diff.css). */
const LINE_FONT = '12.5px ui-monospace, "DejaVu Sans Mono", monospace';
let knownCharWidth = 0;

/**
 * The width of one character of the line font, measured on a canvas so no
 * layout of the page is forced; 0 where nothing can be measured.
 */
function charWidthOfFont(): number {
  if (knownCharWidth > 0) return knownCharWidth;
  try {
    const context = document.createElement("canvas").getContext("2d");
    if (!context) return 0;
    context.font = LINE_FONT;
    knownCharWidth = context.measureText("0".repeat(100)).width / 100;
  } catch {
    knownCharWidth = 0;
  }
  return knownCharWidth;
}

/** The part of a long line drawn when the view starts at character `column`. */
export function lineSlice(length: number, column: number, viewChars: number): { start: number; end: number } {
  if (length <= LONG_LINE) return { start: 0, end: length };
  const start = Math.max(0, Math.min(column - SLICE_MARGIN, length));
  return { start, end: Math.min(length, column + viewChars + SLICE_MARGIN) };
}

function Cell(props: {
  line: DiffLine | null;
  at: LineAt | null;
  hunkId: string;
  html: string;
  /** Set for a long line drawn in part: where the part starts, in characters. */
  slice?: { start: number; length: number };
  side?: "old" | "new";
  view: Pick<DiffViewProps, "isPicked" | "onLineClick">;
}) {
  const { line, at, view } = props;
  if (!line || !at) return <td className="diff-cell empty" colSpan={props.side ? 2 : 3} />;
  const changed = line.kind === "add" || line.kind === "del";
  const pickable = changed && !!view.onLineClick;
  const picked = pickable && !!view.isPicked?.(props.hunkId, at.line);
  const moved = line.movedBlockId != null;
  const classes = ["diff-line", line.kind, picked ? "picked" : "", moved ? "moved" : "", pickable ? "pickable" : ""].join(" ");
  const onClick = pickable ? (e: React.MouseEvent) => view.onLineClick!(at, e.shiftKey) : undefined;
  return (
    <>
      {props.side !== "new" && <td className="diff-no">{line.oldLineNo ?? ""}</td>}
      {props.side !== "old" && <td className="diff-no">{line.newLineNo ?? ""}</td>}
      <td
        className={classes}
        onClick={onClick}
        data-testid="diff-line"
        data-kind={line.kind}
        data-hunk={at.hunk}
        data-line={at.line}
        data-picked={picked || undefined}
        title={moved ? t("workspace.movedBlock", { id: line.movedBlockId! }) : undefined}
        aria-selected={pickable ? picked : undefined}
      >
        <span className="diff-mark">{MARK[line.kind]}</span>
        <span
          className={props.slice ? "diff-text sliced" : "diff-text"}
          // A part of a long line keeps the whole line's width (characters of a
          // fixed-width font), so the view scrolls sideways as over the full text.
          style={props.slice ? { paddingLeft: `${props.slice.start}ch`, width: `${props.slice.length}ch` } : undefined}
          data-slice-start={props.slice?.start}
          dangerouslySetInnerHTML={{ __html: props.html }}
        />
      </td>
    </>
  );
}

type SplitRow = { left: number | null; right: number | null; meta?: number };

/** Pairs each run of deleted lines with the added lines that follow it. */
export function splitRows(lines: readonly DiffLine[]): SplitRow[] {
  const rows: SplitRow[] = [];
  let i = 0;
  while (i < lines.length) {
    const kind = lines[i].kind;
    if (kind === "context") {
      rows.push({ left: i, right: i });
      i++;
    } else if (kind === "del" || kind === "add") {
      const dels: number[] = [];
      const adds: number[] = [];
      while (i < lines.length && lines[i].kind === "del") dels.push(i++);
      while (i < lines.length && lines[i].kind === "add") adds.push(i++);
      for (let k = 0; k < Math.max(dels.length, adds.length); k++) rows.push({ left: dels[k] ?? null, right: adds[k] ?? null });
    } else {
      rows.push({ left: null, right: null, meta: i });
      i++;
    }
  }
  return rows;
}

/** Lines drawn before the user asks for more, and how many more each time. */
export const LINE_BUDGET = 10_000;

type Row =
  | { type: "header"; hunk: number }
  | { type: "line"; hunk: number; line: number }
  | { type: "split"; hunk: number; left: number | null; right: number | null }
  | { type: "meta"; hunk: number; line: number };

export interface DiffTotals {
  lines: number;
  additions: number;
  deletions: number;
}

export function diffTotals(hunks: readonly DrawnHunk[]): DiffTotals {
  const totals = { lines: 0, additions: 0, deletions: 0 };
  for (const hunk of hunks) {
    totals.lines += hunk.lines.length;
    for (const line of hunk.lines) {
      if (line.kind === "add") totals.additions++;
      else if (line.kind === "del") totals.deletions++;
    }
  }
  return totals;
}

/** The rows of the first `budget` lines: each hunk's header, then its lines (paired when split). */
export function diffRows(hunks: readonly DrawnHunk[], mode: "unified" | "split", budget: number): { rows: Row[]; shown: number; headers: number[] } {
  const rows: Row[] = [];
  const headers: number[] = [];
  let shown = 0;
  for (let h = 0; h < hunks.length && shown < budget; h++) {
    headers.push(rows.length);
    rows.push({ type: "header", hunk: h });
    const lines = hunks[h].lines.length > budget - shown ? hunks[h].lines.slice(0, budget - shown) : hunks[h].lines;
    shown += lines.length;
    if (mode === "unified") {
      for (let i = 0; i < lines.length; i++) rows.push({ type: "line", hunk: h, line: i });
    } else {
      for (const row of splitRows(lines)) {
        rows.push(row.meta != null ? { type: "meta", hunk: h, line: row.meta } : { type: "split", hunk: h, left: row.left, right: row.right });
      }
    }
  }
  return { rows, shown, headers };
}

// Rows have fixed heights (lines do not wrap; the view scrolls sideways), so
// nothing is measured and a jump to any row lands exactly.
export const LINE_HEIGHT = 19;
export const HEADER_HEIGHT = 28;

export function DiffView<H extends DrawnHunk = DiffHunk>(view: DiffViewProps<H>) {
  const { hunks, mode } = view;
  const language = useMemo(() => languageFor(view.path, view.language), [view.path, view.language]);
  const [budget, setBudget] = useState(LINE_BUDGET);
  useEffect(() => setBudget(LINE_BUDGET), [hunks]);
  const totals = useMemo(() => diffTotals(hunks), [hunks]);
  const { rows, shown, headers } = useMemo(() => diffRows(hunks, mode, budget), [hunks, mode, budget]);
  // Colour is worked out for a line when it is first drawn, then kept.
  const coloured = useMemo(() => new Map<string, string>(), [hunks, language, mode]);
  const html = (h: number, i: number) => {
    const key = `${h}:${i}`;
    let text = coloured.get(key);
    if (text === undefined) {
      const content = hunks[h].lines[i].content;
      // Side by side a cell clips its line at half the view: only the
      // beginning of a long line can ever be seen.
      text =
        mode === "split" && content.length > LONG_LINE
          ? escapeHtml(content.slice(0, LONG_LINE))
          : highlightLine(content, language);
      coloured.set(key, text);
    }
    return text;
  };
  const root = useRef<HTMLDivElement>(null);
  // Where the view is scrolled sideways, in characters, moved in steps.
  // Known before anything is drawn, so the first frame already shapes only
  // the parts of long lines in view; without a measurement (nothing is laid
  // out) long lines are drawn whole. The window's width bounds the view's.
  const [charWidth] = useState(charWidthOfFont);
  const [column, setColumn] = useState(0);
  const viewChars = charWidth > 0 ? Math.ceil(window.innerWidth / charWidth) : null;
  useEffect(() => setColumn(0), [hunks]);
  const onScroll = () => {
    const element = root.current;
    if (!element || !(charWidth > 0)) return;
    const stepped = Math.floor(element.scrollLeft / charWidth / SLICE_STEP) * SLICE_STEP;
    if (stepped !== column) setColumn(stepped);
  };
  const drawn = (h: number, i: number) => {
    const content = hunks[h].lines[i].content;
    if (content.length <= LONG_LINE || mode === "split" || viewChars === null) return { html: html(h, i), slice: undefined };
    const { start, end } = lineSlice(content.length, column, viewChars);
    return { html: escapeHtml(content.slice(start, end)), slice: { start, length: content.length } };
  };
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => root.current,
    estimateSize: (index) => (rows[index].type === "header" ? HEADER_HEIGHT : LINE_HEIGHT),
    overscan: 20,
    // jsdom and a hidden element measure nothing; start with a page of rows.
    initialRect: { width: 800, height: LINE_HEIGHT * 40 },
  });

  useEffect(() => {
    if (view.focusedHunk == null) return;
    const at = headers[view.focusedHunk];
    if (at != null) virtualizer.scrollToIndex(at, { align: "start" });
  }, [view.focusedHunk, headers, virtualizer]);

  const columns = mode === "split" ? 4 : 3;
  const items = virtualizer.getVirtualItems();
  const before = items.length ? items[0].start : 0;
  const after = items.length ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;

  function draw(row: Row) {
    const hunk = hunks[row.hunk];
    const h = row.hunk;
    switch (row.type) {
      case "header":
        return (
          <td colSpan={columns}>
            <div className="hunk-bar">
              <code>{hunk.header}</code>
              <span className="spacer" />
              {view.hunkActions?.(hunk, h)}
            </div>
          </td>
        );
      case "line": {
        const { html: text, slice } = drawn(h, row.line);
        return <Cell line={hunk.lines[row.line]} at={{ hunk: h, line: row.line }} hunkId={hunk.id} html={text} slice={slice} view={view} />;
      }
      case "meta":
        return <td colSpan={columns} className="diff-line meta">{hunk.lines[row.line].content}</td>;
      case "split":
        return (
          <>
            <Cell side="old" line={row.left == null ? null : hunk.lines[row.left]} at={row.left == null ? null : { hunk: h, line: row.left }} hunkId={hunk.id} html={row.left == null ? "" : html(h, row.left)} view={view} />
            <Cell side="new" line={row.right == null ? null : hunk.lines[row.right]} at={row.right == null ? null : { hunk: h, line: row.right }} hunkId={hunk.id} html={row.right == null ? "" : html(h, row.right)} view={view} />
          </>
        );
    }
  }

  return (
    <div
      className={`diff-view ${mode}${view.bounded ? " bounded" : ""}`}
      ref={root}
      onScroll={onScroll}
      data-testid={view.testId ?? "diff-view"}
      data-rows={rows.length}
    >
      <table className="diff-table">
        {/* Fixed columns: a row coming into view never makes the table lay out again. */}
        <colgroup>
          {mode === "split" ? (
            <>
              <col className="diff-no-col" />
              <col />
              <col className="diff-no-col" />
              <col />
            </>
          ) : (
            <>
              <col className="diff-no-col" />
              <col className="diff-no-col" />
              <col />
            </>
          )}
        </colgroup>
        <tbody>
          {before > 0 && <tr className="diff-spacer" style={{ height: before }} aria-hidden />}
          {items.map((item) => {
            const row = rows[item.index];
            return (
              <tr
                key={item.key}
                style={{ height: item.size }}
                {...(row.type === "header"
                  ? {
                      className: view.focusedHunk === row.hunk ? "diff-hunk-header focused" : "diff-hunk-header",
                      "data-hunk-index": row.hunk,
                      "data-testid": "diff-hunk",
                    }
                  : {})}
              >
                {draw(row)}
              </tr>
            );
          })}
          {after > 0 && <tr className="diff-spacer" style={{ height: after }} aria-hidden />}
        </tbody>
      </table>
      {shown < totals.lines && (
        <div className="diff-more" data-testid="diff-more">
          <span>
            {t("diff.partShown", {
              shown: shown.toLocaleString("en-US"),
              total: totals.lines.toLocaleString("en-US"),
              additions: totals.additions.toLocaleString("en-US"),
              deletions: totals.deletions.toLocaleString("en-US"),
            })}
          </span>
          <button onClick={() => setBudget((b) => b + LINE_BUDGET)} data-testid="diff-show-more">
            {t("diff.showMore", { count: Math.min(LINE_BUDGET, totals.lines - shown).toLocaleString("en-US") })}
          </button>
        </div>
      )}
    </div>
  );
}
