import { describe, expect, it } from "vitest";
import { describeRefMovement } from "./refMovements";

const A = "a".repeat(40);
const B = "b".repeat(40);

describe("describeRefMovement", () => {
  it.each([
    // A tip that is only known once the operation has run is not a deletion.
    ["merge", { ref: "refs/heads/main", before: A }, "refs/heads/main: aaaaaaaaaaaa → the new commit"],
    ["rebase", { ref: "refs/heads/main", before: A }, "refs/heads/main: aaaaaaaaaaaa → the new commit"],
    ["cherry-pick", { ref: "refs/heads/main", before: A }, "refs/heads/main: aaaaaaaaaaaa → the new commit"],
    ["revert", { ref: "HEAD", before: A }, "HEAD: aaaaaaaaaaaa → the new commit"],
    ["operation-continue", { ref: "refs/heads/main", before: A }, "refs/heads/main: aaaaaaaaaaaa → the new commit"],
    [
      "operation-abort",
      { ref: "refs/heads/main", before: A },
      "refs/heads/main: aaaaaaaaaaaa → where it was before the operation began",
    ],
    ["commit", { ref: "refs/heads/topic" }, "refs/heads/topic: (does not exist yet) → the new commit"],
    // A new stash entry, with or without one before it.
    ["stash-create", { ref: "refs/stash" }, "refs/stash: (does not exist yet) → a new stash entry"],
    ["stash-create", { ref: "refs/stash", before: A }, "refs/stash: aaaaaaaaaaaa → a new stash entry"],
    // Deletions still read as deletions.
    ["branch-delete", { ref: "refs/heads/old", before: A }, "refs/heads/old: aaaaaaaaaaaa → (deleted)"],
    ["branch-rename", { ref: "refs/heads/old", before: A }, "refs/heads/old: aaaaaaaaaaaa → (deleted)"],
    // Known ids: a move, a creation, and a switch that keeps the commit.
    ["reset", { ref: "refs/heads/main", before: A, after: B }, "refs/heads/main: aaaaaaaaaaaa → bbbbbbbbbbbb"],
    ["branch-create", { ref: "refs/heads/new", after: B }, "refs/heads/new: (does not exist yet) → bbbbbbbbbbbb"],
    ["switch-branch", { ref: "HEAD", before: A, after: A }, "HEAD: stays at aaaaaaaaaaaa"],
    ["switch-branch", { ref: "HEAD", before: A }, "HEAD: aaaaaaaaaaaa → (known once it has run)"],
    // A ref name that could disguise itself is shown escaped.
    ["branch-create", { ref: "refs/heads/x\u202Etxt", after: B }, '"refs/heads/x\\u202Etxt": (does not exist yet) → bbbbbbbbbbbb'],
  ])("%s %j reads %s", (type, movement, text) => {
    expect(describeRefMovement(type, movement)).toBe(text);
  });

  it("never says (none) for a branch a merge moves", () => {
    expect(describeRefMovement("merge", { ref: "refs/heads/main", before: A })).not.toContain("(none)");
  });
});
