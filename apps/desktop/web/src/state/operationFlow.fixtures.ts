// Test fixtures of the operation flow: a preview, a transaction, a
// structured refusal and a fake client that records every call.
import { vi } from "vitest";
import { CommandFailure, type KvrError } from "../bridge/client";
import type { OperationPreview, OperationTransaction } from "../bridge/commands/operations";
import type { OperationProgressEvent } from "../bridge/events";
import type { FlowClient } from "./operationFlow";

export function preview(patch: Partial<OperationPreview> = {}): OperationPreview {
  return {
    operationId: "op-1",
    intent: "reset",
    operationType: "reset",
    riskLevel: "destructive",
    summary: "Reset main to HEAD~1",
    preconditions: [{ description: "No operation in progress", satisfied: true }],
    refMovements: [{ ref: "refs/heads/main", before: "aaa", after: "bbb" }],
    commitsUnreachable: [{ oid: "aaa", subject: "second", reachableElsewhere: false }],
    commitsRewritten: [],
    filesOverwritten: [],
    filesDeleted: [],
    filesConflicted: [],
    workingTreeImplication: "Tracked changes are discarded",
    providerPolicyWarnings: [],
    exactCommands: ["git reset --hard HEAD~1"],
    checkpointScope: "Standard checkpoint",
    rollbackPlan: { available: true, steps: ["Restore the checkpoint"] },
    simulationConfidence: "high",
    confidence: "high",
    ...patch,
  };
}

export function tx(patch: Partial<OperationTransaction> = {}): OperationTransaction {
  return {
    id: "op-1",
    repositoryId: "repo-1",
    type: "reset",
    intent: "reset",
    initiator: "user",
    origin: "desktop",
    riskLevel: "destructive",
    preconditions: [],
    inputParameters: {},
    affectedRefs: [],
    affectedPaths: [],
    checkpointId: "cap-1",
    plannedSteps: [],
    executedSteps: [],
    commandRecords: [],
    startedAt: "2026-01-01T00:00:00Z",
    validationResults: [],
    rollbackPlan: { available: true, checkpointId: "cap-1", steps: ["Restore the checkpoint"] },
    status: "succeeded",
    // What the native side proposes for this record: its checkpoint restored.
    undoRoute: { kind: "restore", restore: { repositoryId: "repo-1", checkpointId: "cap-1", domains: ["complete"] }, reason: null, steps: [] },
    ...patch,
  };
}

export const kvr = (code: string, whatHappened = "", details?: unknown): CommandFailure => {
  const e: KvrError = { code, summary: code, whatHappened, whatRemainsSafe: "", recommendedAction: "", details };
  return new CommandFailure("x", e, code);
};

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function fakeClient(over: Partial<FlowClient> = {}) {
  let progress: ((e: OperationProgressEvent) => void) | null = null;
  let n = 0;
  const client: FlowClient = {
    plan: vi.fn(async () => preview()),
    simulate: vi.fn(async () => preview({ summary: "rehearsed", simulationConfidence: "exact" })),
    execute: vi.fn(async () => tx()),
    cancel: vi.fn(async () => null),
    restore: vi.fn(async () => tx({ id: "op-2", type: "capsule-restore" })),
    onProgress: vi.fn(async (h) => {
      progress = h;
      return () => (progress = null);
    }),
    now: () => "2026-01-01T00:00:00Z",
    newRequestId: () => `req-${++n}`,
    ...over,
  };
  return { client, emit: (e: OperationProgressEvent) => progress?.(e) };
}

