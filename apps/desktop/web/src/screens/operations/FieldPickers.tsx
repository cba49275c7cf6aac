// Lists to pick a ref, a commit, a branch, a tag or a remote for an
// operation's field, and the interactive rebase's todo as rows to reorder
// and mark, so a user does not type names or ids. The typed field stays
// beside the list for what the list does not hold (HEAD~3, an older commit).
import { ArrowDown, ArrowUp } from "lucide-react";
import { useEffect, useState } from "react";
import { historyCommands } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { moveRow, todoProblem, todoRows, todoText, type RebaseAction, type TodoRow } from "../../state/operationChoices";
import { t, type TextKey } from "../../texts";

export { PickList } from "../../components/PickList";
export { useChoiceData, type ChoiceData } from "../../state/choiceData";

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
