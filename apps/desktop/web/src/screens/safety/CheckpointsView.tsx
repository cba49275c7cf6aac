// Checkpoints and capsules of a repository: taken before changes (or by
// hand), pinned, and restored through the confirmation flow.
import { When } from "../../components/When";
import { useState } from "react";
import { EmptyState } from "../../components/EmptyState";
import { ErrorPanel } from "../../components/ErrorPanel";
import { VirtualList } from "../../components/VirtualList";
import type { Repository } from "../../bridge/commands/catalogue";
import { createCapsule, getOperation, type Row } from "../../bridge/commands/operations";
import { localTime } from "../../texts/format";
import { t } from "../../texts";
import { readableList, readableName, readableScope } from "../../texts/names";
import { capsuleCreateChange } from "../../state/directChanges";
import { capsulesStore, pinCapsule, useCapsules, useCheckpoints } from "../../state/checkpoints";
import { operationFlow, operationTitle } from "../../state/startOperation";
import { useOperationName } from "../../state/operationNames";
import { formatBytes, str } from "../../texts/format";

/**
 * The restore of a capsule, named by the change it was taken before (or its
 * label) and its local time, with the refs and files it puts back.
 */
async function openCapsuleRestore(repositoryId: string, capsule: Row): Promise<void> {
  const operationId = typeof capsule.operationId === "string" ? capsule.operationId : null;
  const op = operationId ? await getOperation(operationId).catch(() => null) : null;
  const name = op
    ? `${operationTitle(op.type)} · ${localTime(op.startedAt)}`
    : `${checkpointLabel(str(capsule.label))} · ${localTime(str(capsule.createdAt))}`;
  const refs = op
    ? op.affectedRefs.map((m) => ({ ref: m.ref, before: m.after ?? null, after: m.before ?? null }))
    : typeof capsule.headOid === "string"
      ? [{ ref: typeof capsule.headRef === "string" ? capsule.headRef : "HEAD", before: null, after: capsule.headOid }]
      : [];
  operationFlow.startRestore({
    request: { repositoryId, capsuleId: str(capsule.id), domains: ["complete"] },
    preview: { checkpoint: name, refs, files: op?.affectedPaths ?? [], domains: ["complete"] },
  });
}

/**
 * A checkpoint's label as a person reads it: the ones the program takes
 * itself carry the operation's id ("pre-caution op-…"), which says nothing
 * to the user.
 */
export function checkpointLabel(label: string): string {
  const taken = /^pre-([a-z-]+) \S+$/.exec(label);
  if (!taken) return label;
  return taken[1] === "restore" ? t("reach.checkpoint.beforeRestore") : t("reach.checkpoint.beforeChange");
}

/** The restore of a light checkpoint, named by its change (or label) and local time. */
async function openCheckpointRestore(repositoryId: string, checkpoint: Row): Promise<void> {
  // A checkpoint is a light capsule: its capsule names the change it was
  // taken before, which names it better than its label.
  const capsuleId = typeof checkpoint.capsuleId === "string" ? checkpoint.capsuleId : str(checkpoint.id);
  await capsulesStore.load(repositoryId);
  const capsule = (capsulesStore.peek(repositoryId) ?? []).find((c) => c.id === capsuleId);
  if (capsule && typeof capsule.operationId === "string") return openCapsuleRestore(repositoryId, capsule);
  operationFlow.startRestore({
    request: { repositoryId, checkpointId: str(checkpoint.id), domains: ["complete"] },
    preview: {
      checkpoint: `${checkpointLabel(str(checkpoint.label))} · ${localTime(str(checkpoint.createdAt))}`,
      refs: [],
      files: [],
      domains: ["complete"],
    },
  });
}

/**
 * A capsule named by the change it was taken before and when ("Reset ·
 * 12/18/2026, 10:18:17 AM"), as the result screens name it; its label
 * until that is read, or when it belongs to no operation.
 */
function useCheckpointName(row: Row): string {
  // A light checkpoint keeps the operation only in its label ("pre-caution op-…").
  const operationId = typeof row.operationId === "string" ? row.operationId : (/^pre-[a-z-]+ (op-\S+)$/.exec(str(row.label))?.[1] ?? null);
  return useOperationName(operationId) ?? checkpointLabel(str(row.label));
}

function CapsuleName({ capsule }: { capsule: Row }) {
  return <Cell text={useCheckpointName(capsule)} />;
}

function CheckpointName({ checkpoint }: { checkpoint: Row }) {
  return <>{useCheckpointName(checkpoint)}</>;
}

export function CheckpointsView({ repository }: { repository: Repository }) {
  // A change that ends (a new checkpoint among them) marks both lists changed in the store.
  const capsules = useCapsules(repository.id);
  const checkpoints = useCheckpoints(repository.id);
  const [error, setError] = useState<unknown>(null);
  const create = () =>
    operationFlow.startDirect(
      capsuleCreateChange(repository.id, t("operations.safety.create"), () => createCapsule(repository.id, "standard", t("operations.safety.create"))),
    );
  const none = capsules.data?.length === 0 && checkpoints.data?.length === 0;
  return (
    <div className="details safety" data-testid="checkpoints-view">
      <h2>{t("operations.safety.checkpoints")}</h2>
      {!none && (
        <div className="toolbar">
          <button onClick={create} data-testid="capsule-create">
            {t("operations.safety.create")}
          </button>
        </div>
      )}
      {none && (
        <EmptyState
          testId="checkpoints-empty"
          action={
            <button className="primary" onClick={create} data-testid="capsule-create">
              {t("operations.safety.create")}
            </button>
          }
        >
          {t("operations.safety.checkpointsEmpty")}
        </EmptyState>
      )}
      {[capsules.error, checkpoints.error, error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      <VirtualList
        items={capsules.data ?? []}
        rowHeight={34}
        getKey={(c) => str(c.id)}
        label={t("operations.safety.checkpoints")}
        testId="capsule-list"
        maxVisibleRows={12}
        renderRow={(c) => (
          <div className="safety-line" data-testid="capsule-row">
            <When at={str(c.createdAt)} />
            <CapsuleName capsule={c} />
            <Cell text={readableName("capsuleType", str(c.type))} />
            <Cell text={formatBytes(c.sizeBytes)} />
            <Cell text={readableList("capsuleDomain", c.domains as string[] | undefined)} />
            <Cell text={readableName("capsuleIntegrity", str(c.integrity))} />
            <span>
              <button onClick={() => void pinCapsule(repository.id, str(c.id), c.pinned !== true).catch(setError)}>
                {c.pinned === true ? t("operations.safety.unpin") : t("operations.safety.pin")}
              </button>
              <button onClick={() => void openCapsuleRestore(repository.id, c).catch(setError)} data-testid="capsule-restore">
                {t("operations.safety.restore")}
              </button>
            </span>
          </div>
        )}
      />
      <VirtualList
        /* A light checkpoint is a capsule too; only one the capsule list lacks is listed again. */
        items={(checkpoints.data ?? []).filter((c) => !(capsules.data ?? []).some((k) => k.id === c.id))}
        rowHeight={30}
        getKey={(c) => str(c.id)}
        label={t("operations.safety.checkpoints")}
        testId="checkpoint-list"
        maxVisibleRows={12}
        renderRow={(c) => (
          <span className="safety-text" data-testid="checkpoint-row">
            <When at={str(c.createdAt)} /> · <CheckpointName checkpoint={c} /> · {readableScope(str(c.scope))} · {formatBytes(c.sizeBytes)}{" "}
            <button onClick={() => void openCheckpointRestore(repository.id, c).catch(setError)} data-testid="checkpoint-restore">
              {t("reach.checkpoint.restore")}
            </button>
          </span>
        )}
      />
    </div>
  );
}

/** One column of a checkpoint row; a narrow window shortens it, and the whole text shows on hover. */
function Cell({ text }: { text: string }) {
  return <span title={text}>{text}</span>;
}
