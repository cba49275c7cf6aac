// What the two sides of a conflict are called. git's "ours" and "theirs"
// swap meaning in a rebase: "ours" is the branch the commits land on and
// "theirs" the user's own commit being replayed. The words name each side
// by where it comes from instead.
import type { GitRef } from "../bridge/commands/history";
import type { OperationInProgress } from "../bridge/commands/workspace";
import { t } from "../texts";

export interface ConflictSides {
  ours: string;
  theirs: string;
  keepOurs: string;
  keepTheirs: string;
  useOurs: string;
  useTheirs: string;
  /** A line saying where each side comes from; null when the plain words do. */
  explained: string | null;
}

const short = (ref: string) => ref.replace(/^refs\/(heads|remotes|tags)\//, "");

/** The name the user knows a commit by: a branch (local first), a remote branch or a tag pointing at it, else its short id. */
export function nameOfCommit(oid: string, refs: readonly Pick<GitRef, "name" | "oid">[] | null | undefined): string {
  const at = (refs ?? []).filter((r) => r.oid === oid);
  for (const prefix of ["refs/heads/", "refs/remotes/", "refs/tags/"]) {
    const hit = at.find((r) => r.name.startsWith(prefix) && !r.name.endsWith("/HEAD"));
    if (hit) return short(hit.name);
  }
  return oid.slice(0, 7);
}

/** "Rebasing topic onto main" while a rebase runs on a branch; null otherwise. */
export function rebaseHeading(op: OperationInProgress | undefined | null, refs: readonly Pick<GitRef, "name" | "oid">[] | null | undefined): string | null {
  if (op?.kind !== "rebase" || !op.headName) return null;
  const branch = short(op.headName);
  return op.ontoRef ? t("workspace.rebasing", { branch, onto: nameOfCommit(op.ontoRef, refs) }) : t("workspace.rebasingBranch", { branch });
}

export function conflictSides(op: OperationInProgress | undefined | null, refs: readonly Pick<GitRef, "name" | "oid">[] | null | undefined): ConflictSides {
  if (op?.kind === "rebase") {
    const branch = op.headName ? short(op.headName) : t("workspace.conflict.rebase.detached");
    const onto = op.ontoRef ? nameOfCommit(op.ontoRef, refs) : t("workspace.conflict.rebase.base");
    return {
      ours: t("workspace.conflict.rebase.ours", { onto, branch }),
      theirs: t("workspace.conflict.rebase.theirs", { onto, branch }),
      keepOurs: t("workspace.conflict.rebase.keepOurs", { onto }),
      keepTheirs: t("workspace.conflict.rebase.keepTheirs"),
      useOurs: t("workspace.conflict.rebase.useOurs", { onto }),
      useTheirs: t("workspace.conflict.rebase.useTheirs"),
      explained: t("workspace.conflict.rebase.explained", { onto, branch }),
    };
  }
  return {
    ours: t("workspace.conflict.ours"),
    theirs: t("workspace.conflict.theirs"),
    keepOurs: t("workspace.conflict.keep.ours"),
    keepTheirs: t("workspace.conflict.keep.theirs"),
    useOurs: t("workspace.resolve.use-ours"),
    useTheirs: t("workspace.resolve.use-theirs"),
    explained: null,
  };
}
