// The branch picker's model and the requests behind every ref action: what
// the picker lists (local branches first, the current one on top, then the
// remote ones), how a search narrows it, and which planned operation each
// action on a branch or tag starts. Every change built here goes through
// the confirmation flow; nothing in this file talks to the native side.
import type { GitRef } from "../bridge/commands/history";
import type { PlanOperationRequest } from "../bridge/commands/operations";

export type RefRequest = Omit<PlanOperationRequest, "requestId">;

export interface PickerEntry {
  /** The full ref name: unique in a repository. */
  key: string;
  /** What the user reads and types: "main", "origin/topic". */
  name: string;
  kind: "local" | "remote";
  current: boolean;
  ref: GitRef;
}

/** "origin/HEAD" only points at another remote branch; it is no branch to switch to. */
const isRemoteHead = (ref: GitRef) => ref.type === "remote-branch" && /\/HEAD$/.test(ref.name);

// The entries made of one refs value, kept while that value is: opening a
// picker again on the same refs sorts nothing again.
const entriesOfRefs = new WeakMap<readonly GitRef[], { current: string | null; entries: PickerEntry[] }>();

/**
 * The branches the picker offers: local ones with the checked-out branch
 * first, then remote-tracking ones, each group in name order. The list is
 * shared by every caller with the same refs value: read it, never change it.
 */
export function pickerEntries(refs: readonly GitRef[], currentBranch: string | null): PickerEntry[] {
  const known = entriesOfRefs.get(refs);
  if (known && known.current === currentBranch) return known.entries;
  const entries = entriesOf(refs, currentBranch);
  entriesOfRefs.set(refs, { current: currentBranch, entries });
  return entries;
}

function entriesOf(refs: readonly GitRef[], currentBranch: string | null): PickerEntry[] {
  const local: PickerEntry[] = [];
  const remote: PickerEntry[] = [];
  const current: PickerEntry[] = [];
  for (const ref of refs) {
    if (ref.type === "local-branch") {
      const isCurrent = currentBranch !== null && (ref.name === currentBranch || ref.shortName === currentBranch);
      const entry: PickerEntry = { key: ref.name, name: ref.shortName, kind: "local", current: isCurrent, ref };
      (isCurrent ? current : local).push(entry);
    } else if (ref.type === "remote-branch" && !isRemoteHead(ref)) {
      remote.push({ key: ref.name, name: ref.shortName, kind: "remote", current: false, ref });
    }
  }
  return [...inNameOrder(current), ...inNameOrder(local), ...inNameOrder(remote)];
}

// One collator for every comparison: building the locale's rules again for
// each of the hundreds of thousands of comparisons a long list needs is
// what made sorting it slow.
const collator = new Intl.Collator();

/**
 * The entries sorted by name. git lists refs already sorted (by bytes),
 * which for most names is the reading order too: a list already in order
 * is only checked.
 */
function inNameOrder(entries: PickerEntry[]): PickerEntry[] {
  for (let i = 1; i < entries.length; i++) {
    if (collator.compare(entries[i - 1].name, entries[i].name) > 0) return entries.sort((a, b) => collator.compare(a.name, b.name));
  }
  return entries;
}

/**
 * The entries whose name holds every word of `query` (case-insensitive),
 * names that begin with the first word ahead of the rest; the order of the
 * list is kept otherwise. An empty query keeps everything.
 */
export function filterEntries(entries: readonly PickerEntry[], query: string): PickerEntry[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...entries];
  const folded = foldedNames(entries);
  const starts: PickerEntry[] = [];
  const rest: PickerEntry[] = [];
  for (let i = 0; i < entries.length; i++) {
    const name = folded[i];
    if (!words.every((w) => name.includes(w))) continue;
    const e = entries[i];
    const tail = e.kind === "remote" ? name.slice(name.indexOf("/") + 1) : name;
    (name.startsWith(words[0]) || tail.startsWith(words[0]) ? starts : rest).push(e);
  }
  return [...starts, ...rest];
}

// The lower-case names of an entries list, made once per list rather than
// for every key typed into the search.
const foldedOf = new WeakMap<readonly PickerEntry[], string[]>();
function foldedNames(entries: readonly PickerEntry[]): string[] {
  let folded = foldedOf.get(entries);
  if (!folded) {
    folded = entries.map((e) => e.name.toLowerCase());
    foldedOf.set(entries, folded);
  }
  return folded;
}

/** The local branch a remote-tracking one is checked out as: "origin/a/b" → "a/b". */
export function localNameOf(remoteShortName: string): string {
  const slash = remoteShortName.indexOf("/");
  return slash < 0 ? remoteShortName : remoteShortName.slice(slash + 1);
}

/**
 * Whether git would take `name` as a new branch name. The planner checks
 * again with git itself; this only keeps the form from offering a name that
 * cannot work.
 */
export function isValidBranchName(name: string): boolean {
  if (!name || name === "@" || name === "HEAD") return false;
  if (name.startsWith("-") || name.startsWith("/") || name.endsWith("/") || name.endsWith(".")) return false;
  if (name.endsWith(".lock") || name.includes("..") || name.includes("//") || name.includes("@{")) return false;
  // eslint-disable-next-line no-control-regex
  if (/[\x00-\x20\x7f~^:?*[\\]/.test(name)) return false;
  return name.split("/").every((part) => part !== "" && !part.startsWith(".") && !part.endsWith(".lock"));
}

/** Switching to an entry: a local branch directly, a remote one through a new local branch that tracks it. */
export function switchRequest(repositoryId: string, entry: PickerEntry, stash: boolean, intent: string): RefRequest {
  const stashParam: Record<string, string> = stash ? { stash: "true" } : {};
  if (entry.kind === "remote") {
    return {
      repositoryId,
      type: "branch-checkout-remote",
      intent,
      parameters: { remoteRef: entry.name, localBranch: localNameOf(entry.name), ...stashParam },
    };
  }
  return { repositoryId, type: "switch-branch", intent, parameters: { ref: entry.name, ...stashParam } };
}

/** A new branch at `startPoint` (a branch, a commit, or HEAD when empty), switched to when asked. */
export function createBranchRequest(
  repositoryId: string,
  name: string,
  startPoint: string,
  switchTo: boolean,
  intent: string,
): RefRequest {
  const parameters: Record<string, string> = { name: name.trim() };
  if (startPoint.trim()) parameters.startPoint = startPoint.trim();
  if (switchTo) parameters.switch = "true";
  return { repositoryId, type: "branch-create", intent, parameters };
}

/** What a row of the Branches and tags list offers. */
export type RefAction =
  | "switch"
  | "merge"
  | "rebase"
  | "create-branch"
  | "rename"
  | "delete"
  | "set-upstream"
  | "unset-upstream"
  | "create-tag"
  | "delete-tag"
  | "push-tag"
  | "delete-remote-branch";

/** The actions a ref offers; the checked-out branch cannot be merged into itself, deleted or switched to. */
export function refActions(ref: GitRef, currentBranch: string | null): RefAction[] {
  const current = currentBranch !== null && ref.name === currentBranch;
  switch (ref.type) {
    case "local-branch":
      return [
        ...(current ? [] : (["switch", "merge", "rebase"] as RefAction[])),
        "create-branch",
        "rename",
        ...(current ? [] : (["delete"] as RefAction[])),
        ref.upstream ? "unset-upstream" : "set-upstream",
        "create-tag",
      ];
    case "remote-branch":
      if (isRemoteHead(ref)) return [];
      return ["switch", "merge", "rebase", "create-branch", "create-tag", "delete-remote-branch"];
    case "tag":
      return ["create-branch", "delete-tag", "push-tag"];
    default:
      return [];
  }
}

/** Which actions ask for a value before they can be planned, and what for. */
export const ACTION_INPUT: Partial<Record<RefAction, "name" | "upstream" | "tag">> = {
  "create-branch": "name",
  rename: "name",
  "set-upstream": "upstream",
  "create-tag": "tag",
};

export interface ActionInput {
  /** The new branch or tag name. */
  name?: string;
  /** A tag's message: an annotated tag when given. */
  message?: string;
  /** The remote branch chosen as upstream, "origin/main". */
  upstream?: string;
  /** Switch to the new branch once created. */
  switchTo?: boolean;
  /** Park local changes before a switch. */
  stash?: boolean;
  /** Delete a branch even when it is not merged. */
  force?: boolean;
}

/**
 * The plan request of `action` on `ref`, or null while a value the action
 * needs is missing or cannot be a name.
 */
export function refActionRequest(
  repositoryId: string,
  action: RefAction,
  ref: GitRef,
  input: ActionInput,
  intent: string,
): RefRequest | null {
  const name = input.name?.trim() ?? "";
  const req = (type: string, parameters: Record<string, string>): RefRequest => ({ repositoryId, type, intent, parameters });
  const branchName = ref.shortName;
  switch (action) {
    case "switch": {
      const entry: PickerEntry = {
        key: ref.name,
        name: ref.shortName,
        kind: ref.type === "remote-branch" ? "remote" : "local",
        current: false,
        ref,
      };
      return switchRequest(repositoryId, entry, input.stash === true, intent);
    }
    case "merge":
      return req("merge", { ref: branchName });
    case "rebase":
      return req("rebase", { onto: branchName });
    case "create-branch":
      if (!isValidBranchName(name)) return null;
      return createBranchRequest(repositoryId, name, ref.type === "tag" ? ref.oid : branchName, input.switchTo === true, intent);
    case "rename":
      if (!isValidBranchName(name) || name === branchName) return null;
      return req("branch-rename", { oldName: branchName, newName: name });
    case "delete":
      return req("branch-delete", input.force ? { name: branchName, force: "true" } : { name: branchName });
    case "set-upstream": {
      const upstream = input.upstream?.trim() ?? "";
      const slash = upstream.indexOf("/");
      if (slash <= 0 || slash === upstream.length - 1) return null;
      return req("branch-set-upstream", {
        branch: branchName,
        remote: upstream.slice(0, slash),
        upstreamBranch: upstream.slice(slash + 1),
      });
    }
    case "unset-upstream":
      return req("branch-unset-upstream", { branch: branchName });
    case "create-tag": {
      if (!isValidBranchName(name)) return null;
      const message = input.message?.trim() ?? "";
      const parameters: Record<string, string> = { name, target: ref.oid };
      if (message) Object.assign(parameters, { message, annotated: "true" });
      return req("tag-create", parameters);
    }
    case "delete-tag":
      return req("tag-delete", { name: branchName });
    case "push-tag":
      // Only this tag travels; the other local tags stay unpublished.
      return req("push", { pushTags: "true", tag: branchName });
    case "delete-remote-branch": {
      const slash = branchName.indexOf("/");
      if (slash <= 0) return null;
      return req("remote-branch-delete", { remote: branchName.slice(0, slash), branch: branchName.slice(slash + 1) });
    }
  }
}
