// A search through the commit index of a repository.
import { When } from "../../components/When";
import { useEffect, useRef, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type IndexedCommit } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { WorkCancelled, WorkProgress } from "../../components/WorkProgress";
import { isCancelled, useCancellableWork } from "../../state/cancellableWork";
import { t } from "../../texts";
import "./history.css";
import { CommitLink, WithCommit } from "./WithCommit";

export function SearchView({ repository }: { repository: Repository }) {
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<IndexedCommit[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);
  const [oid, setOid] = useState<string | null>(null);
  const asked = useRef(0);
  // The first search of a large repository indexes its history first, which
  // takes seconds: it can be stopped.
  const work = useCancellableWork(historyCommands.searchCancel);
  const [stopped, setStopped] = useState(false);
  const [again, setAgain] = useState(0);
  useEffect(() => {
    const q = query.trim();
    if (!q) {
      setResults(null);
      setStopped(false);
      return;
    }
    // Results follow the typing; an older answer never replaces a newer one.
    const ticket = ++asked.current;
    const timer = setTimeout(() => {
      setBusy(true);
      setStopped(false);
      const requestId = work.start();
      historyCommands.search(repository.id, q, requestId).then(
        (r) => {
          if (ticket !== asked.current) return;
          work.finish();
          setResults(r);
          setFailure(null);
          setBusy(false);
        },
        (raw) => {
          if (ticket !== asked.current) return;
          work.finish();
          if (isCancelled(raw)) {
            setStopped(true);
            setResults(null);
            setFailure(null);
          } else setFailure(raw);
          setBusy(false);
        },
      );
    }, 200);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query, repository.id, again]);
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
      {busy ? (
        <WorkProgress testId="history-search-state" data={{ "data-busy": true }} work={work} cancelTestId="history-search-cancel">
          {t("history.search.indexing")}
        </WorkProgress>
      ) : stopped ? (
        <WorkCancelled testId="history-search-cancelled">
          {t("history.search.stopped")}{" "}
          <button onClick={() => setAgain((n) => n + 1)} data-testid="history-search-again">
            {t("operations.safety.searchAgain")}
          </button>
        </WorkCancelled>
      ) : (
        <p className="muted" data-testid="history-search-state" data-busy={false}>
          {results ? t("history.search.found", { count: results.length }) : t("history.search.hint")}
        </p>
      )}
      {failure !== null && <ErrorPanel failure={failure} />}
      <ul className="search-results" data-testid="history-search-results">
        {results?.map((r) => (
          <li key={r.oid} data-testid="history-search-result">
            <CommitLink oid={r.oid} onOpen={setOid} /> {r.subject} <span className="muted">· {r.authorName} · <When at={r.date} /></span>
          </li>
        ))}
      </ul>
    </WithCommit>
  );
}
