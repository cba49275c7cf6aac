// Records that both the command answers and the events carry. Types only,
// and importing nothing: the events name them without reaching the command
// client, which itself names the events, so no import runs in a circle.

/** The error object a command answers with: four sentences and a code. */
export interface KvrError {
  code: string;
  summary: string;
  whatHappened: string;
  whatRemainsSafe: string;
  recommendedAction: string;
  details?: unknown;
}

/** One repository of the catalogue. */
export interface Repository {
  id: string;
  displayName: string;
  pathAlias: string;
  type?: string;
  objectFormat?: string;
  refFormat?: string;
  defaultBackend?: string;
  workspaceId?: string | null;
  pinned?: boolean;
  archived?: boolean;
  monitoringEnabled: boolean;
  openedAt?: string | null;
  lastActivityAt?: string | null;
  provider?: unknown;
  remotes?: unknown[];
  parentRepositoryId?: string | null;
  parentSubmodulePath?: string | null;
}
