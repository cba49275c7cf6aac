// Every operation the planner takes, with the parameters it reads. Field
// names are the planner's parameter names; every value travels as text
// (a switch as "true" when on, left out when off).
export type FieldKind = "text" | "bool" | "select" | "todo";

export interface OperationField {
  name: string;
  kind: FieldKind;
  required?: boolean;
  options?: string[];
  /** For a select: the option shown and sent while the user has not picked one; the planner's own default. */
  initial?: string;
}

export interface OperationTypeSpec {
  type: string;
  group: "branches" | "tags" | "history" | "working-tree" | "stash" | "worktrees" | "remotes" | "sequencer" | "other";
  fields: OperationField[];
}

const text = (name: string, required = false): OperationField => ({ name, kind: "text", required });
const bool = (name: string): OperationField => ({ name, kind: "bool" });
// The initial option must be the one the planner takes when the parameter
// is absent, and it is always sent: what the form shows is what runs.
const select = (name: string, options: string[], initial: string): OperationField => ({
  name,
  kind: "select",
  options,
  initial,
});

export const REBASE_ACTIONS = ["pick", "squash", "fixup", "drop"] as const;

export const OPERATION_TYPES: OperationTypeSpec[] = [
  { type: "branch-create", group: "branches", fields: [text("name", true), text("startPoint"), bool("switch")] },
  { type: "switch-branch", group: "branches", fields: [text("ref", true), bool("stash"), text("fromBranch")] },
  {
    type: "branch-checkout-remote",
    group: "branches",
    fields: [text("remoteRef", true), text("localBranch", true), bool("stash")],
  },
  { type: "branch-rename", group: "branches", fields: [text("oldName", true), text("newName", true)] },
  { type: "branch-delete", group: "branches", fields: [text("name", true), bool("force")] },
  {
    type: "branch-set-upstream",
    group: "branches",
    fields: [text("branch", true), text("remote", true), text("upstreamBranch", true)],
  },
  { type: "branch-unset-upstream", group: "branches", fields: [text("branch", true)] },
  {
    type: "tag-create",
    group: "tags",
    fields: [text("name", true), text("target"), text("message"), bool("annotated"), bool("sign")],
  },
  { type: "tag-delete", group: "tags", fields: [text("name", true)] },
  { type: "merge", group: "history", fields: [text("ref", true), bool("noFf")] },
  { type: "rebase", group: "history", fields: [text("onto", true)] },
  { type: "interactive-rebase", group: "history", fields: [text("onto", true), { name: "actions", kind: "todo", required: true }] },
  { type: "cherry-pick", group: "history", fields: [text("oids", true), text("mainline")] },
  { type: "revert", group: "history", fields: [text("oids", true), text("mainline")] },
  { type: "reset", group: "history", fields: [select("mode", ["soft", "mixed", "hard"], "mixed"), text("target")] },
  { type: "checkout", group: "working-tree", fields: [text("ref", true)] },
  { type: "restore", group: "working-tree", fields: [text("paths", true), bool("staged")] },
  { type: "discard", group: "working-tree", fields: [text("paths", true), bool("includeStaged")] },
  // A clean takes every untracked file: git clean has no path list here.
  { type: "clean", group: "working-tree", fields: [bool("includeIgnored")] },
  { type: "stash-create", group: "stash", fields: [text("message"), bool("keepIndex"), bool("includeUntracked")] },
  { type: "stash-apply", group: "stash", fields: [text("index"), bool("pop")] },
  { type: "stash-branch", group: "stash", fields: [text("branch", true), text("index")] },
  { type: "stash-drop", group: "stash", fields: [text("index")] },
  { type: "stash-clear", group: "stash", fields: [] },
  {
    type: "worktree-create",
    group: "worktrees",
    fields: [text("path", true), text("branch", true), bool("createBranch"), text("startPoint")],
  },
  { type: "worktree-lock", group: "worktrees", fields: [text("path", true), text("reason")] },
  { type: "worktree-unlock", group: "worktrees", fields: [text("path", true)] },
  { type: "worktree-remove", group: "worktrees", fields: [text("path", true), bool("force")] },
  { type: "worktree-prune", group: "worktrees", fields: [] },
  {
    type: "submodule-update",
    group: "other",
    fields: [select("action", ["update-init", "sync"], "update-init"), text("path"), bool("recursive")],
  },
  { type: "lfs-fetch", group: "other", fields: [] },
  { type: "remote-add", group: "remotes", fields: [text("name", true), text("url", true)] },
  { type: "remote-rename", group: "remotes", fields: [text("oldName", true), text("newName", true)] },
  { type: "remote-set-url", group: "remotes", fields: [text("name", true), text("url", true), bool("push")] },
  { type: "remote-remove", group: "remotes", fields: [text("name", true)] },
  { type: "remote-prune", group: "remotes", fields: [text("name", true)] },
  { type: "remote-branch-delete", group: "remotes", fields: [text("remote"), text("branch", true)] },
  { type: "fetch", group: "remotes", fields: [text("remote"), bool("prune"), text("deepen"), bool("unshallow")] },
  { type: "pull", group: "remotes", fields: [text("remote"), select("mode", ["merge", "rebase", "ff-only"], "merge")] },
  {
    type: "push",
    group: "remotes",
    fields: [text("remote"), text("ref"), bool("setUpstream"), bool("pushTags"), text("tag"), bool("forceWithLease")],
  },
  { type: "force-push", group: "remotes", fields: [text("remote"), text("ref"), text("leaseBasis"), bool("setUpstream")] },
  { type: "operation-continue", group: "sequencer", fields: [] },
  { type: "operation-skip", group: "sequencer", fields: [] },
  { type: "operation-abort", group: "sequencer", fields: [] },
  { type: "lost-work-recover", group: "other", fields: [text("candidateOid", true), text("branchName", true)] },
  { type: "maintenance", group: "other", fields: [text("task")] },
];

export function specOf(type: string): OperationTypeSpec | undefined {
  return OPERATION_TYPES.find((s) => s.type === type);
}

export interface TodoLine {
  action: string;
  oid: string;
  subject?: string;
}

/**
 * Reads a rebase todo written one commit a line, "<action> <oid> [subject]",
 * into the list the planner decodes. Blank lines and "#" comments are
 * skipped; an unknown action is an error naming its line.
 */
export function parseTodo(text: string): { lines: TodoLine[]; error: number | null } {
  const lines: TodoLine[] = [];
  const rows = text.split("\n");
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i].trim();
    if (!row || row.startsWith("#")) continue;
    const [action, oid, ...rest] = row.split(/\s+/);
    if (!(REBASE_ACTIONS as readonly string[]).includes(action) || !oid) return { lines, error: i + 1 };
    lines.push(rest.length ? { action, oid, subject: rest.join(" ") } : { action, oid });
  }
  return { lines, error: null };
}

/** The value a field shows: what the user entered, or a select's initial option. */
export function shownValue(field: OperationField, values: Record<string, string | boolean>): string | boolean | undefined {
  const value = values[field.name];
  if (field.kind === "select" && (value === undefined || value === "")) return field.initial ?? field.options?.[0];
  return value;
}

/** The plan parameters of a filled form: switches as "true", empty texts left out, selects as shown. */
export function parametersOf(spec: OperationTypeSpec, values: Record<string, string | boolean>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const field of spec.fields) {
    const value = shownValue(field, values);
    if (field.kind === "bool") {
      if (value === true) out[field.name] = "true";
    } else if (field.kind === "todo") {
      const { lines } = parseTodo(String(value ?? ""));
      if (lines.length) out[field.name] = JSON.stringify(lines);
    } else if (typeof value === "string" && value.trim() !== "") {
      out[field.name] = value.trim();
    }
  }
  return out;
}

/** The first required field left empty, if any. */
export function missingField(spec: OperationTypeSpec, values: Record<string, string | boolean>): string | null {
  for (const field of spec.fields) {
    if (!field.required) continue;
    if (field.kind === "todo") {
      const parsed = parseTodo(String(values[field.name] ?? ""));
      if (parsed.error !== null || parsed.lines.length === 0) return field.name;
    } else if (String(values[field.name] ?? "").trim() === "") return field.name;
  }
  return null;
}
