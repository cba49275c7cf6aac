// The changed files, grouped, in one virtualised list: only the visible rows
// are drawn, however many files changed.
import { LoaderCircle } from "lucide-react";
import { memo, useEffect } from "react";
import type { StoreApi } from "zustand";
import { useStore } from "zustand";
import { VirtualList } from "../../components/VirtualList";
import type { StatusRow, WorkspaceState } from "../../state/workspace";
import { t, type TextKey } from "../../texts";
import { displayName } from "../../texts/displayName";

export const ROW_HEIGHT = 26;

const Row = memo(function Row({ row, showCounts, pending }: { row: StatusRow; showCounts: boolean; pending: boolean }) {
  if (row.type === "group") {
    return (
      <div className="status-group" data-testid="status-group" data-group={row.group}>
        {t(`workspace.group.${row.group}` as TextKey)} <span className="badge">{row.count}</span>
      </div>
    );
  }
  const { change } = row;
  const slash = change.path.lastIndexOf("/");
  return (
    <div
      className={pending ? "status-file pending" : "status-file"}
      data-testid="status-file"
      data-group={row.group}
      data-path={change.path}
      data-pending={pending || undefined}
      aria-busy={pending || undefined}
    >
      {pending && <LoaderCircle size={13} className="spin" aria-label={t("workspace.pending")} />}
      <span className={`kind kind-${change.kind}`} aria-hidden>
        {t(`workspace.kind.${change.kind}` as TextKey)}
      </span>
      <span className="file-name">{displayName(change.path.slice(slash + 1))}</span>
      <span className="path">{slash > 0 ? displayName(change.path.slice(0, slash)) : ""}</span>
      <span className="spacer" />
      {showCounts && (change.additions > 0 || change.deletions > 0) && (
        <span className="counts">
          <span className="add">+{change.additions}</span> <span className="del">−{change.deletions}</span>
        </span>
      )}
    </div>
  );
});

/** The line over the list while many paths are staged or unstaged. */
function WorkLine({ store }: { store: StoreApi<WorkspaceState> }) {
  const work = useStore(store, (s) => s.work);
  if (!work) return null;
  return (
    <div className="work-progress" role="status" data-testid="work-progress" data-percent={work.percent ?? undefined}>
      <LoaderCircle size={13} className="spin" aria-hidden />
      <span>
        {t(work.type === "stage" ? "workspace.work.staging" : "workspace.work.unstaging", {
          count: work.count.toLocaleString("en-US"),
        })}
        {work.phase ? ` ${t("workspace.work.phase", { phase: work.phase, percent: work.percent ?? 0 })}` : ""}
      </span>
      {work.percent !== null && <progress max={100} value={work.percent} />}
    </div>
  );
}

export function StatusList({ store }: { store: StoreApi<WorkspaceState> }) {
  const rows = useStore(store, (s) => s.rows);
  const selectedKey = useStore(store, (s) => s.selectedKey);
  const omitted = useStore(store, (s) => s.status?.diffstatOmitted ?? false);
  const loaded = useStore(store, (s) => s.status !== null);
  const pending = useStore(store, (s) => s.pending);
  useEffect(() => {
    if (!rows.length) return;
    const frame = requestAnimationFrame(() => performance.mark?.("workspace-status-drawn"));
    return () => cancelAnimationFrame(frame);
  }, [rows]);
  return (
    <>
    <WorkLine store={store} />
    <VirtualList
      items={rows}
      rowHeight={ROW_HEIGHT}
      getKey={(row) => row.key}
      selectedKey={selectedKey}
      onSelect={(row) => void store.getState().select(row.key)}
      onActivate={() => void store.getState().toggleStage()}
      renderRow={(row) => (
        <Row row={row} showCounts={!omitted} pending={row.type === "file" && pending.has(row.change.path)} />
      )}
      label={t("workspace.statusList")}
      empty={<p className="muted center-note">{loaded ? t("workspace.clean") : t("workspace.loading")}</p>}
      testId="status-list"
    />
    </>
  );
}
