// Actions on one commit (checkout, branch here, cherry-pick, revert, reset
// to here): planned through the operation road, shown as a short preview,
// executed only on confirmation. A minimal stand-in for the full
// confirmation flow of the operations screens, which can replace
// `ConfirmOperation` without changing how actions are planned.
import { useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type CommitActionType, type CommitSummary, type OperationPreview } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { Modal } from "../../components/Modal";
import { t, type TextKey } from "../../texts";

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

let requestCounter = 0;

export function CommitActionBar({ repository, commit, onDone }: { repository: Repository; commit: CommitSummary; onDone(): void }) {
  const [action, setAction] = useState<ActionSpec | null>(null);
  return (
    <div className="button-row" data-testid="commit-actions">
      {COMMIT_ACTIONS.map((a) => (
        <button key={a.type} data-testid={`commit-action-${a.type}`} onClick={() => setAction(a)}>
          {t(a.titleKey)}
        </button>
      ))}
      {action && (
        <ConfirmOperation
          repository={repository}
          commit={commit}
          action={action}
          onClose={() => setAction(null)}
          onDone={() => {
            setAction(null);
            onDone();
          }}
        />
      )}
    </div>
  );
}

function ConfirmOperation(props: { repository: Repository; commit: CommitSummary; action: ActionSpec; onClose(): void; onDone(): void }) {
  const { repository, commit, action } = props;
  const [input, setInput] = useState(action.needs === "resetMode" ? "mixed" : "");
  const [preview, setPreview] = useState<OperationPreview | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);

  async function plan() {
    setBusy(true);
    setFailure(null);
    try {
      setPreview(
        await historyCommands.plan({
          requestId: `history-${Date.now()}-${++requestCounter}`,
          repositoryId: repository.id,
          type: action.type,
          intent: `${t(action.titleKey)} ${commit.shortOid}`,
          parameters: action.parameters(commit, input.trim()),
        }),
      );
    } catch (raw) {
      setFailure(raw);
    } finally {
      setBusy(false);
    }
  }

  async function execute() {
    if (!preview?.operationId) return;
    setBusy(true);
    try {
      await historyCommands.execute(preview.operationId);
      props.onDone();
    } catch (raw) {
      setFailure(raw);
      setBusy(false);
    }
  }

  const ready = !action.needs || input.trim() !== "";
  return (
    <Modal title={`${t(action.titleKey)} · ${commit.shortOid}`} onClose={props.onClose} testId="commit-action-dialog">
      {action.needs === "branchName" && (
        <label className="field">
          <span>{t("history.action.branchName")}</span>
          <input data-testid="commit-action-input" value={input} onChange={(e) => setInput(e.target.value)} disabled={!!preview} />
        </label>
      )}
      {action.needs === "resetMode" && (
        <label className="field">
          <span>{t("history.action.resetMode")}</span>
          <select data-testid="commit-action-input" value={input} onChange={(e) => setInput(e.target.value)} disabled={!!preview}>
            <option value="soft">soft</option>
            <option value="mixed">mixed</option>
            <option value="hard">hard</option>
          </select>
        </label>
      )}
      {preview && (
        <section className="op-preview" data-testid="operation-preview" data-risk={preview.riskLevel}>
          <p>
            <span className="badge">{preview.riskLevel}</span> {preview.summary}
          </p>
          {preview.workingTreeImplication && <p className="muted">{preview.workingTreeImplication}</p>}
          <ul className="preconditions">
            {(preview.preconditions ?? []).map((p, i) => (
              <li key={i} className={p.satisfied ? "ok" : "bad"}>
                {p.satisfied ? "✓" : "✗"} {p.description}
              </li>
            ))}
          </ul>
        </section>
      )}
      {failure !== null && <ErrorPanel failure={failure} />}
      <div className="modal-actions">
        <button onClick={props.onClose}>{t("history.cancel")}</button>
        {preview ? (
          <button className="primary" data-testid="commit-action-confirm" disabled={busy} onClick={execute}>
            {t("history.action.confirm")}
          </button>
        ) : (
          <button className="primary" data-testid="commit-action-plan" disabled={busy || !ready} onClick={plan}>
            {t("history.action.preview")}
          </button>
        )}
      </div>
    </Modal>
  );
}
