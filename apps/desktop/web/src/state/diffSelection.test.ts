import { describe, expect, it } from "vitest";
import type { WorkingDiffHunk, DiffLine } from "../bridge/commands/workspace";
import { linesBetween, toggleLine, toSelections, union, EMPTY_SELECTION } from "./diffSelection";

const line = (kind: DiffLine["kind"], content = kind): DiffLine => ({ kind, content });
const hunk = (id: string, kinds: DiffLine["kind"][]): WorkingDiffHunk => ({
  id, header: "@@", oldStart: 1, oldLines: 1, newStart: 1, newLines: 1, staged: false,
  lines: kinds.map((k) => line(k)),
});

// h0: ctx del add add ctx | h1: ctx del del ctx add meta | h2: add ctx
const hunks = [
  hunk("h0", ["context", "del", "add", "add", "context"]),
  hunk("h1", ["context", "del", "del", "context", "add", "meta"]),
  hunk("h2", ["add", "context"]),
];

describe("line selection", () => {
  it.each([
    ["one line", { hunk: 0, line: 2 }, { hunk: 0, line: 2 }, [{ hunkId: "h0", lineIndexes: [2] }]],
    ["a range inside a hunk skips context", { hunk: 0, line: 0 }, { hunk: 0, line: 4 }, [{ hunkId: "h0", lineIndexes: [1, 2, 3] }]],
    ["a range picked bottom-up", { hunk: 0, line: 3 }, { hunk: 0, line: 1 }, [{ hunkId: "h0", lineIndexes: [1, 2, 3] }]],
    ["a range across hunks", { hunk: 0, line: 3 }, { hunk: 1, line: 1 }, [
      { hunkId: "h0", lineIndexes: [3] }, { hunkId: "h1", lineIndexes: [1] },
    ]],
    ["a range over a whole middle hunk, leaving out its no-newline marker", { hunk: 0, line: 4 }, { hunk: 2, line: 0 }, [
      { hunkId: "h1", lineIndexes: [1, 2, 4] }, { hunkId: "h2", lineIndexes: [0] },
    ]],
    ["context only gives nothing", { hunk: 0, line: 4 }, { hunk: 1, line: 0 }, []],
  ])("%s", (_name, a, b, expected) => {
    expect(toSelections(hunks, linesBetween(hunks, a, b))).toEqual(expected);
  });

  it("toggles single lines and ignores context lines", () => {
    let s = toggleLine(EMPTY_SELECTION, hunks, { hunk: 1, line: 2 });
    s = toggleLine(s, hunks, { hunk: 0, line: 1 });
    s = toggleLine(s, hunks, { hunk: 1, line: 3 }); // context: unchanged
    expect(toSelections(hunks, s)).toEqual([{ hunkId: "h0", lineIndexes: [1] }, { hunkId: "h1", lineIndexes: [2] }]);
    s = toggleLine(s, hunks, { hunk: 0, line: 1 });
    expect(toSelections(hunks, s)).toEqual([{ hunkId: "h1", lineIndexes: [2] }]);
  });

  it("adds a range to earlier picks, and drops ids the diff no longer has", () => {
    const s = union(toggleLine(EMPTY_SELECTION, hunks, { hunk: 2, line: 0 }), linesBetween(hunks, { hunk: 0, line: 1 }, { hunk: 0, line: 2 }));
    expect(toSelections(hunks, s)).toEqual([{ hunkId: "h0", lineIndexes: [1, 2] }, { hunkId: "h2", lineIndexes: [0] }]);
    expect(toSelections([hunks[0]], s)).toEqual([{ hunkId: "h0", lineIndexes: [1, 2] }]);
  });
});
