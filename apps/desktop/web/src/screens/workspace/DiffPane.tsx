// The chosen entry of the status: its diff with the staging actions, its
// media, or its conflict.
import { Columns2, Rows3 } from "lucide-react";
import type { StoreApi } from "zustand";
import { useStore } from "zustand";
import { STALE_DIFF, type ChangeKind, type DiffDisplayOptions, type WhitespaceMode } from "../../bridge/commands/workspace";
import { DiffCutNotice } from "../../components/diff/DiffCutNotice";
import { DiffView } from "../../components/diff/DiffView";
import { MediaView, Notice } from "../../components/diff/MediaView";
import { ErrorPanel } from "../../components/ErrorPanel";
import { BlameButton } from "../../components/BlameButton";
import { OpenInMenu } from "../../components/OpenInMenu";
import { fileTools } from "../../state/localTools";
import { isSelected, selectedCount, toSelections } from "../../state/diffSelection";
import type { WorkspaceState } from "../../state/workspace";
import { t, type TextKey } from "../../texts";
import { displayName } from "../../texts/displayName";
import { ConflictView } from "./ConflictView";
import { afterHunkTarget, diffSettled, storeSettles } from "../../state/hunkFocus";

const focusHunkButton = (workspace: Element | null, index: number): boolean => {
  const pane = workspace?.querySelector('[data-testid="diff-pane"]');
  const buttons = pane?.querySelectorAll<HTMLButtonElement>('[data-testid="stage-hunk"]') ?? [];
  const button = buttons[Math.min(index, buttons.length - 1)];
  button?.focus();
  return !!button;
};

/**
 * Stages (or unstages) hunk `index` from its button and keeps the keyboard
 * in the view: on the hunk that takes its place, else on the next file's
 * first hunk, else on the workspace, whose keys then still work.
 */
async function stageHunkKeepingFocus(store: StoreApi<WorkspaceState>, index: number, pane: HTMLElement | null) {
  const before = store.getState();
  const token = before.diff?.stateToken ?? null;
  // The pane is drawn anew as the selection moves: it is looked up each time.
  const workspace = pane?.closest<HTMLElement>('[data-testid="workspace"]') ?? null;
  const done = await before.stageHunk(index);
  if (!done) {
    await storeSettles(store, (s) => !s.busy);
    if (!focusHunkButton(workspace, index)) workspace?.focus();
    return;
  }
  await storeSettles(store, diffSettled(token));
  const now = store.getState();
  const hunkCount = now.selectedEntry()?.group === before.selectedEntry()?.group ? now.stagingHunks().length : 0;
  const target = afterHunkTarget(before, { rows: now.rows, selectedKey: now.selectedKey, hunkCount }, index);
  if (target.kind === "file") {
    await now.select(target.key);
    await storeSettles(store, (s) => !s.busy && s.diffKey === target.key);
    // The new file's hunks are drawn after the store answered.
    await new Promise((resolve) => requestAnimationFrame(resolve));
    if (focusHunkButton(workspace, 0)) return;
  } else if (target.kind === "hunk") {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    if (focusHunkButton(workspace, target.index)) return;
  }
  workspace?.focus();
}

const WHITESPACE: WhitespaceMode[] = ["show", "ignore-space-change", "ignore-all"];
const CONTEXT: DiffDisplayOptions["contextLines"][] = [null, 10, 20];

// Blame reads a file git already has; a new, removed or ignored file has no lines to name a commit for.
const BLAME_KINDS = new Set<ChangeKind>(["modified", "renamed", "copied", "typechange", "conflicted"]);

/** Plans discarding what is picked (lines), a hunk or the whole selected file. */

export function discard(store: StoreApi<WorkspaceState>, what: "file" | "lines" | number) {
  const s = store.getState();
  const entry = s.selectedEntry();
  if (!entry || (entry.group !== "unstaged" && entry.group !== "untracked")) return;
  const path = entry.change.path;
  if (what === "file") {
    void s.planDiscard({ paths: [path] }, t("workspace.discardTitle.file", { path: displayName(path) }));
    return;
  }
  const diff = s.diff;
  if (!diff || !s.canPickLines()) return;
  const selections =
    what === "lines" ? toSelections(s.stagingHunks(), s.lines) : [{ hunkId: s.stagingHunks()[what]?.id ?? "", lineIndexes: [] }];
  if (!selections.length || !selections[0].hunkId) return;
  const title =
    what === "lines"
      ? t("workspace.discardTitle.lines", { count: selectedCount(s.lines), path: displayName(path) })
      : t("workspace.discardTitle.hunk", { path: displayName(path) });
  void s.planDiscard({ partial: { path, staged: false, expectedStateToken: diff.stateToken, selections } }, title);
}

export function DiffPane({ store }: { store: StoreApi<WorkspaceState> }) {
  const s = useStore(store);
  const entry = s.selectedEntry();
  if (!entry) return <p className="muted center-note">{t("workspace.selectFile")}</p>;
  const { group, change } = entry;
  const staged = group === "staged";
  const pickable = s.canPickLines();
  const picked = selectedCount(s.lines);
  const canDiscard = group === "unstaged" || group === "untracked";
  const hunks = s.diff ? (pickable ? s.diff.hunks : (s.diff.displayHunks ?? s.diff.hunks)) : [];
  const loading = s.diffKey !== s.selectedKey;

  return (
    <div className="diff-pane pane" data-testid="diff-pane" data-path={change.path} data-group={group}>
      <div className="toolbar diff-toolbar">
        <strong className="diff-path" title={displayName(change.path)} data-testid="diff-path">
          {displayName(change.path)}
        </strong>
        <span className="spacer" />
        {change.kind !== "deleted" && <OpenInMenu actions={fileTools(s.repoId, change.path)} testId="file-open-in" compact />}
        {BLAME_KINDS.has(change.kind) && <BlameButton repositoryId={s.repoId} path={change.path} className="" />}
        {group !== "conflicted" && (
          <button
            className="primary"
            disabled={s.busy}
            data-testid={staged ? "unstage-file" : "stage-file"}
            onClick={() => void s.stageFiles([change.path], staged ? "unstage" : "stage")}
          >
            {staged ? t("workspace.unstageFile") : t("workspace.stageFile")}
          </button>
        )}
        {canDiscard && (
          <button className="danger" disabled={s.busy} onClick={() => discard(store, "file")} data-testid="discard-file">
            {t("workspace.discardFile")}
          </button>
        )}
      </div>
      {group !== "conflicted" && (
        <div className="toolbar diff-options">
          <div className="segmented" role="group" aria-label={t("workspace.layout")} title={t("workspace.layout")}>
            <button aria-pressed={s.viewMode === "unified"} onClick={() => s.setViewMode("unified")} data-testid="view-unified">
              <Rows3 size={14} aria-hidden /> {t("workspace.unified")}
            </button>
            <button aria-pressed={s.viewMode === "split"} onClick={() => s.setViewMode("split")} data-testid="view-split">
              <Columns2 size={14} aria-hidden /> {t("workspace.split")}
            </button>
          </div>
          <label>
            {t("workspace.context")}{" "}
            <select
              value={String(s.displayOptions.contextLines ?? "")}
              onChange={(e) => void s.setDisplayOptions({ contextLines: e.target.value ? (Number(e.target.value) as 10 | 20) : null })}
              data-testid="diff-context"
            >
              {CONTEXT.map((n) => (
                <option key={String(n)} value={n ?? ""}>
                  {n == null ? t("workspace.contextDefault") : t("workspace.contextLines", { count: n })}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t("workspace.whitespace")}{" "}
            <select
              value={s.displayOptions.whitespace}
              onChange={(e) => void s.setDisplayOptions({ whitespace: e.target.value as WhitespaceMode })}
              data-testid="diff-whitespace"
            >
              {WHITESPACE.map((w) => (
                <option key={w} value={w}>{t(`workspace.whitespace.${w}` as TextKey)}</option>
              ))}
            </select>
          </label>
        </div>
      )}
      {s.refusal && (
        <div className="refusal" data-testid="refusal">
          <ErrorPanel failure={s.refusal} title={t("workspace.refused")} />
          {s.refusal.kvr?.code === STALE_DIFF && <p className="muted">{t("workspace.staleReloaded")}</p>}
          <button onClick={s.dismissRefusal}>{t("common.action.close")}</button>
        </div>
      )}
      {pickable && group !== "conflicted" && (
        <div className="pick-bar" data-testid="pick-bar">
          {picked ? (
            <>
              <span data-testid="picked-count">{t("workspace.picked", { count: picked })}</span>
              <button className="primary" disabled={s.busy} onClick={() => void s.stageLines()} data-testid="stage-lines">
                {staged ? t("workspace.unstageLines") : t("workspace.stageLines")}
              </button>
              {canDiscard && (
                <button className="danger" disabled={s.busy} onClick={() => discard(store, "lines")} data-testid="discard-lines">
                  {t("workspace.discardLines")}
                </button>
              )}
              <button onClick={s.clearLines}>{t("workspace.clearPick")}</button>
            </>
          ) : (
            <span className="muted">{t("workspace.pickHint")}</span>
          )}
        </div>
      )}
      {!pickable && s.diff && group !== "conflicted" && group !== "untracked" && s.diff.displayHunks && (
        <p className="muted pick-bar">{t("workspace.displayOnly")}</p>
      )}
      {s.diff && !s.diffError && !loading && <DiffCutNotice shownBytes={s.diff.shownBytes} totalBytes={s.diff.totalBytes} />}
      <div className="diff-scroll">
        {s.diffError ? (
          <ErrorPanel failure={s.diffError} />
        ) : loading ? (
          <p className="muted center-note">{t("workspace.loadingDiff")}</p>
        ) : s.conflict ? (
          <ConflictView repoId={s.repoId} conflict={s.conflict} busy={s.busy} inProgress={s.status?.inProgress} onResolve={(r) => s.resolve(r)} />
        ) : s.media ? (
          <MediaView media={s.media} />
        ) : s.diff?.tooLarge ? (
          <Notice text={t("workspace.tooLarge")} testId="diff-too-large" />
        ) : s.diff && hunks.length === 0 ? (
          <p className="muted center-note">{t("workspace.noDiffLines")}</p>
        ) : s.diff ? (
          <DiffView
            hunks={hunks}
            path={s.diff.path}
            language={s.diff.language}
            mode={s.viewMode}
            focusedHunk={s.focusedHunk}
            isPicked={pickable ? (id, line) => isSelected(s.lines, id, line) : undefined}
            onLineClick={pickable ? (at, extend) => s.clickLine(at, extend) : undefined}
            hunkActions={
              pickable
                ? (_hunk, index) => (
                    <>
                      <button
                        disabled={s.busy}
                        onClick={(e) => void stageHunkKeepingFocus(store, index, e.currentTarget.closest('[data-testid="diff-pane"]'))}
                        data-testid="stage-hunk"
                      >
                        {staged ? t("workspace.unstageHunk") : t("workspace.stageHunk")}
                      </button>
                      {canDiscard && (
                        <button className="danger" disabled={s.busy} onClick={() => discard(store, index)} data-testid="discard-hunk">
                          {t("workspace.discardHunk")}
                        </button>
                      )}
                    </>
                  )
                : undefined
            }
          />
        ) : null}
      </div>
    </div>
  );
}
