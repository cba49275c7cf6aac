import { describe, expect, it } from "vitest";
import type { CommitSummary, GitRef } from "../bridge/commands/history";
import { sharedBranchesOf, sharedCommitChoices } from "./sharedCommit";

const id = (c: string) => c.repeat(40);
const ref = (type: GitRef["type"], shortName: string, oid: string): GitRef => ({ name: shortName, shortName, type, oid });
const commit = (oid: string, subject: string) =>
  ({
    oid, shortOid: oid.slice(0, 7), subject, author: { name: "a", email: "a@x" }, committer: { name: "a", email: "a@x" },
    authoredAt: "t", committedAt: "t", parents: [], refs: [], signature: "unsigned", lane: 0, laneEdges: [],
  }) as CommitSummary;

describe("the commits a received share is read at", () => {
  it("names the default branch and the integrated branches once each", () => {
    const cases: [Record<string, unknown>, string[]][] = [
      [{ defaultBranch: "main", integration: { branches: [{ branch: "refs/heads/fix" }, { branch: "main" }, { branch: 3 }] } }, ["main", "fix"]],
      [{ defaultBranch: " ", integration: null }, []],
      [{}, []],
    ];
    for (const [share, names] of cases) expect(sharedBranchesOf(share), JSON.stringify(share)).toEqual(names);
  });

  it("lists the fetched shared tips first, then other branches, then recent commits, each id once", () => {
    const refs = [
      ref("local-branch", "topic", id("c")),
      ref("remote-branch", "origin/other", id("d")),
      ref("local-branch", "main", id("b")),
      ref("remote-branch", "origin/main", id("a")),
      ref("tag", "v1", id("e")),
      ref("remote-branch", "origin/short", "abc1234"),
    ];
    const recent = [commit(id("a"), "Fetched work"), commit(id("f"), "Older work")];
    expect(sharedCommitChoices(refs, recent, ["main"])).toEqual([
      { oid: id("a"), label: "origin/main — Fetched work", shared: true },
      { oid: id("b"), label: "main", shared: true },
      { oid: id("d"), label: "origin/other", shared: false },
      { oid: id("c"), label: "topic", shared: false },
      { oid: id("f"), label: "fffffff Older work", shared: false },
    ]);
  });

  it("offers nothing from an empty clone", () => {
    expect(sharedCommitChoices([], [], ["main"])).toEqual([]);
  });
});
