// Actions on one commit (checkout, branch here, cherry-pick, revert, reset
// to here). Each goes through the operation confirmation flow; the few that
// need a value first (a branch name, a reset mode) ask for it, then open it.
import { useEffect, useRef, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import type { CommitActionType, CommitSummary } from "../../bridge/commands/history";
import { Modal } from "../../components/Modal";
import { t, type TextKey } from "../../texts";
import { onOperationSettled, startOperation } from "../../state/startOperation";

interface ActionSpec {
  type: CommitActionType;
  titleKey: TextKey;
  parameters(commit: CommitSummary, input: string): Record<string, string>;
  needs?: "branchName" | "resetMode";
}

export const COMMIT_ACTIONS: ActionSpec[] = [
  { type: "checkout", titleKey: "history.action.checkout", parameters: (c) => ({ ref: c.oid }) },
  {
    type: "branch-create",
    titleKey: "history.action.branch",
    needs: "branchName",
    parameters: (c, name) => ({ name, startPoint: c.oid }),
  },
  { type: "cherry-pick", titleKey: "history.action.cherryPick", parameters: (c) => ({ oids: c.oid }) },
  { type: "revert", titleKey: "history.action.revert", parameters: (c) => ({ oids: c.oid }) },
  {
    type: "reset",
    titleKey: "history.action.reset",
    needs: "resetMode",
    parameters: (c, mode) => ({ target: c.oid, mode: mode || "mixed" }),
  },
];

function start(repository: Repository, commit: CommitSummary, action: ActionSpec, input: string) {
  void startOperation({
    repositoryId: repository.id,
    type: action.type,
    intent: `${t(action.titleKey)} ${commit.shortOid}`,
    parameters: action.parameters(commit, input.trim()),
  });
}

export function CommitActionBar({ repository, commit, onDone }: { repository: Repository; commit: CommitSummary; onDone(): void }) {
  const [asking, setAsking] = useState<ActionSpec | null>(null);

  // The history is read again once a run the flow started here has ended.
  const done = useRef(onDone);
  done.current = onDone;
  useEffect(() => onOperationSettled((id) => id === repository.id && done.current()), [repository.id]);

  return (
    <div className="button-row" data-testid="commit-actions">
      {COMMIT_ACTIONS.map((a) => (
        <button
          key={a.type}
          data-testid={`commit-action-${a.type}`}
          onClick={() => (a.needs ? setAsking(a) : start(repository, commit, a, ""))}
        >
          {t(a.titleKey)}
        </button>
      ))}
      {asking && (
        <AskValue
          commit={commit}
          action={asking}
          onClose={() => setAsking(null)}
          onPreview={(input) => {
            setAsking(null);
            start(repository, commit, asking, input);
          }}
        />
      )}
    </div>
  );
}

/** The value an action needs before it can be planned. */
function AskValue(props: { commit: CommitSummary; action: ActionSpec; onClose(): void; onPreview(input: string): void }) {
  const { commit, action } = props;
  const [input, setInput] = useState(action.needs === "resetMode" ? "mixed" : "");
  const ready = input.trim() !== "";
  return (
    <Modal title={`${t(action.titleKey)} · ${commit.shortOid}`} onClose={props.onClose} testId="commit-action-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) props.onPreview(input);
        }}
      >
        {action.needs === "branchName" && (
          <label className="field">
            <span>{t("history.action.branchName")}</span>
            <input data-testid="commit-action-input" value={input} onChange={(e) => setInput(e.target.value)} autoFocus />
          </label>
        )}
        {action.needs === "resetMode" && (
          <label className="field">
            <span>{t("history.action.resetMode")}</span>
            <select data-testid="commit-action-input" value={input} onChange={(e) => setInput(e.target.value)}>
              <option value="soft">soft</option>
              <option value="mixed">mixed</option>
              <option value="hard">hard</option>
            </select>
          </label>
        )}
        <div className="modal-actions">
          <button type="button" onClick={props.onClose}>
            {t("history.cancel")}
          </button>
          <button type="submit" className="primary" data-testid="commit-action-plan" disabled={!ready}>
            {t("history.action.preview")}
          </button>
        </div>
      </form>
    </Modal>
  );
}
