import { describe, expect, it } from "vitest";
import type { OperationInProgress } from "../bridge/commands/workspace";
import { conflictSides, nameOfCommit, rebaseHeading } from "./conflictSides";

const ONTO = "a".repeat(40);
const refs = [
  { name: "refs/remotes/origin/HEAD", oid: ONTO },
  { name: "refs/tags/v1", oid: ONTO },
  { name: "refs/remotes/origin/main", oid: ONTO },
  { name: "refs/heads/main", oid: ONTO },
  { name: "refs/heads/topic", oid: "b".repeat(40) },
];
const rebase: OperationInProgress = {
  kind: "rebase", headName: "refs/heads/topic", ontoRef: ONTO, conflictedPaths: ["f.txt"], canContinue: true, canAbort: true,
};

describe("the sides of a conflict", () => {
  it("in a rebase, name git's ours after the branch landed on and theirs as the user's change", () => {
    const sides = conflictSides(rebase, refs);
    expect(sides.ours).toBe("main (where topic lands)");
    expect(sides.theirs).toBe("Your change from topic");
    expect(sides.useTheirs).toBe("Use your version");
    expect(sides.keepOurs).toBe("Keep main's");
    expect(sides.explained).toContain("replayed onto main");
    expect(rebaseHeading(rebase, refs)).toBe("Rebasing topic onto main");
  });

  it("falls back to a short id before the refs are read, and to plain words outside a rebase", () => {
    expect(conflictSides(rebase, null).ours).toBe(`${ONTO.slice(0, 7)} (where topic lands)`);
    expect(rebaseHeading({ ...rebase, headName: null }, refs)).toBeNull();
    const merge = conflictSides({ ...rebase, kind: "merge" }, refs);
    expect([merge.ours, merge.theirs, merge.explained]).toEqual(["Ours", "Theirs", null]);
  });

  it.each([
    [[{ name: "refs/tags/v1", oid: ONTO }, { name: "refs/remotes/origin/main", oid: ONTO }], "origin/main"],
    [[{ name: "refs/tags/v1", oid: ONTO }], "v1"],
    [[{ name: "refs/remotes/origin/HEAD", oid: ONTO }], ONTO.slice(0, 7)],
  ])("names a commit by a branch first, then a remote branch, then a tag", (known, name) => {
    expect(nameOfCommit(ONTO, known)).toBe(name);
  });
});
