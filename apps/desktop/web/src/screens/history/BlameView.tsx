// Blame: who last changed each line of a file, and in which commit.
import { useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type BlameLine } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { useLatestRequest } from "../../hooks/useLatestRequest";
import { VirtualList } from "../../components/VirtualList";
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
  async function run() {
    const live = latest.begin();
    setFailure(null);
    try {
      const answer = await historyCommands.blame(repository.id, path.trim(), revision.trim() || undefined);
      if (live()) setLines(answer);
    } catch (raw) {
      if (live()) setFailure(raw);
    }
  }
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
        <input data-testid="blame-path" placeholder={t("history.blame.path")} value={path} onChange={(e) => setPath(e.target.value)} />
        <input data-testid="blame-revision" placeholder={t("history.blame.revision")} value={revision} onChange={(e) => setRevision(e.target.value)} />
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
