// Lists to pick a ref, a commit, a branch, a tag or a remote for an
// operation's field, and the interactive rebase's todo as rows to reorder
// and mark, so a user does not type names or ids. The typed field stays
// beside the list for what the list does not hold (HEAD~3, an older commit).
import { ArrowDown, ArrowUp } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type CommitSummary, type GitRef } from "../../bridge/commands/history";
import { readRemotes } from "../../bridge/commands/remotes";
import { ErrorPanel } from "../../components/ErrorPanel";
import { useHistorySelection } from "../../state/historySelection";
import { useRefs } from "../../state/refs";
import {
  choicesFor,
  moveRow,
  todoProblem,
  todoRows,
  todoText,
  type ChoiceLabels,
  type PickKind,
  type RebaseAction,
  type TodoRow,
} from "../../state/operationChoices";
import { t, type TextKey } from "../../texts";

const RECENT = 50;
const NO_REFS: GitRef[] = [];

export interface ChoiceData {
  refs: GitRef[];
  commits: CommitSummary[];
  remotes: string[];
  selected: CommitSummary | null;
}

/** The refs, recent commits, remotes and History's selection of a repository. */
export function useChoiceData(repository: Repository): ChoiceData {
  const refs = useRefs(repository.id).data ?? NO_REFS;
  const [commits, setCommits] = useState<CommitSummary[]>([]);
  const selectedOid = useHistorySelection((s) => s.selected[repository.id] ?? null);
  useEffect(() => {
    let live = true;
    historyCommands.log(repository.id, 0, RECENT).then((c) => live && setCommits(c), () => undefined);
    return () => {
      live = false;
    };
  }, [repository.id]);
  const remotes = useMemo(() => readRemotes(repository.remotes).map((r) => r.name), [repository.remotes]);
  const selected = selectedOid ? commits.find((c) => c.oid === selectedOid) ?? { ...blankCommit, oid: selectedOid, shortOid: selectedOid.slice(0, 7) } : null;
  return { refs, commits, remotes, selected };
}

const blankCommit = { subject: "" } as CommitSummary;

const labels: ChoiceLabels = {
  head: t("operations.pick.head"),
  previous: t("operations.pick.previous"),
  selected: (short, subject) => t("operations.pick.selected", { commit: `${short} ${subject}`.trim() }),
  group: {
    special: t("operations.pick.group.special"),
    local: t("operations.pick.group.local"),
    remote: t("operations.pick.group.remote"),
    tags: t("operations.pick.group.tags"),
    commits: t("operations.pick.group.commits"),
    remotes: t("operations.pick.group.remotes"),
  },
};

export function PickList({ kind, data, value, onPick, testId }: { kind: PickKind; data: ChoiceData; value: string; onPick(value: string): void; testId: string }) {
  const groups = choicesFor(kind, data, labels);
  const known = groups.some((g) => g.choices.some((c) => c.value === value));
  return (
    <select value={known ? value : ""} onChange={(e) => e.target.value && onPick(e.target.value)} data-testid={testId} aria-label={t("operations.pick.choose")}>
      <option value="">{t("operations.pick.choose")}</option>
      {groups.map((g) => (
        <optgroup key={g.label} label={g.label}>
          {g.choices.map((c) => (
            <option key={`${g.label}:${c.value}`} value={c.value}>
              {c.label}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

const ACTIONS: RebaseAction[] = ["pick", "squash", "fixup", "drop"];

/** The commits the rebase onto `onto` replays, as rows; every change is handed on as todo text. */
export function RebaseRows({ repoId, onto, onChange }: { repoId: string; onto: string; onChange(todo: string): void }) {
  const [rows, setRows] = useState<TodoRow[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    if (!onto.trim()) {
      setRows(null);
      return;
    }
    let live = true;
    setError(null);
    historyCommands.compare(repoId, onto.trim(), "HEAD").then(
      (c) => {
        if (!live) return;
        const next = todoRows(c.commits);
        setRows(next);
        onChange(todoText(next));
      },
      (e) => live && (setError(e), setRows(null)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoId, onto]);
  const update = (next: TodoRow[]) => {
    setRows(next);
    onChange(todoText(next));
  };
  if (error !== null) return <ErrorPanel failure={error} />;
  if (!rows) return <p className="muted">{t("operations.pick.rebase.chooseOnto")}</p>;
  const problem = todoProblem(rows);
  return (
    <div className="rebase-rows" data-testid="rebase-rows">
      {rows.length === 0 && <p className="muted">{t("operations.pick.rebase.nothing")}</p>}
      <ol>
        {rows.map((r, i) => (
          <li key={r.oid} data-testid="rebase-row" data-action={r.action}>
            <select
              value={r.action}
              onChange={(e) => update(rows.map((x, j) => (j === i ? { ...x, action: e.target.value as RebaseAction } : x)))}
              aria-label={t("operations.pick.rebase.action")}
              data-testid="rebase-action"
            >
              {ACTIONS.map((a) => (
                <option key={a} value={a}>
                  {t(`operations.pick.rebase.${a}` as TextKey)}
                </option>
              ))}
            </select>{" "}
            <span className="mono">{r.shortOid}</span> {r.subject}{" "}
            <button type="button" className="icon-button" disabled={i === 0} onClick={() => update(moveRow(rows, i, -1))} aria-label={t("operations.pick.rebase.up")} data-testid="rebase-up">
              <ArrowUp size={14} />
            </button>
            <button type="button" className="icon-button" disabled={i === rows.length - 1} onClick={() => update(moveRow(rows, i, 1))} aria-label={t("operations.pick.rebase.down")} data-testid="rebase-down">
              <ArrowDown size={14} />
            </button>
          </li>
        ))}
      </ol>
      {problem && (
        <p className="warning" data-testid="rebase-problem">
          {t(`operations.pick.rebase.problem.${problem}` as TextKey)}
        </p>
      )}
    </div>
  );
}
