// The changes that are not planner operations, shaped for the confirmation
// flow: a new checkpoint, the commit composer's apply and a maintenance
// task. Each gets a preview built from what the screen already read (what
// changes, its risk, the checkpoint), runs in one call with its steps
// reported, and ends in a transaction whose checkpoint the flow's Undo
// restores.
import type { OperationPreview, OperationTransaction, RiskLevel, Row } from "../bridge/commands/operations";
import type { DirectChange } from "./operationFlow";
import { restoreProposal } from "./undoRoute";
import { t } from "../texts";

type PreviewSection = NonNullable<DirectChange["sections"]>[number];

const str = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const short = (oid: string | null | undefined) => (oid ? oid.slice(0, 7) : "");

function preview(type: string, intent: string, risk: RiskLevel, patch: Partial<OperationPreview>): OperationPreview {
  return {
    operationId: null,
    intent,
    operationType: type,
    riskLevel: risk,
    summary: "",
    preconditions: [],
    refMovements: [],
    commitsUnreachable: [],
    commitsRewritten: [],
    filesOverwritten: [],
    filesDeleted: [],
    filesConflicted: [],
    workingTreeImplication: "",
    providerPolicyWarnings: [],
    exactCommands: [],
    checkpointScope: "",
    rollbackPlan: { available: false, steps: [] },
    simulationConfidence: "deterministic",
    confidence: "high",
    ...patch,
  };
}

function transaction(repositoryId: string, p: OperationPreview, startedAt: string, patch: Partial<OperationTransaction>): OperationTransaction {
  return {
    id: "",
    repositoryId,
    type: p.operationType,
    intent: p.intent,
    initiator: "user",
    origin: "desktop",
    riskLevel: p.riskLevel,
    preconditions: p.preconditions,
    inputParameters: {},
    affectedRefs: [],
    affectedPaths: [],
    checkpointId: null,
    plannedSteps: [],
    executedSteps: [],
    commandRecords: [],
    startedAt,
    completedAt: new Date().toISOString(),
    validationResults: [],
    rollbackPlan: p.rollbackPlan,
    status: "succeeded",
    ...patch,
  };
}

/** A checkpoint the user asks for: it changes nothing, so it has nothing to undo. */
export function capsuleCreateChange(repositoryId: string, label: string, create: () => Promise<Row>): DirectChange {
  const p = preview("capsule-create", label, "informational", {
    summary: t("operations.capsule.summary"),
    workingTreeImplication: t("operations.capsule.untouched"),
    checkpointScope: t("operations.capsule.scope"),
    rollbackPlan: {
      available: false,
      steps: [t("operations.capsule.instead")],
      limitations: t("operations.capsule.nothingToUndo"),
    },
  });
  return {
    repositoryId,
    preview: p,
    sections: [],
    async run(report) {
      const startedAt = new Date().toISOString();
      report(20, t("operations.capsule.capturing"));
      const capsule = await create();
      report(100, "");
      return transaction(repositoryId, p, startedAt, {
        id: str(capsule.id),
        validationResults: [
          { description: t("operations.capsule.created", { label: str(capsule.label), size: str(capsule.sizeBytes) }), passed: true },
        ],
      });
    },
  };
}

export interface ComposerGroup {
  id: string;
  message: string;
  filePaths: string[];
  validationCommands: string[];
}

export const composerGroupOf = (row: Row): ComposerGroup => ({
  id: str(row.id),
  message: str(row.suggestedMessage),
  filePaths: Array.isArray(row.filePaths) ? row.filePaths.map(str) : [],
  validationCommands: Array.isArray(row.validationCommands) ? row.validationCommands.map(str) : [],
});

export interface ComposerClient {
  createCheckpoint(label: string): Promise<Row>;
  apply(groups: Row[]): Promise<unknown>;
}

/**
 * The composer's apply: one commit per group, exactly the files the preview
 * lists (an untracked file is named as such: committing it starts tracking
 * it), after a checkpoint the Undo restores.
 */
export function composerChange(args: {
  repositoryId: string;
  branch: string;
  headOid: string | null;
  groups: Row[];
  untracked: ReadonlySet<string>;
  client: ComposerClient;
}): DirectChange {
  const { repositoryId, branch, headOid, client } = args;
  const groups = args.groups.filter((g) => composerGroupOf(g).filePaths.length > 0);
  const shaped = groups.map(composerGroupOf);
  const files = shaped.flatMap((g) => g.filePaths);
  const untracked = files.filter((f) => args.untracked.has(f));
  const p = preview("composer-apply", t("operations.composer.intent", { count: shaped.length }), "caution", {
    summary: t("operations.composer.summary", { count: shaped.length, branch, head: short(headOid) || "—" }),
    workingTreeImplication: t("operations.composer.tree"),
    checkpointScope: t("operations.composer.scope"),
    preconditions: [{ description: t("operations.composer.nonEmpty"), satisfied: shaped.length > 0 }],
    providerPolicyWarnings: untracked.length ? [t("operations.composer.untrackedWarning", { files: untracked.join(", ") })] : [],
    rollbackPlan: { available: true, steps: [t("operations.composer.undoStep", { head: short(headOid) || "—" })] },
  });
  const sections: PreviewSection[] = shaped.map((g, i) => ({
    title: t("operations.composer.group", { n: i + 1, message: g.message }),
    items: [
      ...g.filePaths.map((f) => (args.untracked.has(f) ? t("operations.composer.untrackedFile", { path: f }) : f)),
      ...g.validationCommands.map((c) => t("operations.composer.validation", { command: c })),
    ],
    testId: "composer-preview-group",
  }));
  return {
    repositoryId,
    preview: p,
    sections,
    async run(report) {
      const startedAt = new Date().toISOString();
      report(10, t("operations.composer.checkpointing"));
      const capsule = await client.createCheckpoint(t("operations.composer.checkpointLabel", { count: shaped.length }));
      const checkpointId = str(capsule.id);
      report(40, t("operations.composer.committing", { count: shaped.length }));
      const answer = ((await client.apply(groups)) ?? {}) as {
        preOid?: string | null;
        groups?: { groupId: string; committedOid?: string | null; skippedReason?: string | null }[];
        rollbackOffer?: { failedGroupId: string } | null;
      };
      report(100, "");
      const outcomes = answer.groups ?? [];
      const committed = outcomes.filter((o) => o.committedOid);
      const byId = new Map(shaped.map((g) => [g.id, g]));
      const last = committed.length ? committed[committed.length - 1].committedOid! : null;
      const failed = answer.rollbackOffer ? byId.get(answer.rollbackOffer.failedGroupId) : undefined;
      return transaction(repositoryId, p, startedAt, {
        id: checkpointId,
        checkpointId,
        rollbackPlan: { ...p.rollbackPlan, checkpointId },
        // The checkpoint is the page's own, taken before the commits: no
        // record on the native side knows it, so the change names its way back.
        undoRoute: p.rollbackPlan.available ? restoreProposal(repositoryId, checkpointId) : null,
        affectedRefs: [{ ref: branch, before: answer.preOid ?? headOid, after: last }],
        affectedPaths: committed.flatMap((o) => byId.get(o.groupId)?.filePaths ?? []),
        validationResults: outcomes.map((o) => {
          const message = byId.get(o.groupId)?.message ?? o.groupId;
          return o.committedOid
            ? { description: t("operations.composer.committed", { message, oid: short(o.committedOid) }), passed: true }
            : { description: t("operations.composer.skipped", { message, reason: o.skippedReason ?? "" }), passed: false };
        }),
        status: answer.rollbackOffer ? "requires-intervention" : "succeeded",
        redactedError: failed ? t("operations.composer.stopped", { message: failed.message }) : null,
      });
    },
  };
}

/** A maintenance task the doctor offers: run after a checkpoint, undone from it. */
export function maintenanceChange(
  repositoryId: string,
  task: Row,
  run: (findingId: string) => Promise<OperationTransaction>,
): DirectChange {
  const p = preview("maintenance", str(task.title), "caution", {
    summary: `${str(task.title)}: ${str(task.description)}`,
    workingTreeImplication: t("operations.maintenance.tree"),
    checkpointScope: t("operations.maintenance.scope"),
    rollbackPlan: { available: true, steps: [t("operations.maintenance.undoStep")] },
  });
  return {
    repositoryId,
    preview: p,
    sections: [],
    async run(report) {
      report(10, t("operations.maintenance.running", { title: str(task.title) }));
      return run(str(task.id));
    },
  };
}
