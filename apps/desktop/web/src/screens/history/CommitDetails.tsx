// One commit: message, people, signature, parents, changed files and the
// diff of the chosen file; actions on the commit; the history of a file.
import { History } from "lucide-react";
import { When } from "../../components/When";
import { useEffect, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type CommitDetail, type CommitSummary, type FileDiff } from "../../bridge/commands/history";
import { BlameButton } from "../../components/BlameButton";
import { ErrorPanel } from "../../components/ErrorPanel";
import { VirtualList } from "../../components/VirtualList";
import { t, type TextKey } from "../../texts";
import { displayName } from "../../texts/displayName";
import { CommitExplanation } from "../../components/CommitExplanation";
import { FullDetails } from "../../components/FullDetails";
import { shortId } from "../../texts/refNames";
import { CommitActionBar } from "./CommitActions";
import { ChangedFileList } from "./ChangedFileList";
import { HistoryDiff } from "./HistoryDiff";

const SIGNATURE_TEXT: Record<string, TextKey> = {
  "signed-valid": "history.signature.valid",
  "signed-invalid": "history.signature.invalid",
  unknown: "history.signature.unknown",
  unsigned: "history.signature.unsigned",
};

export function CommitDetails(props: {
  repository: Repository;
  oid: string;
  onOpenCommit(oid: string): void;
  onChanged(): void;
}) {
  const { repository, oid } = props;
  const [detail, setDetail] = useState<CommitDetail | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [path, setPath] = useState<string | null>(null);
  const [diff, setDiff] = useState<FileDiff | null>(null);
  const [diffFailure, setDiffFailure] = useState<unknown>(null);
  const [fileHistory, setFileHistory] = useState<{ path: string; commits: CommitSummary[] } | null>(null);
  const [explain, setExplain] = useState(false);

  useEffect(() => {
    let live = true;
    setDetail(null);
    setFailure(null);
    setPath(null);
    setDiff(null);
    setFileHistory(null);
    historyCommands.show(repository.id, oid).then(
      (d) => {
        if (!live) return;
        setDetail(d);
        if (d.changedFiles.length > 0) setPath(d.changedFiles[0].path);
      },
      (raw) => live && setFailure(raw),
    );
    return () => {
      live = false;
    };
  }, [repository.id, oid]);

  useEffect(() => {
    if (!path) return;
    let live = true;
    setDiff(null);
    setDiffFailure(null);
    historyCommands.commitFileDiff(repository.id, oid, path).then(
      (d) => live && setDiff(d),
      (raw) => live && setDiffFailure(raw),
    );
    return () => {
      live = false;
    };
  }, [repository.id, oid, path]);

  async function showFileHistory(file: string) {
    try {
      setFileHistory({ path: file, commits: await historyCommands.fileHistory(repository.id, file) });
    } catch (raw) {
      setDiffFailure(raw);
    }
  }

  if (failure) return <ErrorPanel failure={failure} />;
  if (!detail) return <p className="muted">{t("history.loading")}</p>;
  const sameCommitter = detail.committer.email === detail.author.email && detail.committedAt === detail.authoredAt;
  return (
    <div className="commit-details" data-testid="commit-details" data-oid={detail.oid}>
      <h3 className="commit-subject">{detail.subject}</h3>
      {detail.body && <pre className="commit-body">{detail.body}</pre>}
      <dl className="facts">
        <dt>{t("history.commit")}</dt>
        <dd className="mono">
          {shortId(detail.oid)} <FullDetails testId="commit-full-id">{detail.oid}</FullDetails>
        </dd>
        <dt>{t("history.author")}</dt>
        <dd>
          {detail.author.name} &lt;{detail.author.email}&gt; · <When at={detail.authoredAt} />
        </dd>
        {!sameCommitter && (
          <>
            <dt>{t("history.committer")}</dt>
            <dd>
              {detail.committer.name} &lt;{detail.committer.email}&gt; · <When at={detail.committedAt} />
            </dd>
          </>
        )}
        <dt>{t("history.signature")}</dt>
        <dd data-signature={detail.signature}>{t(SIGNATURE_TEXT[detail.signature] ?? "history.signature.unknown")}</dd>
        <dt>{t("history.parents")}</dt>
        <dd>
          {detail.parents.length === 0
            ? t("history.parents.none")
            : detail.parents.map((p) => (
                <button key={p} className="link mono" onClick={() => props.onOpenCommit(p)}>
                  {shortId(p)}
                </button>
              ))}
        </dd>
        {detail.notes && (
          <>
            <dt>{t("history.notes")}</dt>
            <dd>{detail.notes}</dd>
          </>
        )}
      </dl>
      <CommitActionBar repository={repository} commit={detail} onDone={props.onChanged} />
      <button className="explain-toggle" data-testid="commit-explain" aria-expanded={explain} onClick={() => setExplain(!explain)}>
        {t("accounts.ai.title")}
      </button>
      {explain && <CommitExplanation repoId={repository.id} oid={detail.oid} />}
      <h4>{t("history.changedFiles", { count: detail.changedFiles.length })}</h4>
      <ChangedFileList
        files={detail.changedFiles}
        selectedPath={path}
        onSelect={setPath}
        label={t("history.changedFiles", { count: detail.changedFiles.length })}
        testId="changed-files"
        rowTestId="changed-file"
        actions={(f) => (
          <>
            <button
              className="link muted"
              tabIndex={-1}
              title={t("history.fileHistory")}
              data-testid="file-history-open"
              onClick={(e) => {
                e.stopPropagation();
                void showFileHistory(f.path);
              }}
            >
              <History size={13} aria-hidden className="action-icon" />
              <span className="action-label">{t("history.fileHistory")}</span>
            </button>
            <BlameButton repositoryId={repository.id} path={f.path} revision={detail.oid} />
          </>
        )}
      />
      {fileHistory && (
        <section className="file-history" data-testid="file-history">
          <h4>{t("history.fileHistoryOf", { path: displayName(fileHistory.path) })}</h4>
          <VirtualList
            items={fileHistory.commits}
            rowHeight={26}
            getKey={(c) => c.oid}
            onActivate={(c) => props.onOpenCommit(c.oid)}
            label={t("history.fileHistoryOf", { path: displayName(fileHistory.path) })}
            maxVisibleRows={10}
            renderRow={(c) => (
              <span className="changed-file-row">
                <button className="link mono" tabIndex={-1} onClick={() => props.onOpenCommit(c.oid)}>
                  {c.shortOid}
                </button>{" "}
                {c.subject} <span className="muted">· {c.author.name}</span> <BlameButton repositoryId={repository.id} path={fileHistory.path} revision={c.oid} />
              </span>
            )}
          />
        </section>
      )}
      {diffFailure !== null && <ErrorPanel failure={diffFailure} />}
      {path && diff && <HistoryDiff diff={diff} />}
    </div>
  );
}
