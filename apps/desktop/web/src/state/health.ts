// The stored health of each repository: the doctor's last report, read
// without scanning, the report a repository's own overview shows (the
// stored one, or a first quick check when there is none), and a fresh quick
// check on request. Shared by the catalogue, the overview and the Doctor so
// a check in one shows in the others.
import { create } from "zustand";
import { doctorScan } from "../bridge/commands/operations";
import { getHealth, lastHealth, type HealthReport } from "../bridge/commands/tools";

export interface HealthEntry {
  /** undefined while unknown; null when the repository was never checked. */
  report?: HealthReport | null;
  error?: unknown;
  busy?: boolean;
}

interface HealthState {
  byRepo: Record<string, HealthEntry>;
  load(repoId: string): Promise<void>;
  /** The stored report, or a first quick check (which the doctor stores) when the repository has none. */
  get(repoId: string): Promise<void>;
  check(repoId: string): Promise<void>;
  /** A report another screen obtained (the Doctor's own scan). */
  put(repoId: string, report: HealthReport): void;
}

export const useHealth = create<HealthState>((set, get) => {
  const patch = (repoId: string, entry: HealthEntry) =>
    set({ byRepo: { ...get().byRepo, [repoId]: { ...get().byRepo[repoId], ...entry } } });
  return {
    byRepo: {},
    async load(repoId) {
      patch(repoId, { busy: true, error: undefined });
      try {
        patch(repoId, { report: (await lastHealth(repoId)) ?? null, busy: false });
      } catch (error) {
        patch(repoId, { error, busy: false });
      }
    },
    async get(repoId) {
      patch(repoId, { busy: true, error: undefined });
      try {
        patch(repoId, { report: await getHealth(repoId), busy: false });
      } catch (error) {
        patch(repoId, { error, busy: false });
      }
    },
    async check(repoId) {
      patch(repoId, { busy: true, error: undefined });
      try {
        patch(repoId, { report: (await doctorScan(repoId, false)) as unknown as HealthReport, busy: false });
      } catch (error) {
        patch(repoId, { error, busy: false });
      }
    },
    put: (repoId, report) => patch(repoId, { report }),
  };
});

/** The number of findings a report holds across its groups. */
export function findingCount(report: HealthReport): number {
  return report.groups.reduce<number>((n, g) => {
    const findings = (g as { findings?: unknown[] } | null)?.findings;
    return n + (Array.isArray(findings) ? findings.length : 0);
  }, 0);
}
