// Where the keyboard goes after Enter on "Stage hunk".
import { describe, expect, it } from "vitest";
import type { FileChange } from "../bridge/commands/workspace";
import { afterHunkTarget } from "./hunkFocus";
import type { StatusGroup, StatusRow } from "./workspace";

const file = (group: StatusGroup, path: string): StatusRow => ({ type: "file", key: `${group}:${path}`, group, change: { path } as FileChange });
const head = (group: StatusGroup, count: number): StatusRow => ({ type: "group", key: group, group, count });

describe("the focus after a hunk was staged", () => {
  const before = [head("unstaged", 3), file("unstaged", "a.txt"), file("unstaged", "b.txt"), file("unstaged", "c.txt")];

  it.each([
    ["the hunk that took its place in the same file", { selectedKey: "unstaged:b.txt", hunkCount: 3 }, before, 1, { kind: "hunk", index: 1 }],
    ["the file's last hunk when the staged one was last", { selectedKey: "unstaged:b.txt", hunkCount: 1 }, before, 1, { kind: "hunk", index: 0 }],
    [
      "the next file of the group once the file has no hunk left there",
      { selectedKey: "staged:b.txt", hunkCount: 2 },
      [head("staged", 1), file("staged", "b.txt"), head("unstaged", 2), file("unstaged", "a.txt"), file("unstaged", "c.txt")],
      0,
      { kind: "file", key: "unstaged:c.txt" },
    ],
    [
      "the file before it when it was the group's last",
      { selectedKey: "staged:c.txt", hunkCount: 0 },
      [head("staged", 1), file("staged", "c.txt"), head("unstaged", 2), file("unstaged", "a.txt"), file("unstaged", "b.txt")],
      0,
      { kind: "file", key: "unstaged:b.txt" },
    ],
  ] as const)("goes to %s", (_label, after, rowsAfter, index, expected) => {
    // The file staged from is the one the selection followed.
    const stagedFrom = `unstaged:${after.selectedKey.slice(after.selectedKey.indexOf(":") + 1)}`;
    expect(afterHunkTarget({ rows: before, selectedKey: stagedFrom }, { ...after, rows: rowsAfter }, index)).toEqual(expected);
  });

  it("goes to the workspace itself when no file is left to stage, so its keys still work", () => {
    const only = [head("unstaged", 1), file("unstaged", "a.txt")];
    const after = { rows: [head("staged", 1), file("staged", "a.txt")], selectedKey: "staged:a.txt", hunkCount: 1 };
    expect(afterHunkTarget({ rows: only, selectedKey: "unstaged:a.txt" }, after, 0)).toEqual({ kind: "workspace" });
  });
});
