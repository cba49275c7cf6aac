import { describe, expect, it, vi } from "vitest";
import type { OperationPreview, OperationTransaction, PlanOperationRequest } from "../bridge/commands/operations";
import { OperationFlow, canRun, needsApproval, needsLossAcceptance, pendingConfirmation, policyHitKind } from "./operationFlow";
import { deferred, fakeClient, kvr, preview, tx } from "./operationFlow.fixtures";
import { restoreProposal } from "./undoRoute";

const request: PlanOperationRequest = {
  requestId: "req-0",
  repositoryId: "repo-1",
  type: "reset",
  intent: "reset",
  parameters: { mode: "hard", target: "HEAD~1" },
};

describe("OperationFlow", () => {
  it("goes plan → confirm → rehearse → run with progress → result → undo", async () => {
    const execute = deferred<OperationTransaction>();
    const { client, emit } = fakeClient({ execute: vi.fn(() => execute.promise) });
    const flow = new OperationFlow(client);
    await flow.start(request);
    expect(flow.getState().phase).toBe("confirm");
    expect(flow.getState().preview?.commitsUnreachable[0].oid).toBe("aaa");

    await flow.rehearse();
    expect(client.simulate).toHaveBeenCalledWith("op-1");
    expect(flow.getState()).toMatchObject({ phase: "confirm", rehearsal: { summary: "rehearsed" } });

    const running = flow.run();
    await vi.waitFor(() => expect(client.execute).toHaveBeenCalledWith("op-1", "2026-01-01T00:00:00Z"));
    emit({ operationId: "other", status: "executing", percent: 90, phase: "not ours" });
    emit({ operationId: "op-1", status: "executing", percent: 40, phase: "Running git reset" });
    expect(flow.getState()).toMatchObject({ phase: "running", progress: { percent: 40, phase: "Running git reset" } });
    execute.resolve(tx());
    await running;
    expect(flow.getState().phase).toBe("result");

    expect(flow.undoRequest()).toEqual({ repositoryId: "repo-1", checkpointId: "cap-1", domains: ["complete"] });
    flow.askUndo();
    expect(flow.getState().phase).toBe("undo-confirm");
    expect(client.restore).not.toHaveBeenCalled();
    await flow.confirmUndo();
    expect(client.restore).toHaveBeenCalledWith({ repositoryId: "repo-1", checkpointId: "cap-1", domains: ["complete"] });
    expect(flow.getState().phase).toBe("undone");
  });

  it.each([
    ["planning", async (flow: OperationFlow) => void flow.start(request)],
    ["confirm", async (flow: OperationFlow) => flow.start(request)],
    ["rehearsing", async (flow: OperationFlow) => { await flow.start(request); void flow.rehearse(); }],
    ["undo-confirm", async (flow: OperationFlow) => { await flow.start(request); await flow.run(); flow.askUndo(); }],
  ])("cancel in %s closes without running anything and ignores late answers", async (phase, reach) => {
    const plan = deferred<OperationPreview>();
    const simulate = deferred<OperationPreview>();
    const { client } = fakeClient(
      phase === "planning"
        ? { plan: vi.fn(() => plan.promise) }
        : phase === "rehearsing"
          ? { simulate: vi.fn(() => simulate.promise) }
          : {},
    );
    const flow = new OperationFlow(client);
    await reach(flow);
    expect(flow.getState().phase).toBe(phase);
    const executedBefore = (client.execute as ReturnType<typeof vi.fn>).mock.calls.length;
    await flow.cancel();
    expect(flow.getState().phase).toBe("cancelled");
    plan.resolve(preview());
    simulate.resolve(preview());
    await Promise.resolve();
    expect(flow.getState().phase).toBe("cancelled");
    expect((client.execute as ReturnType<typeof vi.fn>).mock.calls.length).toBe(executedBefore);
    expect(client.restore).not.toHaveBeenCalled();
    // A plan closed before it ran is cancelled in the journal, not left
    // waiting for a confirmation that never comes; a change that ran is not.
    if (phase === "undo-confirm") expect(client.cancel).not.toHaveBeenCalled();
    else expect(client.cancel).toHaveBeenCalledWith("op-1");
  });

  it("a branch deletion that strands commits waits for the confirmation the preview offers, then plans with it", async () => {
    const stranded = (force: boolean) =>
      preview({ preconditions: [{ description: "2 commit(s) exist only on experiment: force deletion confirmed", satisfied: force }] });
    const plan = vi.fn(async (r: PlanOperationRequest) => stranded(r.parameters?.force === "true"));
    const { client } = fakeClient({ plan });
    const flow = new OperationFlow(client);
    const remove: PlanOperationRequest = { ...request, type: "branch-delete", parameters: { name: "experiment" } };
    await flow.start(remove);
    expect(canRun(flow.getState())).toBe(false);
    expect(pendingConfirmation(flow.getState().preview, flow.getState().request)).toEqual({ parameter: "force", count: 2 });
    await flow.confirm("force");
    expect(plan).toHaveBeenLastCalledWith(expect.objectContaining({ parameters: { name: "experiment", force: "true" } }));
    expect(pendingConfirmation(flow.getState().preview, flow.getState().request)).toBeNull();
    expect(canRun(flow.getState())).toBe(true);
    // Uncounted commits still ask, with no number to name; other types never do.
    const uncounted = preview({ preconditions: [{ description: "Commits that may exist only on x could not be counted: force deletion confirmed", satisfied: false }] });
    expect(pendingConfirmation(uncounted, remove)).toEqual({ parameter: "force", count: null });
    expect(pendingConfirmation(uncounted, { ...remove, type: "tag-delete" })).toBeNull();
  });

  it.each([
    ["closed", (flow: OperationFlow) => flow.reset()],
    ["replaced by another preview", (flow: OperationFlow) => void flow.start(request)],
    ["planned again", (flow: OperationFlow) => void flow.replan()],
  ])("a preview %s without running is cancelled once, and a run one never", async (_, leave) => {
    let n = 0;
    const { client } = fakeClient({ plan: vi.fn(async () => preview({ operationId: `op-${++n}` })) });
    const flow = new OperationFlow(client);
    await flow.start(request);
    leave(flow);
    await flow.cancel();
    await flow.cancel();
    expect(client.cancel).toHaveBeenCalledWith("op-1");
    expect((client.cancel as ReturnType<typeof vi.fn>).mock.calls.filter(([id]) => id === "op-1")).toHaveLength(1);

    const ranClient = fakeClient().client;
    const run = new OperationFlow(ranClient);
    await run.start(request);
    await run.run();
    run.reset();
    expect(ranClient.cancel).not.toHaveBeenCalled();
  });

  it("cancel while running asks the native side once and ends as it answers", async () => {
    const execute = deferred<OperationTransaction>();
    const { client } = fakeClient({ execute: vi.fn(() => execute.promise) });
    const flow = new OperationFlow(client);
    await flow.start(request);
    const running = flow.run();
    await vi.waitFor(() => expect(client.execute).toHaveBeenCalled());
    await flow.cancel();
    await flow.cancel();
    expect(client.cancel).toHaveBeenCalledTimes(1);
    expect(client.cancel).toHaveBeenCalledWith("op-1");
    expect(flow.getState()).toMatchObject({ phase: "running", cancelRequested: true });
    execute.resolve(tx({ status: "cancelled", redactedError: "Cancelled before Git execution began." }));
    await running;
    expect(flow.getState().phase).toBe("cancelled");
  });

  it.each([
    ["start", (flow: OperationFlow) => void flow.start({ ...request, requestId: "req-other", type: "clean" })],
    ["startDirect", (flow: OperationFlow) =>
      flow.startDirect({ repositoryId: "repo-2", preview: preview({ operationType: "maintenance" }), run: async () => tx() })],
    ["startRestore", (flow: OperationFlow) =>
      flow.startRestore({
        request: { repositoryId: "repo-2", checkpointId: "cap-9", domains: ["complete"] },
        preview: { checkpoint: "other", restores: [], removes: [] } as never,
      })],
    ["openResult", (flow: OperationFlow) => void flow.openResult(tx({ id: "op-9" }))],
    ["openUndo", (flow: OperationFlow) => void flow.openUndo(tx({ id: "op-9" }))],
  ])("while a change runs, %s cannot take the dialog from it", async (_name, replace) => {
    const execute = deferred<OperationTransaction>();
    const { client } = fakeClient({ execute: vi.fn(() => execute.promise) });
    const onBusy = vi.fn();
    const flow = new OperationFlow(client, undefined, onBusy);
    await flow.start(request);
    const running = flow.run();
    await vi.waitFor(() => expect(client.execute).toHaveBeenCalled());
    const before = flow.getState();

    replace(flow);
    await Promise.resolve();
    expect(onBusy).toHaveBeenCalledTimes(1);
    expect(flow.getState()).toBe(before);
    expect(client.plan).toHaveBeenCalledTimes(1);

    // The run's own answer still lands, and afterwards a new start is free to go.
    execute.resolve(tx());
    await running;
    expect(flow.getState()).toMatchObject({ phase: "result", result: { id: "op-1" } });
    await flow.start({ ...request, requestId: "req-next" });
    expect(flow.getState().phase).toBe("confirm");
    expect(onBusy).toHaveBeenCalledTimes(1);
  });

  it("an undo under way refuses a new start too", async () => {
    const restore = deferred<OperationTransaction>();
    const { client } = fakeClient({ restore: vi.fn(() => restore.promise) });
    const onBusy = vi.fn();
    const flow = new OperationFlow(client, undefined, onBusy);
    await flow.start(request);
    await flow.run();
    await flow.askUndo();
    const undoing = flow.confirmUndo();
    expect(flow.getState().phase).toBe("undoing");
    await flow.start({ ...request, requestId: "req-other" });
    expect(onBusy).toHaveBeenCalledTimes(1);
    expect(flow.getState().phase).toBe("undoing");
    restore.resolve(tx({ id: "op-undo" }));
    await undoing;
    expect(flow.getState().phase).toBe("undone");
  });

  it("a stale plan refused at execution offers to plan again under a new request id", async () => {
    const { client } = fakeClient({
      execute: vi.fn(async () => {
        throw kvr("KVR-OPERATION-0001", "Risk changed from Safe to Destructive after the preview.", { reason: "preview-changed" });
      }),
    });
    const flow = new OperationFlow(client);
    await flow.start(request);
    await flow.run();
    expect(flow.getState()).toMatchObject({ phase: "failed", refusal: "stale" });
    await flow.replan();
    expect(flow.getState().phase).toBe("confirm");
    expect(client.plan).toHaveBeenLastCalledWith({ ...request, requestId: "req-1" });
  });

  it.each([
    ["KVR-OPERATION-0003", "stale"],
    ["KVR-POLICY-0003", "policy-block"],
    ["KVR-POLICY-0002", "approval-required"],
    ["KVR-GIT-0001", "failed"],
  ])("execution refused with %s is a %s refusal", async (code, refusal) => {
    const { client } = fakeClient({ execute: vi.fn(async () => Promise.reject(kvr(code))) });
    const flow = new OperationFlow(client);
    await flow.start(request);
    await flow.run();
    expect(flow.getState()).toMatchObject({ phase: "failed", refusal });
  });

  it.each([
    ["the field without the sentence", "KVR-OPERATION-0001", "The plan was rebuilt.", { reason: "preview-changed" }, "stale"],
    ["the sentence without the field", "KVR-OPERATION-0001", "Risk changed from Safe to Destructive after the preview.", undefined, "failed"],
    ["another reason", "KVR-OPERATION-0001", "after the preview", { reason: "something-else" }, "failed"],
  ])("a changed plan is read from the refusal's reason, not its words: %s", async (_name, code, words, details, refusal) => {
    const { client } = fakeClient({ execute: vi.fn(async () => Promise.reject(kvr(code, words, details))) });
    const flow = new OperationFlow(client);
    await flow.start(request);
    await flow.run();
    expect(flow.getState()).toMatchObject({ phase: "failed", refusal });
  });

  it.each([
    [
      "a loss to accept, said only in the field",
      { lossAcceptance: "required" as const, preconditions: [{ description: "2 files would go.", satisfied: false }] },
      { loss: true, approval: false, kinds: [] },
    ],
    [
      "the parameter's name in a sentence, with no field",
      { preconditions: [{ description: "Set acceptUnrecoverableLoss to delete them anyway.", satisfied: false }] },
      { loss: false, approval: false, kinds: [] },
    ],
    [
      "a policy line that reads like an approval, with no hit beside it",
      { providerPolicyWarnings: ["Policy approval required: looks like one"] },
      { loss: false, approval: false, kinds: ["warn"] },
    ],
    [
      "hits naming their lines among other warnings",
      {
        providerPolicyWarnings: ["Hooks will run", "needs sign-off", "frozen"],
        policyHits: [
          { warningIndex: 1, kind: "approval-required" as const, ruleId: "R2" },
          { warningIndex: 2, kind: "block" as const, ruleId: "R3" },
        ],
      },
      { loss: false, approval: true, kinds: ["warn", "approval", "block"] },
    ],
  ])("decides from the preview's fields: %s", (_name, fields, expected) => {
    const p = preview(fields);
    expect(needsLossAcceptance(p, { ...request, type: "clean" })).toBe(expected.loss);
    expect(needsApproval(p)).toBe(expected.approval);
    expect(p.providerPolicyWarnings.map((_, i) => policyHitKind(p, i))).toEqual(expected.kinds);
  });

  it("a policy block in the preview never lets Run through", async () => {
    const { client } = fakeClient({
      plan: vi.fn(async () =>
        preview({
          riskLevel: "blocked",
          providerPolicyWarnings: ["POLICY BLOCK: R1, no force push\n (source: org via P)"],
          policyHits: [{ warningIndex: 0, kind: "block", ruleId: "R1" }],
        }),
      ),
    });
    const flow = new OperationFlow(client);
    await flow.start({ ...request, type: "force-push" });
    expect(canRun(flow.getState())).toBe(false);
    await flow.run();
    expect(client.execute).not.toHaveBeenCalled();
  });

  it("approval required: Run waits for a reason and a name, then runs a plan carrying them", async () => {
    const approval = preview({
      providerPolicyWarnings: ["Policy approval required: R2, protected branch (…)"],
      policyHits: [{ warningIndex: 0, kind: "approval-required", ruleId: "R2" }],
    });
    const { client } = fakeClient({
      plan: vi.fn(async (r: PlanOperationRequest) =>
        r.parameters?.policyOverrideReason ? { ...approval, operationId: "op-approved" } : approval,
      ),
    });
    const flow = new OperationFlow(client);
    await flow.start(request);
    expect(canRun(flow.getState())).toBe(false);
    flow.setOverride("hotfix", "");
    expect(canRun(flow.getState())).toBe(false);
    flow.setOverride("hotfix", "Ada");
    expect(canRun(flow.getState())).toBe(true);
    await flow.run();
    expect(client.plan).toHaveBeenLastCalledWith({
      ...request,
      requestId: "req-1",
      parameters: { ...request.parameters, policyOverrideReason: "hotfix", policyOverrideActor: "Ada" },
    });
    expect(client.execute).toHaveBeenCalledWith("op-approved", expect.any(String));
    expect(flow.getState().phase).toBe("result");
  });

  it("a loss the checkpoint cannot keep blocks Run until it is accepted explicitly", async () => {
    const lossy = preview({
      operationType: "clean",
      preconditions: [
        {
          description: "1 file(s) to delete cannot be kept by the checkpoint: big.bin. Set acceptUnrecoverableLoss to delete them anyway.",
          satisfied: false,
        },
      ],
      lossAcceptance: "required",
    });
    const accepted = preview({
      operationId: "op-accepted",
      preconditions: [{ description: "1 file(s) … and their loss was accepted: big.bin", satisfied: true }],
      lossAcceptance: "accepted",
    });
    const { client } = fakeClient({
      plan: vi.fn(async (r: PlanOperationRequest) => (r.parameters?.acceptUnrecoverableLoss === "true" ? accepted : lossy)),
    });
    const flow = new OperationFlow(client);
    const clean = { ...request, type: "clean", parameters: { includeIgnored: "true" } };
    await flow.start(clean);
    expect(canRun(flow.getState())).toBe(false);
    await flow.run();
    expect(client.execute).not.toHaveBeenCalled();
    await flow.acceptLoss();
    expect(client.plan).toHaveBeenLastCalledWith(
      expect.objectContaining({ parameters: { includeIgnored: "true", acceptUnrecoverableLoss: "true" } }),
    );
    expect(canRun(flow.getState())).toBe(true);
    await flow.run();
    expect(client.execute).toHaveBeenCalledWith("op-accepted", expect.any(String));
  });

  it("a plan that cannot be undone offers no undo after the run", async () => {
    const { client } = fakeClient({
      plan: vi.fn(async () => preview({ rollbackPlan: { available: false, steps: [] } })),
      execute: vi.fn(async () =>
        tx({ checkpointId: null, rollbackPlan: { available: false, steps: [] }, undoRoute: { kind: "none", reason: null, steps: [] } }),
      ),
    });
    const flow = new OperationFlow(client);
    await flow.start(request);
    await flow.run();
    expect(flow.undoRequest()).toBeNull();
    flow.askUndo();
    expect(flow.getState().phase).toBe("result");
  });

  it("a refused plan lands in failed with the error", async () => {
    const { client } = fakeClient({ plan: vi.fn(async () => Promise.reject(kvr("KVR-OPERATION-0002"))) });
    const flow = new OperationFlow(client);
    await flow.start(request);
    expect(flow.getState()).toMatchObject({ phase: "failed", refusal: "plan-failed" });
    expect(flow.getState().error?.kvr?.code).toBe("KVR-OPERATION-0002");
  });

  it("undoes a change without a checkpoint by planning its inverse through the same flow", async () => {
    const stashOid = vi.fn(async () => "5a5a5a5");
    const { client } = fakeClient({
      execute: vi.fn(async () =>
        tx({
          type: "stash-create",
          intent: "Stash changes",
          checkpointId: null,
          rollbackPlan: { available: true, steps: [] },
          affectedRefs: [{ ref: "refs/stash", before: null, after: "5a5a5a5" }],
          undoRoute: {
            kind: "operation",
            inverse: {
              repositoryId: "repo-1",
              type: "stash-apply",
              parameters: { index: "0", pop: "true", restoreIndex: "true" },
              needsStashOid: 0,
              expect: { refs: [{ ref: "refs/stash", oid: "5a5a5a5" }] },
            },
            reason: null,
            steps: [],
          },
        }),
      ),
      stashOid,
      refValues: vi.fn(async () => ({ head: "refs/heads/main", refs: { "refs/stash": "5a5a5a5" } })),
    });
    const flow = new OperationFlow(client);
    await flow.start({ ...request, type: "stash-create", parameters: {} });
    await flow.run();
    await flow.askUndo();
    expect(stashOid).toHaveBeenCalledWith("repo-1", 0);
    expect(client.plan).toHaveBeenLastCalledWith({
      requestId: expect.any(String),
      repositoryId: "repo-1",
      type: "stash-apply",
      intent: "Undo: Stash changes",
      parameters: { index: "0", pop: "true", restoreIndex: "true", stashOid: "5a5a5a5" },
    });
    expect(flow.getState().phase).toBe("confirm");
    expect(client.restore).not.toHaveBeenCalled();
  });

  it("refuses to reverse a change whose refs moved since, naming the ref and changing nothing", async () => {
    const { client } = fakeClient({
      refValues: vi.fn(async () => ({ head: "refs/heads/other", refs: { "refs/heads/main": "3333333" } })),
    });
    const titles = {
      operation: (type: string) => type,
      undoIntent: (i: string) => i,
      movedSince: (u: { ref: string; expected: string | null; actual: string | null }) => ({
        code: "KVR-INTERFACE-0003",
        summary: `moved ${u.ref} ${u.expected} ${u.actual}`,
        whatHappened: "",
        whatRemainsSafe: "",
        recommendedAction: "",
      }),
    };
    const flow = new OperationFlow(client, titles);
    flow.openResult(
      tx({
        type: "commit",
        checkpointId: null,
        rollbackPlan: { available: true, steps: [] },
        affectedRefs: [{ ref: "refs/heads/main", before: "2222222", after: "3333333" }],
        undoRoute: {
          kind: "operation",
          inverse: {
            repositoryId: "repo-1",
            type: "reset",
            parameters: { mode: "soft", target: "2222222" },
            expect: { refs: [{ ref: "refs/heads/main", oid: "3333333" }], headOn: "refs/heads/main" },
          },
          reason: null,
          steps: [],
        },
      }),
    );
    await flow.askUndo();
    const state = flow.getState();
    expect(state.phase).toBe("failed");
    expect(state.error?.kvr?.summary).toBe("moved HEAD refs/heads/main refs/heads/other");
    expect(client.plan).not.toHaveBeenCalled();
    expect(client.restore).not.toHaveBeenCalled();
  });

  it("shows what a restore puts back, names its checkpoint by the change and time, and offers to undo the restore", async () => {
    const { client } = fakeClient({
      execute: vi.fn(async () =>
        tx({ affectedRefs: [{ ref: "refs/heads/main", before: "aaa", after: "bbb" }], affectedPaths: ["a.txt"] }),
      ),
      restore: vi.fn(async () =>
        tx({
          id: "op-2",
          type: "capsule-restore",
          checkpointId: "cap-2",
          rollbackPlan: { available: true, checkpointId: "cap-2", steps: [] },
          undoRoute: restoreProposal("repo-1", "cap-2"),
        }),
      ),
    });
    const flow = new OperationFlow(client, { operation: (type) => `T(${type})`, undoIntent: (i) => i });
    await flow.start(request);
    await flow.run();
    await flow.askUndo();
    const { phase, restore } = flow.getState();
    expect(phase).toBe("undo-confirm");
    expect(restore?.preview.refs).toEqual([{ ref: "refs/heads/main", before: "bbb", after: "aaa" }]);
    expect(restore?.preview.files).toEqual(["a.txt"]);
    expect(restore?.preview.checkpoint).toMatch(/^T\(reset\) · .*2026/);
    expect(restore?.preview.checkpoint).not.toContain("cap-1");

    await flow.confirmUndo();
    expect(flow.getState().phase).toBe("undone");
    // The restore took a checkpoint of its own: it can be undone in turn.
    expect(flow.undoRequest()).toEqual({ repositoryId: "repo-1", checkpointId: "cap-2", domains: ["complete"] });
    await flow.askUndo();
    expect(flow.getState()).toMatchObject({ phase: "undo-confirm", restore: { request: { checkpointId: "cap-2" } } });
  });

  it("runs a direct change through confirm, progress and result, and undoes it from its checkpoint", async () => {
    const { client } = fakeClient();
    const flow = new OperationFlow(client);
    const done = deferred<OperationTransaction>();
    let report: (percent: number, phase: string) => void = () => {};
    flow.startDirect({
      repositoryId: "repo-1",
      preview: preview({ operationId: null, operationType: "composer-apply", riskLevel: "caution" }),
      run: (r) => {
        report = r;
        return done.promise;
      },
    });
    expect(canRun(flow.getState())).toBe(true);
    await flow.rehearse();
    expect(client.simulate).not.toHaveBeenCalled();
    const running = flow.run();
    report(40, "Committing 2 group(s)");
    expect(flow.getState()).toMatchObject({ phase: "running", progress: { percent: 40, phase: "Committing 2 group(s)" } });
    done.resolve(
      tx({
        type: "composer-apply",
        checkpointId: "cap-9",
        rollbackPlan: { available: true, checkpointId: "cap-9", steps: [] },
        undoRoute: restoreProposal("repo-1", "cap-9"),
      }),
    );
    await running;
    expect(client.execute).not.toHaveBeenCalled();
    expect(flow.getState().phase).toBe("result");
    await flow.askUndo();
    await flow.confirmUndo();
    expect(client.restore).toHaveBeenCalledWith({ repositoryId: "repo-1", checkpointId: "cap-9", domains: ["complete"] });
  });

  it("a direct change that fails lands in failed with its error", async () => {
    const { client } = fakeClient();
    const flow = new OperationFlow(client);
    flow.startDirect({ repositoryId: "repo-1", preview: preview({ operationId: null }), run: async () => Promise.reject(kvr("KVR-OPERATION-0001")) });
    await flow.run();
    expect(flow.getState()).toMatchObject({ phase: "failed", refusal: "failed" });
  });

  it("a restore chosen on its screen runs through its own command and Cancel closes it", async () => {
    const flightRestore = vi.fn(async () => tx({ id: "op-3", type: "capsule-restore" }));
    const { client } = fakeClient({ flightRestore });
    const flow = new OperationFlow(client);
    const pending = {
      request: { repositoryId: "repo-1", flightEventId: "ev-1", domains: ["refs" as const] },
      preview: { checkpoint: "Branch deleted · now", refs: [], files: [], domains: ["refs"] },
      flight: true,
    };
    flow.startRestore(pending);
    flow.keepResult();
    expect(flow.getState().phase).toBe("idle");
    flow.startRestore(pending);
    await flow.confirmUndo();
    expect(flightRestore).toHaveBeenCalledWith(pending.request);
    expect(client.restore).not.toHaveBeenCalled();
    expect(flow.getState().phase).toBe("undone");
  });

  it("opens a journaled change at its result with the same undo", async () => {
    const { client } = fakeClient({ refValues: vi.fn(async () => ({ head: "refs/heads/main", refs: {} })) });
    const flow = new OperationFlow(client);
    flow.openResult(
      tx({
        type: "branch-delete",
        inputParameters: { name: "t" },
        affectedRefs: [{ ref: "refs/heads/t", before: "9" }],
        checkpointId: null,
        rollbackPlan: { available: true, steps: [] },
        undoRoute: {
          kind: "operation",
          inverse: {
            repositoryId: "repo-1",
            type: "branch-create",
            parameters: { name: "t", startPoint: "9" },
            expect: { refs: [{ ref: "refs/heads/t", oid: null }] },
          },
          reason: null,
          steps: [],
        },
      }),
    );
    expect(flow.getState().phase).toBe("result");
    expect(flow.undoRoute()).toMatchObject({ kind: "operation", request: { type: "branch-create" } });
    await flow.askUndo();
    expect(client.plan).toHaveBeenCalledWith(expect.objectContaining({ type: "branch-create", parameters: { name: "t", startPoint: "9" } }));
  });
});
