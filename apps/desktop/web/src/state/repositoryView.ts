// Which view each open repository tab shows. The palette can choose a view
// of a tab that is already on screen; the tab follows the choice from here.
import { create } from "zustand";

interface RepositoryViewState {
  /** The chosen view id by repository id; a repository not listed shows its first view. */
  chosen: Record<string, string>;
  choose(repositoryId: string, viewId: string): void;
}

export const useRepositoryView = create<RepositoryViewState>()((set) => ({
  chosen: {},
  choose: (repositoryId, viewId) => set((s) => ({ chosen: { ...s.chosen, [repositoryId]: viewId } })),
}));
