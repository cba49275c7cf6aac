// The operation road and the safety commands: plan, rehearse, execute,
// cancel, journal, restore; checkpoints and capsules; doctor and repair;
// lost work; the flight recorder; intent, composer and policies; settings
// and identities. Argument keys are exactly the ones the native handlers
// decode.
import { declareAnswerShapes, invoke } from "../client";
import { anything, boolean, dictionary, either, list, nothing, number, omittable, oneOf, optional, record, text } from "../shape";

export type RiskLevel = "informational" | "safe" | "caution" | "destructive" | "blocked";

/**
 * An operation's parameters: text values by name, and under "paths" the
 * paths it works on as a list, each exactly as the status named it.
 */
export type OperationParameters = Record<string, string | string[]>;

export interface PlanOperationRequest {
  requestId: string;
  repositoryId: string;
  type: string;
  intent: string;
  parameters?: OperationParameters | null;
}

export interface Precondition {
  description: string;
  satisfied: boolean;
}
export interface ValidationResult {
  description: string;
  passed: boolean;
}
export interface RefMovement {
  ref: string;
  before?: string | null;
  after?: string | null;
}
export interface RollbackPlan {
  available: boolean;
  checkpointId?: string | null;
  retentionUntil?: string | null;
  steps: string[];
  limitations?: string | null;
}
export interface OperationPreview {
  operationId?: string | null;
  intent: string;
  operationType: string;
  riskLevel: RiskLevel;
  summary: string;
  preconditions: Precondition[];
  refMovements: RefMovement[];
  commitsUnreachable: { oid: string; subject: string; reachableElsewhere: boolean }[];
  commitsRewritten: { before: string; after: string; subject: string }[];
  filesOverwritten: string[];
  filesDeleted: string[];
  filesConflicted: string[];
  workingTreeImplication: string;
  remoteImplication?: string | null;
  providerPolicyWarnings: string[];
  exactCommands: string[];
  checkpointScope: string;
  rollbackPlan: RollbackPlan;
  simulationConfidence: string;
  simulationLimitations?: string | null;
  alternatives?: { label: string; description: string; recommended?: boolean | null }[] | null;
  confidence: string;
  /** Files beyond a checkpoint's reach: whether their loss must still be accepted, or was. */
  lossAcceptance?: "required" | "accepted" | null;
  /** Each policy rule that fired, beside the warning line it added. */
  policyHits?: PreviewPolicyHit[] | null;
  /** Where a ref ends when its movement gives no "after", as the type's native record says. */
  refsWithoutAfter?: RefEnd | null;
}

/** Where a ref ends when its movement gives no "after"; absent: only known once the change has run. */
export type RefEnd = "deleted" | "new-commit" | "new-stash" | "before-operation";
const REF_ENDS = ["deleted", "new-commit", "new-stash", "before-operation"] as const;

export interface PreviewPolicyHit {
  /** The line of `providerPolicyWarnings` the rule added. */
  warningIndex: number;
  kind: "warning" | "approval-required" | "block";
  ruleId: string;
}

export interface OperationStep {
  sequence: number;
  stepType: string;
  status: string;
  redactedCommand?: string | null;
  startedAt?: string | null;
  completedAt?: string | null;
  resultSummary?: string | null;
  cancellationBehavior: string;
}
export interface CommandRecord {
  argv: string[];
  cwd: string;
  gitVersion: string;
  backend: string;
  exitCode?: number | null;
  durationMs?: number | null;
  stdoutSummary?: string | null;
  stderrSummary?: string | null;
}
export interface OperationTransaction {
  id: string;
  repositoryId?: string | null;
  type: string;
  intent: string;
  initiator: string;
  origin: string;
  riskLevel: RiskLevel;
  preconditions: Precondition[];
  inputParameters: OperationParameters;
  affectedRefs: RefMovement[];
  affectedPaths: string[];
  checkpointId?: string | null;
  plannedSteps: OperationStep[];
  executedSteps: OperationStep[];
  commandRecords: CommandRecord[];
  startedAt: string;
  completedAt?: string | null;
  validationResults: ValidationResult[];
  rollbackPlan: RollbackPlan;
  status: string;
  redactedError?: string | null;
  /** The kind of a failed git step, named by the core beside the sentence. */
  failureKind?: string | null;
  progress?: { percent: number; phase: string } | null;
  /** The way back the native side proposes; absent on a change the page made itself. */
  undoRoute?: NativeUndoRoute | null;
  /** Where a ref ends when its movement gives no "after", as the type's native record says. */
  refsWithoutAfter?: RefEnd | null;
}

/** A ref at the value a change left it at; null: the ref must not exist. */
export interface NativeUndoExpectation {
  refs: { ref: string; oid: string | null }[];
  headOn?: string | null;
}

export interface NativeInverseRequest {
  repositoryId: string;
  type: string;
  parameters: OperationParameters;
  needsStashOid?: number | null;
  expect?: NativeUndoExpectation | null;
}

/**
 * How a finished change is undone, as the native side proposes it: its
 * inverse operation, its checkpoint restored, or none with why and what to do.
 */
export interface NativeUndoRoute {
  kind: "operation" | "restore" | "none";
  inverse?: NativeInverseRequest | null;
  restore?: RestoreRequest | null;
  reason?: string | null;
  steps: string[];
}

export type CapsuleDomain =
  | "refs"
  | "index"
  | "staged-changes"
  | "working-changes"
  | "untracked-files"
  | "operation-state"
  | "config"
  | "complete";

export interface RestoreRequest {
  repositoryId: string;
  checkpointId?: string | null;
  capsuleId?: string | null;
  flightEventId?: string | null;
  domains: CapsuleDomain[];
}

/** Capsules, checkpoints, findings and the other safety records are shown field by field as they come. */
export type Row = Record<string, unknown>;

/** One thing a user can ask for in words, as the intent catalogue ships it. */
export interface IntentDefinition {
  id: string;
  /** The request in the user's words ("Undo the last pull."). */
  utterance: string;
  /** What the program does for it. */
  description: string;
  operationType: string;
  riskLevel: string;
  worksOffline: boolean;
  category: string;
}

/** Where a Doctor report was written, and its first part to show. */
export type DoctorExport = Row & { path: string; preview: string };
/** A recipe as the repair dialog names it, with the steps it will take. */
export type RepairRecipe = Row & { id: string; title: string; summary: string; steps: Row[] };
/** A repair's outcome, and the operation that carried it out for its undo. */
export type RepairRunRecord = Row & { result: string; operationId?: string; remainingFindingIds?: string[] };
/** A sentence read as an operation: what it still needs, and the preview when it needs nothing. */
export type IntentResolution = Row & {
  intentId: string;
  missingParameters: { key: string; prompt: string }[];
  parameters: Record<string, string>;
  preview: OperationPreview;
  plainLanguageExplanation: string;
};
export type ComposerApplyOutcome = Row & { groups: Row[]; preOid?: string | null; rollbackOffer?: unknown };
export type PolicyList = {
  catalogue: (Row & { id: string; description: string })[];
  stored: (Row & { id: string; name: string; locked: boolean })[];
};
/** One settings group and its entries, each with where its value comes from. */
export type SettingsGroup = Row & {
  id: string;
  entries: (Row & { key: string; value: string; lockedByPolicy?: boolean })[];
};
/** The identities Git would use: author profiles, credentials and signing keys. */
export type IdentityList = {
  profiles: (Row & { id: string; name: string; email: string })[];
  credentials: (Row & { id: string; kind: string; label: string; status: string })[];
  signing: (Row & { id: string; kind: string; label: string; status: string })[];
};

declare module "../client" {
  interface CommandMap {
    operation_plan: { args: { request: PlanOperationRequest }; result: OperationPreview };
    operation_simulate: { args: { operationId: string }; result: OperationPreview };
    operation_execute: { args: { request: { operationId: string; confirmedAt: string } }; result: OperationTransaction };
    operation_cancel: { args: { operationId: string }; result: null };
    operation_list: { args: { repoId?: string; limit?: number; offset?: number }; result: OperationTransaction[] };
    operation_get: { args: { operationId: string }; result: OperationTransaction | null };
    operation_restore: { args: { request: RestoreRequest }; result: OperationTransaction };
    capsule_create: { args: { repoId: string; type: string; label: string }; result: Row };
    capsule_list: { args: { repoId: string }; result: Row[] };
    capsule_set_pinned: { args: { repoId: string; capsuleId: string; pinned: boolean }; result: Row };
    checkpoint_list: { args: { repoId: string }; result: Row[] };
    doctor_scan: { args: { repoId: string; deep: boolean; requestId?: string }; result: Row };
    doctor_cancel: { args: { requestId: string }; result: boolean };
    doctor_findings: { args: { repoId: string }; result: Row[] };
    doctor_export: { args: { repoId: string; kind: string; redactPaths: boolean }; result: DoctorExport };
    repair_recipe: { args: { repoId?: string; recipeId: string }; result: RepairRecipe };
    repair_run: { args: { repoId: string; findingGroupId: string; recipeId: string; requestId?: string }; result: RepairRunRecord };
    maintenance_list: { args: { repoId: string }; result: Row[] };
    maintenance_run: { args: { repoId: string; findingId: string }; result: OperationTransaction };
    lostwork_list: { args: { repoId: string; deep?: boolean; requestId?: string }; result: Row[] };
    lostwork_cancel: { args: { requestId: string }; result: boolean };
    lostwork_recover: { args: { repoId: string; candidateOid: string; branchName: string }; result: string };
    flight_list: { args: { repoId: string; limit?: number }; result: Row[] };
    flight_recorder_state: { args: { repoId: string }; result: Row };
    flight_restore: { args: { request: RestoreRequest }; result: OperationTransaction };
    intent_list: { args: Record<string, never>; result: IntentDefinition[] };
    intent_resolve: { args: { repoId: string; text: string }; result: IntentResolution | null };
    composer_propose: { args: { repoId: string }; result: Row[] };
    composer_apply: { args: { repoId: string; groups: Row[] }; result: ComposerApplyOutcome };
    policy_list: { args: Record<string, never>; result: PolicyList };
    policy_overrides: { args: { operationId?: string }; result: Row[] };
    settings_get: { args: Record<string, never>; result: SettingsGroup[] };
    settings_write: { args: { patch: { groupId: string; key: string; value: string | null }[] }; result: null };
    identity_list: { args: Record<string, never>; result: IdentityList };
  }
}

export const planOperation = (request: PlanOperationRequest) => invoke("operation_plan", { request });
export const simulateOperation = (operationId: string) => invoke("operation_simulate", { operationId });
export const executeOperation = (operationId: string, confirmedAt: string) =>
  invoke("operation_execute", { request: { operationId, confirmedAt } });
export const cancelOperation = (operationId: string) => invoke("operation_cancel", { operationId });
export const listOperations = (repoId: string, limit: number, offset: number) =>
  invoke("operation_list", { repoId, limit, offset });
export const getOperation = (operationId: string) => invoke("operation_get", { operationId });
export const restoreOperation = (request: RestoreRequest) => invoke("operation_restore", { request });
export const listCapsules = (repoId: string) => invoke("capsule_list", { repoId });
export const createCapsule = (repoId: string, type: string, label: string) =>
  invoke("capsule_create", { repoId, type, label });
export const setCapsulePinned = (repoId: string, capsuleId: string, pinned: boolean) =>
  invoke("capsule_set_pinned", { repoId, capsuleId, pinned });
export const listCheckpoints = (repoId: string) => invoke("checkpoint_list", { repoId });
export const doctorScan = (repoId: string, deep: boolean, requestId?: string) =>
  invoke("doctor_scan", requestId === undefined ? { repoId, deep } : { repoId, deep, requestId });
/** Stops the scan or repair sent with `requestId`; false when none runs. */
export const doctorCancel = (requestId: string) => invoke("doctor_cancel", { requestId });
export const doctorFindings = (repoId: string) => invoke("doctor_findings", { repoId });
export const doctorExport = (repoId: string, kind: string, redactPaths: boolean) =>
  invoke("doctor_export", { repoId, kind, redactPaths });
export const repairRecipe = (repoId: string, recipeId: string) => invoke("repair_recipe", { repoId, recipeId });
export const repairRun = (repoId: string, findingGroupId: string, recipeId: string, requestId?: string) =>
  invoke(
    "repair_run",
    requestId === undefined ? { repoId, findingGroupId, recipeId } : { repoId, findingGroupId, recipeId, requestId },
  );
export const listMaintenance = (repoId: string) => invoke("maintenance_list", { repoId });
export const runMaintenance = (repoId: string, findingId: string) => invoke("maintenance_run", { repoId, findingId });
export const listLostWork = (repoId: string, deep: boolean, requestId?: string) =>
  invoke("lostwork_list", requestId === undefined ? { repoId, deep } : { repoId, deep, requestId });
/** Stops the search sent with `requestId`; false when none runs. */
export const lostWorkCancel = (requestId: string) => invoke("lostwork_cancel", { requestId });
export const listFlight = (repoId: string, limit: number) => invoke("flight_list", { repoId, limit });
export const flightState = (repoId: string) => invoke("flight_recorder_state", { repoId });
export const restoreFlight = (request: RestoreRequest) => invoke("flight_restore", { request });
export const listIntents = () => invoke("intent_list", {});
export const resolveIntent = (repoId: string, text: string) => invoke("intent_resolve", { repoId, text });
export const proposeCommits = (repoId: string) => invoke("composer_propose", { repoId });
export const applyCommitGroups = (repoId: string, groups: Row[]) => invoke("composer_apply", { repoId, groups });
export const listPolicies = () => invoke("policy_list", {});
export const listPolicyOverrides = () => invoke("policy_overrides", {});
export const getSettings = () => invoke("settings_get", {});
export const writeSetting = (groupId: string, key: string, value: string | null) =>
  invoke("settings_write", { patch: [{ groupId, key, value }] });
export const listIdentities = () => invoke("identity_list", {});

const riskLevel = oneOf("informational", "safe", "caution", "destructive", "blocked");
const precondition = record({ description: text, satisfied: boolean });
const refMovement = record({ ref: text, before: optional(text), after: optional(text) });
const rollbackPlan = record({
  available: boolean,
  checkpointId: optional(text),
  retentionUntil: optional(text),
  steps: list(text),
  limitations: optional(text),
});
const preview = record({
  operationId: optional(text),
  intent: text,
  operationType: text,
  riskLevel,
  summary: text,
  preconditions: list(precondition),
  refMovements: list(refMovement),
  commitsUnreachable: list(record({ oid: text, subject: text, reachableElsewhere: boolean })),
  commitsRewritten: list(record({ before: text, after: text, subject: text })),
  filesOverwritten: list(text),
  filesDeleted: list(text),
  filesConflicted: list(text),
  workingTreeImplication: text,
  remoteImplication: optional(text),
  providerPolicyWarnings: list(text),
  exactCommands: list(text),
  checkpointScope: text,
  rollbackPlan,
  simulationConfidence: text,
  simulationLimitations: optional(text),
  alternatives: optional(list(record({ label: text, description: text, recommended: optional(boolean) }))),
  confidence: text,
  lossAcceptance: omittable(oneOf("required", "accepted")),
  policyHits: omittable(
    list(record({ warningIndex: number, kind: oneOf("warning", "approval-required", "block"), ruleId: text })),
  ),
  refsWithoutAfter: omittable(oneOf(...REF_ENDS)),
});
const step = record({
  sequence: number,
  stepType: text,
  status: text,
  redactedCommand: optional(text),
  startedAt: optional(text),
  completedAt: optional(text),
  resultSummary: optional(text),
  cancellationBehavior: text,
});
const capsuleDomain = oneOf(
  "refs",
  "index",
  "staged-changes",
  "working-changes",
  "untracked-files",
  "operation-state",
  "config",
  "complete",
);
/** Text values, and the paths as a list of text. */
const operationParameters = dictionary<string | string[]>(either(text, list(text)));
const undoRoute = record({
  kind: oneOf("operation", "restore", "none"),
  inverse: optional(
    record({
      repositoryId: text,
      type: text,
      parameters: operationParameters,
      needsStashOid: optional(number),
      expect: optional(record({ refs: list(record({ ref: text, oid: either(text, nothing) })), headOn: optional(text) })),
    }),
  ),
  restore: optional(
    record({
      repositoryId: text,
      checkpointId: optional(text),
      capsuleId: optional(text),
      flightEventId: optional(text),
      domains: list(capsuleDomain),
    }),
  ),
  reason: optional(text),
  steps: list(text),
});
export const transactionShape = record({
  id: text,
  repositoryId: optional(text),
  type: text,
  intent: text,
  initiator: text,
  origin: text,
  riskLevel,
  preconditions: list(precondition),
  inputParameters: operationParameters,
  affectedRefs: list(refMovement),
  affectedPaths: list(text),
  checkpointId: optional(text),
  plannedSteps: list(step),
  executedSteps: list(step),
  commandRecords: list(
    record({
      argv: list(text),
      cwd: text,
      gitVersion: text,
      backend: text,
      exitCode: optional(number),
      durationMs: optional(number),
      stdoutSummary: optional(text),
      stderrSummary: optional(text),
    }),
  ),
  startedAt: text,
  completedAt: optional(text),
  validationResults: list(record({ description: text, passed: boolean })),
  rollbackPlan,
  status: text,
  redactedError: optional(text),
  failureKind: optional(text),
  progress: optional(record({ percent: number, phase: text })),
  undoRoute: optional(undoRoute),
  refsWithoutAfter: omittable(oneOf(...REF_ENDS)),
});
// The safety records are shown field by field as they come; a list that is
// not a list of records is still refused before a screen maps over it.
const row = record({});
const rows = list(row);

const identityRow = record({ id: text, kind: text, label: text, status: text });

declareAnswerShapes({
  operation_cancel: nothing,
  doctor_export: record({ path: text, preview: text }),
  repair_recipe: record({ id: text, title: text, summary: text, steps: rows }),
  repair_run: record({ result: text, operationId: omittable(text), remainingFindingIds: omittable(list(text)) }),
  lostwork_recover: text,
  intent_resolve: either(
    record({
      intentId: text,
      missingParameters: list(record({ key: text, prompt: text })),
      parameters: dictionary(text),
      preview,
      plainLanguageExplanation: text,
    }),
    nothing,
  ),
  composer_apply: record({ groups: rows, preOid: optional(text), rollbackOffer: anything }),
  policy_list: record({
    catalogue: list(record({ id: text, description: text })),
    stored: list(record({ id: text, name: text, locked: boolean })),
  }),
  settings_get: list(
    record({
      id: text,
      entries: list(record({ key: text, value: text, lockedByPolicy: omittable(boolean) })),
    }),
  ),
  settings_write: nothing,
  identity_list: record({
    profiles: list(record({ id: text, name: text, email: text })),
    credentials: list(identityRow),
    signing: list(record({ id: text, kind: text, label: text, status: text })),
  }),
  operation_plan: preview,
  operation_simulate: preview,
  operation_execute: transactionShape,
  operation_list: list(transactionShape),
  operation_get: either(transactionShape, nothing),
  operation_restore: transactionShape,
  maintenance_run: transactionShape,
  flight_restore: transactionShape,
  capsule_list: rows,
  checkpoint_list: rows,
  doctor_findings: rows,
  maintenance_list: rows,
  lostwork_list: rows,
  flight_list: rows,
  intent_list: list(
    record({
      id: text,
      utterance: text,
      description: text,
      operationType: text,
      riskLevel: text,
      worksOffline: boolean,
      category: text,
    }),
  ),
  composer_propose: rows,
  policy_overrides: rows,
  capsule_create: row,
  capsule_set_pinned: row,
  doctor_scan: row,
  flight_recorder_state: row,
  doctor_cancel: boolean,
  lostwork_cancel: boolean,
});
