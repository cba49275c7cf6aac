// The commit chosen in each repository's history, kept while the user
// moves between the history tools (a search result or a blame line opens
// its commit in the history view).
import { create } from "zustand";

interface HistorySelectionState {
  selected: Record<string, string | null>;
  select(repoId: string, oid: string | null): void;
}

export const useHistorySelection = create<HistorySelectionState>((set) => ({
  selected: {},
  select: (repoId, oid) => set((s) => ({ selected: { ...s.selected, [repoId]: oid } })),
}));
