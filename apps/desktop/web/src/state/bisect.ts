// The bisect of each open repository as git last reported it. git holds the
// bisect itself and answers its state only from a start or a verdict, so the
// last answer is kept here, outliving the Bisect view: leaving the view and
// coming back shows the same search. A bisect found in progress with no
// answer kept (the program was restarted, or it was started elsewhere) is
// recognised from the status, and its state (git's marks, the steps left)
// is read from git on arrival.
import { create } from "zustand";
import { historyCommands, type BisectState, type BisectVerdict } from "../bridge/commands/history";

export type BisectWork = "start" | "verdict" | "reset" | "read";

export interface RepositoryBisect {
  /** git's answer to the last start or verdict; null before one or after the end. */
  state: BisectState | null;
  /** What is running now, and since when (milliseconds since the epoch). */
  work: BisectWork | null;
  workSince: number | null;
  failure: unknown;
}

const IDLE: RepositoryBisect = { state: null, work: null, workSince: null, failure: null };

interface BisectStore {
  repos: Record<string, RepositoryBisect>;
  start(repoId: string, good: string, bad: string): Promise<void>;
  verdict(repoId: string, verdict: BisectVerdict): Promise<void>;
  reset(repoId: string): Promise<void>;
  /** Reads the bisect git keeps (one started elsewhere); keeps it only when one runs. */
  read(repoId: string): Promise<void>;
  /**
   * The repository's status says no bisect is in progress: a search kept
   * from before (ended from another screen or outside the program) is over.
   */
  noBisectInProgress(repoId: string): void;
  /** Forgets a repository (its tab closed; tests). */
  forget(repoId?: string): void;
}

export const useBisect = create<BisectStore>((set, get) => {
  const current = (repoId: string) => get().repos[repoId] ?? IDLE;
  const put = (repoId: string, change: Partial<RepositoryBisect>) =>
    set({ repos: { ...get().repos, [repoId]: { ...current(repoId), ...change } } });

  async function run(repoId: string, work: BisectWork, call: () => Promise<BisectState | null>) {
    if (current(repoId).work) return;
    put(repoId, { work, workSince: Date.now(), failure: null });
    try {
      const state = await call();
      put(repoId, { state, work: null, workSince: null });
    } catch (failure) {
      put(repoId, { work: null, workSince: null, failure });
    }
  }

  return {
    repos: {},
    start: (repoId, good, bad) => run(repoId, "start", () => historyCommands.bisectStart(repoId, good, bad)),
    verdict: (repoId, verdict) => run(repoId, "verdict", () => historyCommands.bisectNext(repoId, verdict)),
    reset: (repoId) =>
      run(repoId, "reset", async () => {
        await historyCommands.bisectReset(repoId);
        return null;
      }),
    read: (repoId) =>
      run(repoId, "read", async () => {
        const state = await historyCommands.bisectStatus(repoId);
        return state.active || state.foundOid ? state : null;
      }),
    noBisectInProgress(repoId) {
      const kept = current(repoId);
      if (kept.state && !kept.work) put(repoId, { state: null });
    },
    forget(repoId) {
      if (repoId === undefined) set({ repos: {} });
      else {
        const repos = { ...get().repos };
        delete repos[repoId];
        set({ repos });
      }
    },
  };
});

export const bisectOf = (repoId: string) => (s: { repos: Record<string, RepositoryBisect> }) => s.repos[repoId] ?? IDLE;
