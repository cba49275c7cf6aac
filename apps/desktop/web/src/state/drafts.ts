// Text the user typed and has not used yet: a commit message per repository
// and the conflict editor's text per conflicted file. The screens that edit
// them come and go with every switch of view or tab; the text stays here, so
// no switch loses it, and the close guard can tell whether anything would.

import { create } from "zustand";

export interface ConflictDraft {
  /** The conflict the text was written for; a new conflict of the file starts afresh. */
  stateToken: string;
  /** What the editor was filled with, so an untouched editor is not a draft. */
  original: string;
  text: string;
}

export interface DraftsState {
  commitMessages: Readonly<Record<string, string>>;
  conflicts: Readonly<Record<string, ConflictDraft>>;
  setCommitMessage(repoId: string, message: string): void;
  setConflictText(repoId: string, path: string, draft: ConflictDraft): void;
  clearConflict(repoId: string, path: string): void;
  /** Forgets the repository's conflict texts for files no longer conflicted (resolved elsewhere too). */
  keepConflicts(repoId: string, conflicted: readonly string[]): void;
}

const conflictKey = (repoId: string, path: string) => `${repoId}\u0000${path}`;

function without<T>(record: Readonly<Record<string, T>>, key: string): Record<string, T> {
  const rest = { ...record };
  delete rest[key];
  return rest;
}

export const useDrafts = create<DraftsState>()((set, get) => ({
  commitMessages: {},
  conflicts: {},
  setCommitMessage(repoId, message) {
    const commitMessages = message === "" ? without(get().commitMessages, repoId) : { ...get().commitMessages, [repoId]: message };
    set({ commitMessages });
  },
  setConflictText(repoId, path, draft) {
    set({ conflicts: { ...get().conflicts, [conflictKey(repoId, path)]: draft } });
  },
  clearConflict(repoId, path) {
    set({ conflicts: without(get().conflicts, conflictKey(repoId, path)) });
  },
  keepConflicts(repoId, conflicted) {
    const kept = new Set(conflicted.map((path) => conflictKey(repoId, path)));
    const prefix = conflictKey(repoId, "");
    const gone = Object.keys(get().conflicts).filter((key) => key.startsWith(prefix) && !kept.has(key));
    if (gone.length === 0) return;
    const conflicts = { ...get().conflicts };
    for (const key of gone) delete conflicts[key];
    set({ conflicts });
  },
}));

/** The text the conflict editor shows for this conflict: the draft if it was written for it, else `original`. */
export function conflictText(state: DraftsState, repoId: string, path: string, stateToken: string, original: string): string {
  const draft = state.conflicts[conflictKey(repoId, path)];
  return draft && draft.stateToken === stateToken ? draft.text : original;
}

/** How many drafts a close would lose: messages with any text, conflict texts that differ from what they started as. */
export function unsavedDrafts(state: Pick<DraftsState, "commitMessages" | "conflicts">): number {
  const messages = Object.values(state.commitMessages).filter((m) => m.trim() !== "").length;
  const conflicts = Object.values(state.conflicts).filter((c) => c.text !== c.original).length;
  return messages + conflicts;
}
