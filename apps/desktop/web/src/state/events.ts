// Events of the native side that open screens follow: a repository changed
// on disk, an operation made progress. The start-up subscriptions announce
// them here; a screen listens while it is shown.
import type { EventMap } from "../bridge/events";

type OperationProgress = EventMap["operation-progress"];

const repositoryListeners = new Set<(repositoryId: string) => void>();
const operationListeners = new Set<(event: OperationProgress) => void>();

/** Listens to "repository-changed" beyond the catalogue; answers the way to stop. */
export function onRepositoryChanged(listener: (repositoryId: string) => void): () => void {
  repositoryListeners.add(listener);
  return () => repositoryListeners.delete(listener);
}

export function announceRepositoryChanged(repositoryId: string): void {
  repositoryListeners.forEach((l) => l(repositoryId));
}

/** Listens to "operation-progress"; answers the way to stop. */
export function onOperationProgress(listener: (event: OperationProgress) => void): () => void {
  operationListeners.add(listener);
  return () => operationListeners.delete(listener);
}

export function announceOperationProgress(event: OperationProgress): void {
  operationListeners.forEach((l) => l(event));
}
