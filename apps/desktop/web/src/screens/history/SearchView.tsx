// A search through the commit index of a repository.
import { When } from "../../components/When";
import { useEffect, useRef, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type IndexedCommit } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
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
            <CommitLink oid={r.oid} onOpen={setOid} /> {r.subject} <span className="muted">· {r.authorName} · <When at={r.date} /></span>
          </li>
        ))}
      </ul>
    </WithCommit>
  );
}
