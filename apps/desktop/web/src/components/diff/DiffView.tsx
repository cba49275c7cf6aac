// A file's hunks, unified or side by side, with syntax colour, moved blocks
// marked and optional picking of lines. Shared by the working tree and the
// history screens; it only draws, the caller owns what is picked.
import { Fragment, useEffect, useMemo, useRef, type ReactNode } from "react";
import type { DiffHunk, DiffLine } from "../../bridge/commands/workspace";
import { t } from "../../texts";
import "./diff.css";
import { highlightLine, languageFor } from "./highlight";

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
}

const MARK: Record<DiffLine["kind"], string> = { add: "+", del: "-", context: " ", meta: "\\", "hunk-header": "" };

function Cell(props: {
  line: DiffLine | null;
  at: LineAt | null;
  hunkId: string;
  html: string;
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
        <span className="diff-text" dangerouslySetInnerHTML={{ __html: props.html }} />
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

export function DiffView<H extends DrawnHunk = DiffHunk>(view: DiffViewProps<H>) {
  const { hunks, mode } = view;
  const language = useMemo(() => languageFor(view.path, view.language), [view.path, view.language]);
  const html = useMemo(() => hunks.map((h) => h.lines.map((l) => highlightLine(l.content, language))), [hunks, language]);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (view.focusedHunk == null) return;
    root.current?.querySelector(`[data-hunk-index="${view.focusedHunk}"]`)?.scrollIntoView({ block: "start" });
  }, [view.focusedHunk]);

  const columns = mode === "split" ? 4 : 3;
  return (
    <div className={`diff-view ${mode}`} ref={root} data-testid={view.testId ?? "diff-view"}>
      <table className="diff-table">
        <tbody>
          {hunks.map((hunk, h) => (
            <Fragment key={hunk.id}>
              <tr
                className={view.focusedHunk === h ? "diff-hunk-header focused" : "diff-hunk-header"}
                data-hunk-index={h}
                data-testid="diff-hunk"
              >
                <td colSpan={columns}>
                  <div className="hunk-bar">
                    <code>{hunk.header}</code>
                    <span className="spacer" />
                    {view.hunkActions?.(hunk, h)}
                  </div>
                </td>
              </tr>
              {mode === "unified"
                ? hunk.lines.map((line, i) => (
                    <tr key={i}>
                      <Cell line={line} at={{ hunk: h, line: i }} hunkId={hunk.id} html={html[h][i]} view={view} />
                    </tr>
                  ))
                : splitRows(hunk.lines).map((row, r) =>
                    row.meta != null ? (
                      <tr key={r}>
                        <td colSpan={columns} className="diff-line meta">{hunk.lines[row.meta].content}</td>
                      </tr>
                    ) : (
                      <tr key={r}>
                        <Cell side="old" line={row.left == null ? null : hunk.lines[row.left]} at={row.left == null ? null : { hunk: h, line: row.left }} hunkId={hunk.id} html={row.left == null ? "" : html[h][row.left]} view={view} />
                        <Cell side="new" line={row.right == null ? null : hunk.lines[row.right]} at={row.right == null ? null : { hunk: h, line: row.right }} hunkId={hunk.id} html={row.right == null ? "" : html[h][row.right]} view={view} />
                      </tr>
                    ),
                  )}
            </Fragment>
          ))}
        </tbody>
      </table>
    </div>
  );
}
