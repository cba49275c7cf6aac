// Which added and deleted lines of a displayed diff the user picked, and
// how that becomes the hunk ids and line indexes a partial change quotes.
// Positions are indexes into the diff's hunks and into each hunk's lines,
// exactly as the diff command answered them.
import type { WorkingDiffHunk, DiffLine, PartialDiffSelection } from "../bridge/commands/workspace";

export interface LinePoint {
  hunk: number;
  line: number;
}

/** Hunk id → indexes of its selected lines. */
export type LineSelection = ReadonlyMap<string, ReadonlySet<number>>;

export const EMPTY_SELECTION: LineSelection = new Map();

export function isChangeLine(line: DiffLine): boolean {
  return line.kind === "add" || line.kind === "del";
}

function before(a: LinePoint, b: LinePoint): boolean {
  return a.hunk < b.hunk || (a.hunk === b.hunk && a.line <= b.line);
}

/**
 * Every added or deleted line from `a` to `b` inclusive, in reading order,
 * whichever of the two comes first; context lines and hunks between them
 * contribute only their changed lines.
 */
export function linesBetween(hunks: readonly WorkingDiffHunk[], a: LinePoint, b: LinePoint): LineSelection {
  const [from, to] = before(a, b) ? [a, b] : [b, a];
  const out = new Map<string, Set<number>>();
  for (let h = Math.max(0, from.hunk); h <= Math.min(to.hunk, hunks.length - 1); h++) {
    const lines = hunks[h].lines;
    const first = h === from.hunk ? from.line : 0;
    const last = h === to.hunk ? to.line : lines.length - 1;
    for (let i = Math.max(0, first); i <= Math.min(last, lines.length - 1); i++) {
      if (!isChangeLine(lines[i])) continue;
      let set = out.get(hunks[h].id);
      if (!set) out.set(hunks[h].id, (set = new Set()));
      set.add(i);
    }
  }
  return out;
}

/** Adds the lines of `extra` to `base`. */
export function union(base: LineSelection, extra: LineSelection): LineSelection {
  const out = new Map<string, Set<number>>();
  for (const [id, set] of base) out.set(id, new Set(set));
  for (const [id, set] of extra) {
    const into = out.get(id) ?? new Set<number>();
    set.forEach((i) => into.add(i));
    out.set(id, into);
  }
  return out;
}

/** Selects the one line, or drops it when it was selected. Context lines are ignored. */
export function toggleLine(selection: LineSelection, hunks: readonly WorkingDiffHunk[], at: LinePoint): LineSelection {
  const hunk = hunks[at.hunk];
  const line = hunk?.lines[at.line];
  if (!hunk || !line || !isChangeLine(line)) return selection;
  const out = new Map<string, Set<number>>();
  for (const [id, set] of selection) out.set(id, new Set(set));
  const set = out.get(hunk.id) ?? new Set<number>();
  if (set.has(at.line)) set.delete(at.line);
  else set.add(at.line);
  if (set.size) out.set(hunk.id, set);
  else out.delete(hunk.id);
  return out;
}

export function isSelected(selection: LineSelection, hunkId: string, line: number): boolean {
  return selection.get(hunkId)?.has(line) ?? false;
}

export function selectedCount(selection: LineSelection): number {
  let n = 0;
  for (const set of selection.values()) n += set.size;
  return n;
}

/**
 * The selections of a partial change: hunks in the diff's order, line
 * indexes ascending, hunks with nothing selected left out. Ids the diff no
 * longer holds are dropped rather than sent.
 */
export function toSelections(hunks: readonly WorkingDiffHunk[], selection: LineSelection): PartialDiffSelection[] {
  const out: PartialDiffSelection[] = [];
  for (const hunk of hunks) {
    const set = selection.get(hunk.id);
    if (!set || set.size === 0) continue;
    const lineIndexes = [...set]
      .filter((i) => i >= 0 && i < hunk.lines.length && isChangeLine(hunk.lines[i]))
      .sort((x, y) => x - y);
    if (lineIndexes.length) out.push({ hunkId: hunk.id, lineIndexes });
  }
  return out;
}

/** A whole hunk: no line indexes stands for every changed line in it. */
export function wholeHunk(hunk: WorkingDiffHunk): PartialDiffSelection[] {
  return [{ hunkId: hunk.id, lineIndexes: [] }];
}
