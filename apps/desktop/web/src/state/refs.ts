// The branches and tags of each open repository, read once and shared by
// every view that shows them (History, Branches, the branch picker, the
// pickers of operation forms, a received share's commit). They come in two
// answers: the names and ids first, which git lists quickly however many
// branches there are, then the upstreams and ahead/behind counts of the
// branches that have one, which git works out branch by branch. Both are
// asked for at once; a view draws the names and fills the rest in. A change
// the flow runs may move any ref, so its end marks the repository's refs
// changed.
import { useCallback, useMemo } from "react";
import { historyCommands, type GitRef } from "../bridge/commands/history";
import { createResource, type LoadedView, type Resource } from "./resource";
import { onRepositoryChanged } from "./events";
import { onOperationSettled } from "./startOperation";

/** `names` with the upstream and counts of every branch `tracked` names. */
export function withTracking(names: readonly GitRef[], tracked: readonly GitRef[]): GitRef[] {
  if (tracked.length === 0) return names as GitRef[];
  const byName = new Map(tracked.map((ref) => [ref.name, ref]));
  return names.map((ref) => {
    const found = byName.get(ref.name);
    return found ? { ...ref, upstream: found.upstream, aheadBehind: found.aheadBehind } : ref;
  });
}

// The names with their upstreams, made once per pair of answers and shared
// by every view: each view built its own copy of a hundred thousand refs.
const merged = new WeakMap<readonly GitRef[], { tracked: readonly GitRef[]; refs: GitRef[] }>();
function sharedWithTracking(names: readonly GitRef[], tracked: readonly GitRef[]): GitRef[] {
  const known = merged.get(names);
  if (known?.tracked === tracked) return known.refs;
  const refs = withTracking(names, tracked);
  merged.set(names, { tracked, refs });
  return refs;
}

const NO_TRACKING: GitRef[] = [];

/** Whether two reads of refs say the same: same refs in the same order, each with the same id, upstream and counts. */
export function sameRefs(a: readonly GitRef[], b: readonly GitRef[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.name !== y.name || x.oid !== y.oid || x.type !== y.type || (x.upstream ?? null) !== (y.upstream ?? null)) return false;
    if ((x.checkedOutWorktreeId ?? null) !== (y.checkedOutWorktreeId ?? null)) return false;
    const p = x.aheadBehind;
    const q = y.aheadBehind;
    if (p && q ? p.ahead !== q.ahead || p.behind !== q.behind || p.diverged !== q.diverged : !p !== !q) return false;
  }
  return true;
}

const movedListeners = new Set<(repoId: string) => void>();

/**
 * Calls `listener` with the repository each time its refs are read and found
 * moved since the read before (a branch made, moved or deleted, here or
 * outside the program); answers the way to stop.
 */
export function onRefsMoved(listener: (repoId: string) => void): () => void {
  movedListeners.add(listener);
  return () => movedListeners.delete(listener);
}

// A read again that finds the refs as they were keeps the value read before:
// every list made of it (the picker's entries, the rows, the choices) stays
// as it is instead of being made again for a hundred thousand branches.
function keepingSame(resource: () => Resource<string, GitRef[]>, read: (repoId: string) => Promise<GitRef[]>, moved?: (repoId: string) => void) {
  return async (repoId: string) => {
    const refs = await read(repoId);
    const before = resource().peek(repoId);
    if (before && sameRefs(before, refs)) return before;
    if (before) moved?.(repoId);
    return refs;
  };
}

const refNames: Resource<string, GitRef[]> = createResource(
  keepingSame(() => refNames, historyCommands.refNames, (repoId) => movedListeners.forEach((l) => l(repoId))),
);
const branchTracking: Resource<string, GitRef[]> = createResource(keepingSame(() => branchTracking, historyCommands.branchTracking));

/**
 * The refs of `repoId` ({data, busy, error, reload}); null reads nothing.
 * `data` holds the names as soon as they are listed and gains the
 * upstreams when their answer comes; a failure of either read is `error`.
 */
export function useRefs(repoId: string | null): LoadedView<GitRef[]> {
  const names = refNames.use(repoId);
  const tracking = branchTracking.use(repoId);
  const data = useMemo(
    () => (names.data ? sharedWithTracking(names.data, tracking.data ?? NO_TRACKING) : null),
    [names.data, tracking.data],
  );
  const reloadNames = names.reload;
  const reloadTracking = tracking.reload;
  const reload = useCallback(async () => {
    await Promise.all([reloadNames(), reloadTracking()]);
  }, [reloadNames, reloadTracking]);
  return { data, busy: names.busy, error: names.error ?? tracking.error, reload };
}

/** Marks the refs of `repoId` changed: shown views read them again. */
export function invalidateRefs(repoId: string): void {
  refNames.invalidate(repoId);
  branchTracking.invalidate(repoId);
}

/**
 * Reads the refs of `repoId` again behind what is kept: views keep showing
 * the refs last read until the new ones answer. Refs marked changed by the
 * program's own change are not shown before they are read again.
 */
export function refreshRefs(repoId: string): void {
  refNames.refresh(repoId);
  branchTracking.refresh(repoId);
}

/** Forgets what was read of `repoId` (its tab closed). */
export function releaseRefs(repoId: string): void {
  refNames.release(repoId);
  branchTracking.release(repoId);
}

onOperationSettled(invalidateRefs);
// A branch or tag made or moved outside the program (a terminal, another
// tool) is read again behind what is shown; refs nobody read stay unread.
onRepositoryChanged(refreshRefs);
