import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { giveElementsABox, takeBackElementBoxes } from "../../testing/layoutBox";
import type { WorkingDiffHunk, DiffLine } from "../../bridge/commands/workspace";
import { DiffView, LINE_BUDGET, lineSlice, splitRows } from "./DiffView";

// jsdom lays nothing out: give the view a box of 760 pixels (40 rows).
beforeEach(() => {
  giveElementsABox(760, 800);
});
afterEach(() => {
  takeBackElementBoxes();
});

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
  const hunk: WorkingDiffHunk = {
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

describe("a big diff", () => {
  const big = (count: number, content: (i: number) => string): WorkingDiffHunk[] => [
    {
      id: "h0", header: `@@ -1,${count} +1,${count} @@`, oldStart: 1, oldLines: count, newStart: 1, newLines: count, staged: false,
      lines: Array.from({ length: count }, (_, i) => ({ kind: i % 2 ? "add" : "del", content: content(i) }) as DiffLine),
    },
    {
      id: "h1", header: "@@ -90000 +90000 @@", oldStart: 90000, oldLines: 1, newStart: 90000, newLines: 1, staged: false,
      lines: [{ kind: "add", content: "last" }],
    },
  ];

  it.each(["unified", "split"] as const)("draws a screenful of %s rows and the rest after show more, with the totals", async (mode) => {
    const hunks = big(25_000, (i) => `int line${i};`);
    const { container } = render(<DiffView hunks={hunks} path="a.c" mode={mode} />);
    const drawn = container.querySelectorAll("tbody tr:not(.diff-spacer)").length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(120);
    const rows = Number(container.querySelector("[data-rows]")!.getAttribute("data-rows"));
    expect(rows).toBe(1 + (mode === "split" ? LINE_BUDGET / 2 : LINE_BUDGET));
    expect(screen.getByTestId("diff-more").textContent).toContain(
      `Showing the first ${LINE_BUDGET.toLocaleString("en-US")} of 25,001 lines (+12,501 −12,500 in the whole diff).`,
    );
    fireEvent.click(screen.getByTestId("diff-show-more"));
    fireEvent.click(screen.getByTestId("diff-show-more"));
    // The last 5,001 lines, then the second hunk's header.
    expect(screen.queryByTestId("diff-more")).toBeNull();
    expect(Number(container.querySelector("[data-rows]")!.getAttribute("data-rows"))).toBe(
      mode === "split" ? 1 + 12_500 + 2 : 1 + 25_000 + 2,
    );
  });

  it("colours only what is drawn, and never a line over the length budget", () => {
    const long = "const x = 1; ".repeat(80); // just over the colouring budget
    const hunks = big(25_000, (i) => (i === 0 ? long : `const y${i} = 2;`));
    const { container } = render(<DiffView hunks={hunks} path="a.ts" mode="unified" />);
    const first = container.querySelector('[data-line="0"] .diff-text')!;
    expect(first.textContent).toBe(long);
    expect(first.querySelector("span")).toBeNull();
    expect(container.querySelector('[data-line="1"] .diff-text span')).not.toBeNull();
  });
});

describe("very long lines", () => {
  it.each([
    // length, column, view characters → drawn part
    [1000, 0, 100, { start: 0, end: 1000 }], // not long: whole
    [5000, 0, 100, { start: 0, end: 356 }],
    [5000, 2048, 100, { start: 1792, end: 2404 }],
    [5000, 4992, 100, { start: 4736, end: 5000 }], // the end of the line
  ])("draws of a %i-character line at column %i only the part around the view", (length, column, view, part) => {
    expect(lineSlice(length, column, view)).toEqual(part);
  });

  it("draws the part in view at the line's full width, and follows a sideways scroll", () => {
    // A fixed-width font of 7 pixels a character in a 1,024-pixel window: 147 characters.
    const measure = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({
      font: "",
      measureText: (text: string) => ({ width: 7 * text.length }),
    } as unknown as CanvasRenderingContext2D);
    try {
      const long = Array.from({ length: 500 }, (_, i) => `${i}`.padStart(9, "-") + ";").join("");
      const hunk: WorkingDiffHunk = {
        id: "h0", header: "@@ -1 +1 @@", oldStart: 1, oldLines: 1, newStart: 1, newLines: 1, staged: false,
        lines: [{ kind: "add", content: long, newLineNo: 1 }, { kind: "add", content: "short", newLineNo: 2 }],
      };
      const { container } = render(<DiffView hunks={[hunk]} path="a.js" mode="unified" />);
      const text = () => container.querySelector('[data-line="0"] .diff-text') as HTMLElement;
      expect(long.length).toBe(5000);
      expect(text().textContent).toBe(long.slice(0, 147 + 256));
      expect(text().style.width).toBe("5000ch");
      expect(container.querySelector('[data-line="1"] .diff-text')!.textContent).toBe("short");

      const view = screen.getByTestId("diff-view");
      Object.defineProperty(view, "scrollLeft", { configurable: true, value: 7 * 2100 });
      fireEvent.scroll(view);
      // Column 2,048 (steps of 128): from 256 before it to the view's width and 256 after.
      expect(text().getAttribute("data-slice-start")).toBe("1792");
      expect(text().style.paddingLeft).toBe("1792ch");
      expect(text().textContent).toBe(long.slice(1792, 2048 + 147 + 256));
    } finally {
      measure.mockRestore();
    }
  });
});
