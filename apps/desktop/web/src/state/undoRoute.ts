// How a finished change is undone, read from its journal record:
//   - "operation": the change's own inverse, planned and confirmed like any
//     other operation (a new branch is deleted, a deleted branch comes back
//     at its old tip, a stash entry is popped, a commit is reset softly);
//   - "restore": the checkpoint the change took, put back whole;
//   - "none": why it cannot be undone here and what to do instead.
// A checkpoint restore puts refs back but never removes a ref created after
// it, so a change that only adds refs is undone by its inverse instead.
import type { OperationTransaction, RefMovement, RestoreRequest } from "../bridge/commands/operations";

export interface InverseRequest {
  repositoryId: string;
  type: string;
  parameters: Record<string, string>;
  /** The stash entry the inverse pops; its object is read just before planning. */
  needsStashOid?: number;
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
  const op = (type: string, parameters: Record<string, string>): InverseRequest => ({ repositoryId, type, parameters });
  switch (tx.type) {
    case "branch-create":
      // A switch came with it: the checkpoint of that run (if any) is the way back.
      if (p.switch === "true" || !p.name) return null;
      return op("branch-delete", { name: p.name, force: "true" });
    case "lost-work-recover":
      return p.branchName ? op("branch-delete", { name: p.branchName, force: "true" }) : null;
    case "branch-delete": {
      const before = tx.affectedRefs.find((m) => m.ref === `refs/heads/${p.name}`)?.before;
      return p.name && before ? op("branch-create", { name: p.name, startPoint: before }) : null;
    }
    case "stash-create":
      return { ...op("stash-apply", { index: "0", pop: "true" }), needsStashOid: 0 };
    case "commit": {
      // An amend or a commit on a new branch keeps its checkpoint.
      if (p.amend === "true" || p.newBranchName) return null;
      const before = headMovement(tx)?.before;
      return before ? op("reset", { mode: "soft", target: before }) : null;
    }
    case "cherry-pick":
    case "revert": {
      const before = headMovement(tx)?.before;
      return before ? op("reset", { mode: "hard", target: before }) : null;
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

/** A time stamp in the user's local time; an unreadable one as it came. */
export function localTime(iso: string | null | undefined): string {
  if (!iso) return "";
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString();
}
