// The stash list as the workspace's status reports it, checked entry by
// entry (an entry of the wrong shape is left out, never shown half), and
// the requests of what a row offers.
import type { RefRequest } from "./refPicker";
import { isValidBranchName } from "./refPicker";

export interface Stash {
  index: number;
  oid: string;
  message: string;
  branch: string | null;
  createdAt: string;
  includesUntracked: boolean;
  changedFiles: number;
}

/** The entries of `status.stashes` that have the shape of a stash, newest first. */
export function readStashes(raw: readonly unknown[] | undefined): Stash[] {
  const out: Stash[] = [];
  for (const item of raw ?? []) {
    if (!item || typeof item !== "object") continue;
    const r = item as Record<string, unknown>;
    if (typeof r.index !== "number" || typeof r.oid !== "string" || typeof r.message !== "string") continue;
    out.push({
      index: r.index,
      oid: r.oid,
      message: r.message,
      branch: typeof r.branch === "string" ? r.branch : null,
      createdAt: typeof r.createdAt === "string" ? r.createdAt : "",
      includesUntracked: r.includesUntracked === true,
      changedFiles: typeof r.changedFiles === "number" ? r.changedFiles : 0,
    });
  }
  return out.sort((a, b) => a.index - b.index);
}

/**
 * What the user reads of a stash: git writes "On main: words" or
 * "WIP on main: abc123 subject"; the branch is shown beside it, so only the
 * words stay.
 */
export function stashTitle(stash: Stash): string {
  const m = /^(?:WIP )?[Oo]n [^:]+:\s*(.*)$/.exec(stash.message);
  return (m ? m[1] : stash.message).trim() || stash.message;
}

export type StashAction = "apply" | "pop" | "drop" | "branch";

/**
 * The plan request of `action` on `stash`. The planner names the entry by
 * its index; the stash's object goes along so that a list that moved since
 * it was read is refused instead of acting on another entry.
 */
export function stashRequest(
  repositoryId: string,
  action: StashAction,
  stash: Stash,
  intent: string,
  branch = "",
): RefRequest | null {
  const index = String(stash.index);
  const stashOid = stash.oid;
  switch (action) {
    case "apply":
      return { repositoryId, type: "stash-apply", intent, parameters: { index, stashOid } };
    case "pop":
      return { repositoryId, type: "stash-apply", intent, parameters: { index, stashOid, pop: "true" } };
    case "drop":
      return { repositoryId, type: "stash-drop", intent, parameters: { index, stashOid } };
    case "branch":
      if (!isValidBranchName(branch.trim())) return null;
      return { repositoryId, type: "stash-branch", intent, parameters: { index, stashOid, branch: branch.trim() } };
  }
}

/** A new stash of the working tree's changes, untracked files included when asked. */
export function stashCreateRequest(repositoryId: string, message: string, includeUntracked: boolean, intent: string): RefRequest {
  const parameters: Record<string, string> = {};
  if (message.trim()) parameters.message = message.trim();
  if (includeUntracked) parameters.includeUntracked = "true";
  return { repositoryId, type: "stash-create", intent, parameters };
}
