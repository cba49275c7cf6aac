// Where a received share is read: the local clone that holds it and a commit
// picked from its branches and recent history (the shared branches first, as
// last fetched), never a typed id.
import { useEffect, useMemo, useState } from "react";
import { historyCommands, type CommitSummary } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { useRefs } from "../../state/refs";
import { sharedCommitChoices } from "../../state/sharedCommit";
import { t } from "../../texts";
import { RepositoryPicker } from "../../components/RepositoryPicker";

const RECENT = 50;

export function SharedCommitPick({
  repoId,
  onRepo,
  oid,
  onPick,
  sharedBranches,
}: {
  repoId: string;
  onRepo(id: string): void;
  oid: string;
  onPick(oid: string): void;
  sharedBranches: string[];
}) {
  const refs = useRefs(repoId || null);
  const [recent, setRecent] = useState<{ repoId: string; commits: CommitSummary[] } | null>(null);
  const [logFailure, setLogFailure] = useState<unknown>(null);
  useEffect(() => {
    setRecent(null);
    setLogFailure(null);
    if (!repoId) return;
    let live = true;
    historyCommands.log(repoId, 0, RECENT).then(
      (commits) => live && setRecent({ repoId, commits }),
      (e) => live && setLogFailure(e),
    );
    return () => {
      live = false;
    };
  }, [repoId]);
  const failure = logFailure ?? refs.error ?? null;
  const lists = useMemo(
    () => (refs.data && recent?.repoId === repoId ? { refs: refs.data, recent: recent.commits } : null),
    [refs.data, recent, repoId],
  );
  const choices = useMemo(() => (lists ? sharedCommitChoices(lists.refs, lists.recent, sharedBranches) : []), [lists, sharedBranches]);
  // The newest fetched tip of a shared branch is the natural first choice.
  useEffect(() => {
    if (choices.length && !choices.some((c) => c.oid === oid)) onPick(choices[0].oid);
  }, [choices, oid, onPick]);
  return (
    <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center" }} data-testid="shared-commit-pick">
      <label>
        {t("accounts.sharing.localClone")} <RepositoryPicker value={repoId} onChange={onRepo} testId="shared-commit-repo" />
      </label>
      {repoId && lists && (
        <label>
          {t("accounts.sharing.sourceOid")}{" "}
          <select value={oid} onChange={(e) => onPick(e.target.value)} data-testid="shared-commit">
            {choices.map((c) => (
              <option key={c.oid} value={c.oid}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
      )}
      {repoId && lists && choices.length === 0 && <span className="muted">{t("accounts.sharing.noCommits")}</span>}
      {failure !== null && <ErrorPanel failure={failure} />}
    </div>
  );
}
