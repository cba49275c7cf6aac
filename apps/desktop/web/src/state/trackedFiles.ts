// The files a repository's index tracks, read once per repository for the
// file pickers (Blame) and read again when the repository reports a change.
import { historyCommands, type TrackedFiles } from "../bridge/commands/history";
import { onRepositoryChanged } from "./events";
import { createResource, type LoadedView } from "./resource";

export const trackedFilesStore = createResource<string, TrackedFiles>((repoId) => historyCommands.trackedFiles(repoId));
export const useTrackedFiles = (repoId: string): LoadedView<TrackedFiles> => trackedFilesStore.use(repoId);

/** How many matches a picker draws at most: the search narrows the rest. */
export const FILE_MATCH_LIMIT = 200;

/**
 * The paths that hold every word of `query` (case does not matter), the
 * ones whose file name starts with the last word first; at most `limit`.
 */
export function matchFiles(paths: readonly string[], query: string, limit = FILE_MATCH_LIMIT): { matches: string[]; more: boolean } {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const last = words[words.length - 1] ?? "";
  const front: string[] = [];
  const rest: string[] = [];
  for (const path of paths) {
    const lower = path.toLowerCase();
    if (!words.every((w) => lower.includes(w))) continue;
    const name = lower.slice(lower.lastIndexOf("/") + 1);
    (last && name.startsWith(last) ? front : rest).push(path);
    if (front.length > limit) break;
  }
  const all = [...front, ...rest];
  return { matches: all.slice(0, limit), more: all.length > limit };
}

// A file added, removed or renamed shows in the picker the next time it is drawn.
onRepositoryChanged((repositoryId) => trackedFilesStore.invalidate(repositoryId));
