import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DiffHunk, DiffLine } from "../../bridge/commands/workspace";
import { DiffView, splitRows } from "./DiffView";

const lines = (spec: string): DiffLine[] =>
  [...spec].map((c, i) => ({ kind: ({ c: "context", d: "del", a: "add", m: "meta" } as const)[c as "c"], content: `${c}${i}` }));

describe("split rows", () => {
  it("pairs deletions with the additions after them", () => {
    // c0 d1 d2 a3 c4 → (0,0) (1,3) (2,-) (4,4)
    expect(splitRows(lines("cddac"))).toEqual([
      { left: 0, right: 0 }, { left: 1, right: 3 }, { left: 2, right: null }, { left: 4, right: 4 },
    ]);
  });

  it("keeps more additions than deletions and the no-newline marker on its own row", () => {
    expect(splitRows(lines("daaam"))).toEqual([
      { left: 0, right: 1 }, { left: null, right: 2 }, { left: null, right: 3 }, { left: null, right: null, meta: 4 },
    ]);
  });
});

describe("DiffView", () => {
  const hunk: DiffHunk = {
    id: "h0", header: "@@ -1,2 +1,2 @@", oldStart: 1, oldLines: 2, newStart: 1, newLines: 2, staged: false,
    lines: [
      { kind: "context", content: "int a;", oldLineNo: 1, newLineNo: 1 },
      { kind: "del", content: "<b>x</b>", oldLineNo: 2 },
      { kind: "add", content: "int b = 2;", newLineNo: 2, movedBlockId: 1 },
    ],
  };

  it("reports clicks on changed lines only, with Shift as a range", () => {
    const click = vi.fn();
    render(<DiffView hunks={[hunk]} path="a.c" mode="unified" onLineClick={click} isPicked={(_, i) => i === 2} />);
    const rendered = screen.getAllByTestId("diff-line");
    fireEvent.click(rendered[0]);
    fireEvent.click(rendered[1]);
    fireEvent.click(rendered[2], { shiftKey: true });
    expect(click.mock.calls).toEqual([[{ hunk: 0, line: 1 }, false], [{ hunk: 0, line: 2 }, true]]);
    expect(rendered[2].dataset.picked).toBe("true");
    expect(rendered[2].className).toContain("moved");
  });

  it("shows markup in the content as text, coloured by the path's language", () => {
    const { container } = render(<DiffView hunks={[hunk]} path="a.c" mode="split" />);
    expect(container.querySelector('[data-kind="del"]')!.textContent).toContain("<b>x</b>");
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector(".hljs-keyword, .hljs-type")).not.toBeNull();
  });
});
