// Actions on one commit (checkout, branch here, tag, cherry-pick, revert,
// reset to here, copy its id, compare it with the working tree). Each change goes through the operation
// confirmation flow; the few that need a value first (a branch or tag name,
// a reset mode) ask for it, then open it.
import { useEffect, useRef, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import type { CommitActionType, CommitSummary } from "../../bridge/commands/history";
import { copyText } from "../../components/copyText";
import { Modal } from "../../components/Modal";
import { useAppStore } from "../../state/app";
import { isValidBranchName } from "../../state/refPicker";
import { t, type TextKey } from "../../texts";
import { onOperationSettled, startOperation } from "../../state/startOperation";
import { WorkingTreeCompare } from "./WorkingTreeCompare";

/** What an action asked for before it is planned: a name or mode, and a tag's message. */
interface ActionInput {
  value: string;
  message: string;
}

interface ActionSpec {
  type: CommitActionType;
  titleKey: TextKey;
  parameters(commit: CommitSummary, input: ActionInput): Record<string, string>;
  needs?: "branchName" | "tagName" | "resetMode";
}

export const COMMIT_ACTIONS: ActionSpec[] = [
  { type: "checkout", titleKey: "history.action.checkout", parameters: (c) => ({ ref: c.oid }) },
  {
    type: "branch-create",
    titleKey: "history.action.branch",
    needs: "branchName",
    parameters: (c, { value }) => ({ name: value, startPoint: c.oid }),
  },
  {
    type: "tag-create",
    titleKey: "history.action.tag",
    needs: "tagName",
    // A message makes it an annotated tag, the kind a release is published with.
    parameters: (c, { value, message }): Record<string, string> =>
      message ? { name: value, target: c.oid, message, annotated: "true" } : { name: value, target: c.oid },
  },
  { type: "cherry-pick", titleKey: "history.action.cherryPick", parameters: (c) => ({ oids: c.oid }) },
  { type: "revert", titleKey: "history.action.revert", parameters: (c) => ({ oids: c.oid }) },
  {
    type: "reset",
    titleKey: "history.action.reset",
    needs: "resetMode",
    parameters: (c, { value }) => ({ target: c.oid, mode: value || "mixed" }),
  },
];

const NOTHING_ASKED: ActionInput = { value: "", message: "" };

function start(repository: Repository, commit: CommitSummary, action: ActionSpec, input: ActionInput) {
  void startOperation({
    repositoryId: repository.id,
    type: action.type,
    intent: `${t(action.titleKey)} ${commit.shortOid}`,
    parameters: action.parameters(commit, { value: input.value.trim(), message: input.message.trim() }),
  });
}

/** Puts the commit's full id on the clipboard, for a terminal or a message. */
async function copyId(commit: CommitSummary) {
  const copied = await copyText(commit.oid);
  useAppStore.getState().toast(t(copied ? "history.action.copied" : "history.action.copyFailed", { id: commit.shortOid }), copied ? "success" : "error", false);
}

export function CommitActionBar({ repository, commit, onDone }: { repository: Repository; commit: CommitSummary; onDone(): void }) {
  const [asking, setAsking] = useState<ActionSpec | null>(null);
  const [comparing, setComparing] = useState(false);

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
          onClick={() => (a.needs ? setAsking(a) : start(repository, commit, a, NOTHING_ASKED))}
        >
          {t(a.titleKey)}
        </button>
      ))}
      <button data-testid="commit-action-copy-id" onClick={() => void copyId(commit)}>
        {t("history.action.copyId")}
      </button>
      <button data-testid="commit-action-compare-worktree" onClick={() => setComparing(true)}>
        {t("history.action.compareWorkingTree")}
      </button>
      {comparing && <WorkingTreeCompare repository={repository} commit={commit} onClose={() => setComparing(false)} />}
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
function AskValue(props: { commit: CommitSummary; action: ActionSpec; onClose(): void; onPreview(input: ActionInput): void }) {
  const { commit, action } = props;
  const [input, setInput] = useState(action.needs === "resetMode" ? "mixed" : "");
  const [message, setMessage] = useState("");
  const named = input.trim();
  const ready = action.needs === "resetMode" ? named !== "" : isValidBranchName(named);
  return (
    <Modal title={`${t(action.titleKey)} · ${commit.shortOid}`} onClose={props.onClose} testId="commit-action-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) props.onPreview({ value: input, message });
        }}
      >
        {action.needs === "branchName" && (
          <label className="field">
            <span>{t("history.action.branchName")}</span>
            <input data-testid="commit-action-input" value={input} onChange={(e) => setInput(e.target.value)} autoFocus />
          </label>
        )}
        {action.needs === "tagName" && (
          <>
            <label className="field">
              <span>{t("history.action.tagName")}</span>
              <input data-testid="commit-action-input" value={input} onChange={(e) => setInput(e.target.value)} autoFocus />
            </label>
            <label className="field">
              <span>{t("history.action.tagMessage")}</span>
              <input data-testid="commit-action-message" value={message} onChange={(e) => setMessage(e.target.value)} />
            </label>
          </>
        )}
        {action.needs === "resetMode" && (
          <label className="field">
            <span>{t("history.action.resetMode")}</span>
            <select data-testid="commit-action-input" value={input} onChange={(e) => setInput(e.target.value)}>
              {(["soft", "mixed", "hard"] as const).map((mode) => (
                <option key={mode} value={mode}>
                  {t(`history.action.resetMode.${mode}`)}
                </option>
              ))}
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
