// The working tree of one open repository as its workspace shows it: the
// status, the chosen entry, its diff (or media, or conflict), the lines
// picked in it. Discards and sequencer steps go through the operation
// confirmation flow, which the hooks open.
// One store per repository, so tabs keep their own selection.
import { useEffect } from "react";
import { useAppearance } from "./appearance";
import { createStore, type StoreApi } from "zustand/vanilla";
import { listen, toFailure, type CommandFailure } from "../bridge/client";
import { newId } from "../bridge/ids";
import {
  applyStaging,
  commit as commitCommand,
  COMMIT_PROFILE,
  loadConflict,
  loadDiff,
  loadMedia,
  loadStatus,
  operationParameters,
  resolveConflict,
  STALE_DIFF,
  type CommitResult,
  type ConflictFile,
  type ConflictResolution,
  type DiffDisplayOptions,
  type WorkingDiffHunk,
  type DiffMedia,
  type FileChange,
  type WorkingFileDiff,
  type PartialDiffSelection,
  type RepositoryStatus,
  type StagingTarget,
} from "../bridge/commands/workspace";
import type { OperationParameters } from "../bridge/commands/operations";
import {
  EMPTY_SELECTION,
  linesBetween,
  toggleLine,
  toSelections,
  union,
  wholeHunk,
  type LinePoint,
  type LineSelection,
} from "./diffSelection";
import { useDrafts } from "./drafts";
import { onRepositoryChanged, type ChangeReason } from "./events";
import { onOperationSettled } from "./startOperation";
import { displayName } from "../texts/displayName";

export type StatusGroup = "conflicted" | "staged" | "unstaged" | "untracked";
export const GROUPS: readonly StatusGroup[] = ["conflicted", "staged", "unstaged", "untracked"];

export type StatusRow =
  | { type: "group"; key: string; group: StatusGroup; count: number }
  | { type: "file"; key: string; group: StatusGroup; change: FileChange };

export const fileKey = (group: StatusGroup, path: string) => `${group}:${path}`;

/** The status as the list shows it: each non-empty group's header, then its files. */
export function statusRows(status: RepositoryStatus | null): StatusRow[] {
  if (!status) return [];
  const rows: StatusRow[] = [];
  for (const group of GROUPS) {
    const files = status[group];
    if (!files.length) continue;
    rows.push({ type: "group", key: `group:${group}`, group, count: files.length });
    for (const change of files) rows.push({ type: "file", key: fileKey(group, change.path), group, change });
  }
  return rows;
}

export type ViewMode = "unified" | "split";

/** What a confirmation shows and what runs when the user agrees. */
export interface WorkspaceState {
  repoId: string;
  status: RepositoryStatus | null;
  rows: StatusRow[];
  statusError: CommandFailure | null;
  loadingStatus: boolean;
  selectedKey: string | null;

  diff: WorkingFileDiff | null;
  diffKey: string | null;
  diffError: CommandFailure | null;
  media: DiffMedia | null;
  conflict: ConflictFile | null;
  displayOptions: DiffDisplayOptions;
  viewMode: ViewMode;
  lines: LineSelection;
  anchor: LinePoint | null;
  focusedHunk: number;
  /** A refused change, shown over the diff until the next action. */
  refusal: CommandFailure | null;

  busy: boolean;
  /** Paths whose stage or unstage was sent and whose new state is not shown yet. */
  pending: ReadonlySet<string>;
  /** A stage or unstage of many paths under way: what it does and how far it got. */
  work: WorkProgress | null;
  /** The last commit's answer, with the subject it was made with. */
  lastCommit: ShownCommit | null;

  refresh(): Promise<void>;
  /**
   * The repository reported a change: reads the status again unless a read
   * already under way or about to start shows it (the one that follows the
   * answer of this workspace's own change).
   */
  changed(reason: ChangeReason): Promise<void>;
  /** Reads the status unless a read is under way already, which it then waits for. */
  readOnce(): Promise<void>;
  select(key: string | null): Promise<void>;
  reloadDiff(): Promise<void>;
  setDisplayOptions(options: Partial<DiffDisplayOptions>): Promise<void>;
  setViewMode(mode: ViewMode): void;
  clickLine(at: LinePoint, extend: boolean): void;
  clearLines(): void;
  focusHunk(delta: number): void;
  selectedEntry(): { group: StatusGroup; change: FileChange } | null;
  /** The hunks the partial actions address (never the display-only ones). */
  stagingHunks(): WorkingDiffHunk[];
  canPickLines(): boolean;

  stageFiles(paths: string[], type: "stage" | "unstage"): Promise<boolean>;
  stagePartial(type: "stage" | "unstage", selections: PartialDiffSelection[]): Promise<boolean>;
  stageHunk(hunk: number): Promise<boolean>;
  stageLines(): Promise<boolean>;
  /** Stages or unstages whatever is in focus: picked lines, else the file. */
  toggleStage(): Promise<boolean>;

  /** Opens the confirmation of discarding `target`; nothing changes before its Run. */
  planDiscard(target: StagingTarget, title: string): Promise<void>;
  planSequencer(type: SequencerStep, title: string): Promise<void>;
  /** Reads the tree again after a run of the confirmation flow ended. */
  operationSettled(): Promise<void>;

  resolve(resolution: ConflictResolution): Promise<boolean>;
  commit(draft: { message: string; amend: boolean }): Promise<CommitResult | null>;
  dismissRefusal(): void;
}

/** A commit's answer and the first line of its message, which names it on screen. */
export interface ShownCommit extends CommitResult {
  subject: string;
}

export interface WorkspaceHooks {
  /** Shows a failure the workspace cannot place next to what caused it. */
  showError(failure: CommandFailure): void;
  intent(key: string, params?: Record<string, string | number>): string;
  /**
   * Opens the operation confirmation flow for `request`; resolves once its
   * preview is shown, with the refusal of the plan if there was one.
   */
  startOperation(request: OperationRequest): Promise<CommandFailure | null>;
}

export type SequencerStep = "operation-continue" | "operation-skip" | "operation-abort";

export interface OperationRequest {
  repositoryId: string;
  type: "discard" | SequencerStep;
  intent: string;
  parameters?: OperationParameters;
}

const stores = new Map<string, StoreApi<WorkspaceState>>();

export function workspaceStore(repoId: string, hooks?: WorkspaceHooks): StoreApi<WorkspaceState> {
  let store = stores.get(repoId);
  if (!store) {
    store = createWorkspaceStore(repoId, hooks ?? defaultHooks);
    stores.set(repoId, store);
  }
  return store;
}

// A change made in Settings reaches the diffs open now, not only the next
// ones: only what Settings changed is applied, so a diff keeps the other
// options its own controls chose.
useAppearance.subscribe((next, prev) => {
  const layout = next.diff.viewMode !== prev.diff.viewMode;
  const options: Partial<DiffDisplayOptions> = {};
  if (next.diff.displayOptions.whitespace !== prev.diff.displayOptions.whitespace) options.whitespace = next.diff.displayOptions.whitespace;
  if (next.diff.displayOptions.contextLines !== prev.diff.displayOptions.contextLines) options.contextLines = next.diff.displayOptions.contextLines;
  const changed = Object.keys(options).length > 0;
  if (!layout && !changed) return;
  for (const store of stores.values()) {
    if (layout) store.getState().setViewMode(next.diff.viewMode);
    if (changed) void store.getState().setDisplayOptions(options);
  }
});

// Every view that shows a repository's status (its changes, its stashes,
// its linked worktrees, the branch checked out) follows the same events
// while it is on screen: a change made outside the program, the end of the
// program's own change, the window coming back to the front. A status no
// view shows is read when one next appears.
const followers = new Map<string, number>();

/**
 * The status store of `repoId` for a view that shows it: read when the view
 * appears (joining a read under way) and again on every change of the
 * repository while it stays.
 */
export function useFollowedWorkspace(repoId: string): StoreApi<WorkspaceState> {
  const store = workspaceStore(repoId);
  useEffect(() => {
    followers.set(repoId, (followers.get(repoId) ?? 0) + 1);
    void store.getState().readOnce();
    return () => {
      const left = (followers.get(repoId) ?? 1) - 1;
      if (left > 0) followers.set(repoId, left);
      else followers.delete(repoId);
    };
  }, [store, repoId]);
  return store;
}

const followed = (repoId: string) => (followers.has(repoId) ? stores.get(repoId) : undefined);

onRepositoryChanged((repoId, reason) => void followed(repoId)?.getState().changed(reason));
onOperationSettled((repoId) => void followed(repoId)?.getState().operationSettled());
if (typeof window !== "undefined") {
  window.addEventListener("focus", () => followers.forEach((_, repoId) => void followed(repoId)?.getState().refresh()));
}

/** Forgets a repository's store once its tab is closed; opening it again starts afresh. */
export function releaseWorkspaceStore(repoId: string): void {
  stores.delete(repoId);
}

/** Forgets every store (tests). */
export function resetWorkspaceStores(): void {
  stores.clear();
}

let defaultHooks: WorkspaceHooks = { showError: () => {}, intent: (key) => key, startOperation: async () => null };
export function setWorkspaceHooks(hooks: WorkspaceHooks): void {
  defaultHooks = hooks;
}

function isDefaultDisplay(options: DiffDisplayOptions): boolean {
  return options.whitespace === "show" && (options.contextLines === null || options.contextLines === 3);
}

const NOTHING_PENDING: ReadonlySet<string> = new Set();

export interface WorkProgress {
  type: "stage" | "unstage";
  count: number;
  percent: number | null;
  phase: string | null;
}

/** From this many paths a stage or unstage shows its progress. */
export const PROGRESS_FROM_PATHS = 100;

export function createWorkspaceStore(repoId: string, hooks: WorkspaceHooks): StoreApi<WorkspaceState> {
  // Status reads are numbered as they are sent. Every answer newer than the
  // one on screen is shown at once, so a read already under way is never
  // thrown away for a later one that will answer the same.
  let statusIssued = 0;
  let statusShown = 0;
  let statusRunning = 0;
  let lastRead: Promise<void> = Promise.resolve();
  let followUp: Promise<void> | null = null;
  // Answers that arrive after a newer request for the same diff are dropped.
  let diffTicket = 0;
  // A change of this workspace being sent, a change reported meanwhile, and
  // whether the announcement of an answered change is still to come.
  let sending = false;
  let changedWhileSending = false;
  let ownChangeAnswered = false;

  return createStore<WorkspaceState>()((set, get) => {
    /** One status read, sent now; its answer is shown unless a newer one already is. */
    function readStatus(): Promise<void> {
      const ticket = ++statusIssued;
      statusRunning++;
      set({ loadingStatus: true });
      const read = (async () => {
        try {
          const status = await loadStatus(repoId);
          if (ticket < statusShown) return;
          statusShown = ticket;
          // Read by the list's benchmark: the answer's arrival, then its first drawn frame.
          performance.mark?.("workspace-status-answer");
          const rows = statusRows(status);
          let selectedKey = get().selectedKey;
          if (selectedKey && !rows.some((r) => r.key === selectedKey)) {
            // The same path may have moved group (staged now, or resolved);
            // follow it there before giving up on it.
            const path = selectedKey.slice(selectedKey.indexOf(":") + 1);
            selectedKey = rows.find((r) => r.type === "file" && r.change.path === path)?.key ?? null;
          }
          if (!selectedKey) selectedKey = rows.find((r) => r.type === "file")?.key ?? null;
          set({ status, rows, statusError: null, selectedKey });
          // A file resolved (here or elsewhere) leaves no draft behind to ask about on closing.
          useDrafts.getState().keepConflicts(repoId, status.conflicted.map((f) => f.path));
          await get().reloadDiff();
        } catch (raw) {
          if (ticket < statusShown) return;
          statusShown = ticket;
          set({ statusError: toFailure("repository_status", raw) });
        } finally {
          statusRunning--;
          if (statusRunning === 0) set({ loadingStatus: false });
        }
      })();
      lastRead = read;
      return read;
    }

    /**
     * Sends one change of the working tree, marking `paths` pending until a
     * status read begun after its answer is on screen. Nothing is sent while
     * another change is under way, so a double click cannot send it twice.
     */
    async function mutate(
      paths: readonly string[],
      send: () => Promise<unknown>,
      failed: (raw: unknown) => Promise<void> | void,
      type?: "stage" | "unstage",
    ) {
      if (get().busy) return false;
      set({ busy: true, refusal: null, pending: paths.length ? new Set(paths) : NOTHING_PENDING });
      const stopProgress = type && paths.length >= PROGRESS_FROM_PATHS ? await followProgress(type, paths.length) : null;
      sending = true;
      try {
        await send();
      } catch (raw) {
        sending = false;
        stopProgress?.();
        set({ busy: false, pending: NOTHING_PENDING, work: null });
        await failed(raw);
        if (changedWhileSending) {
          changedWhileSending = false;
          void get().refresh();
        }
        return false;
      }
      // The read below begins after the answer: it shows the change, its
      // announcement and whatever else was reported while it was sent.
      sending = false;
      changedWhileSending = false;
      ownChangeAnswered = true;
      stopProgress?.();
      try {
        await readStatus();
      } finally {
        set({ busy: false, pending: NOTHING_PENDING, work: null });
      }
      return true;
    }

    /**
     * Shows a long stage or unstage and the steps the native side reports.
     * Its operation's id is known only from its answer, so the reports
     * followed are those of the first operation that starts while it is
     * under way (one change of this workspace runs at a time).
     */
    async function followProgress(type: "stage" | "unstage", count: number): Promise<() => void> {
      set({ work: { type, count, percent: null, phase: null } });
      let followed: string | null = null;
      try {
        return await listen("operation-progress", (event) => {
          if (!get().work) return;
          if (followed === null && event.status === "executing") followed = event.operationId;
          if (event.operationId !== followed) return;
          set({ work: { type, count, percent: event.percent ?? null, phase: event.phase ?? null } });
        });
      } catch {
        return () => {};
      }
    }

    return {
      repoId,
      status: null,
      rows: [],
      statusError: null,
      loadingStatus: false,
      selectedKey: null,
      diff: null,
      diffKey: null,
      diffError: null,
      media: null,
      conflict: null,
      // A new diff starts as Settings say; its own controls change it from there.
      displayOptions: { ...useAppearance.getState().diff.displayOptions },
      viewMode: useAppearance.getState().diff.viewMode,
      lines: EMPTY_SELECTION,
      anchor: null,
      focusedHunk: 0,
      refusal: null,
      busy: false,
      pending: NOTHING_PENDING,
      work: null,
      lastCommit: null,

      refresh() {
        // A change event or a focus while a read is under way: the read may
        // have begun before the change, so one more follows it, shared by every
        // request made meanwhile.
        if (statusRunning === 0) return readStatus();
        if (!followUp) {
          followUp = lastRead.then(() => {
            followUp = null;
            return readStatus();
          });
        }
        return followUp;
      },

      changed(reason) {
        if (reason === "operation-completed" && ownChangeAnswered) {
          ownChangeAnswered = false;
          return Promise.resolve();
        }
        if (sending) {
          changedWhileSending = true;
          return Promise.resolve();
        }
        return get().refresh();
      },

      readOnce() {
        // Opening a tab starts a read before its view is drawn; the view
        // shows that answer rather than asking git the same again.
        return statusRunning > 0 ? lastRead : readStatus();
      },

      async select(key) {
        if (key === get().selectedKey) return;
        set({ selectedKey: key });
        await get().reloadDiff();
      },

      selectedEntry() {
        const { rows, selectedKey } = get();
        const row = rows.find((r) => r.key === selectedKey);
        return row && row.type === "file" ? { group: row.group, change: row.change } : null;
      },

      async reloadDiff() {
        const ticket = ++diffTicket;
        const entry = get().selectedEntry();
        const key = get().selectedKey;
        if (!entry) {
          set({ diff: null, diffKey: null, media: null, conflict: null, diffError: null, lines: EMPTY_SELECTION, anchor: null });
          return;
        }
        const { group, change } = entry;
        try {
          if (group === "conflicted") {
            const conflict = await loadConflict(repoId, change.path);
            if (ticket !== diffTicket) return;
            set({ conflict, diff: null, media: null, diffKey: key, diffError: null, lines: EMPTY_SELECTION, anchor: null });
            return;
          }
          const staged = group === "staged";
          const options = get().displayOptions;
          const diff = await loadDiff(repoId, change.id, staged, isDefaultDisplay(options) ? null : options);
          let media: DiffMedia | null = null;
          if (diff.isBinary || diff.isImage || change.isLfs) media = await loadMedia(repoId, change.id, staged);
          if (ticket !== diffTicket) return;
          const previous = get();
          // The picked lines survive a reload only when the diff is the same one.
          const same = previous.diffKey === key && previous.diff?.stateToken === diff.stateToken;
          set({
            diff,
            media,
            conflict: null,
            diffKey: key,
            diffError: null,
            lines: same ? previous.lines : EMPTY_SELECTION,
            anchor: same ? previous.anchor : null,
            focusedHunk: same ? previous.focusedHunk : 0,
          });
        } catch (raw) {
          if (ticket !== diffTicket) return;
          set({ diff: null, media: null, conflict: null, diffKey: key, diffError: toFailure("repository_diff", raw) });
        }
      },

      async setDisplayOptions(options) {
        set({ displayOptions: { ...get().displayOptions, ...options } });
        await get().reloadDiff();
      },

      setViewMode(viewMode) {
        set({ viewMode });
      },

      stagingHunks() {
        return get().diff?.hunks ?? [];
      },

      canPickLines() {
        const { diff, displayOptions } = get();
        const entry = get().selectedEntry();
        return (
          !!diff && !!entry && (entry.group === "staged" || entry.group === "unstaged") &&
          diff.kind === "modified" && !diff.isBinary && !diff.isImage && !diff.tooLarge &&
          diff.totalBytes === undefined && isDefaultDisplay(displayOptions)
        );
      },

      clickLine(at, extend) {
        if (!get().canPickLines()) return;
        const hunks = get().stagingHunks();
        const { anchor, lines } = get();
        if (extend && anchor) {
          set({ lines: union(lines, linesBetween(hunks, anchor, at)), refusal: null });
        } else {
          set({ lines: toggleLine(lines, hunks, at), anchor: at, refusal: null });
        }
      },

      clearLines() {
        set({ lines: EMPTY_SELECTION, anchor: null });
      },

      focusHunk(delta) {
        const count = get().diff ? (get().diff!.displayHunks ?? get().diff!.hunks).length : 0;
        if (!count) return;
        set({ focusedHunk: Math.max(0, Math.min(count - 1, get().focusedHunk + delta)) });
      },

      async stageFiles(paths, type) {
        if (!paths.length) return false;
        return mutate(
          paths,
          () => applyStaging(repoId, type, { paths }, hooks.intent(`workspace.intent.${type}Files`, { count: paths.length })),
          (raw) => set({ refusal: toFailure(type, raw) }),
          type,
        );
      },

      async stagePartial(type, selections) {
        const { diff } = get();
        const entry = get().selectedEntry();
        if (!diff || !entry || !selections.length) return false;
        const partial = { path: diff.path, staged: entry.group === "staged", expectedStateToken: diff.stateToken, selections };
        const done = await mutate(
          [diff.path],
          () => applyStaging(repoId, type, { partial }, hooks.intent(`workspace.intent.${type}Part`, { path: displayName(diff.path) })),
          async (raw) => {
            const failure = toFailure(type, raw);
            set({ refusal: failure });
            // The diff moved under the user: show what it is now, with nothing picked.
            if (failure.kvr?.code === STALE_DIFF) {
              set({ lines: EMPTY_SELECTION, anchor: null });
              await readStatus();
              set({ refusal: failure });
            }
          },
        );
        if (done) set({ lines: EMPTY_SELECTION, anchor: null });
        return done;
      },

      async stageHunk(index) {
        const hunk = get().stagingHunks()[index];
        const entry = get().selectedEntry();
        if (!hunk || !entry || !get().canPickLines()) return false;
        return get().stagePartial(entry.group === "staged" ? "unstage" : "stage", wholeHunk(hunk));
      },

      async stageLines() {
        const entry = get().selectedEntry();
        if (!entry) return false;
        const selections = toSelections(get().stagingHunks(), get().lines);
        return get().stagePartial(entry.group === "staged" ? "unstage" : "stage", selections);
      },

      async toggleStage() {
        const entry = get().selectedEntry();
        if (!entry || entry.group === "conflicted") return false;
        if (toSelections(get().stagingHunks(), get().lines).length) return get().stageLines();
        return get().stageFiles([entry.change.path], entry.group === "staged" ? "unstage" : "stage");
      },

      async planDiscard(target, title) {
        set({ refusal: null });
        const failure = await hooks.startOperation({
          repositoryId: repoId,
          type: "discard",
          intent: hooks.intent("workspace.intent.discard", { title }),
          parameters: operationParameters(target),
        });
        // A diff that changed since it was shown is answered here, next to
        // it, by showing the current one: the caller closes the dialog.
        if (failure?.kvr?.code === STALE_DIFF) {
          set({ lines: EMPTY_SELECTION, anchor: null });
          await readStatus();
          set({ refusal: failure });
        }
      },

      async planSequencer(type, title) {
        await hooks.startOperation({ repositoryId: repoId, type, intent: hooks.intent("workspace.intent.sequencer", { title }) });
      },

      async operationSettled() {
        ownChangeAnswered = true;
        set({ lines: EMPTY_SELECTION, anchor: null });
        // The run has ended: read what it left, not an answer begun before it.
        await readStatus();
      },

      async resolve(resolution) {
        const conflict = get().conflict;
        if (!conflict) return false;
        return mutate(
          [conflict.path],
          () => resolveConflict(repoId, conflict.path, conflict.stateToken, resolution),
          async (raw) => {
            set({ refusal: toFailure("repository_resolve_conflict", raw) });
            await get().reloadDiff();
          },
        );
      },

      async commit({ message, amend }) {
        const status = get().status;
        if (!status || get().busy) return null;
        const paths = status.staged.map((f) => f.path);
        set({ busy: true, refusal: null, pending: paths.length ? new Set(paths) : NOTHING_PENDING, lastCommit: null });
        let result: CommitResult;
        try {
          result = await commitCommand(repoId, {
            requestId: newId(),
            message,
            description: null,
            amend,
            profileId: COMMIT_PROFILE,
            newBranchName: null,
            sign: false,
            expectedIndexTreeOid: status.indexTreeOid ?? "",
            expectedStagedPaths: paths,
            expectedHeadRef: status.head.kind === "branch" ? status.head.ref : "HEAD",
            expectedHeadOid: status.headOid ?? null,
          });
        } catch (raw) {
          set({ busy: false, pending: NOTHING_PENDING });
          hooks.showError(toFailure("repository_commit", raw));
          await readStatus();
          return null;
        }
        // The answer says what became of the staged files: committed, they
        // leave Staged now rather than wait, dimmed, for the status read
        // that follows (it shows the rest: the new HEAD, what is left).
        // A read sent before the answer may have seen the index before the
        // commit: the answer counts as a read sent now, shown over those.
        const shown = get().status;
        if (result.oid && shown) {
          statusShown = ++statusIssued;
          const next = { ...shown, staged: [] };
          set({ status: next, rows: statusRows(next) });
        }
        set({ busy: false, pending: NOTHING_PENDING, lastCommit: { ...result, subject: message.split("\n")[0].trim() } });
        await readStatus();
        return result;
      },

      dismissRefusal() {
        set({ refusal: null });
      },
    };
  });
}
