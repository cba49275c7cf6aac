import { describe, expect, it } from "vitest";
import { describeRefMovement } from "./refMovements";

const A = "a".repeat(40);
const B = "b".repeat(40);

describe("describeRefMovement", () => {
  it.each([
    // A tip that is only known once the operation has run is not a deletion.
    ["merge", { ref: "refs/heads/main", before: A }, "main: aaaaaaa → the new commit"],
    ["rebase", { ref: "refs/heads/main", before: A }, "main: aaaaaaa → the new commit"],
    ["cherry-pick", { ref: "refs/heads/main", before: A }, "main: aaaaaaa → the new commit"],
    ["revert", { ref: "HEAD", before: A }, "HEAD: aaaaaaa → the new commit"],
    ["operation-continue", { ref: "refs/heads/main", before: A }, "main: aaaaaaa → the new commit"],
    [
      "operation-abort",
      { ref: "refs/heads/main", before: A },
      "main: aaaaaaa → where it was before the operation began",
    ],
    ["commit", { ref: "refs/heads/topic" }, "topic: (does not exist yet) → the new commit"],
    // A new stash entry, with or without one before it.
    ["stash-create", { ref: "refs/stash" }, "the stash list: (does not exist yet) → a new stash entry"],
    ["stash-create", { ref: "refs/stash", before: A }, "the stash list: aaaaaaa → a new stash entry"],
    // Deletions still read as deletions.
    ["branch-delete", { ref: "refs/heads/old", before: A }, "old: aaaaaaa → (deleted)"],
    ["branch-rename", { ref: "refs/heads/old", before: A }, "old: aaaaaaa → (deleted)"],
    // Known ids: a move, a creation, and a switch that keeps the commit.
    ["reset", { ref: "refs/heads/main", before: A, after: B }, "main: aaaaaaa → bbbbbbb"],
    ["branch-create", { ref: "refs/heads/new", after: B }, "new: (does not exist yet) → bbbbbbb"],
    ["switch-branch", { ref: "HEAD", before: A, after: A }, "HEAD: stays at aaaaaaa"],
    ["switch-branch", { ref: "HEAD", before: A }, "HEAD: aaaaaaa → (known once it has run)"],
    // A branch, a remote-tracking branch and a tag by the names a user knows.
    ["push", { ref: "refs/remotes/origin/main", before: A, after: B }, "origin/main: aaaaaaa → bbbbbbb"],
    ["tag-create", { ref: "refs/tags/v1.0", after: B }, "tag v1.0: (does not exist yet) → bbbbbbb"],
    // A ref name that could disguise itself is shown escaped.
    ["branch-create", { ref: "refs/heads/x\u202Etxt", after: B }, '"x\\u202Etxt": (does not exist yet) → bbbbbbb'],
  ])("%s %j reads %s", (type, movement, text) => {
    expect(describeRefMovement(type, movement)).toBe(text);
  });

  it("never says (none) for a branch a merge moves", () => {
    expect(describeRefMovement("merge", { ref: "refs/heads/main", before: A })).not.toContain("(none)");
  });
});
