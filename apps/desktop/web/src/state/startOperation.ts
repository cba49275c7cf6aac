// The one entry every screen uses to change a repository:
//   startOperation({ repositoryId, type, intent, parameters })
// opens the confirmation flow (plan → confirm → rehearse → run → result →
// undo) over the window. Nothing changes before the user presses "Run".
import { listen } from "../bridge/client";
import { newId } from "../bridge/ids";
import {
  cancelOperation,
  executeOperation,
  planOperation,
  restoreFlight,
  restoreOperation,
  restoreOverwrites,
  simulateOperation,
  type PlanOperationRequest,
} from "../bridge/commands/operations";
import { historyCommands } from "../bridge/commands/history";
import { loadStatus } from "../bridge/commands/workspace";
import { useAppStore } from "./app";
import { OperationFlow, type FlowClient, type FlowTitles, type StartExtras } from "./operationFlow";
import { t, texts, type TextKey } from "../texts";
import { refName } from "../texts/refNames";

export type OperationRequest = Omit<PlanOperationRequest, "requestId"> & { requestId?: string };

export const bridgeFlowClient: FlowClient = {
  plan: planOperation,
  simulate: simulateOperation,
  execute: executeOperation,
  cancel: cancelOperation,
  restore: restoreOperation,
  restoreOverwrites,
  flightRestore: restoreFlight,
  async stashOid(repositoryId, index) {
    const status = await loadStatus(repositoryId);
    const entry = (status.stashes as { index?: number; oid?: string }[]).find((s) => (s.index ?? 0) === index);
    return entry?.oid ?? null;
  },
  async refValues(repositoryId) {
    const [status, refs] = await Promise.all([loadStatus(repositoryId), historyCommands.refs(repositoryId)]);
    const values: Record<string, string> = {};
    for (const r of refs) values[r.name] = r.oid;
    // The top stash entry is what refs/stash names.
    const top = (status.stashes as { index?: number; oid?: string }[]).find((s) => (s.index ?? 0) === 0);
    if (top?.oid) values["refs/stash"] = top.oid;
    else delete values["refs/stash"];
    return { head: status.head.kind === "branch" ? status.head.ref : null, refs: values };
  },
  onProgress: (handler) => listen("operation-progress", handler),
  now: () => new Date().toISOString(),
  newRequestId: newId,
};

const shortRef = (ref: string | null): string => (ref ? refName(ref) : "");

/** The name of an operation type as the user reads it; an unknown one as it is. */
export function operationTitle(type: string): string {
  const key = `operations.type.${type}`;
  return key in texts ? t(key as TextKey) : type;
}

export const flowTitles: FlowTitles = {
  operation: operationTitle,
  undoIntent: (intent) => t("operations.undo.intent", { intent }),
  movedSince: ({ ref, expected, actual }) => ({
    code: "KVR-INTERFACE-0003",
    summary: t("operations.undo.movedSince.summary"),
    whatHappened:
      ref === "HEAD"
        ? t("operations.undo.movedSince.head", { expected: shortRef(expected), actual: actual ? shortRef(actual) : t("operations.undo.movedSince.detached") })
        : actual === null
          ? t("operations.undo.movedSince.gone", { ref: shortRef(ref) })
          : expected === null
            ? t("operations.undo.movedSince.exists", { ref: shortRef(ref) })
            : t("operations.undo.movedSince.moved", { ref: shortRef(ref), expected: expected.slice(0, 7), actual: actual.slice(0, 7) }),
    whatRemainsSafe: t("operations.undo.movedSince.safe"),
    recommendedAction: t("operations.undo.movedSince.action"),
  }),
  overtakenOnServer: (ref, code) => {
    const branch = ref ? shortRef(ref) : t("operations.undo.overtaken.theBranch");
    return {
      code,
      summary: t("operations.undo.overtaken.summary", { ref: branch }),
      whatHappened: t("operations.undo.overtaken.what", { ref: branch }),
      whatRemainsSafe: t("operations.undo.overtaken.safe"),
      recommendedAction: t("operations.undo.overtaken.action"),
    };
  },
};

/** The flow the dialog shows; one at a time. */
export const operationFlow = new OperationFlow(bridgeFlowClient, flowTitles, () =>
  useAppStore.getState().toast(t("operations.flow.busy"), "error"),
);

/** Opens the confirmation flow for `request`; resolves once its preview is shown (or refused). */
export function startOperation(request: OperationRequest, extras?: StartExtras): Promise<void> {
  const parameters = request.parameters
    ? Object.fromEntries(Object.entries(request.parameters).filter(([, v]) => v !== undefined && v !== ""))
    : undefined;
  return operationFlow.start({ ...request, requestId: request.requestId ?? newId(), parameters }, extras);
}

/**
 * Calls `listener` with the repository each time a run of the flow (or its
 * undo) ends, however it ended: the screens that show that repository read
 * it again then, without waiting for the file watcher.
 */
export function onOperationSettled(listener: (repositoryId: string) => void, flow: OperationFlow = operationFlow): () => void {
  let last = flow.getState().phase;
  return flow.subscribe(() => {
    const state = flow.getState();
    const was = last;
    last = state.phase;
    if (was === state.phase || (was !== "running" && was !== "undoing")) return;
    const repositoryId = state.request?.repositoryId;
    if (repositoryId) listener(repositoryId);
  });
}
