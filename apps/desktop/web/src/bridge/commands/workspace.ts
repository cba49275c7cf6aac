// The working tree of an open repository: status, file diffs and media,
// staging through the operation road, conflicts and commits.
import { declareAnswerShapes, invoke } from "../client";
import { transactionShape, type OperationParameters } from "./operations";
import { anything, boolean, either, list, nothing, number, omittable, oneOf, optional, record, tagged, text } from "../shape";
import type {
  OperationPreview,
  OperationTransaction,
  PlanOperationRequest as AnyPlanOperationRequest,
} from "./operations";
import { newId } from "../ids";
import type { DiffHunk, FileDiff } from "./diff";
export type { OperationPreview, OperationTransaction };

export type ChangeKind =
  | "modified" | "added" | "deleted" | "renamed" | "copied" | "typechange"
  | "untracked" | "ignored" | "conflicted" | "submodule";

export interface FileChange {
  id: string;
  path: string;
  oldPath?: string | null;
  kind: ChangeKind;
  staged: boolean;
  conflictKind?: "content" | "add-add" | "delete-modify" | "submodule" | null;
  additions: number;
  deletions: number;
  isBinary: boolean;
  isLfs: boolean;
  submoduleRepoId?: string | null;
}

export type HeadState = { kind: "branch"; ref: string } | { kind: "detached"; oid: string };

export interface UpstreamInfo {
  ahead: number;
  behind: number;
  diverged: boolean;
  ref: string;
  lastFetchedAt: string;
}

export type OperationInProgressKind = "merge" | "rebase" | "cherry-pick" | "revert" | "bisect" | "apply" | "am";

export interface OperationInProgress {
  kind: OperationInProgressKind;
  ontoRef?: string | null;
  /** The branch a rebase replays ("refs/heads/topic"). */
  headName?: string | null;
  step?: { current: number; total: number } | null;
  conflictedPaths: string[];
  canContinue: boolean;
  canAbort: boolean;
  canSkip?: boolean | null;
}

export interface RepositoryStatus {
  head: HeadState;
  headOid?: string;
  upstream?: UpstreamInfo;
  indexTreeOid?: string;
  staged: FileChange[];
  unstaged: FileChange[];
  untracked: FileChange[];
  conflicted: FileChange[];
  stashes: unknown[];
  diffstatOmitted?: boolean;
  inProgress?: OperationInProgress;
  isShallow: boolean;
  isPartialClone: boolean;
  sparseCheckout: boolean;
}

export type { DiffLine, DiffLineKind } from "./diff";

/** A hunk of the working tree's diff: where it sits, and whether it is staged. */
export interface WorkingDiffHunk extends DiffHunk {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  staged: boolean;
}

/** The working tree's diff of one file, with its state token: a staging request names the diff it saw by it. */
export interface WorkingFileDiff extends FileDiff {
  oldPath?: string;
  kind: ChangeKind;
  hunks: WorkingDiffHunk[];
  fullHunks?: WorkingDiffHunk[];
  displayHunks?: WorkingDiffHunk[];
  stateToken: string;
  isBinary: boolean;
  isImage: boolean;
  language?: string;
}

export type WhitespaceMode = "show" | "ignore-space-change" | "ignore-all";

export interface DiffDisplayOptions {
  whitespace: WhitespaceMode;
  /** The sizes the native side accepts; null is git's default of 3. */
  contextLines: 3 | 10 | 20 | null;
}

export interface DiffMedia {
  isImage: boolean;
  mediaType?: string;
  oldBytesBase64?: string;
  newBytesBase64?: string;
  dimensions?: { width: number; height: number };
  tooLarge?: boolean;
  isLfsPointer: boolean;
  binary: boolean;
  sizeBytes: number;
}

export interface ConflictFileVersion {
  oid?: string | null;
  content?: string | null;
}

export interface ConflictFile {
  path: string;
  base: ConflictFileVersion;
  ours: ConflictFileVersion;
  theirs: ConflictFileVersion;
  worktree: ConflictFileVersion;
  stateToken: string;
  isBinary: boolean;
  tooLarge?: boolean;
}

export type ConflictResolution =
  | { kind: "write"; content: string }
  | { kind: "delete" }
  | { kind: "use-ours" }
  | { kind: "use-theirs" }
  | { kind: "stage-existing" };

export interface ConflictResolutionResult {
  path: string;
  staged: boolean;
  remainingConflicts: string[];
}

export interface CommitRequest {
  requestId: string;
  message: string;
  description?: string | null;
  amend: boolean;
  profileId: string;
  newBranchName?: string | null;
  sign: boolean;
  expectedIndexTreeOid: string;
  expectedStagedPaths: string[];
  expectedHeadRef: string;
  expectedHeadOid?: string | null;
}

export interface CommitResult {
  oid: string | null;
  operationId: string;
  status: string;
  verified: boolean;
  outcome: "committed" | "not-committed" | "unknown";
}

export interface GitAuthorIdentity {
  name: string | null;
  email: string | null;
}

export interface GitAuthorIdentityConfiguration {
  repository: unknown;
  global: unknown;
  effective: GitAuthorIdentity;
}

/** One selected hunk; no line indexes stands for all its changed lines. */
export interface PartialDiffSelection {
  hunkId: string;
  lineIndexes: number[];
}

export interface PartialDiffMutationRequest {
  path: string;
  staged: boolean;
  expectedStateToken: string;
  selections: PartialDiffSelection[];
}

export type WorkingTreeOperation =
  | "stage" | "unstage" | "discard" | "operation-continue" | "operation-skip" | "operation-abort";

/** A plan request for one of the operation types this area starts. */
export interface PlanOperationRequest extends AnyPlanOperationRequest {
  type: WorkingTreeOperation;
}

declare module "../client" {
  interface CommandMap {
    repository_status: { args: { repoId: string }; result: RepositoryStatus };
    repository_diff: {
      args: { repoId: string; fileId: string; staged: boolean; displayOptions?: DiffDisplayOptions | null };
      result: WorkingFileDiff;
    };
    diff_media: { args: { repoId: string; fileId: string; staged: boolean }; result: DiffMedia };
    repository_conflict_file: { args: { repoId: string; path: string }; result: ConflictFile };
    repository_resolve_conflict: {
      args: { repoId: string; request: { path: string; expectedStateToken: string; resolution: ConflictResolution } };
      result: ConflictResolutionResult;
    };
    repository_commit: { args: { repoId: string; request: CommitRequest }; result: CommitResult };
    git_author_identity_get: { args: { repoId: string }; result: GitAuthorIdentityConfiguration };
    operation_execute_direct: { args: { request: PlanOperationRequest }; result: OperationTransaction };
  }
}

/** The code of the refusal when the diff changed since it was shown. */
export const STALE_DIFF = "KVR-OPERATION-0413";
/** The one commit profile the native side accepts today. */
export const COMMIT_PROFILE = "repository-git-config";

export const loadStatus = (repoId: string) => invoke("repository_status", { repoId });

export function loadDiff(repoId: string, fileId: string, staged: boolean, displayOptions: DiffDisplayOptions | null) {
  return invoke("repository_diff", { repoId, fileId, staged, displayOptions });
}

export const loadMedia = (repoId: string, fileId: string, staged: boolean) =>
  invoke("diff_media", { repoId, fileId, staged });

export const loadConflict = (repoId: string, path: string) => invoke("repository_conflict_file", { repoId, path });

export const resolveConflict = (repoId: string, path: string, expectedStateToken: string, resolution: ConflictResolution) =>
  invoke("repository_resolve_conflict", { repoId, request: { path, expectedStateToken, resolution } });

export const commit = (repoId: string, request: CommitRequest) => invoke("repository_commit", { repoId, request });

export const loadIdentity = (repoId: string) => invoke("git_author_identity_get", { repoId });

function operation(repositoryId: string, type: WorkingTreeOperation, intent: string, parameters?: OperationParameters) {
  return { requestId: newId(), repositoryId, type, intent, parameters: parameters ?? null };
}

/** Whole files, or a partial change of one file's displayed diff. */
export type StagingTarget = { paths: string[] } | { partial: PartialDiffMutationRequest };

/** The plan parameters naming `target`, as the staging and discard operations read them. */
export function operationParameters(target: StagingTarget): OperationParameters {
  return "paths" in target
    ? { paths: [...target.paths] }
    : { partialDiff: JSON.stringify(target.partial) };
}

/** Stages or unstages at once: both only move content between index and working tree views. */
export function applyStaging(repositoryId: string, type: "stage" | "unstage", target: StagingTarget, intent: string) {
  return invoke("operation_execute_direct", { request: operation(repositoryId, type, intent, operationParameters(target)) });
}

const changeKind = oneOf(
  "modified", "added", "deleted", "renamed", "copied", "typechange", "untracked", "ignored", "conflicted", "submodule",
);
const fileChange = record({
  id: text,
  path: text,
  oldPath: optional(text),
  kind: changeKind,
  staged: boolean,
  conflictKind: optional(oneOf("content", "add-add", "delete-modify", "submodule")),
  additions: number,
  deletions: number,
  isBinary: boolean,
  isLfs: boolean,
  submoduleRepoId: optional(text),
});
const files = list(fileChange);
const repositoryStatus = record({
  head: tagged("kind", {
    branch: record({ kind: oneOf("branch"), ref: text }),
    detached: record({ kind: oneOf("detached"), oid: text }),
  }),
  headOid: omittable(text),
  upstream: omittable(record({ ahead: number, behind: number, diverged: boolean, ref: text, lastFetchedAt: text })),
  indexTreeOid: omittable(text),
  staged: files,
  unstaged: files,
  untracked: files,
  conflicted: files,
  stashes: list(anything),
  diffstatOmitted: omittable(boolean),
  inProgress: omittable(
    record({
      kind: oneOf("merge", "rebase", "cherry-pick", "revert", "bisect", "apply", "am"),
      ontoRef: optional(text),
      step: optional(record({ current: number, total: number })),
      conflictedPaths: list(text),
      canContinue: boolean,
      canAbort: boolean,
      canSkip: optional(boolean),
      headName: optional(text),
    }),
  ),
  isShallow: boolean,
  isPartialClone: boolean,
  sparseCheckout: boolean,
});

const diffLine = record({
  kind: oneOf("context", "add", "del", "hunk-header", "meta"),
  content: text,
  oldLineNo: optional(number),
  newLineNo: optional(number),
  movedBlockId: optional(number),
});
const diffHunk = record({
  id: text,
  header: text,
  oldStart: number,
  oldLines: number,
  newStart: number,
  newLines: number,
  staged: boolean,
  lines: list(diffLine),
});
export const fileDiffShape = record({
  path: text,
  oldPath: omittable(text),
  kind: changeKind,
  hunks: list(diffHunk),
  fullHunks: omittable(list(diffHunk)),
  displayHunks: omittable(list(diffHunk)),
  stateToken: text,
  isBinary: boolean,
  isImage: boolean,
  tooLarge: omittable(boolean),
  language: omittable(text),
  shownBytes: omittable(number),
  totalBytes: omittable(number),
});
const conflictVersion = record({ oid: optional(text), content: optional(text) });
const identity = record({ name: either(text, nothing), email: either(text, nothing) });
export const identityConfiguration = record({ repository: anything, global: anything, effective: identity });

declareAnswerShapes({
  repository_status: repositoryStatus,
  repository_diff: fileDiffShape,
  diff_media: record({
    isImage: boolean,
    mediaType: omittable(text),
    oldBytesBase64: omittable(text),
    newBytesBase64: omittable(text),
    dimensions: omittable(record({ width: number, height: number })),
    tooLarge: omittable(boolean),
    isLfsPointer: boolean,
    binary: boolean,
    sizeBytes: number,
  }),
  repository_conflict_file: record({
    path: text,
    base: conflictVersion,
    ours: conflictVersion,
    theirs: conflictVersion,
    worktree: conflictVersion,
    stateToken: text,
    isBinary: boolean,
    tooLarge: omittable(boolean),
  }),
  repository_resolve_conflict: record({ path: text, staged: boolean, remainingConflicts: list(text) }),
  repository_commit: record({
    oid: either(text, nothing),
    operationId: text,
    status: text,
    verified: boolean,
    outcome: oneOf("committed", "not-committed", "unknown"),
  }),
  git_author_identity_get: identityConfiguration,
  operation_execute_direct: transactionShape,
});
