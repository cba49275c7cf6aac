// The answer shapes as the bridge applies them: a real status answer passes,
// and each kind of damage is named by where it is.
import { afterEach, describe, expect, it } from "vitest";
import { ANSWER_SHAPE, CommandFailure, invoke, setBridge } from "./client";
import "./commands/catalogue";
import "./commands/history";
import "./commands/operations";
import "./commands/workspace";
import { tx } from "../state/operationFlow.fixtures";
import { dictionary, list, number, omittable, oneOf, optional, record, tagged, text } from "./shape";

const change = { id: "a.c", path: "a.c", kind: "modified", staged: false, additions: 1, deletions: 0, isBinary: false, isLfs: false };
const status = {
  head: { kind: "branch", ref: "refs/heads/main" },
  headOid: "a".repeat(40),
  staged: [],
  unstaged: [change],
  untracked: [],
  conflicted: [],
  stashes: [],
  isShallow: false,
  isPartialClone: false,
  sparseCheckout: false,
  // Keys the page does not read are let through.
  worktrees: [{ path: "/w" }],
};

afterEach(() => setBridge(undefined));

function answering(value: unknown) {
  setBridge({ invoke: async () => value, shell: async () => null, listen: async () => () => {} });
}

describe("the status answer", () => {
  it("passes as the native side writes it, with absent values as null or missing", async () => {
    answering({ ...status, upstream: null, inProgress: undefined });
    await expect(invoke("repository_status", { repoId: "r" })).resolves.toMatchObject({ unstaged: [change] });
  });

  it.each([
    ["a list that is not one", { ...status, staged: null }, "staged is not a list"],
    ["a file without its path", { ...status, unstaged: [{ ...change, path: 7 }] }, "unstaged[0].path is not text"],
    ["an unknown kind of change", { ...status, unstaged: [{ ...change, kind: "exploded" }] }, "unstaged[0].kind is not one of"],
    ["a head of an unknown kind", { ...status, head: { kind: "floating" } }, "head.kind is not one of branch, detached"],
    ["a detached head without its commit", { ...status, head: { kind: "detached" } }, "head.oid is not text"],
    ["a count that is not a number", { ...status, unstaged: [{ ...change, additions: "1" }] }, "unstaged[0].additions is not a number"],
    ["no record at all", "ok", "the answer is not a record"],
    ["nothing", null, "the answer is not a record"],
  ])("refuses %s in the four-sentence form", async (_name, answer, problem) => {
    answering(answer);
    const failure = await invoke("repository_status", { repoId: "r" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandFailure);
    const kvr = (failure as CommandFailure).kvr!;
    expect(kvr.code).toBe(ANSWER_SHAPE);
    expect(kvr.whatHappened).toContain("repository_status");
    expect(kvr.whatHappened).toContain(problem);
    for (const sentence of [kvr.summary, kvr.whatHappened, kvr.whatRemainsSafe, kvr.recommendedAction]) {
      expect(sentence).toMatch(/\S.*\.$/);
    }
  });
});

it("checks every commit of a history page", async () => {
  const commit = {
    oid: "c1", shortOid: "c1", subject: "s", author: { name: "a", email: "e" }, committer: { name: "a", email: "e" },
    authoredAt: "t", committedAt: "t", parents: [], refs: [], signature: "unsigned", lane: 0, laneEdges: [],
  };
  answering({ snapshotId: "s", offset: 0, totalCommits: 2, commits: [commit, { ...commit, laneEdges: [{ kind: "merge" }] }] });
  const failure = await invoke("repository_history_snapshot_page", { repoId: "r", snapshotId: "s", offset: 0, limit: 2 }).catch((e) => e);
  expect((failure as CommandFailure).kvr?.whatHappened).toContain("commits[1].laneEdges[0].fromLane is not a number");
});

describe("the answers of the history tools and the operation road", () => {
  const bisect = { active: true, goodOid: "g", badOid: "b", currentOid: null, steps: [{ oid: "g", verdict: "good" }], remainingEstimate: 3 };
  const blameLine = { lineNo: 1, oid: "c", shortOid: "c", author: "a", authorTime: "t", summary: "s", content: "x", uncommitted: false };
  const comparison = {
    baseRef: "main", headRef: "topic", baseOid: "b", headOid: "h", commits: [], commitCount: 0, commitsTruncated: false,
    changedFiles: [{ path: "a.c", additions: 1, deletions: 0 }], additions: 1, deletions: 0,
  };
  type Case = [command: string, answer: unknown, problem: string | null];
  it.each<Case>([
    ["bisect_next", bisect, null],
    ["bisect_next", { ...bisect, foundOid: "f", currentOid: "c" }, null],
    ["bisect_next", { ...bisect, currentOid: undefined }, "currentOid is not text"],
    ["bisect_next", { ...bisect, steps: [{ oid: "g", verdict: "maybe" }] }, "steps[0].verdict is not one of good, bad, skip"],
    ["history_blame", [blameLine, blameLine], null],
    ["history_blame", [blameLine, { ...blameLine, content: null }], "[1].content is not text"],
    ["repository_compare", comparison, null],
    ["repository_compare", { ...comparison, commitsTruncated: undefined }, "commitsTruncated is not true or false"],
    ["repository_compare", { ...comparison, changedFiles: [{ path: "a.c" }] }, "changedFiles[0].additions is not a number"],
    ["repository_reflog", [{ oid: "o", selector: "HEAD@{0}", action: "commit", message: "m", occurredAt: "t" }], null],
    ["operation_execute", tx({ inputParameters: { mode: "hard" }, progress: { percent: 50, phase: "p" } }), null],
    ["operation_execute", tx({ inputParameters: { depth: 3 as never } }), "inputParameters.depth is not text"],
    ["operation_execute", tx({ inputParameters: { includeStaged: "true", paths: ["a.c", "b, c.txt"] } }), null],
    ["operation_execute", tx({ inputParameters: { paths: ["a.c", 1 as never] } }), "inputParameters.paths is not text"],
    ["operation_execute", tx({ riskLevel: "reckless" as never }), "riskLevel is not one of"],
    ["operation_execute", { ...tx(), rollbackPlan: undefined }, "rollbackPlan is not a record"],
    ["operation_get", null, null],
    ["operation_list", [tx(), { ...tx(), executedSteps: [{ sequence: 1 }] }], "[1].executedSteps[0].stepType is not text"],
    ["operation_execute_direct", tx(), null],
    ["capsule_list", [{ id: "c", anything: [1] }], null],
    ["capsule_list", { capsules: [] }, "the answer is not a list"],
    ["flight_list", ["event"], "[0] is not a record"],
    ["catalogue_add", { id: "r", displayName: "r", pathAlias: "~/r", monitoringEnabled: true }, null],
    ["catalogue_add", { id: "r", displayName: "r", pathAlias: "~/r" }, "monitoringEnabled is not true or false"],
    ["catalogue_remove", "yes", "the answer is not true or false"],
    ["clone_repository_start", { jobId: "j" }, "the answer is not text"],
  ])("%s: %j → %s", async (command, answer, problem) => {
    answering(answer);
    const outcome = await invoke(command as never, {} as never).then(
      () => null,
      (e: unknown) => (e as CommandFailure).kvr?.whatHappened ?? String(e),
    );
    if (problem === null) expect(outcome).toBeNull();
    else expect(outcome).toContain(problem);
  });

  it("a dictionary checks each value by its key", () => {
    expect(dictionary(text)({ a: "x", b: "y" }, "")).toBeNull();
    expect(dictionary(text)({ a: "x", b: 1 }, "p")).toBe("p.b is not text");
    expect(dictionary(text)(["x"], "p")).toBe("p is not a record");
  });
});

it("leaves a command without a declared shape as it was answered", async () => {
  answering({ anything: true });
  await expect(invoke("core_ping" as never, {} as never)).resolves.toEqual({ anything: true });
});

describe("shapes", () => {
  const shape = record({
    name: text,
    size: omittable(number),
    note: optional(text),
    kind: tagged("kind", { a: record({ kind: oneOf("a") }), b: record({ kind: oneOf("b"), n: number }) }),
    tags: list(text),
  });
  it.each([
    [{ name: "x", kind: { kind: "a" }, tags: [] }, null],
    [{ name: "x", size: null, note: null, kind: { kind: "b", n: 1 }, tags: ["t"] }, null],
    [{ name: "x", kind: { kind: "b" }, tags: [] }, "kind.n is not a number"],
    [{ name: "x", kind: { kind: "a" }, tags: [1] }, "tags[0] is not text"],
    [{ name: "x", size: Number.NaN, kind: { kind: "a" }, tags: [] }, "size is not a number"],
    [{ name: "x", kind: { kind: "constructor" }, tags: [] }, "kind.kind is not one of a, b"],
    [[], "the answer is not a record"],
  ])("%j → %s", (value, problem) => {
    expect(shape(value, "")).toBe(problem);
  });
});
