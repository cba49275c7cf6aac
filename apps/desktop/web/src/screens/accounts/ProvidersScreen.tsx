// Provider connections: connect with a token, a device sign-in or a browser
// approval brokered by the cloud account; test a connection and read its
// diagnosis; the authentication report; the connection's repositories;
// disconnect.
import { connectionLabel } from "./connectionLabel";
import { useEffect, useState } from "react";
import { toFailure } from "../../bridge/client";
import { DEVICE_SIGN_IN_UNAVAILABLE, openProviderDevicePage, providers, type Json, type ProviderKind } from "../../bridge/commands/accounts";
import { ErrorPanel } from "../../components/ErrorPanel";
import { Modal } from "../../components/Modal";
import { t } from "../../texts";
import { disconnectProvider, providersChanged, useProviderAccounts, useProviderConnections } from "../../state/accounts";
import { DeviceCodeFlow, readPoll, readStart } from "../../state/deviceCode";
import { DeviceCodeView, useFlowState } from "./DeviceCodeView";
import { ActionButton } from "../../components/ActionButton";
import { Fields, Loaded } from "../../components/Fields";
import { APP_SCREEN, Section } from "../../components/Section";
import { textOf as s } from "../../texts/format";

interface ProviderDeviceSignIn {
  flow: DeviceCodeFlow;
  /** Opens the page where the code is typed, as the provider named it to the program. */
  openPage(): void;
}

function providerDeviceFlow(kind: ProviderKind, baseUrl: string): ProviderDeviceSignIn {
  let stateId = "";
  const flow = new DeviceCodeFlow({
    async start() {
      const answer = await providers.connectStart(baseUrl ? { kind, baseUrl } : { kind });
      stateId = s(answer.stateId);
      return readStart(answer);
    },
    async poll() {
      return readPoll(await providers.connectPoll({ stateId }));
    },
    // The provider drops an unapproved code when it expires; nothing is
    // stored locally before approval.
    cancel: async () => null,
  });
  return { flow, openPage: () => void openProviderDevicePage(stateId).catch(() => undefined) };
}

/**
 * A device sign-in this copy of the program cannot offer (no GitHub client
 * registered with it) is said in user words, not as its configuration.
 */
export function deviceUnavailable(error: unknown): string | null {
  const details = toFailure("", error).kvr?.details;
  const reason = typeof details === "object" && details !== null ? (details as Record<string, unknown>).reason : undefined;
  return reason === DEVICE_SIGN_IN_UNAVAILABLE ? t("accounts.providers.deviceUnavailable") : null;
}

function ConnectForm({ onConnected }: { onConnected(): void }) {
  const [kind, setKind] = useState<ProviderKind>("github");
  const [baseUrl, setBaseUrl] = useState("");
  const [token, setToken] = useState("");
  const [signIn, setSignIn] = useState<ProviderDeviceSignIn | null>(null);
  const flow = signIn?.flow ?? null;
  const [browserState, setBrowserState] = useState<string | null>(null);
  const [browserAnswer, setBrowserAnswer] = useState<Json | null>(null);
  const state = useFlowState(flow);
  useEffect(() => () => flow?.dispose(), [flow]);
  useEffect(() => {
    if (state.phase === "approved") onConnected();
  }, [state.phase, onConnected]);
  const device = () => {
    const next = providerDeviceFlow(kind, baseUrl);
    setSignIn(next);
    void next.flow.begin();
  };
  return (
    <div data-testid="provider-connect">
      <label>
        {t("accounts.providers.kind")}{" "}
        <select value={kind} onChange={(e) => setKind(e.target.value as ProviderKind)} data-testid="provider-kind">
          <option value="github">GitHub</option>
          <option value="gitlab">GitLab</option>
        </select>
      </label>{" "}
      <label>
        {t("accounts.providers.baseUrl")} <input value={baseUrl} onChange={(e) => setBaseUrl(e.target.value)} data-testid="provider-base-url" />
      </label>
      <div style={{ marginTop: 8 }}>
        <label>
          {t("accounts.providers.token")}{" "}
          <input type="password" autoComplete="off" value={token} onChange={(e) => setToken(e.target.value)} data-testid="provider-token" />
        </label>{" "}
        <ActionButton
          primary
          testId="provider-connect-token"
          disabled={!token}
          label={t("accounts.providers.connectToken")}
          run={() => providers.connectToken({ request: { kind, baseUrl: baseUrl || null, token } })}
          onDone={() => {
            setToken("");
            onConnected();
          }}
        />
      </div>
      <div style={{ marginTop: 8, display: "flex", gap: 8, flexWrap: "wrap" }}>
        {kind === "github" && (
          <button onClick={device} data-testid="provider-connect-device">
            {t("accounts.providers.connectDevice")}
          </button>
        )}
        <ActionButton
          label={t("accounts.providers.connectBrowser")}
          run={async () => {
            const answer = await providers.browserStart({ kind });
            const id = s(answer.stateId) || s(answer.id);
            setBrowserState(id);
            await providers.browserOpen({ stateId: id });
          }}
        />
        {kind === "github" && (
          <ActionButton
            label={t("accounts.providers.appInstall")}
            run={async () => {
              const answer = await providers.appInstallStart();
              const id = s(answer.stateId) || s(answer.id);
              setBrowserState(id);
              await providers.browserOpen({ stateId: id });
            }}
          />
        )}
      </div>
      {kind === "gitlab" && (
        <p className="muted" data-testid="provider-device-gitlab">
          {t("accounts.providers.deviceGitlab")}
        </p>
      )}
      {signIn && <DeviceCodeView flow={signIn.flow} openPage={signIn.openPage} explainFailure={deviceUnavailable} onRestart={device} />}
      {browserState && (
        <div role="status">
          <p>{t("accounts.providers.browserWaiting")}</p>
          <ActionButton
            label={t("accounts.providers.browserCheck")}
            run={() => providers.browserPoll({ stateId: browserState })}
            onDone={(a) => {
              setBrowserAnswer(a as Json);
              if (readPoll(a as Json).status !== "pending") onConnected();
            }}
          />
          {browserAnswer && <Fields record={browserAnswer} />}
        </div>
      )}
    </div>
  );
}

function Connection({ connection }: { connection: Json }) {
  const [report, setReport] = useState<{ title: string; body: unknown } | null>(null);
  const [confirm, setConfirm] = useState(false);
  const id = s(connection.id);
  const name = connectionLabel(connection);
  return (
    <li data-testid="provider-connection" style={{ marginBottom: 12 }}>
      <strong>{name}</strong>
      <Fields record={connection} only={["state", "authMethod", "scopes", "credentialLocation", "lastTestedAt", "expiresAt"]} />
      <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
        <ActionButton label={t("accounts.providers.test")} testId="provider-test" run={() => providers.test({ connectionId: id })} onDone={(r) => setReport({ title: t("accounts.providers.test"), body: r })} />
        <ActionButton label={t("accounts.providers.authState")} run={() => providers.authState({ accountId: id })} onDone={(r) => setReport({ title: t("accounts.providers.authState"), body: r })} />
        <ActionButton label={t("accounts.providers.discover")} run={() => providers.discover({ connectionId: id })} onDone={(r) => setReport({ title: t("accounts.providers.discover"), body: r })} />
        <button onClick={() => setConfirm(true)}>{t("accounts.providers.disconnect")}</button>
      </div>
      {report && (
        <div data-testid="provider-report">
          <h3 style={{ fontSize: 14 }}>{report.title}</h3>
          <Fields record={report.body} />
        </div>
      )}
      {confirm && (
        <Modal title={t("accounts.providers.disconnect")} onClose={() => setConfirm(false)}>
          <p>{t("accounts.providers.disconnectConfirm", { name })}</p>
          <ActionButton primary label={t("accounts.providers.disconnect")} run={() => disconnectProvider(id)} onDone={() => setConfirm(false)} />
          <button onClick={() => setConfirm(false)}>{t("accounts.cancel")}</button>
        </Modal>
      )}
    </li>
  );
}

export function ProvidersScreen() {
  const connections = useProviderConnections();
  const accounts = useProviderAccounts();
  const reload = providersChanged;
  return (
    <div style={APP_SCREEN} data-testid="providers-screen">
      <Section title={t("accounts.providers.title")} actions={<button onClick={reload}>{t("accounts.refresh")}</button>}>
        <ConnectForm onConnected={reload} />
      </Section>
      <Section title={t("accounts.providers.connections")}>
        <Loaded state={connections}>
          {(list) =>
            list.length === 0 ? (
              <p>{t("accounts.none")}</p>
            ) : (
              <ul style={{ listStyle: "none", padding: 0 }}>
                {list.map((c) => (
                  <Connection key={s(c.id)} connection={c} />
                ))}
              </ul>
            )
          }
        </Loaded>
        {accounts.error !== null && <ErrorPanel failure={accounts.error} />}
        {accounts.data && accounts.data.length > 0 && (
          <>
            <h3 style={{ fontSize: 14 }}>{t("accounts.providers.accounts")}</h3>
            {accounts.data.map((a, i) => (
              <Fields key={s(a.id) || i} record={a} />
            ))}
          </>
        )}
      </Section>
    </div>
  );
}
