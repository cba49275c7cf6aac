// Commands of the history area: refs, history pages (snapshot and plain
// log), commit details and their file diffs, comparisons, reflog, search,
// blame, bisect and LFS status. Commit actions go through the operation
// confirmation flow.
import { answerShapeError, CommandFailure, declareAnswerShapes, invoke } from "../client";
import { boolean, either, list, nothing, number, omittable, oneOf, optional, record, text } from "../shape";

export type RefType = "local-branch" | "remote-branch" | "tag" | "stash" | "note" | "provider-pr" | "kovra-temp";
export type SignatureState = "signed-valid" | "signed-invalid" | "unknown" | "unsigned";

export interface AheadBehind {
  ahead: number;
  behind: number;
  diverged: boolean;
}

export interface GitRef {
  name: string;
  shortName: string;
  type: RefType;
  oid: string;
  upstream?: string | null;
  aheadBehind?: AheadBehind | null;
  checkedOutWorktreeId?: string | null;
  isProtected?: boolean | null;
  isArchived?: boolean | null;
}

export interface Person {
  name: string;
  email: string;
  avatarColor?: string | null;
}

/** One line of the graph leaving row `fromRow`; `toRow` is the parent's row (or the end of the rows sent). */
export interface GraphEdge {
  fromLane: number;
  toLane: number;
  fromRow: number;
  toRow: number;
  kind: "parent" | "merge";
}

export interface CommitSummary {
  oid: string;
  shortOid: string;
  subject: string;
  body?: string | null;
  author: Person;
  committer: Person;
  authoredAt: string;
  committedAt: string;
  parents: string[];
  refs: GitRef[];
  signature: SignatureState;
  lane: number;
  laneEdges: GraphEdge[];
}

export interface ChangedFile {
  path: string;
  oldPath?: string | null;
  additions: number;
  deletions: number;
  isBinary?: boolean | null;
  language?: string | null;
}

export interface CommitDetail extends CommitSummary {
  changedFiles: ChangedFile[];
  diffstatOmitted?: boolean;
  children: string[];
  notes?: string | null;
}

export type { DiffHunk, DiffLine, FileDiff } from "./diff";
import type { FileDiff } from "./diff";

export interface HistorySnapshotPage {
  snapshotId: string;
  offset: number;
  totalCommits: number;
  nextOffset?: number | null;
  commits: CommitSummary[];
}

export interface ReflogEntry {
  oid: string;
  selector: string;
  action: string;
  message: string;
  occurredAt: string;
}

export interface RefComparison {
  baseRef: string;
  headRef: string;
  baseOid: string;
  headOid: string;
  mergeBaseOid?: string | null;
  commits: CommitSummary[];
  commitCount: number;
  commitsTruncated: boolean;
  changedFiles: ChangedFile[];
  additions: number;
  deletions: number;
}

export interface IndexedCommit {
  oid: string;
  authorName: string;
  authorEmail: string;
  subject: string;
  message: string;
  date: string;
}

export interface BlameLine {
  lineNo: number;
  oid: string;
  shortOid: string;
  author: string;
  authorTime: string;
  summary: string;
  content: string;
  uncommitted: boolean;
}

export type BisectVerdict = "good" | "bad" | "skip";

export interface BisectState {
  active: boolean;
  goodOid: string;
  badOid: string;
  currentOid: string | null;
  steps: { oid: string; verdict: BisectVerdict }[];
  foundOid?: string | null;
  remainingEstimate: number;
}

export interface LfsStatus {
  enabled: boolean;
  trackedPatterns: string[];
  objectCount: number;
  missingLocal: number;
  missingRemote: number;
  locks: { path: string; owner: string }[];
}

/** The operation types the commit actions start. */
export type CommitActionType = "checkout" | "branch-create" | "tag-create" | "cherry-pick" | "revert" | "reset";

type Repo = { repoId: string };

/** Refs as two lists of the same length: full names and ids. */
export interface RefColumns {
  names: string[];
  oids: string[];
}

const REF_KINDS: [string, RefType][] = [
  ["refs/heads/", "local-branch"],
  ["refs/remotes/", "remote-branch"],
  ["refs/tags/", "tag"],
];

/** The refs of a columns answer; short name and kind follow from each full name. */
export function refsOfColumns(columns: RefColumns): GitRef[] {
  if (columns.names.length !== columns.oids.length) {
    const kvr = answerShapeError("repository_ref_names", "names and oids are lists of different lengths");
    throw new CommandFailure("repository_ref_names", kvr, kvr.summary);
  }
  const refs: GitRef[] = [];
  for (let i = 0; i < columns.names.length; i++) {
    const name = columns.names[i];
    // The native side lists these three kinds only; anything else is skipped.
    for (const [prefix, type] of REF_KINDS) {
      if (!name.startsWith(prefix)) continue;
      refs.push({ name, shortName: name.slice(prefix.length), type, oid: columns.oids[i] });
      break;
    }
  }
  return refs;
}

export interface TrackedFiles {
  paths: string[];
  truncated: boolean;
}

declare module "../client" {
  interface CommandMap {
    repository_refs: { args: Repo; result: GitRef[] };
    repository_ref_names: { args: Repo; result: RefColumns };
    repository_branch_tracking: { args: Repo; result: GitRef[] };
    repository_log: { args: Repo & { offset: number; limit: number }; result: CommitSummary[] };
    /** How many rows repository_log holds in all. */
    repository_log_count: { args: Repo; result: number };
    repository_reflog: { args: Repo & { limit: number }; result: ReflogEntry[] };
    repository_file_history: { args: Repo & { path: string; limit: number }; result: CommitSummary[] };
    /** The files the index tracks (a file picker's list); `truncated` when there were more. */
    repository_tracked_files: { args: Repo; result: TrackedFiles };
    repository_show: { args: Repo & { oid: string }; result: CommitDetail };
    repository_commit_file_diff: { args: Repo & { oid: string; path: string }; result: FileDiff };
    repository_compare: { args: Repo & { baseRef: string; headRef: string }; result: RefComparison };
    repository_compare_diff: { args: Repo & { baseRef: string; headRef: string; path: string }; result: FileDiff };
    /** A commit against the working tree: the tracked files that differ (no commits; headRef and headOid empty). */
    repository_compare_worktree: { args: Repo & { ref: string }; result: RefComparison };
    repository_compare_worktree_diff: { args: Repo & { ref: string; path: string }; result: FileDiff };
    repository_history_snapshot_start: { args: Repo & { limit: number }; result: HistorySnapshotPage };
    repository_history_snapshot_page: {
      args: Repo & { snapshotId: string; offset: number; limit: number };
      result: HistorySnapshotPage;
    };
    repository_history_snapshot_dispose: { args: Repo & { snapshotId: string }; result: null };
    history_search: { args: Repo & { query: string; requestId?: string }; result: IndexedCommit[] };
    /** Stops the indexing of the search started with `requestId`; false when none runs. */
    history_search_cancel: { args: { requestId: string }; result: boolean };
    history_blame: { args: Repo & { path: string; revision?: string }; result: BlameLine[] };
    bisect_start: { args: Repo & { good: string; bad: string }; result: BisectState };
    bisect_next: { args: Repo & { verdict: BisectVerdict }; result: BisectState };
    bisect_reset: { args: Repo; result: null };
    /** The bisect git keeps now, also one started in a terminal; `active` false when none runs. */
    bisect_status: { args: Repo; result: BisectState };
    lfs_status: { args: Repo; result: LfsStatus };
  }
}

export const historyCommands = {
  refs: (repoId: string) => invoke("repository_refs", { repoId }),
  /** The refs without their upstreams: quick however many branches there are. */
  refNames: (repoId: string) => invoke("repository_ref_names", { repoId }).then(refsOfColumns),
  /** Only the local branches with an upstream, each with it and its ahead/behind. */
  branchTracking: (repoId: string) => invoke("repository_branch_tracking", { repoId }),
  log: (repoId: string, offset: number, limit: number) => invoke("repository_log", { repoId, offset, limit }),
  /** The number of rows `log` pages through, counted by git without listing them. */
  logCount: (repoId: string) => invoke("repository_log_count", { repoId }),
  reflog: (repoId: string, limit = 500) => invoke("repository_reflog", { repoId, limit }),
  fileHistory: (repoId: string, path: string, limit = 500) => invoke("repository_file_history", { repoId, path, limit }),
  trackedFiles: (repoId: string) => invoke("repository_tracked_files", { repoId }),
  show: (repoId: string, oid: string) => invoke("repository_show", { repoId, oid }),
  commitFileDiff: (repoId: string, oid: string, path: string) =>
    invoke("repository_commit_file_diff", { repoId, oid, path }),
  compare: (repoId: string, baseRef: string, headRef: string) =>
    invoke("repository_compare", { repoId, baseRef, headRef }),
  compareDiff: (repoId: string, baseRef: string, headRef: string, path: string) =>
    invoke("repository_compare_diff", { repoId, baseRef, headRef, path }),
  compareWorkingTree: (repoId: string, ref: string) => invoke("repository_compare_worktree", { repoId, ref }),
  compareWorkingTreeDiff: (repoId: string, ref: string, path: string) =>
    invoke("repository_compare_worktree_diff", { repoId, ref, path }),
  snapshotStart: (repoId: string, limit: number) => invoke("repository_history_snapshot_start", { repoId, limit }),
  snapshotPage: (repoId: string, snapshotId: string, offset: number, limit: number) =>
    invoke("repository_history_snapshot_page", { repoId, snapshotId, offset, limit }),
  snapshotDispose: (repoId: string, snapshotId: string) =>
    invoke("repository_history_snapshot_dispose", { repoId, snapshotId }),
  search: (repoId: string, query: string, requestId?: string) =>
    invoke("history_search", requestId === undefined ? { repoId, query } : { repoId, query, requestId }),
  searchCancel: (requestId: string) => invoke("history_search_cancel", { requestId }),
  blame: (repoId: string, path: string, revision?: string) =>
    invoke("history_blame", revision ? { repoId, path, revision } : { repoId, path }),
  bisectStart: (repoId: string, good: string, bad: string) => invoke("bisect_start", { repoId, good, bad }),
  bisectNext: (repoId: string, verdict: BisectVerdict) => invoke("bisect_next", { repoId, verdict }),
  bisectReset: (repoId: string) => invoke("bisect_reset", { repoId }),
  bisectStatus: (repoId: string) => invoke("bisect_status", { repoId }),
  lfsStatus: (repoId: string) => invoke("lfs_status", { repoId }),
};

const refType = oneOf("local-branch", "remote-branch", "tag", "stash", "note", "provider-pr", "kovra-temp");
const gitRef = record({
  name: text,
  shortName: text,
  type: refType,
  oid: text,
  upstream: optional(text),
  aheadBehind: optional(record({ ahead: number, behind: number, diverged: boolean })),
  checkedOutWorktreeId: optional(text),
  isProtected: optional(boolean),
  isArchived: optional(boolean),
});
const person = record({ name: text, email: text, avatarColor: optional(text) });
const commitFields = {
  oid: text,
  shortOid: text,
  subject: text,
  body: optional(text),
  author: person,
  committer: person,
  authoredAt: text,
  committedAt: text,
  parents: list(text),
  refs: list(gitRef),
  signature: oneOf("signed-valid", "signed-invalid", "unknown", "unsigned"),
  lane: number,
  laneEdges: list(
    record({ fromLane: number, toLane: number, fromRow: number, toRow: number, kind: oneOf("parent", "merge") }),
  ),
};
const commitSummary = record(commitFields);
const snapshotPage = record({
  snapshotId: text,
  offset: number,
  totalCommits: number,
  nextOffset: optional(number),
  commits: list(commitSummary),
});
const historyDiff = record({
  path: text,
  oldPath: optional(text),
  hunks: list(
    record({
      id: text,
      header: text,
      lines: list(
        record({
          kind: oneOf("context", "add", "del", "hunk-header", "meta"),
          content: text,
          oldLineNo: optional(number),
          newLineNo: optional(number),
        }),
      ),
    }),
  ),
  isBinary: omittable(boolean),
  tooLarge: omittable(boolean),
  language: optional(text),
  shownBytes: omittable(number),
  totalBytes: omittable(number),
});

const changedFile = record({
  path: text,
  oldPath: optional(text),
  additions: number,
  deletions: number,
  isBinary: optional(boolean),
  language: optional(text),
});
const bisectState = record({
  active: boolean,
  goodOid: text,
  badOid: text,
  currentOid: either(text, nothing),
  steps: list(record({ oid: text, verdict: oneOf("good", "bad", "skip") })),
  foundOid: optional(text),
  remainingEstimate: number,
});

const refComparison = record({
  baseRef: text,
  headRef: text,
  baseOid: text,
  headOid: text,
  mergeBaseOid: optional(text),
  commits: list(commitSummary),
  commitCount: number,
  commitsTruncated: boolean,
  changedFiles: list(changedFile),
  additions: number,
  deletions: number,
});

declareAnswerShapes({
  repository_refs: list(gitRef),
  repository_ref_names: record({ names: list(text), oids: list(text) }),
  repository_branch_tracking: list(gitRef),
  repository_log_count: number,
  repository_reflog: list(record({ oid: text, selector: text, action: text, message: text, occurredAt: text })),
  repository_compare: refComparison,
  repository_compare_worktree: refComparison,
  history_search_cancel: boolean,
  history_search: list(
    record({ oid: text, authorName: text, authorEmail: text, subject: text, message: text, date: text }),
  ),
  history_blame: list(
    record({
      lineNo: number,
      oid: text,
      shortOid: text,
      author: text,
      authorTime: text,
      summary: text,
      content: text,
      uncommitted: boolean,
    }),
  ),
  bisect_start: bisectState,
  bisect_next: bisectState,
  bisect_status: bisectState,
  bisect_reset: nothing,
  repository_history_snapshot_dispose: nothing,
  lfs_status: record({
    enabled: boolean,
    trackedPatterns: list(text),
    objectCount: number,
    missingLocal: number,
    missingRemote: number,
    locks: list(record({ path: text, owner: text })),
  }),
  repository_log: list(commitSummary),
  repository_file_history: list(commitSummary),
  repository_tracked_files: record({ paths: list(text), truncated: boolean }),
  repository_history_snapshot_start: snapshotPage,
  repository_history_snapshot_page: snapshotPage,
  repository_show: record({
    ...commitFields,
    changedFiles: list(changedFile),
    diffstatOmitted: omittable(boolean),
    children: list(text),
    notes: optional(text),
  }),
  repository_commit_file_diff: historyDiff,
  repository_compare_diff: historyDiff,
  repository_compare_worktree_diff: historyDiff,
});
