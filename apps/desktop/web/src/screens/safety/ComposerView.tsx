// The commit composer: the changes grouped into proposed commits, applied
// through the confirmation flow.
import { useEffect, useState } from "react";
import { EmptyState } from "../../components/EmptyState";
import { ErrorPanel } from "../../components/ErrorPanel";
import type { Repository } from "../../bridge/commands/catalogue";
import { applyCommitGroups, createCapsule, proposeCommits, type Row } from "../../bridge/commands/operations";
import { loadStatus } from "../../bridge/commands/workspace";
import { t } from "../../texts";
import { composerChange } from "../../state/directChanges";
import { onOperationSettled, operationFlow } from "../../state/startOperation";
import { str } from "../../texts/format";

export function ComposerView({ repository }: { repository: Repository }) {
  const [groups, setGroups] = useState<Row[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => onOperationSettled((id) => id === repository.id && setGroups(null)), [repository.id]);
  // The apply is reviewed like every change: the preview lists each commit
  // with exactly its files (untracked ones named as such), a checkpoint
  // comes first, and the result offers Undo.
  const review = async () => {
    setError(null);
    try {
      const status = await loadStatus(repository.id);
      operationFlow.startDirect(
        composerChange({
          repositoryId: repository.id,
          branch: status.head.kind === "branch" ? status.head.ref : "HEAD",
          headOid: status.headOid ?? null,
          groups: groups ?? [],
          untracked: new Set(status.untracked.map((f) => f.path)),
          client: {
            createCheckpoint: (label) => createCapsule(repository.id, "standard", label),
            apply: (accepted) => applyCommitGroups(repository.id, accepted),
          },
        }),
      );
    } catch (e) {
      setError(e);
    }
  };
  return (
    <div className="details safety" data-testid="composer-view">
      <h2>{t("operations.safety.composer")}</h2>
      <EmptyState
        testId="composer-intro"
        action={
          <button className={groups === null ? "primary" : undefined} onClick={() => proposeCommits(repository.id).then(setGroups, setError)} data-testid="composer-propose">
            {t("operations.safety.propose")}
          </button>
        }
      >
        {t("operations.safety.composerIntro")}
      </EmptyState>
      {groups?.length === 0 && <p data-testid="composer-nothing">{t("operations.safety.composerNothing")}</p>}
      {error !== null && <ErrorPanel failure={error} />}
      {(groups ?? []).map((g, i) => (
        <section key={str(g.id)} data-testid="composer-group">
          <p>{str(g.purpose)}</p>
          <input
            value={str(g.suggestedMessage)}
            onChange={(e) => setGroups(groups!.map((x, j) => (j === i ? { ...x, suggestedMessage: e.target.value } : x)))}
          />
          <ul className="mono">
            {((g.filePaths as string[] | undefined) ?? []).map((p) => (
              <li key={p}>{p}</li>
            ))}
          </ul>
        </section>
      ))}
      {groups && groups.length > 0 && (
        <button className="primary" onClick={() => void review()} data-testid="composer-apply">
          {t("operations.safety.apply")}
        </button>
      )}
    </div>
  );
}
