// Opening Blame on a file from wherever the file is shown (a changed file in
// the workspace, a commit's file, a file's history): the request is kept per
// repository until the Blame view takes it, and the tab turns to that view.
import { create } from "zustand";
import { useRepositoryView } from "./repositoryView";

export interface BlameRequest {
  path: string;
  /** The revision to read the file at; "" for the file as it is in the working folder. */
  revision: string;
  /** Tells two requests for the same file apart, so asking again reads again. */
  serial: number;
}

interface BlameRequests {
  pending: Record<string, BlameRequest>;
  take(repositoryId: string): BlameRequest | null;
}

let serial = 0;

export const useBlameRequests = create<BlameRequests>()((set, get) => ({
  pending: {},
  take: (repositoryId) => {
    const request = get().pending[repositoryId] ?? null;
    if (request) {
      set((s) => {
        const pending = { ...s.pending };
        delete pending[repositoryId];
        return { pending };
      });
    }
    return request;
  },
}));

/** Shows the Blame view of the repository's tab, reading `path` at `revision`. */
export function openBlame(repositoryId: string, path: string, revision = ""): void {
  serial += 1;
  useBlameRequests.setState((s) => ({ pending: { ...s.pending, [repositoryId]: { path, revision, serial } } }));
  useRepositoryView.getState().choose(repositoryId, "blame");
}
