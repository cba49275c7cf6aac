// What the doctor keeps for each open repository: the maintenance tasks, the
// repair runs, and the report and findings stored by its last check. A check
// may run outside this view (and outside the program), so each list is read
// again whenever the Doctor appears, after the program's own changes, and
// after a scan or a repair run here.
import { doctorFindings, listMaintenance, type Row } from "../bridge/commands/operations";
import { lastHealth, listRepairRuns, type HealthReport, type RepairRun } from "../bridge/commands/tools";
import { useHealth } from "./health";
import { createResource, type LoadedView } from "./resource";
import { onOperationSettled } from "./startOperation";

export interface StoredCheck {
  /** The report of the last check, or null before the first. */
  last: HealthReport | null;
  findings: Row[];
}

export const maintenanceStore = createResource<string, Row[]>(listMaintenance);
export const repairRunsStore = createResource<string, RepairRun[]>(listRepairRuns);
export const storedCheckStore = createResource<string, StoredCheck>(async (repoId) => {
  const [last, findings] = await Promise.all([lastHealth(repoId), doctorFindings(repoId)]);
  // The catalogue's health badge shows the same report.
  if (last) useHealth.getState().put(repoId, last);
  return { last: last ?? null, findings };
});

const shown = { readOnShow: true };
export const useMaintenance = (repoId: string): LoadedView<Row[]> => maintenanceStore.use(repoId, shown);
export const useRepairRuns = (repoId: string): LoadedView<RepairRun[]> => repairRunsStore.use(repoId, shown);
export const useStoredCheck = (repoId: string): LoadedView<StoredCheck> => storedCheckStore.use(repoId, shown);

/** A scan stored a new report and findings; the one on screen is the scan's own. */
export function scanned(repoId: string): void {
  storedCheckStore.invalidate(repoId, "next-reader");
}

/** A repair ran (or stopped between its steps): its run is listed and the findings changed. */
export function repaired(repoId: string): void {
  repairRunsStore.invalidate(repoId);
  storedCheckStore.invalidate(repoId, "next-reader");
}

export function releaseDoctor(repoId: string): void {
  maintenanceStore.release(repoId);
  repairRunsStore.release(repoId);
  storedCheckStore.release(repoId);
}

onOperationSettled((repoId) => {
  repairRunsStore.invalidate(repoId);
  storedCheckStore.invalidate(repoId);
});
