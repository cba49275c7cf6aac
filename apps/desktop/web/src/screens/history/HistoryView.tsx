// The history of a repository: the commit graph with refs on their rows,
// virtualised and paged, and the chosen commit's details beside it.
import { When } from "../../components/When";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { flushSync } from "react-dom";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import { useShallow } from "zustand/react/shallow";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type CommitSummary, type GitRef } from "../../bridge/commands/history";
import { BranchFilter } from "../../components/BranchFilter";
import { ErrorPanel } from "../../components/ErrorPanel";
import { graphCell, reachableRows, useHistory, type HistorySource } from "../../state/history";
import { useHistorySelection } from "../../state/historySelection";
import { invalidateRefs, useRefs } from "../../state/refs";
import { t } from "../../texts";
import { displayName } from "../../texts/displayName";
import { CommitDetails } from "./CommitDetails";
import { GraphTile, TILE_ROWS } from "./GraphTiles";
import { LANE_WIDTH, MAX_LANES, type GraphCell } from "../../state/graph";
import "./history.css";

export const ROW_HEIGHT = 28;
/** A filtered list draws no graph: one node per row. */
const FILTERED_CELL: GraphCell = { lane: 0, width: 1, lines: [] };
/** The rows' padding on the left, where the graph column starts. */
const ROW_PADDING = 8;
/** The room between a row's columns (its flex gap). */
const COLUMN_GAP = 8;
const NO_REFS: GitRef[] = [];
/** The list's rows while its source is gone (the tab closing): none. */
const EMPTY_SOURCE: Pick<HistorySource, "rows" | "total"> = { rows: [], total: 0 };

const loadedRows = (rows: HistorySource["rows"] | null) => (rows ? rows.filter(Boolean).length : 0);

/**
 * What the view around the list shows of a source. A page arriving changes
 * only the rows, which the list reads itself: drawing the whole view again
 * for every page (the split, the toolbar, the chosen commit's details) took
 * several frames' time in the middle of a scroll. The rows are taken only
 * while the toolbar counts them or the branch filter walks them.
 */
function viewOf(source: HistorySource | undefined, filtering: boolean) {
  if (!source) return null;
  const { mode, snapshotId, total, complete, failure, allLoaded } = source;
  const rows = filtering || (mode === "log" && !complete) ? source.rows : null;
  return { mode, snapshotId, total, complete, failure, allLoaded, rows };
}

export function HistoryView({ repository }: { repository: Repository }) {
  const repoId = repository.id;
  const [filter, setFilter] = useState<string>("");
  const source = useHistory(useShallow((s) => viewOf(s.sources[repoId], !!filter)));
  const selected = useHistorySelection((s) => s.selected[repoId] ?? null);
  const select = useHistorySelection((s) => s.select);
  const refs = useRefs(repoId).data ?? NO_REFS;
  // HEAD's commit is where its reflog's newest entry points.
  const [headOid, setHeadOid] = useState<string | null>(null);

  useEffect(() => {
    if (!useHistory.getState().sources[repoId]) void useHistory.getState().open(repoId);
    historyCommands.reflog(repoId, 1).then((e) => setHeadOid(e[0]?.oid ?? null), () => setHeadOid(null));
  }, [repoId, source?.snapshotId]);

  // The current branch: checked out here, else the one branch at HEAD's commit.
  const atHead = refs.filter((r) => r.type === "local-branch" && r.oid === headOid);
  const head = refs.find((r) => r.type === "local-branch" && r.checkedOutWorktreeId) ?? (atHead.length === 1 ? atHead[0] : undefined);
  const upstreamName = head?.upstream ?? null;

  // A branch filter keeps the commits reachable from the branch's tip; it
  // waits for the whole history, since a parent not yet read would cut the
  // walk short and hide the older commits of the branch.
  const filterWaits = !!filter && !!source && !source.allLoaded;
  const filtered = useMemo(() => {
    if (!filter || !source?.allLoaded || !source.rows) return filter ? [] : null;
    return reachableRows(source.rows, refs.find((r) => r.name === filter)?.oid);
  }, [filter, source?.allLoaded, source?.rows, refs]);

  // Read again after a refresh, which starts a new source.
  const reopened = source?.snapshotId ?? source?.mode;
  useEffect(() => {
    if (filter) void useHistory.getState().loadAll(repoId);
  }, [filter, repoId, reopened]);

  const count = filtered ? filtered.length : (source?.total ?? 0);
  if (!source) return <p className="muted">{t("history.loading")}</p>;
  return (
    <PanelGroup direction="horizontal" className="history-view" autoSaveId="history-split">
      <Panel defaultSize={62} minSize={30}>
        <div className="pane">
          <div className="toolbar history-toolbar">
            <span className="check">
              {t("history.filter")}
              <BranchFilter refs={refs} value={filter} current={head?.name ?? null} onChange={setFilter} />
            </span>
            <span className="muted" data-testid="history-count">
              {filterWaits
                ? t("history.filterLoading", { count: loadedRows(source.rows) })
                : source.mode === "log" && !source.complete && !filtered
                ? t("history.countSoFar", { count: loadedRows(source.rows) })
                : t("history.count", { count })}
            </span>
            <span className="spacer" />
            <button
              onClick={() => {
                void useHistory.getState().open(repoId);
                invalidateRefs(repoId);
              }}
            >{t("history.refresh")}</button>
          </div>
          {source.failure && <ErrorPanel failure={source.failure} />}
          <HistoryList
            repoId={repoId}
            filtered={filtered}
            count={count}
            selected={selected}
            headOid={headOid}
            upstreamName={upstreamName}
          />
        </div>
      </Panel>
      <PanelResizeHandle className="resize-handle" />
      <Panel defaultSize={38} minSize={20}>
        <div className="pane history-detail-pane">
          {selected ? (
            <CommitDetails
              repository={repository}
              oid={selected}
              onOpenCommit={(oid) => select(repoId, oid)}
              onChanged={() => void useHistory.getState().open(repoId)}
            />
          ) : (
            <p className="muted center-note">{t("history.pickCommit")}</p>
          )}
        </div>
      </Panel>
    </PanelGroup>
  );
}

/** Rows drawn past each end of the list's window. */
const OVERSCAN = 12;

interface RowWindow {
  /** The rows to draw, the window and OVERSCAN rows past each end. */
  items: { index: number; key: number; start: number }[];
  totalSize: number;
  scrollToIndex(index: number): void;
}

/**
 * Which rows of a list of rows of one height are in its window, worked out
 * from the scroll offset alone. A general virtual list keeps a measured box
 * for every row and builds them all again whenever the count changes: at a
 * million commits that took several frames' time in the middle of a scroll
 * (the count arriving after the first page), and as much memory as the
 * commits themselves.
 */
function useRowWindow(scroller: RefObject<HTMLDivElement>, count: number, rowHeight: number): RowWindow {
  // Before the list is measured, and where nothing is (a hidden element),
  // a page of rows.
  const unmeasured = rowHeight * 30;
  const [view, setView] = useState({ top: 0, height: unmeasured });
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const read = () => {
      const next = { top: element.scrollTop, height: element.clientHeight || unmeasured };
      setView((v) => (v.top === next.top && v.height === next.height ? v : next));
    };
    read();
    // The rows of a scrolled frame are drawn in that frame.
    const onScroll = () => flushSync(read);
    element.addEventListener("scroll", onScroll, { passive: true });
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    resized?.observe(element);
    return () => {
      element.removeEventListener("scroll", onScroll);
      resized?.disconnect();
    };
  }, [scroller, unmeasured]);
  const items: RowWindow["items"] = [];
  if (count > 0) {
    const first = Math.min(count - 1, Math.max(0, Math.floor(view.top / rowHeight)));
    const last = Math.min(count - 1, Math.max(first, Math.ceil((view.top + view.height) / rowHeight) - 1));
    for (let index = Math.max(0, first - OVERSCAN); index <= Math.min(count - 1, last + OVERSCAN); index++) {
      items.push({ index, key: index, start: index * rowHeight });
    }
  }
  return {
    items,
    totalSize: count * rowHeight,
    // Brings a row into view by the least scroll: to the window's bottom
    // edge from above it, to its top edge from below.
    scrollToIndex(index) {
      const element = scroller.current;
      if (!element) return;
      const start = index * rowHeight;
      const height = element.clientHeight;
      const top = element.scrollTop;
      const limit = Math.max(0, count * rowHeight - height);
      if (start + rowHeight >= top + height) element.scrollTop = Math.min(limit, start + rowHeight - height);
      else if (start <= top) element.scrollTop = Math.min(limit, start);
    },
  };
}

/**
 * The list of commits, a component of its own: a scroll redraws only it
 * (the rows entering and leaving the window), not the toolbar, the split
 * or the details beside it.
 */
function HistoryList(props: {
  repoId: string;
  filtered: number[] | null;
  count: number;
  selected: string | null;
  headOid: string | null;
  upstreamName: string | null;
}) {
  const { repoId, filtered, count, selected } = props;
  const source = useHistory((s) => s.sources[repoId]) ?? EMPTY_SOURCE;
  const parentRef = useRef<HTMLDivElement>(null);
  const virtualizer = useRowWindow(parentRef, count, ROW_HEIGHT);
  const items = virtualizer.items;
  const firstVisible = items[0]?.index ?? 0;
  const lastVisible = items[items.length - 1]?.index ?? 0;
  // One graph column as wide as the widest visible row keeps subjects aligned.
  let graphLanes = 1;
  if (!filtered) {
    for (const item of items) graphLanes = Math.max(graphLanes, graphCell(repoId, item.index)?.width ?? 1);
  }
  const graphWidth = Math.min(graphLanes, MAX_LANES) * LANE_WIDTH;
  const commitAt = (index: number) => source.rows[filtered ? filtered[index] : index];
  // The graph of the rows drawn, a tile of TILE_ROWS rows at a time.
  const tiles: JSX.Element[] = [];
  const ratio = globalThis.devicePixelRatio || 1;
  if (items.length > 0) {
    for (let tile = Math.floor(firstVisible / TILE_ROWS); tile <= Math.floor(lastVisible / TILE_ROWS); tile++) {
      const first = tile * TILE_ROWS;
      const cells: (GraphCell | undefined)[] = [];
      let head = -1;
      for (let index = first; index < Math.min(count, first + TILE_ROWS); index++) {
        const commit = commitAt(index);
        if (commit && commit.oid === props.headOid) head = index - first;
        cells.push(filtered ? (commit ? FILTERED_CELL : undefined) : graphCell(repoId, index));
      }
      tiles.push(
        <GraphTile key={tile} first={first} cells={cells} head={head} rowHeight={ROW_HEIGHT} columnWidth={graphWidth} left={ROW_PADDING} ratio={ratio} />,
      );
    }
  }
  useEffect(() => {
    if (!filtered) useHistory.getState().ensure(repoId, firstVisible, lastVisible);
  }, [repoId, firstVisible, lastVisible, filtered, source.total]);

  // Arrow keys, Page Up/Down, Home and End move the chosen commit.
  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    const current = selected ? items.find((i) => commitAt(i.index)?.oid === selected)?.index ?? -1 : -1;
    const page = Math.max(1, items.length - 2);
    const moves: Record<string, number> = {
      ArrowDown: current + 1,
      ArrowUp: Math.max(0, current - 1),
      PageDown: current + page,
      PageUp: Math.max(0, current - page),
      Home: 0,
      End: count - 1,
    };
    const target = moves[e.key];
    if (target === undefined) return;
    e.preventDefault();
    const index = Math.max(0, Math.min(count - 1, target));
    virtualizer.scrollToIndex(index);
    const commit = commitAt(index);
    if (commit) useHistorySelection.getState().select(repoId, commit.oid);
  }
  return (
    <div ref={parentRef} className="virtual-list history-list" role="listbox" aria-label={t("history.title")} data-testid="history-list" tabIndex={0} onKeyDown={onKeyDown}>
      <div className="history-rows" style={{ height: virtualizer.totalSize }}>
        {tiles}
        {items.map((item) => {
          const commit = commitAt(item.index);
          return (
            <HistoryListRow
              key={item.key}
              repoId={repoId}
              start={item.start}
              commit={commit}
              selected={!!commit && commit.oid === selected}
              isHead={!!commit && commit.oid === props.headOid}
              graphWidth={graphWidth}
              upstreamName={props.upstreamName}
            />
          );
        })}
      </div>
    </div>
  );
}

/** One drawn row: placed by its offset, drawn again only when what it shows changes. */
const HistoryListRow = memo(function HistoryListRow(props: {
  repoId: string;
  start: number;
  commit: CommitSummary | undefined;
  selected: boolean;
  isHead: boolean;
  graphWidth: number;
  upstreamName: string | null;
}) {
  const { commit } = props;
  // The graph column, and the badges' column on a row without any, are
  // room left before the subject rather than empty elements: every element
  // of a row entering the window during a scroll is one more to style and
  // lay out. The graph itself lies under the rows, drawn a tile at a time.
  const badges = !!commit && (props.isHead || commit.refs.length > 0);
  const indent = ROW_PADDING + props.graphWidth + COLUMN_GAP + (badges ? 0 : COLUMN_GAP);
  return (
    <div
      className={props.selected ? "history-row selected" : "history-row"}
      style={{ transform: `translateY(${props.start}px)`, paddingLeft: commit ? indent : undefined }}
      role="option"
      aria-selected={props.selected}
      data-testid="history-row"
      data-oid={commit?.oid}
      data-lane={commit?.lane}
      onClick={() => commit && useHistorySelection.getState().select(props.repoId, commit.oid)}
    >
      {commit ? (
        <HistoryRow commit={commit} isHead={props.isHead} upstreamName={props.upstreamName} />
      ) : (
        <span className="muted">…</span>
      )}
    </div>
  );
});

// Badges a row shows before the rest fold into "+N" (their names its title):
// a narrow list shows the first, a middling one two, a wide one four, so a
// badge is never cut to a sliver at its column's edge.
const REF_TIERS = [1, 2, 4] as const;
const refTier = (i: number) => REF_TIERS.filter((from) => i >= from).map((from) => ` ref-tier-${from}`).join("");

function MoreRefs({ refs }: { refs: CommitSummary["refs"] }) {
  return (
    <>
      {REF_TIERS.map(
        (from) =>
          refs.length > from && (
            <span key={from} className={`ref-badge ref-more more-${from}`} title={refs.slice(from).map((r) => r.name).join("\n")} data-testid="ref-more">
              {t("history.moreRefs", { count: refs.length - from })}
            </span>
          ),
      )}
    </>
  );
}

// A row draws again only when what it shows changed, not on every frame of
// a scroll or every page that arrives.
const HistoryRow = memo(function HistoryRow(props: {
  commit: CommitSummary;
  isHead: boolean;
  upstreamName: string | null;
}) {
  const { commit, isHead } = props;
  return (
    <>
      {(isHead || commit.refs.length > 0) && (
        <span className="refs">
          {isHead && <span className="ref-badge head">HEAD</span>}
          {commit.refs.map((r, i) => (
            <span
              key={r.name}
              className={`ref-badge ${r.type}${r.type === "remote-branch" && r.shortName === props.upstreamName ? " upstream" : ""}${refTier(i)}`}
              title={r.type === "remote-branch" && r.shortName === props.upstreamName ? t("history.upstream") : r.name}
              data-testid="ref-badge"
            >
              {displayName(r.shortName)}
            </span>
          ))}
          <MoreRefs refs={commit.refs} />
        </span>
      )}
      <span className="subject" title={commit.subject}>
        {commit.subject}
      </span>
      <span className="author muted" title={commit.author.name}>
        {commit.author.name}
      </span>
      <When at={commit.authoredAt} className="date muted" />
      <span className="oid mono muted">{commit.shortOid}</span>
    </>
  );
});
