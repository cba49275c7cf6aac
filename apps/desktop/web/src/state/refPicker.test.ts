import { describe, expect, it } from "vitest";
import type { GitRef } from "../bridge/commands/history";
import {
  filterEntries,
  isValidBranchName,
  pickerEntries,
  refActionRequest,
  refActions,
  switchRequest,
  type ActionInput,
  type RefAction,
} from "./refPicker";

const ref = (name: string, patch: Partial<GitRef> = {}): GitRef => {
  const type: GitRef["type"] = name.startsWith("refs/heads/") ? "local-branch" : name.startsWith("refs/tags/") ? "tag" : "remote-branch";
  return { name, shortName: name.replace(/^refs\/(heads|remotes|tags)\//, ""), type, oid: "a".repeat(40), ...patch };
};

const REFS = [
  ref("refs/remotes/origin/HEAD"),
  ref("refs/remotes/origin/main"),
  ref("refs/heads/zeta"),
  ref("refs/remotes/origin/feature/login"),
  ref("refs/heads/main", { upstream: "refs/remotes/origin/main", aheadBehind: { ahead: 2, behind: 1, diverged: true } }),
  ref("refs/heads/feature/login-form"),
  ref("refs/tags/v1.0"),
];

describe("branch picker entries", () => {
  it("lists the current branch first, then local, then remote branches, without the remote HEAD or tags", () => {
    const entries = pickerEntries(REFS, "refs/heads/zeta");
    expect(entries.map((e) => [e.name, e.kind, e.current])).toEqual([
      ["zeta", "local", true],
      ["feature/login-form", "local", false],
      ["main", "local", false],
      ["origin/feature/login", "remote", false],
      ["origin/main", "remote", false],
    ]);
  });

  it.each([
    ["git's byte order differs from reading order", ["refs/heads/Zulu", "refs/heads/alpha", "refs/heads/beta"], ["alpha", "beta", "Zulu"]],
    ["already in reading order", ["refs/heads/a", "refs/heads/b/c", "refs/heads/d"], ["a", "b/c", "d"]],
    ["out of order", ["refs/heads/m", "refs/heads/c", "refs/heads/x", "refs/heads/a"], ["a", "c", "m", "x"]],
  ])("sorts branches by name when %s", (_, names, sorted) => {
    expect(pickerEntries(names.map((n) => ref(n)), null).map((e) => e.name)).toEqual(sorted);
  });

  it("marks nothing current on a detached HEAD", () => {
    expect(pickerEntries(REFS, null).some((e) => e.current)).toBe(false);
  });

  it.each([
    ["", ["zeta", "feature/login-form", "main", "origin/feature/login", "origin/main"]],
    ["MAIN", ["main", "origin/main"]],
    ["login", ["feature/login-form", "origin/feature/login"]],
    // A remote branch's own part counts as its beginning.
    ["feat", ["feature/login-form", "origin/feature/login"]],
    ["fea form", ["feature/login-form"]],
    ["log orig", ["origin/feature/login"]],
    ["nothing", []],
  ])("search %j keeps the matching branches", (query, names) => {
    expect(filterEntries(pickerEntries(REFS, "refs/heads/zeta"), query).map((e) => e.name)).toEqual(names);
  });

  it("makes the entries once per refs value and current branch", () => {
    const first = pickerEntries(REFS, "refs/heads/zeta");
    expect(pickerEntries(REFS, "refs/heads/zeta")).toBe(first);
    expect(pickerEntries([...REFS], "refs/heads/zeta")).toEqual(first);
    expect(pickerEntries(REFS, null)[0].current).toBe(false);
    expect(pickerEntries(REFS, "refs/heads/zeta")[0]).toMatchObject({ name: "zeta", current: true });
  });

  it("ranks a name that starts with the search ahead of one that only contains it", () => {
    const entries = pickerEntries([ref("refs/heads/fix-main"), ref("refs/heads/main-fix"), ref("refs/heads/amain")], null);
    expect(filterEntries(entries, "main").map((e) => e.name)).toEqual(["main-fix", "amain", "fix-main"]);
  });
});

describe("branch names", () => {
  it.each([
    ["topic", true],
    ["feature/login", true],
    ["fix-1.2", true],
    ["", false],
    ["HEAD", false],
    ["-x", false],
    ["a b", false],
    ["a..b", false],
    ["a~1", false],
    ["a^", false],
    ["a:b", false],
    ["a?", false],
    ["a*", false],
    ["a[", false],
    ["a\\b", false],
    ["a/", false],
    ["/a", false],
    ["a//b", false],
    ["a/.b", false],
    ["a.lock", false],
    ["a.", false],
    ["a@{1}", false],
    ["@", false],
  ])("%j is valid: %s", (name, valid) => {
    expect(isValidBranchName(name)).toBe(valid);
  });
});

describe("switch requests", () => {
  const [, local, , remote] = pickerEntries(REFS, "refs/heads/zeta");
  it("switches to a local branch, parking changes when asked", () => {
    expect(switchRequest("r", local, true, "i")).toEqual({
      repositoryId: "r",
      type: "switch-branch",
      intent: "i",
      parameters: { ref: "feature/login-form", stash: "true" },
    });
    expect(switchRequest("r", local, false, "i").parameters).toEqual({ ref: "feature/login-form" });
  });
  it("checks a remote branch out as a local branch of the same name", () => {
    expect(switchRequest("r", remote, false, "i")).toMatchObject({
      type: "branch-checkout-remote",
      parameters: { remoteRef: "origin/feature/login", localBranch: "feature/login" },
    });
  });
});

describe("row actions", () => {
  it.each([
    [ref("refs/heads/main", { checkedOutWorktreeId: "w" }), "refs/heads/main", ["create-branch", "rename", "set-upstream", "create-tag"]],
    [
      ref("refs/heads/topic", { upstream: "refs/remotes/origin/topic" }),
      "refs/heads/main",
      ["switch", "merge", "rebase", "create-branch", "rename", "delete", "unset-upstream", "create-tag"],
    ],
    [ref("refs/remotes/origin/topic"), null, ["switch", "merge", "rebase", "create-branch", "create-tag", "delete-remote-branch"]],
    [ref("refs/remotes/origin/HEAD"), null, []],
    [ref("refs/tags/v1"), null, ["create-branch", "delete-tag", "push-tag"]],
  ])("%# offers what fits the ref", (r, current, actions) => {
    expect(refActions(r, current)).toEqual(actions);
  });

  const topic = ref("refs/heads/topic");
  const tag = ref("refs/tags/v1", { oid: "b".repeat(40) });
  const remote = ref("refs/remotes/up/a/b");
  const cases: [string, RefAction, GitRef, ActionInput, { type: string; parameters: Record<string, string> } | null][] = [
    ["merge", "merge", topic, {}, { type: "merge", parameters: { ref: "topic" } }],
    ["rebase", "rebase", remote, {}, { type: "rebase", parameters: { onto: "up/a/b" } }],
    ["rename", "rename", topic, { name: " renamed " }, { type: "branch-rename", parameters: { oldName: "topic", newName: "renamed" } }],
    ["rename to itself", "rename", topic, { name: "topic" }, null],
    ["rename to a bad name", "rename", topic, { name: "a b" }, null],
    ["delete", "delete", topic, {}, { type: "branch-delete", parameters: { name: "topic" } }],
    ["delete forced", "delete", topic, { force: true }, { type: "branch-delete", parameters: { name: "topic", force: "true" } }],
    [
      "upstream with a slash in the branch",
      "set-upstream",
      topic,
      { upstream: "up/a/b" },
      { type: "branch-set-upstream", parameters: { branch: "topic", remote: "up", upstreamBranch: "a/b" } },
    ],
    ["upstream without a remote", "set-upstream", topic, { upstream: "main" }, null],
    ["unset upstream", "unset-upstream", topic, {}, { type: "branch-unset-upstream", parameters: { branch: "topic" } }],
    [
      "branch from a tag starts at its commit",
      "create-branch",
      tag,
      { name: "hotfix", switchTo: true },
      { type: "branch-create", parameters: { name: "hotfix", startPoint: "b".repeat(40), switch: "true" } },
    ],
    ["branch without a name", "create-branch", topic, { name: "  " }, null],
    ["plain tag", "create-tag", topic, { name: "v2" }, { type: "tag-create", parameters: { name: "v2", target: "a".repeat(40) } }],
    [
      "annotated tag",
      "create-tag",
      topic,
      { name: "v2", message: "Release" },
      { type: "tag-create", parameters: { name: "v2", target: "a".repeat(40), message: "Release", annotated: "true" } },
    ],
    ["delete tag", "delete-tag", tag, {}, { type: "tag-delete", parameters: { name: "v1" } }],
    ["push one tag", "push-tag", tag, {}, { type: "push", parameters: { pushTags: "true", tag: "v1" } }],
    [
      "delete on the remote",
      "delete-remote-branch",
      remote,
      {},
      { type: "remote-branch-delete", parameters: { remote: "up", branch: "a/b" } },
    ],
  ];
  it.each(cases)("%s", (_label, action, r, input, expected) => {
    const got = refActionRequest("repo", action, r, input, "intent");
    if (expected === null) expect(got).toBeNull();
    else expect(got).toEqual({ repositoryId: "repo", intent: "intent", ...expected });
  });
});
