// The history tools: reflog, search through the commit index, blame,
// bisect and Git LFS status. A commit these name opens in a side pane.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import type { Repository } from "../../bridge/commands/catalogue";
import {
  historyCommands,
  type BisectState,
  type BisectVerdict,
  type BlameLine,
  type IndexedCommit,
  type LfsStatus,
  type ReflogEntry,
} from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { useLatestRequest } from "../../components/useLatestRequest";
import { VirtualList } from "../../components/VirtualList";
import { t } from "../../texts";
import { localTime } from "../../texts/format";
import { CommitDetails } from "./CommitDetails";
import "./history.css";

function WithCommit({ repository, oid, setOid, children }: { repository: Repository; oid: string | null; setOid(o: string | null): void; children: ReactNode }) {
  if (!oid) return <div className="tool-view">{children}</div>;
  return (
    <PanelGroup direction="horizontal">
      <Panel defaultSize={50} minSize={25}>
        <div className="pane tool-view">{children}</div>
      </Panel>
      <PanelResizeHandle className="resize-handle" />
      <Panel defaultSize={50} minSize={25}>
        <div className="pane history-detail-pane">
          <CommitDetails repository={repository} oid={oid} onOpenCommit={setOid} onChanged={() => undefined} />
        </div>
      </Panel>
    </PanelGroup>
  );
}

function CommitLink({ oid, label, onOpen }: { oid: string; label?: string; onOpen(oid: string): void }) {
  return (
    <button className="link mono" data-testid="commit-link" onClick={() => onOpen(oid)}>
      {label ?? oid.slice(0, 10)}
    </button>
  );
}

export function ReflogView({ repository }: { repository: Repository }) {
  const [entries, setEntries] = useState<ReflogEntry[] | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [oid, setOid] = useState<string | null>(null);
  useEffect(() => {
    historyCommands.reflog(repository.id).then(setEntries, setFailure);
  }, [repository.id]);
  return (
    <WithCommit repository={repository} oid={oid} setOid={setOid}>
      <h3>{t("history.reflog")}</h3>
      {failure !== null && <ErrorPanel failure={failure} />}
      {entries && entries.length === 0 && <p className="muted">{t("history.reflog.empty")}</p>}
      <table className="ref-table" data-testid="reflog">
        <tbody>
          {entries?.map((e) => (
            <tr key={e.selector + e.oid}>
              <td>
                <CommitLink oid={e.oid} onOpen={setOid} />
              </td>
              <td>
                <span className="badge">{e.action}</span>
              </td>
              <td>{e.message}</td>
              <td className="muted">{localTime(e.occurredAt)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </WithCommit>
  );
}

export function SearchView({ repository }: { repository: Repository }) {
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<IndexedCommit[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);
  const [oid, setOid] = useState<string | null>(null);
  const asked = useRef(0);
  useEffect(() => {
    const q = query.trim();
    if (!q) {
      setResults(null);
      return;
    }
    // Results follow the typing; an older answer never replaces a newer one.
    const ticket = ++asked.current;
    const timer = setTimeout(() => {
      setBusy(true);
      historyCommands.search(repository.id, q).then(
        (r) => {
          if (ticket !== asked.current) return;
          setResults(r);
          setFailure(null);
          setBusy(false);
        },
        (raw) => {
          if (ticket !== asked.current) return;
          setFailure(raw);
          setBusy(false);
        },
      );
    }, 200);
    return () => clearTimeout(timer);
  }, [query, repository.id]);
  return (
    <WithCommit repository={repository} oid={oid} setOid={setOid}>
      <h3>{t("history.search")}</h3>
      <input
        data-testid="history-search-input"
        placeholder={t("history.search.placeholder")}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        autoFocus
      />
      <p className="muted" data-testid="history-search-state" data-busy={busy}>
        {busy ? t("history.search.indexing") : results ? t("history.search.found", { count: results.length }) : t("history.search.hint")}
      </p>
      {busy && (
        <div className="progress" role="progressbar" aria-label={t("history.search.indexing")}>
          <div className="bar indeterminate" />
        </div>
      )}
      {failure !== null && <ErrorPanel failure={failure} />}
      <ul className="search-results" data-testid="history-search-results">
        {results?.map((r) => (
          <li key={r.oid} data-testid="history-search-result">
            <CommitLink oid={r.oid} onOpen={setOid} /> {r.subject} <span className="muted">· {r.authorName} · {localTime(r.date)}</span>
          </li>
        ))}
      </ul>
    </WithCommit>
  );
}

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

export function BisectView({ repository }: { repository: Repository }) {
  const [good, setGood] = useState("");
  const [bad, setBad] = useState("HEAD");
  const [state, setState] = useState<BisectState | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [oid, setOid] = useState<string | null>(null);

  const latest = useLatestRequest();
  async function call(work: () => Promise<BisectState | null>) {
    const live = latest.begin();
    setBusy(true);
    setFailure(null);
    try {
      const answer = await work();
      if (live()) setState(answer);
    } catch (raw) {
      if (live()) setFailure(raw);
    } finally {
      if (live()) setBusy(false);
    }
  }
  const verdict = (v: BisectVerdict) => call(() => historyCommands.bisectNext(repository.id, v));
  const found = state?.foundOid ?? null;
  return (
    <WithCommit repository={repository} oid={oid} setOid={setOid}>
      <h3>{t("history.bisect")}</h3>
      {!state && (
        <form
          className="field-row"
          onSubmit={(e) => {
            e.preventDefault();
            void call(() => historyCommands.bisectStart(repository.id, good.trim(), bad.trim()));
          }}
        >
          <input data-testid="bisect-good" placeholder={t("history.bisect.good")} value={good} onChange={(e) => setGood(e.target.value)} />
          <input data-testid="bisect-bad" placeholder={t("history.bisect.bad")} value={bad} onChange={(e) => setBad(e.target.value)} />
          <button className="primary" data-testid="bisect-start" disabled={busy || !good.trim() || !bad.trim()}>
            {t("history.bisect.start")}
          </button>
        </form>
      )}
      {failure !== null && <ErrorPanel failure={failure} />}
      {state && (
        <section className="bisect-state" data-testid="bisect-state" data-active={state.active} data-found={found ?? ""}>
          {found ? (
            <p data-testid="bisect-found">
              {t("history.bisect.found")} <CommitLink oid={found} onOpen={setOid} />
            </p>
          ) : (
            <>
              <p data-testid="bisect-current" data-oid={state.currentOid ?? ""}>
                {t("history.bisect.current")}{" "}
                {state.currentOid ? <CommitLink oid={state.currentOid} onOpen={setOid} /> : t("history.bisect.noCurrent")}
              </p>
              <p className="muted">{t("history.bisect.remaining", { count: state.remainingEstimate })}</p>
              <div className="button-row">
                <button data-testid="bisect-good-button" disabled={busy} onClick={() => verdict("good")}>
                  {t("history.bisect.markGood")}
                </button>
                <button data-testid="bisect-bad-button" disabled={busy} onClick={() => verdict("bad")}>
                  {t("history.bisect.markBad")}
                </button>
                <button data-testid="bisect-skip-button" disabled={busy} onClick={() => verdict("skip")}>
                  {t("history.bisect.skip")}
                </button>
              </div>
            </>
          )}
          <ol className="bisect-steps">
            {state.steps.map((s, i) => (
              <li key={i}>
                <span className="mono">{s.oid.slice(0, 10)}</span> <span className="badge">{s.verdict}</span>
              </li>
            ))}
          </ol>
          <div className="button-row">
            <button data-testid="bisect-reset" disabled={busy} onClick={() => call(async () => (await historyCommands.bisectReset(repository.id), null))}>
              {t("history.bisect.reset")}
            </button>
          </div>
        </section>
      )}
    </WithCommit>
  );
}

export function LfsView({ repository }: { repository: Repository }) {
  const [status, setStatus] = useState<LfsStatus | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  useEffect(() => {
    historyCommands.lfsStatus(repository.id).then(setStatus, setFailure);
  }, [repository.id]);
  if (failure) return <ErrorPanel failure={failure} />;
  if (!status) return <p className="muted">{t("history.loading")}</p>;
  return (
    <div className="tool-view" data-testid="lfs-status">
      <h3>{t("history.lfs")}</h3>
      <dl className="facts">
        <dt>{t("history.lfs.enabled")}</dt>
        <dd>{status.enabled ? t("state.on") : t("state.off")}</dd>
        <dt>{t("history.lfs.objects")}</dt>
        <dd>{status.objectCount}</dd>
        <dt>{t("history.lfs.missing")}</dt>
        <dd>{status.missingLocal}</dd>
        <dt>{t("history.lfs.patterns")}</dt>
        <dd>{status.trackedPatterns.length ? status.trackedPatterns.join(", ") : t("history.lfs.none")}</dd>
      </dl>
      <h4>{t("history.lfs.locks")}</h4>
      {status.locks.length === 0 ? (
        <p className="muted">{t("history.lfs.none")}</p>
      ) : (
        <ul>
          {status.locks.map((l) => (
            <li key={l.path}>
              {l.path} <span className="muted">· {l.owner}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
