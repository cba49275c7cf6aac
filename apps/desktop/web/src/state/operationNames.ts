// What the user calls an operation: its kind and when it ran ("Reset ·
// 12/18/2026, 10:18:17 AM"), the name the result screens give it. Lists
// that only hold an operation's id (a checkpoint taken before it, a
// restore from that checkpoint) name it the same way. An operation never
// changes kind or start once journaled, so a read is kept for good.
import { getOperation } from "../bridge/commands/operations";
import { t } from "../texts";
import { localTime } from "../texts/format";
import { createResource } from "./resource";
import { operationTitle } from "./startOperation";

export const operationNames = createResource(async (operationId: string) => {
  const op = await getOperation(operationId);
  return op ? `${operationTitle(op.type)} · ${localTime(op.startedAt)}` : null;
});

/** The operation's name once read; null while it is read, or when it is unknown. */
export function useOperationName(operationId: string | null | undefined): string | null {
  return operationNames.use(operationId ?? null).data ?? null;
}

export const CAPSULE_ID = /\bcap-[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\b/g;

/**
 * A journaled intent without the internal ids of checkpoints: each becomes
 * the name of the change it was taken before, when known, else "a checkpoint".
 */
export function intentWithoutIds(intent: string, checkpointName: (capsuleId: string) => string | null): string {
  return intent.replace(CAPSULE_ID, (id) => {
    const name = checkpointName(id);
    return name ? t("operations.safety.checkpointBefore", { name }) : t("operations.safety.aCheckpoint");
  });
}
