// The desktop's own tools around a repository: opening it or one of its
// files in the file manager, a terminal or an editor; the repository's
// stored health; the support bundle; and the portable workspace document.
import { declareAnswerShapes, invoke } from "../client";
import { anything, boolean, dictionary, list, nothing, number, omittable, optional, record, text } from "../shape";

export type HealthStatus = "healthy" | "attention" | "damaged" | "recovery-required" | "unknown";

export interface HealthReport {
  repositoryId: string;
  status: string;
  confidence?: string;
  lastScanAt: string;
  safeMode: boolean;
  safeModeReason?: string;
  criticalFindings?: number;
  groups: unknown[];
}

export interface RepairRun {
  id: string;
  findingGroupId: string;
  recipeId: string;
  recipeVersion?: string;
  operationId?: string;
  result: string;
  startedAt: string;
  completedAt?: string;
  remainingFindingIds?: string[];
}

export interface SupportBundleResult {
  path: string;
  files: string[];
  redactions: number;
}

/** What an import took in and what it left out, by count. */
export type WorkspaceImportSummary = Record<string, number>;

declare module "../client" {
  interface CommandMap {
    /** Shows the repository's folder in the file manager. */
    util_reveal: { args: { repoId: string }; result: null };
    util_open_terminal: { args: { repoId: string }; result: null };
    util_open_editor: { args: { repoId: string }; result: null };
    util_open_file: { args: { repoId: string; path: string }; result: null };
    util_reveal_file: { args: { repoId: string; path: string }; result: null };
    util_open_file_editor: { args: { repoId: string; path: string }; result: null };
    repair_runs_list: { args: { repoId: string }; result: RepairRun[] };
    health_get: { args: { repoId: string }; result: HealthReport };
    health_last: { args: { repoId: string }; result: HealthReport | null | undefined };
    support_bundle_generate: { args: { redactPaths: boolean }; result: SupportBundleResult };
    workspace_export: { args: Record<string, never>; result: Record<string, unknown> };
    workspace_import: { args: { document: unknown }; result: WorkspaceImportSummary };
  }
}

const healthReport = record({
  repositoryId: text,
  status: text,
  lastScanAt: text,
  safeMode: boolean,
  safeModeReason: omittable(text),
  criticalFindings: omittable(number),
  groups: list(anything),
});

declareAnswerShapes({
  repair_runs_list: list(record({ id: text, findingGroupId: text, recipeId: text, result: text, startedAt: text, remainingFindingIds: omittable(list(text)) })),
  health_get: healthReport,
  health_last: optional(healthReport),
  support_bundle_generate: record({ path: text, files: list(text), redactions: number }),
  util_reveal: nothing,
  util_open_terminal: nothing,
  util_open_editor: nothing,
  util_open_file: nothing,
  util_reveal_file: nothing,
  util_open_file_editor: nothing,
  // The document is kept as it comes, to be imported again elsewhere.
  workspace_export: record({}),
  workspace_import: dictionary(number),
});

export const revealRepository = (repoId: string) => invoke("util_reveal", { repoId });
export const openTerminal = (repoId: string) => invoke("util_open_terminal", { repoId });
export const openEditor = (repoId: string) => invoke("util_open_editor", { repoId });
export const openFile = (repoId: string, path: string) => invoke("util_open_file", { repoId, path });
export const revealFile = (repoId: string, path: string) => invoke("util_reveal_file", { repoId, path });
export const openFileInEditor = (repoId: string, path: string) => invoke("util_open_file_editor", { repoId, path });
export const listRepairRuns = (repoId: string) => invoke("repair_runs_list", { repoId });
export const getHealth = (repoId: string) => invoke("health_get", { repoId });
export const lastHealth = (repoId: string) => invoke("health_last", { repoId });
export const generateSupportBundle = (redactPaths: boolean) => invoke("support_bundle_generate", { redactPaths });
export const exportWorkspace = () => invoke("workspace_export", {});
export const importWorkspace = (document: unknown) => invoke("workspace_import", { document });
