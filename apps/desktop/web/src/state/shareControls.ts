// The requests behind the owner's share controls, built from the share as
// the service last described it: the user edits rules as rows and settings
// as fields and picks grants, branches and findings from lists, and the
// generation, digests and ids the service wants are taken from the share.
import type { Json, ShareMutationArgs } from "../bridge/commands/accounts";
import { textOf as str } from "../texts/format";

export interface RuleRow {
  path: string;
  kind: "include" | "exclude";
  isDir: boolean;
}

export interface SettingsForm {
  name: string;
  mode: string;
  recipientPushTarget: string;
  action: "" | "pause" | "resume";
}

const list = (v: unknown): Json[] => (Array.isArray(v) ? (v.filter((x) => x && typeof x === "object") as Json[]) : []);

/** The share's stored rules as editable rows. */
export function ruleRows(detail: Json | null): RuleRow[] {
  return list(detail?.rules).map((r) => ({ path: str(r.path), kind: r.kind === "exclude" ? "exclude" : "include", isDir: r.isDir === true }));
}

/** The rules update: rows with a path, trimmed, against the generation the rows were read at. */
export function rulesRequest(ids: Record<string, string>, requestId: string, rows: RuleRow[], detail: Json | null): ShareMutationArgs {
  const generation = typeof detail?.latestRulesGeneration === "number" ? detail.latestRulesGeneration : 0;
  const rules = rows
    .map((r) => ({ path: r.path.trim().replace(/\/+$/, ""), kind: r.kind, isDir: r.isDir || /\/\s*$/.test(r.path) }))
    .filter((r) => r.path !== "");
  return { ids, request: { requestId, rules, expectedLatestGeneration: generation } };
}

export function settingsForm(detail: Json | null): SettingsForm {
  return {
    name: str(detail?.name),
    mode: str(detail?.mode) || "read-only",
    recipientPushTarget: str(detail?.recipientPushTarget) || "pull-request",
    action: "",
  };
}

/** The settings update with only what differs from the share as read. */
export function settingsRequest(ids: Record<string, string>, requestId: string, form: SettingsForm, detail: Json | null): ShareMutationArgs {
  const before = settingsForm(detail);
  const request: Json = { requestId };
  if (form.name.trim() && form.name.trim() !== before.name) request.name = form.name.trim();
  if (form.mode !== before.mode) request.mode = form.mode;
  if (form.recipientPushTarget !== before.recipientPushTarget) request.recipientPushTarget = form.recipientPushTarget;
  if (form.action) request.action = form.action;
  return { ids, request };
}

/** Whether the settings form changes anything. */
export function settingsChanged(form: SettingsForm, detail: Json | null): boolean {
  return Object.keys(settingsRequest({}, "", form, detail).request).length > 1;
}

/** The acknowledgement of a finding, repeating the digest of what the user saw. */
export function acknowledgeRequest(ids: Record<string, string>, requestId: string, finding: Json): ShareMutationArgs {
  const digest = str(finding.subjectDigest);
  return { ids, request: { requestId, findingId: str(finding.id), expectedSubjectDigest: digest, riskPreviewDigest: digest } };
}

/** Findings the owner may still acknowledge. */
export function acknowledgeable(detail: Json | null): Json[] {
  return list(detail?.findings).filter((f) => f.acknowledgeable === true && f.state === "open");
}

export const grantsOf = (detail: Json | null) => list(detail?.grants);
export const branchesOf = (detail: Json | null) => list(detail?.branches);
