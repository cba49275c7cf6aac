// How a finished change is undone, read from its journal record:
//   - "operation": the change's own inverse, planned and confirmed like any
//     other operation (a new branch is deleted, a deleted branch comes back
//     at its old tip, a stash entry is popped, a commit is reset softly);
//   - "restore": the checkpoint the change took, put back whole;
//   - "none": why it cannot be undone here and what to do instead.
// A checkpoint restore puts refs back but never removes a ref created after
// it, so a change that only adds refs is undone by its inverse instead.
import type { OperationTransaction, RefMovement, RestoreRequest } from "../bridge/commands/operations";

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
  parameters: Record<string, string>;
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

const headMovement = (tx: OperationTransaction): RefMovement | undefined =>
  tx.affectedRefs.find((m) => m.ref.startsWith("refs/heads/") || m.ref === "HEAD");

function checkpointOf(tx: OperationTransaction): string | null {
  return tx.rollbackPlan.checkpointId ?? tx.checkpointId ?? null;
}

function inverse(tx: OperationTransaction, repositoryId: string): InverseRequest | null {
  const p = tx.inputParameters ?? {};
  const op = (type: string, parameters: Record<string, string>, expect?: UndoExpectation): InverseRequest =>
    expect ? { repositoryId, type, parameters, expect } : { repositoryId, type, parameters };
  // The value a ref was left at, when the change recorded one.
  const left = (ref: string) => tx.affectedRefs.find((m) => m.ref === ref)?.after ?? null;
  const still = (ref: string): UndoExpectation | null => {
    const oid = left(ref);
    return oid ? { refs: [{ ref, oid }] } : null;
  };
  switch (tx.type) {
    case "branch-create":
      // A switch came with it: the checkpoint of that run (if any) is the way back.
      if (p.switch === "true" || !p.name) return null;
      {
        // A forced delete of a branch that has moved since would drop its new commits.
        const expect = still(`refs/heads/${p.name}`);
        return expect ? op("branch-delete", { name: p.name, force: "true" }, expect) : null;
      }
    case "lost-work-recover": {
      if (!p.branchName) return null;
      const expect = still(`refs/heads/${p.branchName}`);
      return expect ? op("branch-delete", { name: p.branchName, force: "true" }, expect) : null;
    }
    case "branch-delete": {
      const ref = `refs/heads/${p.name}`;
      const before = tx.affectedRefs.find((m) => m.ref === ref)?.before;
      return p.name && before ? op("branch-create", { name: p.name, startPoint: before }, { refs: [{ ref, oid: null }] }) : null;
    }
    case "stash-create": {
      // The entry popped must be the one this change made, still on top.
      const expect = still("refs/stash");
      if (!expect) return null;
      // What was staged comes back staged. An entry made keeping the index
      // left the staged changes in place, so there is no index to put back.
      const back: Record<string, string> = { index: "0", pop: "true" };
      if (p.keepIndex !== "true") back.restoreIndex = "true";
      return { ...op("stash-apply", back, expect), needsStashOid: 0 };
    }
    case "commit":
    case "cherry-pick":
    case "revert": {
      // An amend or a commit on a new branch keeps its checkpoint.
      if (tx.type === "commit" && (p.amend === "true" || p.newBranchName)) return null;
      const moved = headMovement(tx);
      if (!moved?.before || !moved.after || !moved.ref.startsWith("refs/heads/")) return null;
      // The reset moves whatever branch is checked out: it must still be the
      // branch this change moved, at the commit the change made.
      const expect: UndoExpectation = { refs: [{ ref: moved.ref, oid: moved.after }], headOn: moved.ref };
      return op("reset", { mode: tx.type === "commit" ? "soft" : "hard", target: moved.before }, expect);
    }
    default:
      return null;
  }
}

/** The way back from `tx`, or why there is none. */
export function undoRouteOf(tx: OperationTransaction | null, fallbackRepositoryId?: string | null): UndoRoute | null {
  if (!tx) return null;
  const repositoryId = tx.repositoryId ?? fallbackRepositoryId ?? null;
  const none: UndoRoute = { kind: "none", reason: tx.rollbackPlan.limitations ?? null, steps: tx.rollbackPlan.steps };
  if (!repositoryId) return none;
  if (tx.status !== "succeeded") {
    // A run that stopped half-way is put back from its checkpoint, when it has one.
    const checkpointId = checkpointOf(tx);
    if (checkpointId && tx.rollbackPlan.available && tx.status !== "failed") {
      return { kind: "restore", request: { repositoryId, checkpointId, domains: ["complete"] } };
    }
    return none;
  }
  const checkpointId = checkpointOf(tx);
  // An inverse is exact where a restore would leave a created ref behind;
  // for the rest the checkpoint is the closer way back.
  const inv = inverse(tx, repositoryId);
  if (inv && (!checkpointId || ["branch-create", "lost-work-recover", "stash-create"].includes(tx.type))) {
    return { kind: "operation", request: inv };
  }
  if (checkpointId && tx.rollbackPlan.available) {
    return { kind: "restore", request: { repositoryId, checkpointId, domains: ["complete"] } };
  }
  if (inv) return { kind: "operation", request: inv };
  return none;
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
}

