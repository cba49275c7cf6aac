// Branches and tags with ahead/behind against their upstreams, and the
// comparison of two refs: the commits only the head side has, and the
// diff between them.
import { useEffect, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type FileDiff, type GitRef, type RefComparison } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { t } from "../../texts";
import { displayName } from "../../texts/displayName";
import { HistoryDiff } from "./HistoryDiff";
import "./history.css";

export function RefsView({ repository }: { repository: Repository }) {
  const [refs, setRefs] = useState<GitRef[] | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [base, setBase] = useState("");
  const [head, setHead] = useState("");
  useEffect(() => {
    historyCommands.refs(repository.id).then(setRefs, setFailure);
  }, [repository.id]);
  if (failure) return <ErrorPanel failure={failure} />;
  if (!refs) return <p className="muted">{t("history.loading")}</p>;
  const groups: [string, GitRef[]][] = [
    [t("history.refs.local"), refs.filter((r) => r.type === "local-branch")],
    [t("history.refs.remote"), refs.filter((r) => r.type === "remote-branch")],
    [t("history.refs.tags"), refs.filter((r) => r.type === "tag")],
  ];
  return (
    <div className="refs-view" data-testid="refs-view">
      {groups.map(([title, list]) => (
        <section key={title}>
          <h3>{title}</h3>
          {list.length === 0 ? (
            <p className="muted">{t("history.refs.none")}</p>
          ) : (
            <table className="ref-table">
              <tbody>
                {list.map((r) => (
                  <tr key={r.name} data-testid="ref-row">
                    <td>
                      {displayName(r.shortName)} {r.checkedOutWorktreeId && <span className="ref-badge head">HEAD</span>}
                    </td>
                    <td className="mono muted">{r.oid.slice(0, 10)}</td>
                    <td className="muted">{r.upstream ?? ""}</td>
                    <td data-testid="ahead-behind">
                      {r.aheadBehind
                        ? t("history.refs.aheadBehind", { ahead: r.aheadBehind.ahead, behind: r.aheadBehind.behind })
                        : ""}
                    </td>
                    <td>
                      <button className="link" onClick={() => setBase(r.name)}>
                        {t("history.compare.asBase")}
                      </button>{" "}
                      <button className="link" onClick={() => setHead(r.name)}>
                        {t("history.compare.asHead")}
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      ))}
      <Compare repository={repository} refs={refs} base={base} head={head} setBase={setBase} setHead={setHead} />
    </div>
  );
}

function Compare(props: {
  repository: Repository;
  refs: GitRef[];
  base: string;
  head: string;
  setBase(v: string): void;
  setHead(v: string): void;
}) {
  const [result, setResult] = useState<RefComparison | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [path, setPath] = useState<string | null>(null);
  const [diff, setDiff] = useState<FileDiff | null>(null);

  async function run() {
    setFailure(null);
    setResult(null);
    setDiff(null);
    try {
      setResult(await historyCommands.compare(props.repository.id, props.base, props.head));
    } catch (raw) {
      setFailure(raw);
    }
  }
  async function open(file: string) {
    setPath(file);
    try {
      setDiff(await historyCommands.compareDiff(props.repository.id, props.base, props.head, file));
    } catch (raw) {
      setFailure(raw);
    }
  }
  return (
    <section className="compare" data-testid="compare">
      <h3>{t("history.compare.title")}</h3>
      <div className="field-row">
        <input data-testid="compare-base" placeholder={t("history.compare.base")} value={props.base} onChange={(e) => props.setBase(e.target.value)} />
        <input data-testid="compare-head" placeholder={t("history.compare.head")} value={props.head} onChange={(e) => props.setHead(e.target.value)} />
        <button className="primary" data-testid="compare-run" disabled={!props.base || !props.head} onClick={run}>
          {t("history.compare.run")}
        </button>
      </div>
      {failure !== null && <ErrorPanel failure={failure} />}
      {result && (
        <div data-testid="compare-result">
          <p>
            {t("history.compare.summary", {
              count: result.commitCount,
              files: result.changedFiles.length,
              additions: result.additions,
              deletions: result.deletions,
            })}
            {!result.mergeBaseOid && ` ${t("history.compare.noBase")}`}
          </p>
          <ul>
            {result.commits.map((c) => (
              <li key={c.oid}>
                <span className="mono muted">{c.shortOid}</span> {c.subject}
              </li>
            ))}
          </ul>
          {result.commitsTruncated && <p className="muted">{t("history.compare.truncated")}</p>}
          <ul className="changed-files">
            {result.changedFiles.map((f) => (
              <li key={f.path} className={f.path === path ? "active" : ""}>
                <button className="link" onClick={() => open(f.path)}>
                  {displayName(f.path)}
                </button>
                <span className="stat add">+{f.additions}</span>
                <span className="stat del">−{f.deletions}</span>
              </li>
            ))}
          </ul>
          {diff && <HistoryDiff diff={diff} />}
        </div>
      )}
    </section>
  );
}
