// The refs of a repository read in two answers: the names and ids first,
// which git lists quickly however many branches there are, then the
// upstreams and ahead/behind counts of the branches that have one, which
// git works out branch by branch. A view draws the first answer and fills
// the second in.
import { historyCommands, type GitRef } from "../bridge/commands/history";

/** `names` with the upstream and counts of every branch `tracked` names. */
export function withTracking(names: readonly GitRef[], tracked: readonly GitRef[]): GitRef[] {
  if (tracked.length === 0) return names as GitRef[];
  const byName = new Map(tracked.map((ref) => [ref.name, ref]));
  return names.map((ref) => {
    const found = byName.get(ref.name);
    return found ? { ...ref, upstream: found.upstream, aheadBehind: found.aheadBehind } : ref;
  });
}

/**
 * Reads the refs and hands them to `show` twice: without upstreams as soon
 * as they are listed, then with them. Both reads are asked for at once, so
 * the second costs no extra wait. `live` says whether the caller still
 * wants the answers (a view closed or reloaded since does not). Rejects
 * with the first failure.
 */
export async function readRefs(repoId: string, show: (refs: GitRef[]) => void, live: () => boolean = () => true): Promise<void> {
  const tracking = historyCommands.branchTracking(repoId);
  // A failure here is reported below, after the names are shown.
  tracking.catch(() => undefined);
  const names = await historyCommands.refNames(repoId);
  if (!live()) return;
  show(names);
  const tracked = await tracking;
  if (live() && tracked.length > 0) show(withTracking(names, tracked));
}
