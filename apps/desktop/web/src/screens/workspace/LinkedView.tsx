// The repository's linked worktrees and submodules, each openable in its own
// tab, and what kind of clone this is when that limits what works here.
import { useState } from "react";
import { useStore } from "zustand";
import type { Repository } from "../../bridge/commands/catalogue";
import { ErrorPanel } from "../../components/ErrorPanel";
import { cloneStates, openSubmodule, openWorktree, readWorktrees, submoduleState } from "../../state/linked";
import { counted, t, type TextKey } from "../../texts";
import { useSubmodules } from "../../state/submodules";
import { useFollowedWorkspace } from "../../state/workspace";
import "./daily.css";

export function LinkedView({ repository }: { repository: Repository }) {
  // The status is the repository's own store's: a read already under way
  // (the tab was just opened) answers here too.
  const store = useFollowedWorkspace(repository.id);
  const status = { data: useStore(store, (s) => s.status), error: useStore(store, (s) => s.statusError) };
  const submodules = useSubmodules(repository.id);
  const [error, setError] = useState<unknown>(null);
  const states = cloneStates(status.data);
  const worktrees = readWorktrees((status.data as unknown as { worktrees?: unknown } | null)?.worktrees);
  const open = (run: () => Promise<void>) => {
    setError(null);
    run().catch(setError);
  };
  return (
    <div className="linked-view" data-testid="linked-view">
      {[status.error, submodules.error, error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      {states.length > 0 && (
        <section data-testid="clone-states">
          <h3>{t("linked.states")}</h3>
          <ul>
            {states.map((s) => (
              <li key={s} data-state={s}>
                {t(`linked.state.${s}` as TextKey)}
              </li>
            ))}
          </ul>
        </section>
      )}
      <section>
        <h3>{t("linked.worktrees")}</h3>
        {status.data && worktrees.filter((w) => !w.isMain).length === 0 && <p className="muted">{t("linked.worktree.none")}</p>}
        <table className="ref-table">
          <tbody>
            {worktrees.map((w) => (
              <tr key={w.path} data-testid="worktree-row" data-main={w.isMain ? "true" : undefined}>
                <td>
                  <strong>{w.branchRef ? w.branchRef.replace(/^refs\/heads\//, "") : t("linked.worktree.detached")}</strong>
                  <div className="mono muted">{w.path}</div>
                </td>
                <td className="muted">
                  {[
                    w.isMain && t("linked.worktree.main"),
                    w.locked && t("linked.worktree.locked"),
                    w.prunableReason && t("linked.worktree.prunable", { reason: w.prunableReason }),
                    w.dirtyFiles > 0 && counted("linked.worktree.changes", w.dirtyFiles),
                  ]
                    .filter(Boolean)
                    .join(" · ")}
                </td>
                <td className="row-actions">
                  {!w.isMain && !w.prunableReason && (
                    <button className="link" onClick={() => open(() => openWorktree(w.path))} data-testid="worktree-open">
                      {t("linked.open")}
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
      <section>
        <h3>{t("linked.submodules")}</h3>
        {submodules.data?.length === 0 && <p className="muted">{t("linked.submodule.none")}</p>}
        <table className="ref-table">
          <tbody>
            {(submodules.data ?? []).map((s) => {
              const state = submoduleState(s);
              return (
                <tr key={s.path} data-testid="submodule-row" data-path={s.path} data-state={state}>
                  <td>
                    <strong>{s.path}</strong>
                    <div className="mono muted">{s.url}</div>
                  </td>
                  <td className="muted">
                    {t(`linked.submodule.state.${state}` as TextKey)}
                    {s.branch ? ` · ${t("linked.submodule.branch", { branch: s.branch })}` : ""}
                  </td>
                  <td className="row-actions">
                    {s.initialized && (
                      <button className="link" onClick={() => open(() => openSubmodule(repository.id, s.path))} data-testid="submodule-open">
                        {t("linked.open")}
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </section>
    </div>
  );
}
