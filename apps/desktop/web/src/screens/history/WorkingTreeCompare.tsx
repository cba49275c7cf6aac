// A commit against the working tree as it is now: the tracked files that
// differ, with the line counts, and the diff of the one chosen. Files git
// does not track yet are not part of it (they are in no commit to compare).
import { useEffect, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type CommitSummary, type FileDiff, type RefComparison } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { Modal } from "../../components/Modal";
import { useLatestRequest } from "../../hooks/useLatestRequest";
import { t } from "../../texts";
import { commitName } from "../../texts/refNames";
import { ChangedFileList } from "./ChangedFileList";
import { HistoryDiff } from "./HistoryDiff";

export function WorkingTreeCompare({ repository, commit, onClose }: { repository: Repository; commit: CommitSummary; onClose(): void }) {
  const [result, setResult] = useState<RefComparison | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [path, setPath] = useState<string | null>(null);
  const [diff, setDiff] = useState<FileDiff | null>(null);
  const opening = useLatestRequest();

  useEffect(() => {
    let live = true;
    historyCommands.compareWorkingTree(repository.id, commit.oid).then(
      (answer) => live && setResult(answer),
      (raw) => live && setFailure(raw),
    );
    return () => {
      live = false;
    };
  }, [repository.id, commit.oid]);

  async function open(file: string) {
    const live = opening.begin();
    setPath(file);
    setDiff(null);
    try {
      const answer = await historyCommands.compareWorkingTreeDiff(repository.id, commit.oid, file);
      if (live()) setDiff(answer);
    } catch (raw) {
      if (live()) setFailure(raw);
    }
  }

  return (
    <Modal title={t("history.worktree.title", { commit: commitName(commit.subject, commit.oid) })} onClose={onClose} wide testId="worktree-compare">
      {failure !== null && <ErrorPanel failure={failure} />}
      {!result ? (
        failure === null && <p className="muted">{t("history.loading")}</p>
      ) : result.changedFiles.length === 0 ? (
        <p className="muted" data-testid="worktree-compare-same">
          {t("history.worktree.same")}
        </p>
      ) : (
        <>
          <p data-testid="worktree-compare-summary">
            {t("history.worktree.summary", { files: result.changedFiles.length, additions: result.additions, deletions: result.deletions })}
          </p>
          <ChangedFileList
            files={result.changedFiles}
            selectedPath={path}
            onSelect={(p) => void open(p)}
            label={t("history.compare.files")}
            testId="worktree-compare-files"
            rowTestId="worktree-compare-file"
          />
          {diff && <HistoryDiff diff={diff} />}
        </>
      )}
    </Modal>
  );
}
