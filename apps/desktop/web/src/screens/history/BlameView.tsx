// Blame: who last changed each line of a file, and in which commit.
import { useEffect, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type BlameLine } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { useLatestRequest } from "../../hooks/useLatestRequest";
import { FilePicker } from "../../components/FilePicker";
import { PickList } from "../../components/PickList";
import { VirtualList } from "../../components/VirtualList";
import { useBlameRequests } from "../../state/blameRequest";
import { useChoiceData } from "../../state/choiceData";
import { t } from "../../texts";
import "./history.css";
import { CommitLink, WithCommit } from "./WithCommit";

const BLAME_ROW_HEIGHT = 20;

export function BlameView({ repository }: { repository: Repository }) {
  const [path, setPath] = useState("");
  const [revision, setRevision] = useState("");
  const [lines, setLines] = useState<BlameLine[] | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [oid, setOid] = useState<string | null>(null);
  const latest = useLatestRequest();
  const choices = useChoiceData(repository);
  async function run(file = path, at = revision) {
    const live = latest.begin();
    setFailure(null);
    try {
      const answer = await historyCommands.blame(repository.id, file.trim(), at.trim() || undefined);
      if (live()) setLines(answer);
    } catch (raw) {
      if (live()) setFailure(raw);
    }
  }
  // A file's "Blame" elsewhere leaves its request here: fill the fields and read.
  const request = useBlameRequests((s) => s.pending[repository.id] ?? null);
  useEffect(() => {
    if (!request) return;
    useBlameRequests.getState().take(repository.id);
    setPath(request.path);
    setRevision(request.revision);
    void run(request.path, request.revision);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [request, repository.id]);
  return (
    <WithCommit repository={repository} oid={oid} setOid={setOid}>
      <h3>{t("history.blame")}</h3>
      <form
        className="field-row"
        onSubmit={(e) => {
          e.preventDefault();
          void run();
        }}
      >
        <FilePicker
          repositoryId={repository.id}
          value={path}
          onChange={setPath}
          onPick={(picked) => void run(picked)}
          testId="blame-path"
          placeholder={t("history.blame.path")}
        />
        <PickList
          kind="any"
          data={choices}
          value={revision}
          onPick={setRevision}
          testId="blame-revision"
          label={t("history.blame.revision")}
          emptyLabel={t("history.blame.workingFolder")}
        />
        <button className="primary" data-testid="blame-run" disabled={!path.trim()}>
          {t("history.blame.run")}
        </button>
      </form>
      {failure !== null && <ErrorPanel failure={failure} />}
      {lines && (
        <VirtualList
          items={lines}
          rowHeight={BLAME_ROW_HEIGHT}
          getKey={(l) => String(l.lineNo)}
          label={t("history.blame")}
          testId="blame-lines"
          maxVisibleRows={40}
          renderRow={(l, { index }) => {
            const first = index === 0 || lines[index - 1].oid !== l.oid;
            return (
              <div className={first ? "blame-line blame-first" : "blame-line"}>
                <span className="blame-commit">
                  {first &&
                    (l.uncommitted ? (
                      <span className="muted">{t("history.blame.uncommitted")}</span>
                    ) : (
                      <>
                        <CommitLink oid={l.oid} label={l.shortOid} onOpen={setOid} /> <span className="muted">{l.author}</span>
                      </>
                    ))}
                </span>
                <span className="line-no">{l.lineNo}</span>
                <span className="code">{l.content}</span>
              </div>
            );
          }}
        />
      )}
    </WithCommit>
  );
}
