// How a finished change is undone, as the native side proposes it with the
// change's record:
//   - "operation": the change's own inverse, planned and confirmed like any
//     other operation;
//   - "restore": the checkpoint the change took, put back whole;
//   - "none": why it cannot be undone here and what to do instead.
// The page decides none of it: it shows the proposal and, before planning an
// inverse, checks that the repository still looks the way it expects.
import type {
  NativeUndoRoute,
  OperationParameters,
  OperationTransaction,
  RefMovement,
  RestoreRequest,
} from "../bridge/commands/operations";

/**
 * What the repository must still look like for an inverse to undo exactly
 * this change: a ref at the value the change left (null: the ref must not
 * exist), and the branch HEAD must be on. An inverse run after anything else
 * moved these would undo that later work too (a branch deleted with commits
 * made on it since, a reset of whatever branch is checked out now).
 */
export interface UndoExpectation {
  refs: { ref: string; oid: string | null }[];
  headOn?: string;
}

export interface InverseRequest {
  repositoryId: string;
  type: string;
  parameters: OperationParameters;
  /** The stash entry the inverse pops; its object is read just before planning. */
  needsStashOid?: number;
  expect?: UndoExpectation;
}

/** The first difference between the repository as it is and what an inverse expects, or null. */
export function unmetExpectation(
  expect: UndoExpectation | undefined,
  now: { head: string | null; refs: Record<string, string> },
): { ref: string; expected: string | null; actual: string | null } | null {
  if (!expect) return null;
  if (expect.headOn && now.head !== expect.headOn) {
    return { ref: "HEAD", expected: expect.headOn, actual: now.head };
  }
  for (const { ref, oid } of expect.refs) {
    const actual = now.refs[ref] ?? null;
    if (actual !== oid) return { ref, expected: oid, actual };
  }
  return null;
}

export type UndoRoute =
  | { kind: "operation"; request: InverseRequest }
  | { kind: "restore"; request: RestoreRequest }
  | { kind: "none"; reason: string | null; steps: string[] };

function inverseOf(native: NonNullable<NativeUndoRoute["inverse"]>): InverseRequest {
  const request: InverseRequest = {
    repositoryId: native.repositoryId,
    type: native.type,
    parameters: { ...native.parameters },
  };
  if (native.needsStashOid !== undefined && native.needsStashOid !== null) request.needsStashOid = native.needsStashOid;
  if (native.expect) {
    request.expect = { refs: native.expect.refs.map(({ ref, oid }) => ({ ref, oid })) };
    if (native.expect.headOn) request.expect.headOn = native.expect.headOn;
  }
  return request;
}

/**
 * The way back from `tx` the native side proposed, or why there is none. A
 * change the page made itself and gave no proposal is undone by nothing
 * here: its rollback plan says what to do instead.
 */
export function undoRouteOf(tx: OperationTransaction | null): UndoRoute | null {
  if (!tx) return null;
  const native = tx.undoRoute;
  if (native?.kind === "operation" && native.inverse) return { kind: "operation", request: inverseOf(native.inverse) };
  if (native?.kind === "restore" && native.restore) return { kind: "restore", request: native.restore };
  if (native?.kind === "none") return { kind: "none", reason: native.reason ?? null, steps: native.steps };
  return { kind: "none", reason: tx.rollbackPlan.limitations ?? null, steps: tx.rollbackPlan.steps };
}

/** The proposal of a restore of `checkpointId`, for a change the page ran around a checkpoint it took. */
export function restoreProposal(repositoryId: string, checkpointId: string): NativeUndoRoute {
  return { kind: "restore", restore: { repositoryId, checkpointId, domains: ["complete"] }, reason: null, steps: [] };
}

/** What a restore puts back, shown before it runs. */
export interface RestorePreview {
  /** The checkpoint in words: the change it was taken before and when. */
  checkpoint: string;
  /** Refs as they are now → as the checkpoint holds them. */
  refs: RefMovement[];
  /** Files the change touched, which the restore brings back. */
  files: string[];
  /** The parts of the repository the restore writes. */
  domains: string[];
  /**
   * Files the restore writes over that changed after the change (edited,
   * staged, deleted or made since), as the native side found them just
   * before the preview: empty when none did; null when it could not tell;
   * absent while it is being asked (or never was).
   */
  overwritten?: string[] | null;
}

