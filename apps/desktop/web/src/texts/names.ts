// Readable names for the values the native side answers as enumeration
// texts: one table per kind, so a screen never shows "recovery-required" or
// "partially-succeeded" where a person reads. A value no table knows (a
// newer native side) is shown with its dashes turned into spaces rather
// than hidden.
const tables = {
  health: {
    healthy: "Healthy",
    attention: "Needs attention",
    damaged: "Damaged",
    "recovery-required": "Needs recovery",
    unknown: "Not known",
  },
  severity: { info: "Note", warning: "Warning", error: "Problem", critical: "Critical" },
  confidence: { low: "unsure", medium: "likely", high: "very likely", confirmed: "confirmed" },
  repairResult: {
    "verified-healthy": "Repaired and checked",
    partial: "Partly repaired",
    failed: "Failed",
    "rolled-back": "Undone after a failure",
    "in-progress": "Still running",
  },
  findingCategory: {
    "repository-layout": "Repository folders",
    "head-refs": "HEAD and branches",
    "objects-packs": "Stored objects",
    index: "Staging area",
    operations: "Unfinished operation",
    worktrees: "Linked worktrees",
    "remotes-transport": "Remotes",
    submodules: "Submodules",
    lfs: "Large files (LFS)",
    "filesystem-environment": "Files and locks",
    "configuration-identity": "Configuration",
  },
  findingStatus: { open: "Open", repairing: "Being repaired", resolved: "Resolved", dismissed: "Dismissed", escalated: "Escalated" },
  operationStatus: {
    requested: "Requested",
    preflighted: "Checked",
    checkpointing: "Taking a checkpoint",
    ready: "Ready",
    simulating: "Trying it out",
    "awaiting-confirmation": "Waiting for your confirmation",
    executing: "Running",
    validating: "Checking the result",
    succeeded: "Done",
    "partially-succeeded": "Partly done",
    failed: "Failed",
    "rolled-back": "Undone",
    compensated: "Undone",
  },
  risk: {
    informational: "Changes nothing",
    safe: "Safe",
    caution: "Caution",
    destructive: "Can lose work",
    blocked: "Blocked",
  },
  capsuleType: {
    "light-checkpoint": "Light checkpoint",
    standard: "Checkpoint",
    full: "Full checkpoint",
    "repair-evidence": "Kept before a repair",
    "team-support": "For support",
  },
  capsuleIntegrity: { verified: "Checked", unverified: "Not checked yet", corrupt: "Damaged" },
  capsuleDomain: {
    refs: "branches and HEAD",
    index: "staging area",
    "staged-changes": "staged changes",
    "working-changes": "working changes",
    "untracked-files": "untracked files",
    "operation-state": "unfinished operation",
    config: "configuration",
    complete: "everything",
  },
  dataClass: {
    "class0-safe-metadata": "Safe metadata",
    "class1-repo-metadata": "Repository metadata: branch names, commit subjects, paths",
    "class2-code-derived": "Content from your code: diffs, snippets, commit messages",
    "class3-sensitive": "Sensitive files and secrets (never sent)",
    "class-0": "Safe metadata",
    "class-1": "Repository metadata: branch names, commit subjects, paths",
    "class-2": "Content from your code: diffs, snippets, commit messages",
    "class-3": "Sensitive files and secrets (never sent)",
  },
} as const satisfies Record<string, Record<string, string>>;

export type NameKind = keyof typeof tables;

/** The readable name of `value` as a value of `kind`. */
export function readableName(kind: NameKind, value: string | null | undefined): string {
  if (value === null || value === undefined || value === "") return "";
  const table: Record<string, string> = tables[kind];
  if (Object.hasOwn(table, value)) return table[value];
  const spaced = value.replace(/[-_]+/g, " ").trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** A list of values of one kind, each named, joined for a sentence. */
export function readableList(kind: NameKind, values: readonly string[] | null | undefined): string {
  return (values ?? []).map((v) => readableName(kind, v)).join(", ");
}

/** A checkpoint's scope ("refs, index") as the parts it holds. */
export function readableScope(scope: string | null | undefined): string {
  return readableList("capsuleDomain", (scope ?? "").split(",").map((s) => s.trim()).filter(Boolean));
}
