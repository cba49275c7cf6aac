// Branches and tags with ahead/behind against their upstreams, and the
// comparison of two refs: the commits only the head side has, and the
// diff between them.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type FileDiff, type GitRef, type RefComparison } from "../../bridge/commands/history";
import { PickList } from "../../components/PickList";
import { ErrorPanel } from "../../components/ErrorPanel";
import { useLatestRequest } from "../../hooks/useLatestRequest";
import { VirtualList } from "../../components/VirtualList";
import { useFollowedWorkspace } from "../../state/workspace";
import { t } from "../../texts";
import { useChoiceData } from "../../state/choiceData";
import { useRefs } from "../../state/refs";
import { displayName } from "../../texts/displayName";
import { ChangedFileList } from "./ChangedFileList";
import { HistoryDiff } from "./HistoryDiff";
import { RefActions } from "./RefActions";
import "./history.css";

type Heading = { kind: "group"; type: GitRef["type"]; title: string } | { kind: "none"; type: GitRef["type"] };
/** A group's heading or note, or a ref drawn as it is (a hundred thousand rows made for a long list took long). */
type RefRow = Heading | GitRef;

const isHeading = (row: RefRow): row is Heading => "kind" in row;
const rowKey = (row: RefRow) => (isHeading(row) ? `${row.kind}:${row.type}` : `ref:${row.name}`);

/** The refs as drawn rows: each group's heading, then its refs (or a note that it has none). */
export function refRows(refs: readonly GitRef[]): RefRow[] {
  const groups: [string, GitRef["type"]][] = [
    [t("history.refs.local"), "local-branch"],
    [t("history.refs.remote"), "remote-branch"],
    [t("history.refs.tags"), "tag"],
  ];
  const members = new Map<GitRef["type"], GitRef[]>(groups.map(([, type]) => [type, []]));
  for (const ref of refs) members.get(ref.type)?.push(ref);
  const rows: RefRow[] = [];
  for (const [title, type] of groups) {
    rows.push({ kind: "group", type, title });
    const group = members.get(type)!;
    if (group.length === 0) rows.push({ kind: "none", type });
    for (const ref of group) rows.push(ref);
  }
  return rows;
}

const REF_ROW_HEIGHT = 30;

export function RefsView({ repository }: { repository: Repository }) {
  // A branch switched, renamed or deleted from a row shows at once: the
  // refs store reads again when the flow's run ends.
  const { data: refs, error: failure } = useRefs(repository.id);
  const [base, setBase] = useState("");
  const [head, setHead] = useState("");
  // The ref whose row menu is open, by its full name: it stays open while
  // that ref is listed, whatever else the list gains or loses meanwhile.
  const [menuFor, setMenuFor] = useState<string | null>(null);
  // The checked-out branch as the working tree reports it: the refs answer
  // marks only branches checked out in some worktree.
  // A read already under way (the tab was just opened) answers as well as
  // a new one, which would only compete with the refs for git.
  const headState = useStore(useFollowedWorkspace(repository.id), (s) => s.status?.head);
  const currentBranch = headState?.kind === "branch" ? headState.ref : null;
  const rows = useMemo(() => (refs ? refRows(refs) : []), [refs]);
  const openMenu = menuFor !== null && refs?.some((ref) => ref.name === menuFor) ? menuFor : null;
  // A ref deleted meanwhile takes its menu with it: made again later, it
  // does not come back with its menu open.
  useEffect(() => {
    if (refs && menuFor !== null && openMenu === null) setMenuFor(null);
  }, [refs, menuFor, openMenu]);
  const remoteBranches = useMemo(() => (refs ?? []).filter((r) => r.type === "remote-branch" && !/\/HEAD$/.test(r.name)), [refs]);
  if (failure) return <ErrorPanel failure={failure} />;
  if (!refs) return <p className="muted">{t("history.loading")}</p>;
  return (
    <div className="refs-view" data-testid="refs-view">
      <VirtualList
        items={rows}
        rowHeight={REF_ROW_HEIGHT}
        getKey={rowKey}
        label={t("history.refs")}
        testId="ref-list"
        maxVisibleRows={18}
        renderRow={(row) =>
          isHeading(row) ? (
            row.kind === "group" ? (
              <h3 className="ref-group">{row.title}</h3>
            ) : (
              <span className="muted">{t("history.refs.none")}</span>
            )
          ) : (
            <div className="ref-line" data-testid="ref-row" data-name={row.shortName}>
              <span className="ref-name">
                {displayName(row.shortName)}{" "}
                {(row.checkedOutWorktreeId || row.name === currentBranch) && <span className="ref-badge head">HEAD</span>}
              </span>
              <span className="mono muted">{row.oid.slice(0, 10)}</span>
              <span className="muted ref-upstream">{row.upstream ?? ""}</span>
              <span data-testid="ahead-behind">
                {row.aheadBehind
                  ? t("history.refs.aheadBehind", { ahead: row.aheadBehind.ahead, behind: row.aheadBehind.behind })
                  : ""}
              </span>
              <span>
                <button className="link" onClick={() => setBase(row.shortName)}>
                  {t("history.compare.asBase")}
                </button>{" "}
                <button className="link" onClick={() => setHead(row.shortName)}>
                  {t("history.compare.asHead")}
                </button>
              </span>
              <span className="row-actions">
                <RefActions
                  repositoryId={repository.id}
                  gitRef={row}
                  currentBranch={currentBranch}
                  remoteBranches={remoteBranches}
                  menuOpen={openMenu === row.name}
                  setMenuOpen={(open) => setMenuFor(open ? row.name : null)}
                />
              </span>
            </div>
          )
        }
      />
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
  const choices = useChoiceData(props.repository);
  const [result, setResult] = useState<RefComparison | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [path, setPath] = useState<string | null>(null);
  const [diff, setDiff] = useState<FileDiff | null>(null);

  const comparing = useLatestRequest();
  const opening = useLatestRequest();
  // The refs of the comparison shown, not of the fields, which may have been edited since.
  const [shown, setShown] = useState<{ base: string; head: string } | null>(null);

  async function run() {
    const live = comparing.begin();
    opening.drop(); // a file of the previous comparison no longer belongs here
    const refs = { base: props.base, head: props.head };
    setFailure(null);
    setResult(null);
    setDiff(null);
    setPath(null);
    try {
      const answer = await historyCommands.compare(props.repository.id, refs.base, refs.head);
      if (!live()) return;
      setResult(answer);
      setShown(refs);
    } catch (raw) {
      if (live()) setFailure(raw);
    }
  }
  async function open(file: string) {
    if (!shown) return;
    const live = opening.begin();
    setPath(file);
    setDiff(null);
    try {
      const answer = await historyCommands.compareDiff(props.repository.id, shown.base, shown.head, file);
      if (live()) setDiff(answer);
    } catch (raw) {
      if (live()) setFailure(raw);
    }
  }
  return (
    <section className="compare" data-testid="compare">
      <h3>{t("history.compare.title")}</h3>
      <div className="field-row">
        <label>
          {t("history.compare.base")} <PickList kind="any" data={choices} value={props.base} onPick={props.setBase} testId="compare-base" label={t("history.compare.base")} />
        </label>
        <label>
          {t("history.compare.head")} <PickList kind="any" data={choices} value={props.head} onPick={props.setHead} testId="compare-head" label={t("history.compare.head")} />
        </label>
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
          <VirtualList
            items={result.commits}
            rowHeight={26}
            getKey={(c) => c.oid}
            label={t("history.compare.title")}
            testId="compare-commits"
            maxVisibleRows={10}
            renderRow={(c) => (
              <span>
                <span className="mono muted">{c.shortOid}</span> {c.subject}
              </span>
            )}
          />
          {result.commitsTruncated && <p className="muted">{t("history.compare.truncated")}</p>}
          <ChangedFileList
            files={result.changedFiles}
            selectedPath={path}
            onSelect={(p) => void open(p)}
            label={t("history.compare.files")}
            testId="compare-files"
          />
          {diff && <HistoryDiff diff={diff} />}
        </div>
      )}
    </section>
  );
}
