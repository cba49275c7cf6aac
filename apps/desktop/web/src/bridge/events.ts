// The events the native side sends to the page, with their payloads.

import type { KvrError, Repository } from "./records";

export interface OperationProgressEvent {
  operationId: string;
  status: string;
  percent?: number;
  phase?: string;
  step?: unknown;
  logLine?: string;
}

export interface DiscoveredRepository {
  path: string;
  name: string;
  isBare: boolean;
  alreadyAdded: boolean;
}

export interface ProvisioningProgressEvent {
  jobId: string;
  kind: "clone" | "discover";
  state: "running" | "succeeded" | "failed" | "cancelled";
  phase?: string;
  percent?: number;
  message?: string;
  found?: DiscoveredRepository[];
  error?: KvrError;
  repository?: Repository;
}

export interface RepositoryChangedEvent {
  repositoryId: string;
  reason: "external-change" | "operation-completed" | "watcher";
}

export interface AppNotification {
  id: string;
  kind: string;
  title: string;
  body: string;
  createdAt: string;
  read: boolean;
  repositoryId?: string | null;
  action?: { label: string; command: string } | null;
}

export interface UpdateInfo {
  currentVersion: string;
  version: string;
  notes: string | null;
  pubDate: string | null;
  mandatory: boolean;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

/** How a save the page started (a download of a blob it made) ended. */
export interface PageDownloadEvent {
  state: "saved" | "failed" | "cancelled";
  /** The name of the file chosen, without its folder. */
  fileName?: string;
  /** The engine's words for a failure. */
  message?: string;
}

export interface EventMap {
  "operation-progress": OperationProgressEvent;
  "provisioning-progress": ProvisioningProgressEvent;
  "repository-changed": RepositoryChangedEvent;
  notification: AppNotification;
  "app-menu": string;
  "update-available": UpdateInfo;
  "update-progress": UpdateProgress;
  "update-cleared": null;
  /** A second start of the program named a repository; it is open in the core. */
  "open-repository": { repositoryId: string };
  /** Quit or close-window was chosen while the page holds its close guard. */
  "close-requested": { action: "quit" | "close-window" };
  /** A save of a file the page made ended. */
  "page-download": PageDownloadEvent;
}
export type EventName = keyof EventMap;

export const EVENT_NAMES: readonly EventName[] = [
  "operation-progress",
  "provisioning-progress",
  "repository-changed",
  "notification",
  "app-menu",
  "update-available",
  "update-progress",
  "update-cleared",
  "open-repository",
  "close-requested",
  "page-download",
];
