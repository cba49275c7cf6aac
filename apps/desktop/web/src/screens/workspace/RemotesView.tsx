// The repository's remotes: where each points, whether it was reached, a
// "Test connection" that asks the remote itself, and add, rename, set URL
// and remove through the confirmation flow.
import { useEffect, useMemo, useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { readRemotes, testRemote, type RemoteAccessCheck, type RemoteAccessStatus, type RemoteInfo } from "../../bridge/commands/remotes";
import { AuthHelp } from "../../components/AuthHelp";
import { ErrorPanel } from "../../components/ErrorPanel";
import { Modal } from "../../components/Modal";
import { useCatalogue } from "../../state/catalogue";
import { useAuthExplanation } from "../../state/authDiagnosis";
import { remoteRequest, type RemoteAction } from "../../state/remotes";
import { t, type TextKey } from "../../texts";
import { startOperation } from "../../state/startOperation";
import "./daily.css";

// Answers of a connection test that mean the remote did not accept who the user is.
const SIGN_IN_REFUSED = new Set<RemoteAccessStatus>(["access-denied", "credentials-required", "credentials-expired", "host-key"]);

function RemoteAuthHelp({ repoId, remote }: { repoId: string; remote: string }) {
  return <AuthHelp explanation={useAuthExplanation(repoId, remote, true)} />;
}

type Asking = { action: Exclude<RemoteAction, "remove">; remote: RemoteInfo | null };

export function RemotesView({ repository }: { repository: Repository }) {
  const raw = useCatalogue((s) => s.repositories.find((r) => r.id === repository.id)?.remotes ?? repository.remotes);
  const remotes = useMemo(() => readRemotes(raw), [raw]);
  const [checks, setChecks] = useState<Record<string, RemoteAccessCheck | "testing" | { failure: unknown }>>({});
  const [asking, setAsking] = useState<Asking | null>(null);

  // Read when the view appears; the catalogue reads the remotes again
  // itself when a change of the flow ends.
  useEffect(() => void useCatalogue.getState().load(), [repository.id]);

  const test = async (name: string) => {
    setChecks((c) => ({ ...c, [name]: "testing" }));
    try {
      const check = await testRemote(repository.id, name);
      setChecks((c) => ({ ...c, [name]: check }));
    } catch (failure) {
      setChecks((c) => ({ ...c, [name]: { failure } }));
    }
  };
  const plan = (action: RemoteAction, remote: RemoteInfo | null, values: { name?: string; url?: string }) => {
    const request = remoteRequest(repository.id, action, remote?.name ?? "", values, t(`daily.remote.intent.${action}` as TextKey, {
      name: remote?.name ?? values.name ?? "",
      newName: values.name ?? "",
    }));
    if (!request) return false;
    setAsking(null);
    void startOperation(request);
    return true;
  };

  return (
    <div className="remotes-view" data-testid="remotes-view">
      <div className="field-row">
        <h3>{t("daily.remote.title", { count: remotes.length })}</h3>
        <span className="spacer" />
        <button onClick={() => setAsking({ action: "add", remote: null })} data-testid="remote-add">
          {t("daily.remote.add")}
        </button>
      </div>
      {remotes.length === 0 && <p className="muted">{t("daily.remote.none")}</p>}
      <table className="ref-table">
        <tbody>
          {remotes.map((r) => {
            const check = checks[r.name];
            return (
              <tr key={r.name} data-testid="remote-row" data-name={r.name}>
                <td>
                  <strong>{r.name}</strong>
                  <div className="mono muted">{r.urlRedacted}</div>
                  {r.pushUrlRedacted && <div className="mono muted">{t("daily.remote.pushUrl", { url: r.pushUrlRedacted })}</div>}
                </td>
                <td className="muted">{t(`daily.remote.protocol.${r.protocol}` as TextKey)}</td>
                <td data-testid="remote-check">
                  {check === "testing" ? (
                    <span className="muted">{t("daily.remote.testing")}</span>
                  ) : check && "failure" in check ? (
                    <ErrorPanel failure={check.failure} />
                  ) : check ? (
                    <>
                      <span className={check.reachable ? "success" : "warning"} data-status={check.status}>
                        {t(`daily.remote.status.${check.status}` as TextKey)}
                        {check.defaultBranch ? ` ${t("daily.remote.defaultBranch", { branch: check.defaultBranch.replace(/^refs\/heads\//, "") })}` : ""}
                      </span>
                      {SIGN_IN_REFUSED.has(check.status) && <RemoteAuthHelp repoId={repository.id} remote={r.name} />}
                    </>
                  ) : (
                    <span className="muted">{t(`daily.remote.auth.${r.authState}` as TextKey)}</span>
                  )}
                </td>
                <td className="row-actions">
                  <button className="link" disabled={check === "testing"} onClick={() => void test(r.name)} data-testid="remote-test">
                    {t("daily.remote.test")}
                  </button>
                  <button className="link" onClick={() => setAsking({ action: "rename", remote: r })} data-testid="remote-rename">
                    {t("daily.remote.rename")}
                  </button>
                  <button className="link" onClick={() => setAsking({ action: "set-url", remote: r })} data-testid="remote-set-url">
                    {t("daily.remote.setUrl")}
                  </button>
                  <button className="link danger" onClick={() => plan("remove", r, {})} data-testid="remote-remove">
                    {t("daily.remote.remove")}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {asking && <RemoteForm asking={asking} onPlan={(values) => plan(asking.action, asking.remote, values)} onClose={() => setAsking(null)} />}
    </div>
  );
}

function RemoteForm({ asking, onPlan, onClose }: { asking: Asking; onPlan(values: { name?: string; url?: string }): boolean; onClose(): void }) {
  const { action, remote } = asking;
  const [name, setName] = useState(action === "rename" ? remote?.name ?? "" : action === "add" ? "origin" : "");
  const [url, setUrl] = useState(action === "set-url" ? "" : "");
  const wantsName = action !== "set-url";
  const wantsUrl = action !== "rename";
  return (
    <Modal title={t(`daily.remote.form.${action}` as TextKey, { name: remote?.name ?? "" })} onClose={onClose} testId="remote-form">
      <form
        className="stack"
        onSubmit={(e) => {
          e.preventDefault();
          onPlan({ name, url });
        }}
      >
        {wantsName && (
          <label>
            {t("daily.remote.name")}
            <input autoFocus value={name} onChange={(e) => setName(e.target.value)} data-testid="remote-form-name" />
          </label>
        )}
        {wantsUrl && (
          <label>
            {t("daily.remote.url")}
            <input autoFocus={!wantsName} value={url} onChange={(e) => setUrl(e.target.value)} data-testid="remote-form-url" />
          </label>
        )}
        <div className="field-row">
          <span className="spacer" />
          <button type="button" onClick={onClose}>
            {t("common.action.cancel")}
          </button>
          <button className="primary" type="submit" data-testid="remote-form-plan">
            {t("daily.refAction.plan")}
          </button>
        </div>
      </form>
    </Modal>
  );
}
