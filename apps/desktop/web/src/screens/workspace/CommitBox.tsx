// The commit box: message, amend, sign-off and the author it will carry.
// The commit itself quotes the status the user saw, so a change made
// meanwhile is refused rather than committed unseen.
import { useEffect, useState } from "react";
import type { StoreApi } from "zustand";
import { useStore } from "zustand";
import { getOperation } from "../../bridge/commands/operations";
import { loadIdentity, type GitAuthorIdentity } from "../../bridge/commands/workspace";
import { useAppStore } from "../../state/app";
import { useDrafts } from "../../state/drafts";
import type { WorkspaceState } from "../../state/workspace";
import { t } from "../../texts";
import { operationFlow } from "../../state/startOperation";
import { commitName } from "../../texts/refNames";
import { FullDetails } from "../../components/FullDetails";
import { IdentitySetup } from "./IdentitySetup";

/** Opens the undo of a finished commit in the confirmation flow. */
function undoCommit(operationId: string) {
  getOperation(operationId).then(
    (tx) => tx && void operationFlow.openUndo(tx),
    (e) => useAppStore.getState().showError(e),
  );
}

/** The message with a Signed-off-by trailer for the author, unless it already has it. */
export function withSignOff(message: string, identity: GitAuthorIdentity | null): string {
  if (!identity?.name || !identity.email) return message;
  const trailer = `Signed-off-by: ${identity.name} <${identity.email}>`;
  if (message.split("\n").some((line) => line.trim() === trailer)) return message;
  return `${message.replace(/\s+$/, "")}\n\n${trailer}`;
}

export function CommitBox({ store }: { store: StoreApi<WorkspaceState> }) {
  const repoId = useStore(store, (s) => s.repoId);
  const status = useStore(store, (s) => s.status);
  const busy = useStore(store, (s) => s.busy);
  const last = useStore(store, (s) => s.lastCommit);
  // The message lives outside the box, so switching view or tab keeps it.
  const message = useDrafts((d) => d.commitMessages[repoId] ?? "");
  const setMessage = (text: string) => useDrafts.getState().setCommitMessage(repoId, text);
  const [amend, setAmend] = useState(false);
  const [signOff, setSignOff] = useState(false);
  const [identity, setIdentity] = useState<GitAuthorIdentity | null>(null);

  useEffect(() => {
    let live = true;
    loadIdentity(repoId).then(
      (config) => live && setIdentity(config.effective),
      () => live && setIdentity(null),
    );
    return () => {
      live = false;
    };
  }, [repoId, last]);

  const staged = status?.staged.length ?? 0;
  const conflicts = status?.conflicted.length ?? 0;
  const blocked = conflicts > 0 ? t("workspace.commit.conflicts") : staged === 0 && !amend ? t("workspace.commit.nothingStaged") : null;
  const canCommit = !busy && !blocked && message.trim().length > 0;

  async function submit() {
    if (!canCommit) return;
    const result = await store.getState().commit({ message: signOff ? withSignOff(message, identity) : message, amend });
    if (result?.oid) {
      setMessage("");
      setAmend(false);
    }
  }

  return (
    <section className="commit-box" aria-label={t("workspace.commit.title")} data-testid="commit-box">
      <textarea
        id="commit-message"
        data-testid="commit-message"
        aria-label={t("workspace.commit.message")}
        placeholder={t("workspace.commit.placeholder")}
        value={message}
        rows={3}
        onChange={(e) => setMessage(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void submit();
          }
        }}
      />
      <div className="commit-options">
        <label>
          <input type="checkbox" checked={amend} onChange={(e) => setAmend(e.target.checked)} data-testid="commit-amend" />{" "}
          {t("workspace.commit.amend")}
        </label>
        <label>
          <input type="checkbox" checked={signOff} onChange={(e) => setSignOff(e.target.checked)} data-testid="commit-signoff" />{" "}
          {t("workspace.commit.signOff")}
        </label>
      </div>
      {identity?.name && identity.email ? (
        <p className="muted identity" data-testid="commit-identity">
          {t("workspace.commit.as", { name: identity.name, email: identity.email })}
        </p>
      ) : (
        <IdentitySetup repoId={repoId} identity={identity} onSet={setIdentity} />
      )}
      {blocked && <p className="muted">{blocked}</p>}
      <button className="primary" disabled={!canCommit} onClick={() => void submit()} data-testid="commit-submit">
        {amend ? t("workspace.commit.amendSubmit") : t("workspace.commit.submit", { count: staged })}
      </button>
      {last && (
        <div className={last.oid ? "commit-result success" : "commit-result"} data-testid="commit-result" data-oid={last.oid ?? ""}>
          {last.oid
            ? t("workspace.commit.done", { commit: commitName(last.subject, last.oid) })
            : t("workspace.commit.notCommitted", { outcome: last.outcome })}{" "}
          {last.oid && (
            <button className="link" onClick={() => undoCommit(last.operationId)} data-testid="commit-undo">
              {t("operations.flow.undo")}
            </button>
          )}
          {last.oid && <FullDetails testId="commit-result-details">{last.oid}</FullDetails>}
        </div>
      )}
    </section>
  );
}
