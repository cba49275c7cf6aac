import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import { clearResources } from "../state/resource";
import { matchFiles } from "../state/trackedFiles";
import { answerCommands } from "../testing/fakeBridge";
import { FilePicker } from "./FilePicker";

afterEach(() => {
  setBridge(undefined);
  clearResources();
});

const PATHS = ["README.md", "src/calc/add.ts", "src/calc/Blame me.ts", "docs/calc.md", "src/ui/view.tsx"];

describe("matching tracked files", () => {
  it.each([
    ["", PATHS],
    ["calc", ["docs/calc.md", "src/calc/add.ts", "src/calc/Blame me.ts"]],
    ["src add", ["src/calc/add.ts"]],
    ["BLAME", ["src/calc/Blame me.ts"]],
    ["nothing", []],
  ])("%j matches every word, file names starting with the last word first", (query, want) => {
    expect(matchFiles(PATHS, query).matches).toEqual(want);
  });

  it("draws at most the limit and says more match", () => {
    const many = Array.from({ length: 500 }, (_, i) => `f${i}.txt`);
    const { matches, more } = matchFiles(many, "f", 200);
    expect(matches).toHaveLength(200);
    expect(more).toBe(true);
  });
});

describe("the file picker", () => {
  it("lists the tracked files, narrows them as one types and picks with the keys", async () => {
    answerCommands({ repository_tracked_files: () => ({ paths: PATHS, truncated: false }) });
    let value = "";
    const picked: string[] = [];
    const view = render(<FilePicker repositoryId="r" value={value} onChange={(v) => (value = v)} onPick={(p) => picked.push(p)} testId="fp" placeholder="Search" />);
    const field = screen.getByTestId("fp");
    fireEvent.focus(field);
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(PATHS.length));
    view.rerender(<FilePicker repositoryId="r" value="calc" onChange={(v) => (value = v)} onPick={(p) => picked.push(p)} testId="fp" placeholder="Search" />);
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["docs/calc.md", "src/calc/add.ts", "src/calc/Blame me.ts"]);
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(picked).toEqual(["src/calc/add.ts"]);
    expect(value).toBe("src/calc/add.ts");
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.focus(field);
    fireEvent.mouseDown(screen.getAllByRole("option")[0]);
    expect(picked).toEqual(["src/calc/add.ts", "docs/calc.md"]);
  });
});
