// The repository catalogue, watching and provisioning (clone, create, scan).
import { declareAnswerShapes } from "../client";
import type { Repository } from "../records";
import { anything, boolean, list, nothing, omittable, optional, record, text } from "../shape";

// The record itself is shared with the events, which must not reach the
// command client; its answer shape stays here with the commands.
export type { Repository } from "../records";

export interface CloneRequest {
  url: string;
  parentDirectory: string;
  directoryName?: string;
  depth?: number;
  partial?: boolean;
  sparse?: boolean;
  submodules?: boolean;
  sparsePaths?: string[];
  lfs?: boolean;
}

export interface CreateRequest {
  parentDirectory: string;
  name: string;
  initialBranch?: string;
  initialCommit?: boolean;
  readme?: boolean;
  gitignore?: "Node" | "Rust" | "Go" | "Python" | "None";
  license?: "MIT" | "None";
  copyrightHolder?: string;
}

export interface DiscoverRequest {
  root: string;
  maxDepth?: number;
  maxResults?: number;
}

declare module "../client" {
  interface CommandMap {
    catalogue_list: { args: Record<string, never>; result: Repository[] };
    catalogue_add: { args: { path: string }; result: Repository };
    catalogue_remove: { args: { repoId: string }; result: boolean };
    catalogue_open_submodule: { args: { parentRepoId: string; path: string }; result: Repository };
    repository_open: { args: { repoId: string }; result: null };
    watch_set: { args: { repoId: string; enabled: boolean }; result: null };
    /** Answers the job identifier; the rest arrives as "provisioning-progress". */
    clone_repository_start: { args: { request: CloneRequest }; result: string };
    create_repository: { args: { request: CreateRequest }; result: Repository };
    discover_repositories_start: { args: { request: DiscoverRequest }; result: string };
    provisioning_cancel: { args: { jobId: string }; result: boolean };
  }
}

const repository = record({
  id: text,
  displayName: text,
  pathAlias: text,
  type: omittable(text),
  objectFormat: omittable(text),
  refFormat: omittable(text),
  defaultBackend: omittable(text),
  workspaceId: optional(text),
  pinned: omittable(boolean),
  archived: omittable(boolean),
  monitoringEnabled: boolean,
  openedAt: optional(text),
  lastActivityAt: optional(text),
  provider: anything,
  remotes: omittable(list(anything)),
  parentRepositoryId: optional(text),
  parentSubmodulePath: optional(text),
});

declareAnswerShapes({
  catalogue_list: list(repository),
  catalogue_add: repository,
  catalogue_open_submodule: repository,
  create_repository: repository,
  catalogue_remove: boolean,
  clone_repository_start: text,
  discover_repositories_start: text,
  provisioning_cancel: boolean,
  repository_open: nothing,
  watch_set: nothing,
});
