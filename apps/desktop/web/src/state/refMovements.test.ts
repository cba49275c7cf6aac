import { describe, expect, it } from "vitest";
import { describeRefMovement } from "./refMovements";

const A = "a".repeat(40);
const B = "b".repeat(40);

describe("describeRefMovement", () => {
  // The first column is the word the type's native record gives for a
  // movement without "after" (null: only known once it has run).
  it.each([
    // A tip that is only known once the operation has run is not a deletion.
    ["new-commit", { ref: "refs/heads/main", before: A }, "main: aaaaaaa → the new commit"],
    ["new-commit", { ref: "refs/heads/main", before: A }, "main: aaaaaaa → the new commit"],
    ["new-commit", { ref: "refs/heads/main", before: A }, "main: aaaaaaa → the new commit"],
    ["new-commit", { ref: "HEAD", before: A }, "HEAD: aaaaaaa → the new commit"],
    ["new-commit", { ref: "refs/heads/main", before: A }, "main: aaaaaaa → the new commit"],
    [
      "before-operation",
      { ref: "refs/heads/main", before: A },
      "main: aaaaaaa → where it was before the operation began",
    ],
    ["new-commit", { ref: "refs/heads/topic" }, "topic: (does not exist yet) → the new commit"],
    // A new stash entry, with or without one before it.
    ["new-stash", { ref: "refs/stash" }, "the stash list: (does not exist yet) → a new stash entry"],
    ["new-stash", { ref: "refs/stash", before: A }, "the stash list: aaaaaaa → a new stash entry"],
    // Deletions still read as deletions.
    ["deleted", { ref: "refs/heads/old", before: A }, "old: aaaaaaa → (deleted)"],
    ["deleted", { ref: "refs/heads/old", before: A }, "old: aaaaaaa → (deleted)"],
    // Known ids: a move, a creation, and a switch that keeps the commit.
    [null, { ref: "refs/heads/main", before: A, after: B }, "main: aaaaaaa → bbbbbbb"],
    [null, { ref: "refs/heads/new", after: B }, "new: (does not exist yet) → bbbbbbb"],
    [null, { ref: "HEAD", before: A, after: A }, "HEAD: stays at aaaaaaa"],
    [null, { ref: "HEAD", before: A }, "HEAD: aaaaaaa → (known once it has run)"],
    // A branch, a remote-tracking branch and a tag by the names a user knows.
    [null, { ref: "refs/remotes/origin/main", before: A, after: B }, "origin/main: aaaaaaa → bbbbbbb"],
    [null, { ref: "refs/tags/v1.0", after: B }, "tag v1.0: (does not exist yet) → bbbbbbb"],
    // A ref name that could disguise itself is shown escaped.
    [null, { ref: "refs/heads/x\u202Etxt", after: B }, '"x\\u202Etxt": (does not exist yet) → bbbbbbb'],
  ] as const)("%s %j reads %s", (end, movement, text) => {
    expect(describeRefMovement(end, movement)).toBe(text);
  });

  it("never says (none) for a branch a merge moves", () => {
    expect(describeRefMovement("new-commit", { ref: "refs/heads/main", before: A })).not.toContain("(none)");
  });
});
