// The rows of a repository's history, loaded a page at a time.
//
// A repository opens on a history snapshot: a stable, bounded capture of
// the all-ref history whose pages carry lanes numbered across the whole
// capture, so the graph is laid out by sweeping the pages in order. When
// the history is too large for a snapshot (or the snapshot cannot be
// taken) the plain log is paged instead; its lanes restart on each page,
// so each page is laid out alone. Either way only the pages near what the
// user looks at are asked for.
import { create } from "zustand";
import { toFailure, type CommandFailure } from "../bridge/client";
import { historyCommands, type CommitSummary } from "../bridge/commands/history";
import { GraphLayout, type GraphCell } from "./graph";
import { onRefsMoved } from "./refs";

export const PAGE_SIZE = 200;
/** Rows past the last one in view whose page a scroll down asks for in advance. */
const LOOK_AHEAD = PAGE_SIZE / 2;
/** The native side refuses larger pages. */
const CATCH_UP_PAGE = 1000;

export interface HistorySource {
  repoId: string;
  mode: "snapshot" | "log";
  snapshotId: string | null;
  /** Rows known to exist; in log mode one more page is assumed while the last page came back full. */
  total: number;
  /** False in log mode until a short page shows where the history ends. */
  complete: boolean;
  rows: (CommitSummary | undefined)[];
  failure: CommandFailure | null;
  /** Bumped whenever rows arrive, so views re-read them. */
  version: number;
  /** Every row of the history is in `rows` (asked for by the branch filter). */
  allLoaded?: boolean;
}

interface Internal {
  snapshotLayout: GraphLayout | null;
  logLayouts: Map<number, GraphLayout>;
  pending: Set<number>;
  /** In snapshot mode, the sweep loads pages in order up to this row. */
  wanted: number;
  sweeping: boolean;
  /** Opened again after a page failed; a second failure is shown instead. */
  retried: boolean;
}

const internals = new Map<string, Internal>();

// A mark per page answer lets a benchmark time drawing against answers.
function markPage(): void {
  if (typeof performance !== "undefined" && performance.mark) performance.mark("kovra.history.page");
}

interface HistoryState {
  sources: Record<string, HistorySource>;
  open(repoId: string): Promise<void>;
  /** Makes sure the rows from `first` to `last` are (being) loaded. */
  ensure(repoId: string, first: number, last: number): void;
  /** Loads every row (the branch filter needs them all); snapshot mode only. */
  loadAll(repoId: string): Promise<void>;
  close(repoId: string): void;
}

export const useHistory = create<HistoryState>((set, get) => {
  function update(repoId: string, change: Partial<HistorySource>) {
    const current = get().sources[repoId];
    if (!current) return;
    set({ sources: { ...get().sources, [repoId]: { ...current, ...change, version: current.version + 1 } } });
  }

  function place(repoId: string, offset: number, commits: CommitSummary[]) {
    const source = get().sources[repoId];
    if (!source) return;
    const rows = source.rows.slice();
    commits.forEach((c, i) => (rows[offset + i] = c));
    return rows;
  }

  async function openLog(repoId: string, firstPage?: CommitSummary[]) {
    const internal: Internal = { snapshotLayout: null, logLayouts: new Map(), pending: new Set(), wanted: 0, sweeping: false, retried: false };
    internals.set(repoId, internal);
    let rows: CommitSummary[] = [];
    if (firstPage) {
      const layout = new GraphLayout();
      layout.append(firstPage, firstPage.length);
      internal.logLayouts.set(0, layout);
      rows = firstPage.slice();
    }
    const full = firstPage?.length === PAGE_SIZE;
    set({
      sources: {
        ...get().sources,
        [repoId]: {
          repoId,
          mode: "log",
          snapshotId: null,
          total: firstPage ? rows.length + (full ? PAGE_SIZE : 0) : 0,
          complete: firstPage ? !full : false,
          rows,
          failure: null,
          version: 0,
        },
      },
    });
    if (!firstPage) await loadLogPage(repoId, 0);
    void findLogEnd(repoId);
  }

  // The plain log tells no total; git counts the rows, so the scroll bar
  // spans the whole history and the last commit is one jump away instead
  // of hundreds of pages. Without a count, one-commit probes find where it
  // ends (doubling, then halving): each walks the history as far as it
  // asks, and on a large one they hold the processor for seconds while the
  // list is being scrolled.
  async function findLogEnd(repoId: string) {
    const internal = internals.get(repoId);
    if (get().sources[repoId]?.complete) return;
    try {
      const total = await historyCommands.logCount(repoId);
      if (internals.get(repoId) !== internal || !get().sources[repoId]) return;
      update(repoId, { total, complete: true });
      return;
    } catch {
      // Probed below.
    }
    const exists = async (row: number) => (await historyCommands.log(repoId, row, 1)).length > 0;
    try {
      let low = PAGE_SIZE - 1; // a row known to exist
      let high = PAGE_SIZE * 2;
      if (internals.get(repoId) !== internal || get().sources[repoId]?.complete) return;
      while (await exists(high)) {
        if (internals.get(repoId) !== internal) return;
        low = high;
        high *= 2;
      }
      while (high - low > 1) {
        if (internals.get(repoId) !== internal) return;
        const mid = Math.floor((low + high) / 2);
        if (await exists(mid)) low = mid;
        else high = mid;
      }
      if (internals.get(repoId) !== internal) return;
      update(repoId, { total: low + 1, complete: true });
    } catch {
      // Without a total the log still grows a page at a time as it scrolls.
    }
  }

  /**
   * Reads the whole plain log in the largest pages allowed, each split into
   * the pages the view lays out, until a short answer shows the end.
   */
  async function loadWholeLog(repoId: string) {
    const internal = internals.get(repoId);
    if (!internal) return;
    const perRequest = CATCH_UP_PAGE / PAGE_SIZE;
    for (let page = 0; ; page += perRequest) {
      if (internals.get(repoId) !== internal) return;
      let missing = false;
      for (let k = 0; k < perRequest; k++) missing ||= !internal.logLayouts.has(page + k);
      let commits: CommitSummary[] | null = null;
      if (missing) {
        try {
          commits = await historyCommands.log(repoId, page * PAGE_SIZE, CATCH_UP_PAGE);
        } catch (raw) {
          update(repoId, { failure: toFailure("repository_log", raw) });
          return;
        }
        markPage();
        if (internals.get(repoId) !== internal) return;
        for (let k = 0; k < perRequest; k++) {
          const part = commits.slice(k * PAGE_SIZE, (k + 1) * PAGE_SIZE);
          if (!part.length) break;
          const layout = new GraphLayout();
          layout.append(part, part.length);
          internal.logLayouts.set(page + k, layout);
        }
        const rows = place(repoId, page * PAGE_SIZE, commits);
        if (rows) update(repoId, { rows });
      }
      const source = get().sources[repoId];
      if (!source) return;
      const end = page * PAGE_SIZE + (commits ? commits.length : CATCH_UP_PAGE);
      if (commits ? commits.length < CATCH_UP_PAGE : source.complete && end >= source.total) {
        update(repoId, { total: Math.min(end, source.complete ? source.total : end), complete: true, allLoaded: true });
        return;
      }
    }
  }

  async function loadLogPage(repoId: string, page: number) {
    const internal = internals.get(repoId);
    if (!internal || internal.pending.has(page) || internal.logLayouts.has(page)) return;
    internal.pending.add(page);
    try {
      const commits = await historyCommands.log(repoId, page * PAGE_SIZE, PAGE_SIZE);
      markPage();
      const layout = new GraphLayout();
      layout.append(commits, commits.length);
      internal.logLayouts.set(page, layout);
      const rows = place(repoId, page * PAGE_SIZE, commits);
      const source = get().sources[repoId];
      if (!rows || !source) return;
      const end = page * PAGE_SIZE + commits.length;
      const full = commits.length === PAGE_SIZE;
      if (source.complete) {
        update(repoId, { rows, total: full ? source.total : end });
      } else if (!full) {
        update(repoId, { rows, total: end, complete: true });
      } else {
        update(repoId, { rows, total: Math.max(source.total, end + PAGE_SIZE) });
      }
    } catch (raw) {
      update(repoId, { failure: toFailure("repository_log", raw) });
    } finally {
      internal.pending.delete(page);
    }
  }

  async function sweep(repoId: string) {
    const internal = internals.get(repoId);
    if (!internal || internal.sweeping) return;
    internal.sweeping = true;
    try {
      for (;;) {
        const source = get().sources[repoId];
        const layout = internal.snapshotLayout;
        if (!source || !layout || !source.snapshotId || internals.get(repoId) !== internal) return;
        const offset = layout.length;
        if (offset >= source.total || offset > internal.wanted) return;
        // Far jumps catch up in the largest pages allowed.
        const limit = internal.wanted - offset > PAGE_SIZE ? CATCH_UP_PAGE : PAGE_SIZE;
        let page;
        try {
          page = await historyCommands.snapshotPage(repoId, source.snapshotId, offset, limit);
          markPage();
        } catch (raw) {
          if (internal.retried) {
            update(repoId, { failure: toFailure("repository_history_snapshot_page", raw) });
            return;
          }
          // The refs moved or the capture expired: start again from the top.
          internal.sweeping = false;
          void openSnapshot(repoId, true);
          return;
        }
        internal.retried = false;
        layout.append(page.commits, page.totalCommits);
        update(repoId, { rows: place(repoId, offset, page.commits) });
        if (page.commits.length === 0) return;
      }
    } finally {
      internal.sweeping = false;
    }
  }

  async function openSnapshot(repoId: string, retried: boolean) {
    const previous = get().sources[repoId];
    if (previous?.snapshotId) void historyCommands.snapshotDispose(repoId, previous.snapshotId).catch(() => undefined);
    const internal: Internal = { snapshotLayout: new GraphLayout(), logLayouts: new Map(), pending: new Set(), wanted: PAGE_SIZE, sweeping: false, retried };
    internals.set(repoId, internal);
    set({
      sources: {
        ...get().sources,
        [repoId]: { repoId, mode: "snapshot", snapshotId: null, total: 0, complete: true, rows: [], failure: null, version: 0 },
      },
    });
    // Taking a capture reads the whole bounded history (and is refused
    // when the history is larger); the first log page comes back sooner,
    // so its rows are drawn while the capture is taken.
    const early = historyCommands.log(repoId, 0, PAGE_SIZE).then(
      (commits) => {
        if (internals.get(repoId) !== internal || get().sources[repoId]?.snapshotId) return commits;
        markPage();
        const layout = new GraphLayout();
        layout.append(commits, commits.length);
        internal.logLayouts.set(0, layout);
        update(repoId, { rows: commits.slice(), total: commits.length });
        return commits;
      },
      () => null,
    );
    let first;
    try {
      first = await historyCommands.snapshotStart(repoId, PAGE_SIZE);
    } catch {
      // Too large for a capture (or none could be taken): page the plain log.
      if (internals.get(repoId) !== internal) return;
      await openLog(repoId, (await early) ?? undefined);
      return;
    }
    if (internals.get(repoId) !== internal) {
      // Closed or opened again while the capture was taken: nobody will page it.
      void historyCommands.snapshotDispose(repoId, first.snapshotId).catch(() => undefined);
      return;
    }
    markPage();
    internal.logLayouts.clear();
    internal.snapshotLayout!.append(first.commits, first.totalCommits);
    const rows: (CommitSummary | undefined)[] = new Array(first.totalCommits);
    first.commits.forEach((c, i) => (rows[i] = c));
    update(repoId, { snapshotId: first.snapshotId, total: first.totalCommits, rows });
  }

  return {
    sources: {},

    open: (repoId) => openSnapshot(repoId, false),

    ensure(repoId, first, last) {
      const source = get().sources[repoId];
      const internal = internals.get(repoId);
      if (!source || !internal) return;
      if (source.mode === "log") {
        // The page after the rows in view is asked for ahead of the scroll:
        // asked for only once its rows were drawn, it came while they
        // showed as placeholders, and filling a window of rows at once
        // took the longest frames of a scroll.
        const ahead = last + LOOK_AHEAD;
        for (let page = Math.floor(first / PAGE_SIZE); page <= Math.floor(ahead / PAGE_SIZE); page++) {
          if (source.complete && page * PAGE_SIZE >= source.total) break;
          void loadLogPage(repoId, page);
        }
        return;
      }
      internal.wanted = Math.max(internal.wanted, last);
      void sweep(repoId);
    },

    async loadAll(repoId) {
      const source = get().sources[repoId];
      const internal = internals.get(repoId);
      if (!source || !internal || source.allLoaded) return;
      if (source.mode === "log") {
        await loadWholeLog(repoId);
        return;
      }
      internal.wanted = source.total;
      await sweep(repoId);
      const after = get().sources[repoId];
      if (internals.get(repoId) === internal && after && after.rows.length >= after.total && !after.failure) {
        let loaded = true;
        for (let i = 0; i < after.total && loaded; i++) loaded = after.rows[i] !== undefined;
        if (loaded) update(repoId, { allLoaded: true });
      }
    },

    close(repoId) {
      const source = get().sources[repoId];
      if (source?.snapshotId) void historyCommands.snapshotDispose(repoId, source.snapshotId).catch(() => undefined);
      internals.delete(repoId);
      const { [repoId]: _gone, ...rest } = get().sources;
      set({ sources: rest });
    },
  };
});

// A history open follows its repository: a branch made, moved or deleted
// (a commit here, a fetch, a command run outside the program) opens it
// again on the refs as they are now.
onRefsMoved((repoId) => {
  if (useHistory.getState().sources[repoId]) void useHistory.getState().open(repoId);
});

/** The graph cell of a row, once the rows it depends on are in. */
export function graphCell(repoId: string, row: number): GraphCell | undefined {
  const internal = internals.get(repoId);
  if (!internal) return undefined;
  if (internal.snapshotLayout && internal.logLayouts.size === 0) return internal.snapshotLayout.cell(row);
  return internal.logLayouts.get(Math.floor(row / PAGE_SIZE))?.cell(row % PAGE_SIZE);
}

/**
 * The rows (ascending) of the commits reachable from `tip`, walking parents
 * through the rows loaded. Complete only when every row of the history is.
 */
export function reachableRows(rows: readonly (CommitSummary | undefined)[], tip: string | undefined): number[] {
  if (!tip) return [];
  const byOid = new Map<string, number>();
  rows.forEach((c, i) => c && byOid.set(c.oid, i));
  const keep: number[] = [];
  const seen = new Set<string>([tip]);
  const stack = [tip];
  while (stack.length) {
    const at = byOid.get(stack.pop()!);
    if (at === undefined) continue;
    keep.push(at);
    for (const parent of rows[at]!.parents) {
      if (!seen.has(parent)) {
        seen.add(parent);
        stack.push(parent);
      }
    }
  }
  return keep.sort((a, b) => a - b);
}
