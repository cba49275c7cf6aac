// Events of the native side that open screens follow: a repository changed
// on disk, an operation made progress. The start-up subscriptions announce
// them here; a screen listens while it is shown.
import type { EventMap } from "../bridge/events";

type OperationProgress = EventMap["operation-progress"];
/** Why a repository changed: its own "operation-completed" follows the answer of the program's change. */
export type ChangeReason = EventMap["repository-changed"]["reason"];

const repositoryListeners = new Set<(repositoryId: string, reason: ChangeReason) => void>();
const operationListeners = new Set<(event: OperationProgress) => void>();

/** Listens to "repository-changed" beyond the catalogue; answers the way to stop. */
export function onRepositoryChanged(listener: (repositoryId: string, reason: ChangeReason) => void): () => void {
  repositoryListeners.add(listener);
  return () => repositoryListeners.delete(listener);
}

export function announceRepositoryChanged(repositoryId: string, reason: ChangeReason = "external-change"): void {
  repositoryListeners.forEach((l) => l(repositoryId, reason));
}

/** Listens to "operation-progress"; answers the way to stop. */
export function onOperationProgress(listener: (event: OperationProgress) => void): () => void {
  operationListeners.add(listener);
  return () => operationListeners.delete(listener);
}

export function announceOperationProgress(event: OperationProgress): void {
  operationListeners.forEach((l) => l(event));
}
