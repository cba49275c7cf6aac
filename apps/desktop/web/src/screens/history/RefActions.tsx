// What a row of Branches and tags offers: switch, merge into the current
// branch, rebase the current branch onto it, a new branch or tag from it,
// rename, delete, set or unset its upstream, push tags. An action that needs
// a name or an upstream asks for it in a small form (the upstream is picked
// from the remote branches); every change then opens the confirmation flow.
import { MoreHorizontal } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { GitRef } from "../../bridge/commands/history";
import { Modal } from "../../components/Modal";
import { ACTION_INPUT, refActionRequest, refActions, type ActionInput, type RefAction } from "../../state/refPicker";
import { t, type TextKey } from "../../texts";
import { startOperation } from "../../state/startOperation";

const actionTitle = (action: RefAction, name: string) => t(`daily.refAction.${action}` as TextKey, { name });

export function RefActions(props: {
  repositoryId: string;
  gitRef: GitRef;
  /** The branch HEAD is on; a branch checked out in another worktree counts as taken too. */
  currentBranch: string | null;
  remoteBranches: readonly GitRef[];
  /**
   * Whether this row's menu is open. The list owns it, by the ref's name, so
   * a redraw of the list (a ref made or deleted elsewhere) keeps it open on
   * the same ref even when the row is drawn anew.
   */
  menuOpen: boolean;
  setMenuOpen(open: boolean): void;
}) {
  const { gitRef, menuOpen, setMenuOpen } = props;
  const [place, setPlace] = useState<{ top: number; right: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const [asking, setAsking] = useState<RefAction | null>(null);
  const actions = refActions(gitRef, gitRef.checkedOutWorktreeId ? gitRef.name : props.currentBranch);
  // The menu is placed against the window, since the row it belongs to is a
  // slice of a scrolling list that would clip it; it is placed again after
  // every drawing of the row, so it follows the row when rows come or go
  // above it.
  useLayoutEffect(() => {
    if (!menuOpen) {
      if (place !== null) setPlace(null);
      return;
    }
    const at = button.current?.getBoundingClientRect();
    if (!at) return;
    const next = { top: at.bottom, right: window.innerWidth - at.right };
    if (place?.top !== next.top || place?.right !== next.right) setPlace(next);
  });
  if (actions.length === 0) return null;
  const menu = menuOpen ? place : null;

  const run = (action: RefAction, input: ActionInput) => {
    const request = refActionRequest(props.repositoryId, action, gitRef, input, actionTitle(action, gitRef.shortName));
    if (!request) return false;
    setAsking(null);
    void startOperation(request);
    return true;
  };

  return (
    <span className="ref-actions">
      <button
        className="icon-button"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        ref={button}
        aria-label={t("daily.refAction.menu", { name: gitRef.shortName })}
        title={t("daily.refAction.menu", { name: gitRef.shortName })}
        onClick={() => setMenuOpen(!menuOpen)}
        data-testid="ref-actions"
      >
        <MoreHorizontal size={15} />
      </button>
      {menu &&
        createPortal(
        <span className="ref-menu" role="menu" data-for={gitRef.shortName} style={{ position: "fixed", top: menu.top, right: menu.right }} onMouseLeave={() => setMenuOpen(false)}>
          {actions.map((action) => (
            <button
              key={action}
              role="menuitem"
              className={action === "delete" || action === "delete-tag" || action === "delete-remote-branch" ? "link danger" : "link"}
              onClick={() => {
                setMenuOpen(false);
                if (ACTION_INPUT[action]) setAsking(action);
                else run(action, {});
              }}
              data-testid={`ref-action-${action}`}
            >
              {actionTitle(action, gitRef.shortName)}
            </button>
          ))}
        </span>,
          document.body,
        )}
      {asking && (
        <ActionForm
          action={asking}
          gitRef={gitRef}
          remoteBranches={props.remoteBranches}
          onRun={(input) => run(asking, input)}
          canRun={(input) => refActionRequest(props.repositoryId, asking, gitRef, input, "") !== null}
          onClose={() => setAsking(null)}
        />
      )}
    </span>
  );
}

function ActionForm(props: {
  action: RefAction;
  gitRef: GitRef;
  remoteBranches: readonly GitRef[];
  onRun(input: ActionInput): boolean;
  canRun(input: ActionInput): boolean;
  onClose(): void;
}) {
  const kind = ACTION_INPUT[props.action];
  const [name, setName] = useState(props.action === "rename" ? props.gitRef.shortName : "");
  const [message, setMessage] = useState("");
  const [upstream, setUpstream] = useState(() => {
    const same = props.remoteBranches.find((r) => r.shortName.endsWith(`/${props.gitRef.shortName}`));
    return same?.shortName ?? props.remoteBranches[0]?.shortName ?? "";
  });
  const [switchTo, setSwitchTo] = useState(false);
  const input: ActionInput = { name, message, upstream, switchTo };
  const submit = () => props.onRun(input);
  return (
    <Modal title={actionTitle(props.action, props.gitRef.shortName)} onClose={props.onClose} testId="ref-action-form">
      <form
        className="stack"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        {(kind === "name" || kind === "tag") && (
          <label>
            {kind === "tag" ? t("daily.refAction.tagName") : t("daily.refAction.branchName")}
            <input autoFocus value={name} onChange={(e) => setName(e.target.value)} data-testid="ref-action-name" />
          </label>
        )}
        {kind === "tag" && (
          <label>
            {t("daily.refAction.tagMessage")}
            <input value={message} onChange={(e) => setMessage(e.target.value)} data-testid="ref-action-message" />
          </label>
        )}
        {kind === "upstream" &&
          (props.remoteBranches.length === 0 ? (
            <p className="muted">{t("daily.refAction.noRemoteBranches")}</p>
          ) : (
            <label>
              {t("daily.refAction.upstream")}
              <select value={upstream} onChange={(e) => setUpstream(e.target.value)} data-testid="ref-action-upstream">
                {props.remoteBranches.map((r) => (
                  <option key={r.name} value={r.shortName}>
                    {r.shortName}
                  </option>
                ))}
              </select>
            </label>
          ))}
        {props.action === "create-branch" && (
          <label>
            <input type="checkbox" checked={switchTo} onChange={(e) => setSwitchTo(e.target.checked)} data-testid="ref-action-switch" />{" "}
            {t("daily.picker.switchToNew")}
          </label>
        )}
        <div className="field-row">
          <span className="spacer" />
          <button type="button" onClick={props.onClose}>
            {t("common.action.cancel")}
          </button>
          <button className="primary" type="submit" disabled={!props.canRun(input)} data-testid="ref-action-plan">
            {t("daily.refAction.plan")}
          </button>
        </div>
      </form>
    </Modal>
  );
}
