// The requests and readings behind Fetch/Pull/Push, the stash list, the
// remotes list, the identity form and the start screen's Git line.
import { describe, expect, it } from "vitest";
import type { EnvironmentInfo } from "../bridge/commands/remotes";
import { readRemotes } from "../bridge/commands/remotes";
import type { RepositoryStatus } from "../bridge/commands/workspace";
import { relativeTime } from "../texts/daily";
import { gitProgramSummary } from "./environment";
import { identityProblem } from "./identity";
import { remoteRequest } from "./remotes";
import { readStashes, stashCreateRequest, stashRequest, stashTitle } from "./stashes";
import { impliedFormValues, syncBlocked, syncRemote, syncRequest } from "./sync";

function status(patch: Partial<RepositoryStatus> = {}): RepositoryStatus {
  return {
    head: { kind: "branch", ref: "refs/heads/topic" },
    staged: [], unstaged: [], untracked: [], conflicted: [], stashes: [],
    isShallow: false, isPartialClone: false, sparseCheckout: false,
    ...patch,
  };
}
const upstream = (ref: string, diverged = false, ahead = diverged ? 1 : 0, behind = diverged ? 1 : 0) => ({ ahead, behind, diverged, ref, lastFetchedAt: "" });

describe("fetch, pull and push", () => {
  it.each([
    ["the upstream's remote, even one whose name is a prefix of another", status({ upstream: upstream("refs/remotes/up/stream/topic") }), ["up", "up/stream", "origin"], "up/stream"],
    ["origin without an upstream", status(), ["backup", "origin"], "origin"],
    ["the first remote when none is origin", status(), ["backup", "mirror"], "backup"],
    ["none without remotes", status(), [], null],
  ])("uses %s", (_label, s, remotes, expected) => {
    expect(syncRemote(s, remotes)).toBe(expected);
  });

  it.each([
    ["fetch", status(), "origin", null],
    ["fetch", status(), null, "noRemote"],
    ["pull", status({ head: { kind: "detached", oid: "a" } }), "origin", "detached"],
    ["push", status({ head: { kind: "detached", oid: "a" } }), "origin", "detached"],
    ["pull", status(), "origin", "noUpstream"],
    ["push", status(), "origin", null],
    ["pull", status({ upstream: upstream("refs/remotes/origin/topic") }), "origin", null],
    ["push", status({ upstream: upstream("refs/remotes/origin/topic") }), "origin", "nothingToPush"],
    ["push", status({ upstream: upstream("refs/remotes/origin/topic", false, 0, 2) }), "origin", "nothingToPush"],
    ["push", status({ upstream: upstream("refs/remotes/origin/topic", false, 1, 0) }), "origin", null],
    ["push", status({ upstream: upstream("refs/remotes/origin/topic", true) }), "origin", null],
  ] as const)("%s on %# is blocked by %s", (kind, s, remote, expected) => {
    expect(syncBlocked(kind, s, remote)).toBe(expected);
  });

  it("pushes a branch without an upstream so that it tracks the remote from then on", () => {
    expect(syncRequest("push", "r", status(), "origin", "i").parameters).toEqual({ remote: "origin", ref: "topic", setUpstream: "true" });
    expect(syncRequest("push", "r", status({ upstream: upstream("refs/remotes/origin/topic") }), "origin", "i").parameters).toEqual({
      remote: "origin",
      ref: "topic",
    });
  });

  it("pulls fast-forward only, also when the branch has diverged (its preview offers the merge and the rebase)", () => {
    expect(syncRequest("pull", "r", status({ upstream: upstream("refs/remotes/origin/topic") }), "origin", "i").parameters).toEqual({
      remote: "origin",
      mode: "ff-only",
    });
    expect(syncRequest("pull", "r", status({ upstream: upstream("refs/remotes/origin/topic", true) }), "origin", "i").parameters?.mode).toBe(
      "ff-only",
    );
    expect(syncRequest("fetch", "r", status(), "origin", "i")).toEqual({ repositoryId: "r", type: "fetch", intent: "i", parameters: { remote: "origin" } });
  });
});

describe("the remote operations' form", () => {
  it.each([
    ["push", status({ upstream: upstream("refs/remotes/up/topic") }), ["origin", "up"], { remote: "up", ref: "topic" }],
    ["force-push", status(), ["origin"], { remote: "origin", ref: "topic" }],
    ["push", status({ head: { kind: "detached", oid: "a" } }), ["origin"], { remote: "origin" }],
    ["pull", status({ upstream: upstream("refs/remotes/origin/topic") }), ["origin"], { remote: "origin" }],
    ["fetch", status(), [], {}],
    ["branch-create", status(), ["origin"], {}],
  ] as const)("starts %s on %j", (type, s, remotes, expected) => {
    expect(impliedFormValues(type, s, remotes)).toEqual(expected);
  });
});

describe("stashes", () => {
  const raw = [
    { index: 1, oid: "b1", message: "WIP on main: 1234567 Add things", branch: "main", createdAt: "2026-01-01T00:00:00Z", includesUntracked: true, changedFiles: 3 },
    { index: 0, oid: "a0", message: "On topic: half-done login" },
    { index: "2", oid: "c2", message: "wrong index type" },
    null,
    "text",
    { oid: "d3", message: "no index" },
  ];

  it("keeps only well-formed entries, newest first, with defaults for what is missing", () => {
    const stashes = readStashes(raw);
    expect(stashes.map((s) => s.oid)).toEqual(["a0", "b1"]);
    expect(stashes[0]).toEqual({ index: 0, oid: "a0", message: "On topic: half-done login", branch: null, createdAt: "", includesUntracked: false, changedFiles: 0 });
    expect(readStashes(undefined)).toEqual([]);
  });

  it.each([
    ["On topic: half-done login", "half-done login"],
    ["WIP on main: 1234567 Add things", "1234567 Add things"],
    ["a message git did not write", "a message git did not write"],
    ["On main: ", "On main: "],
  ])("titles %j as %j", (message, title) => {
    expect(stashTitle({ index: 0, oid: "x", message, branch: null, createdAt: "", includesUntracked: false, changedFiles: 0 })).toBe(title);
  });

  it("names the entry by index and by the object the user saw", () => {
    const [s] = readStashes([{ index: 2, oid: "feed", message: "m" }]);
    expect(stashRequest("r", "apply", s, "i")?.parameters).toEqual({ index: "2", stashOid: "feed" });
    expect(stashRequest("r", "pop", s, "i")).toMatchObject({ type: "stash-apply", parameters: { index: "2", stashOid: "feed", pop: "true" } });
    expect(stashRequest("r", "drop", s, "i")).toMatchObject({ type: "stash-drop", parameters: { index: "2", stashOid: "feed" } });
    expect(stashRequest("r", "branch", s, "i", " rescue ")).toMatchObject({
      type: "stash-branch",
      parameters: { index: "2", stashOid: "feed", branch: "rescue" },
    });
    expect(stashRequest("r", "branch", s, "i", "bad name")).toBeNull();
  });

  it("stashes with a message and new files only when asked", () => {
    expect(stashCreateRequest("r", "  ", false, "i").parameters).toEqual({});
    expect(stashCreateRequest("r", " wip ", true, "i").parameters).toEqual({ message: "wip", includeUntracked: "true" });
  });
});

describe("remotes", () => {
  it("reads only the remotes that have a name and a URL", () => {
    const remotes = readRemotes([{ name: "origin", urlRedacted: "file:///x", protocol: "file" }, { name: "broken" }, null, 3]);
    expect(remotes.map((r) => r.name)).toEqual(["origin"]);
  });

  it.each([
    ["add", "", { name: "origin", url: " file:///srv/a.git " }, { type: "remote-add", parameters: { name: "origin", url: "file:///srv/a.git" } }],
    ["add", "", { name: "my remote", url: "x" }, null],
    ["add", "", { name: "-x", url: "x" }, null],
    ["add", "", { name: "origin", url: "" }, null],
    ["rename", "origin", { name: "upstream" }, { type: "remote-rename", parameters: { oldName: "origin", newName: "upstream" } }],
    ["rename", "origin", { name: "origin" }, null],
    ["set-url", "origin", { url: "https://h/r.git" }, { type: "remote-set-url", parameters: { name: "origin", url: "https://h/r.git" } }],
    ["remove", "origin", {}, { type: "remote-remove", parameters: { name: "origin" } }],
  ] as const)("%s %j %j", (action, remote, values, expected) => {
    const got = remoteRequest("r", action, remote, values, "i");
    if (expected === null) expect(got).toBeNull();
    else expect(got).toEqual({ repositoryId: "r", intent: "i", ...expected });
  });
});

describe("author identity", () => {
  it.each([
    ["Ada Lovelace", "ada@example.com", null],
    ["", "ada@example.com", "name"],
    ["Ada <x>", "ada@example.com", "name"],
    ["Ada", "", "email"],
    ["Ada", "ada", "email"],
    ["Ada", "@example.com", "email"],
    ["Ada", "ada@", "email"],
    ["Ada", "a@b@c", "email"],
    ["Ada", "ada @example.com", "email"],
  ])("%j <%s> → %s", (name, email, problem) => {
    expect(identityProblem(name, email)).toBe(problem);
  });
});

describe("the Git program on the start screen", () => {
  const base: EnvironmentInfo = { gitRuntimes: [] };
  it.each([
    [{ ...base, selectedGitRuntime: { path: "/usr/bin/git", version: "2.43.0", source: "system", verified: false } }, { kind: "ok", version: "2.43.0", path: "/usr/bin/git" }],
    [
      { ...base, gitRuntimes: [{ path: "/a", version: "2.9.1", recommended: false, managed: false }, { path: "/b", version: "2.10.0", recommended: false, managed: false }], gitRuntimeProblem: { kind: "system-git-too-old", detail: "d", remedy: "Install a newer git." } },
      { kind: "too-old", version: "2.10.0", remedy: "Install a newer git." },
    ],
    [{ ...base, gitRuntimeProblem: { kind: "no-git-found", detail: "d", remedy: "Install git." } }, { kind: "missing", remedy: "Install git." }],
    [
      { ...base, selectedGitRuntime: { path: "/usr/bin/git", version: "2.43.0", source: "system", verified: false }, gitRuntimeProblem: { kind: "sidecar-missing", detail: "d", remedy: "r" } },
      { kind: "ok", version: "2.43.0", path: "/usr/bin/git" },
    ],
  ] as [EnvironmentInfo, unknown][])("%#", (env, expected) => {
    expect(gitProgramSummary(env)).toEqual(expected);
  });
});

describe("relative times", () => {
  const now = new Date("2026-03-10T12:00:00Z");
  it.each([
    ["2026-03-10T11:59:30Z", "just now"],
    ["2026-03-10T11:15:00Z", "45 min ago"],
    ["2026-03-10T07:00:00Z", "5 h ago"],
    ["2026-03-09T06:00:00Z", "yesterday"],
    ["2026-03-06T12:00:00Z", "4 days ago"],
    ["not a time", ""],
    ["", ""],
  ])("%s reads %j", (iso, text) => {
    expect(relativeTime(iso, now)).toBe(text);
  });
  it("gives an older time as a local date", () => {
    expect(relativeTime("2025-12-01T12:00:00Z", now)).toBe(new Date("2025-12-01T12:00:00Z").toLocaleDateString());
  });
});
