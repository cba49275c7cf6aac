// Fetch runs at once and says what it found; a pull is previewed from a
// fresh fetch, with the merge and the rebase offered for a diverged branch.
import { describe, expect, it, vi } from "vitest";
import type { OperationPreview, OperationTransaction, PlanOperationRequest } from "../bridge/commands/operations";
import type { OperationProgressEvent } from "../bridge/events";
import type { KvrError } from "../bridge/client";
import type { RepositoryStatus } from "../bridge/commands/workspace";
import { SyncRunner, type SyncClient } from "./syncRun";

const status = (ahead: number, behind: number): RepositoryStatus => ({
  head: { kind: "branch", ref: "refs/heads/main" },
  upstream: { ahead, behind, diverged: ahead > 0 && behind > 0, ref: "refs/remotes/origin/main", lastFetchedAt: "" },
  staged: [], unstaged: [], untracked: [], conflicted: [], stashes: [],
  isShallow: false, isPartialClone: false, sparseCheckout: false,
});

function client(opts: { tx?: Partial<OperationTransaction>; planFails?: unknown; after?: RepositoryStatus } = {}) {
  const progress: ((e: OperationProgressEvent) => void)[] = [];
  const calls: string[] = [];
  const c: SyncClient & { notes: [string, string][]; failures: [PlanOperationRequest, KvrError][]; previews: [PlanOperationRequest, unknown][]; progress: typeof progress } = {
    notes: [],
    failures: [],
    previews: [],
    progress,
    async plan(request) {
      calls.push(`plan ${request.type}`);
      if (opts.planFails) throw opts.planFails;
      return { operationId: "op-1", operationType: request.type } as OperationPreview;
    },
    async execute(id) {
      calls.push(`execute ${id}`);
      progress.forEach((p) => p({ operationId: id, status: "executing", percent: 40 } as OperationProgressEvent));
      return { status: "succeeded", ...opts.tx } as OperationTransaction;
    },
    cancel: vi.fn(async () => undefined),
    async onProgress(handler) {
      progress.push(handler);
      return () => progress.splice(progress.indexOf(handler), 1);
    },
    async readStatus() {
      calls.push("status");
      return opts.after ?? status(0, 1);
    },
    notify(text, tone) {
      c.notes.push([text, tone]);
    },
    showFailure(request, error) {
      c.failures.push([request, error]);
    },
    async preview(request, extras) {
      c.previews.push([request, extras]);
    },
    now: () => "2026-01-01T00:00:00Z",
  };
  return { c, calls };
}

describe("the header's fetch", () => {
  it("plans and runs at once, reads the counts again and says them in a notification", async () => {
    const { c, calls } = client({ after: status(0, 1) });
    const runner = new SyncRunner(c);
    const seen: number[] = [];
    runner.store.subscribe((s) => seen.push(s.percent));
    const outcome = await runner.fetchNow("r", "origin");
    expect(outcome).toEqual({ kind: "fetched" });
    expect(calls).toEqual(["plan fetch", "execute op-1", "status"]);
    expect(seen).toContain(40);
    expect(c.notes).toEqual([["Fetched origin: main is 0 ahead, 1 behind origin/main.", "info"]]);
    expect(runner.store.getState().phase).toBe("idle");
    expect(c.progress).toHaveLength(0);
  });

  it.each([
    ["an unreachable remote", { tx: { status: "failed", failureKind: "unreachable", redactedError: "KVR-GIT-RUNTIME-0003: fatal: /tmp/x" } }, "origin could not be reached."],
    ["a refused sign-in", { tx: { status: "failed", failureKind: "authentication" } }, "origin did not accept the sign-in Git offered."],
    [
      "a refused plan",
      { planFails: { code: "KVR-GIT-RUNTIME-0003", summary: "A Git command failed.", whatHappened: "Git said: fatal: /tmp/x", whatRemainsSafe: "", recommendedAction: "" } },
      "Git could not fetch from origin.",
    ],
  ] as const)("shows %s in the four sentences, without git's message, a code or a path", async (_label, opts, what) => {
    const { c } = client(opts as Parameters<typeof client>[0]);
    const outcome = await new SyncRunner(c).fetchNow("r", "origin");
    expect(outcome.kind).toBe("failed");
    expect(c.notes).toEqual([]);
    const [request, error] = c.failures[0];
    expect(request).toMatchObject({ repositoryId: "r", type: "fetch", parameters: { remote: "origin" } });
    expect(error.summary).toBe("The fetch from origin did not finish.");
    expect(error.whatHappened).toBe(what);
    expect(error.whatRemainsSafe).toBe("Your branches, commits and files are untouched.");
    expect(error.code).toBe("");
    expect(JSON.stringify(error)).not.toMatch(/KVR-|\/tmp|fatal/);
  });

  it("names the kind of a refused sign-in beside the sentences, so the sign-in help follows it", async () => {
    const { c } = client({ tx: { status: "failed", failureKind: "authentication" } });
    await new SyncRunner(c).fetchNow("r", "origin");
    expect(c.failures[0][1].details).toEqual({ failureKind: "authentication" });
  });

  it("cancels the run it started, and only once", async () => {
    const { c } = client();
    let release!: (tx: OperationTransaction) => void;
    c.execute = () => new Promise((resolve) => (release = resolve));
    const runner = new SyncRunner(c);
    const done = runner.fetchNow("r", "origin");
    await vi.waitFor(() => expect(runner.store.getState().operationId).toBe("op-1"));
    runner.cancel();
    runner.cancel();
    expect(c.cancel).toHaveBeenCalledTimes(1);
    expect(runner.store.getState().phase).toBe("cancelling");
    release({ status: "cancelled" } as OperationTransaction);
    expect(await done).toEqual({ kind: "cancelled" });
    expect(c.notes[0][0]).toBe("The fetch from origin was cancelled.");
  });

  it("cancels a fetch asked to stop while it was still being planned, before Git starts", async () => {
    const { c, calls } = client();
    let planned!: (p: OperationPreview) => void;
    c.plan = () => new Promise((resolve) => (planned = resolve));
    const runner = new SyncRunner(c);
    const done = runner.fetchNow("r", "origin");
    await vi.waitFor(() => expect(planned).toBeDefined());
    runner.cancel();
    planned({ operationId: "op-2", operationType: "fetch" } as OperationPreview);
    expect(await done).toEqual({ kind: "cancelled" });
    expect(c.cancel).toHaveBeenCalledWith("op-2");
    expect(calls).not.toContain("execute op-2");
  });
});

describe("the header's pull", () => {
  it("fetches first, then previews a fast-forward offering the merge and the rebase for a diverged branch", async () => {
    const { c, calls } = client({ after: status(1, 1) });
    await new SyncRunner(c).pull("r", "origin");
    expect(calls).toEqual(["plan fetch", "execute op-1", "status"]);
    const [request, extras] = c.previews[0] as [PlanOperationRequest, { notice?: string; choices: { id: string; label: string; request: PlanOperationRequest }[] }];
    expect(request.parameters).toEqual({ remote: "origin", mode: "ff-only" });
    expect(extras.notice).toBeUndefined();
    expect(extras.choices.map((x) => [x.id, x.label, x.request.parameters?.mode])).toEqual([
      ["merge", "Merge origin/main", "merge"],
      ["rebase", "Rebase onto origin/main", "rebase"],
    ]);
    expect(new Set(extras.choices.map((x) => x.request.requestId)).size).toBe(2);
  });

  it("offers nothing more when the branch is only behind, and says plainly when it could not fetch", async () => {
    const behind = client({ after: status(0, 2) });
    await new SyncRunner(behind.c).pull("r", "origin");
    expect((behind.c.previews[0][1] as { choices?: unknown }).choices).toBeUndefined();

    const offline = client({ tx: { status: "failed", failureKind: "unreachable" }, after: status(0, 0) });
    await new SyncRunner(offline.c).pull("r", "origin");
    expect((offline.c.previews[0][1] as { notice: string }).notice).toBe(
      "Could not fetch from origin: origin could not be reached. This preview counts what the last fetch brought.",
    );
    expect(offline.c.notes).toEqual([]);
  });
});
