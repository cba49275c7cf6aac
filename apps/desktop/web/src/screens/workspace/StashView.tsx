// The stash list: every stash with its branch, age and size; what it
// holds (files and their diffs); apply, pop, drop and a new branch from it;
// and a stash of the current changes. Every change opens the confirmation
// flow; the list follows the repository when a change settles.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type CommitDetail, type FileDiff } from "../../bridge/commands/history";
import { DiffView } from "../../components/diff/DiffView";
import { ErrorPanel } from "../../components/ErrorPanel";
import { Modal } from "../../components/Modal";
import { isValidBranchName } from "../../state/refPicker";
import { readStashes, stashCreateRequest, stashRequest, stashTitle, type Stash, type StashAction } from "../../state/stashes";
import { useFollowedWorkspace } from "../../state/workspace";
import { relativeTime } from "../../texts/daily";
import { t, type TextKey } from "../../texts";
import { startOperation } from "../../state/startOperation";
import "./daily.css";

export function StashView({ repository }: { repository: Repository }) {
  const store = useFollowedWorkspace(repository.id);
  const status = useStore(store, (s) => s.status);
  const statusError = useStore(store, (s) => s.statusError);
  const stashes = useMemo(() => readStashes(status?.stashes), [status]);
  const [shown, setShown] = useState<Stash | null>(null);
  const [branching, setBranching] = useState<Stash | null>(null);
  const [message, setMessage] = useState("");
  const [untracked, setUntracked] = useState(true);

  const changes = status ? status.staged.length + status.unstaged.length + status.untracked.length : 0;
  const act = (action: StashAction, stash: Stash, branch = "") => {
    const request = stashRequest(
      repository.id,
      action,
      stash,
      t(`daily.stash.intent.${action}` as TextKey, { title: stashTitle(stash), branch }),
      branch,
    );
    if (request) void startOperation(request);
  };

  return (
    <div className="stash-view" data-testid="stash-view">
      <section className="stash-create">
        <h3>{t("daily.stash.createTitle")}</h3>
        {changes === 0 ? (
          <p className="muted">{t("daily.stash.nothing")}</p>
        ) : (
          <div className="field-row">
            <input
              data-testid="stash-message"
              placeholder={t("daily.stash.message")}
              aria-label={t("daily.stash.message")}
              value={message}
              onChange={(e) => setMessage(e.target.value)}
            />
            <label>
              <input type="checkbox" checked={untracked} onChange={(e) => setUntracked(e.target.checked)} data-testid="stash-untracked" />{" "}
              {t("daily.stash.untracked")}
            </label>
            <button
              className="primary"
              onClick={() => {
                void startOperation(
                  stashCreateRequest(repository.id, message, untracked, t("daily.stash.intent.create", { count: changes })),
                );
                setMessage("");
              }}
              data-testid="stash-create"
            >
              {t("daily.stash.create", { count: changes })}
            </button>
          </div>
        )}
      </section>
      <h3>{t("daily.stash.title", { count: stashes.length })}</h3>
      {statusError && <ErrorPanel failure={statusError} />}
      {stashes.length === 0 ? (
        <p className="muted" data-testid="stash-empty">
          {t("daily.stash.none")}
        </p>
      ) : (
        <table className="ref-table">
          <tbody>
            {stashes.map((s) => (
              <tr key={s.oid} data-testid="stash-row" data-index={s.index}>
                <td>
                  <strong>{stashTitle(s)}</strong>
                  <div className="muted">
                    {[
                      s.branch ? t("daily.stash.onBranch", { branch: s.branch }) : null,
                      relativeTime(s.createdAt),
                      t("daily.stash.files", { count: s.changedFiles }),
                      s.includesUntracked ? t("daily.stash.withUntracked") : null,
                    ]
                      .filter(Boolean)
                      .join(" · ")}
                  </div>
                </td>
                <td className="row-actions">
                  <button className="link" onClick={() => setShown(s)} data-testid="stash-show">
                    {t("daily.stash.show")}
                  </button>
                  <button className="link" onClick={() => act("apply", s)} data-testid="stash-apply">
                    {t("daily.stash.apply")}
                  </button>
                  <button className="link" onClick={() => act("pop", s)} data-testid="stash-pop">
                    {t("daily.stash.pop")}
                  </button>
                  <button className="link" onClick={() => setBranching(s)} data-testid="stash-branch">
                    {t("daily.stash.branch")}
                  </button>
                  <button className="link danger" onClick={() => act("drop", s)} data-testid="stash-drop">
                    {t("daily.stash.drop")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {shown && <StashContents repoId={repository.id} stash={shown} onClose={() => setShown(null)} />}
      {branching && (
        <BranchFromStash
          stash={branching}
          onRun={(name) => {
            setBranching(null);
            act("branch", branching, name);
          }}
          onClose={() => setBranching(null)}
        />
      )}
    </div>
  );
}

function StashContents({ repoId, stash, onClose }: { repoId: string; stash: Stash; onClose(): void }) {
  const [detail, setDetail] = useState<CommitDetail | null>(null);
  const [diff, setDiff] = useState<FileDiff | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  useEffect(() => {
    historyCommands.show(repoId, stash.oid).then(setDetail, setFailure);
  }, [repoId, stash.oid]);
  const open = (path: string) =>
    historyCommands.commitFileDiff(repoId, stash.oid, path).then(setDiff, setFailure);
  return (
    <Modal title={stashTitle(stash)} onClose={onClose} wide testId="stash-contents">
      {failure !== null && <ErrorPanel failure={failure} />}
      {!detail ? (
        !failure && <p className="muted">{t("daily.stash.reading")}</p>
      ) : (
        <>
          <ul className="changed-files">
            {detail.changedFiles.map((f) => (
              <li key={f.path} className={diff?.path === f.path ? "active" : ""}>
                <button className="link" onClick={() => void open(f.path)} data-testid="stash-file">
                  {f.path}
                </button>
                <span className="stat add">+{f.additions}</span>
                <span className="stat del">−{f.deletions}</span>
              </li>
            ))}
          </ul>
          {diff && (diff.hunks ?? []).length > 0 && (
            <DiffView
              hunks={diff.hunks.map((h) => ({ ...h, lines: h.lines.filter((l) => l.kind !== "hunk-header") }))}
              path={diff.path}
              language={diff.language}
              mode="unified"
              testId="stash-diff"
              bounded
            />
          )}
        </>
      )}
    </Modal>
  );
}

function BranchFromStash({ stash, onRun, onClose }: { stash: Stash; onRun(name: string): void; onClose(): void }) {
  const [name, setName] = useState("");
  const ok = isValidBranchName(name.trim());
  return (
    <Modal title={t("daily.stash.branchTitle", { title: stashTitle(stash) })} onClose={onClose} testId="stash-branch-form">
      <form
        className="stack"
        onSubmit={(e) => {
          e.preventDefault();
          if (ok) onRun(name.trim());
        }}
      >
        <label>
          {t("daily.refAction.branchName")}
          <input autoFocus value={name} onChange={(e) => setName(e.target.value)} data-testid="stash-branch-name" />
        </label>
        <div className="field-row">
          <span className="spacer" />
          <button className="primary" type="submit" disabled={!ok} data-testid="stash-branch-plan">
            {t("daily.refAction.plan")}
          </button>
        </div>
      </form>
    </Modal>
  );
}
