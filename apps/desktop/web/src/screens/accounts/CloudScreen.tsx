// The cloud account: device-code sign-in, the profile and its display name,
// the account status with the organisation's locked settings and the audit
// upload, and sign-out with what it removes said before it runs.
import { useEffect, useState } from "react";
import { cloud, type Json } from "../../bridge/commands/accounts";
import { Modal } from "../../components/Modal";
import { t } from "../../texts";
import { groupTitle, settingTitle, settingValueTitle } from "../../state/settingKinds";
import {
  cloudAccountChanged,
  cloudSignOut,
  deviceName,
  takeCloudSignInRequest,
  updateCloudProfile,
  useCloudAccount,
  useCloudSignInRequest,
  useCloudStatus,
  useDeviceName,
} from "../../state/accounts";
import { useSettings } from "../../state/settings";
import { ExternalLinkButton } from "../../components/ExternalLinkButton";
import { DeviceCodeFlow, readPoll, readStart } from "../../state/deviceCode";
import { DeviceCodeView, useFlowState } from "./DeviceCodeView";
import { newId } from "../../bridge/ids";
import { ActionButton } from "../../components/ActionButton";
import { Loaded } from "../../components/Fields";
import { fieldText } from "../../texts/readableFields";
import { APP_SCREEN, Section } from "../../components/Section";

export function cloudSignInFlow(): DeviceCodeFlow {
  const attemptId = newId();
  let deviceCode = "";
  // The start and every poll name the device alike.
  let name = "";
  return new DeviceCodeFlow({
    async start() {
      name = await deviceName();
      const answer = await cloud.signInStart({ attemptId, deviceName: name });
      deviceCode = typeof answer.deviceCode === "string" ? answer.deviceCode : "";
      return readStart(answer);
    },
    async poll() {
      return readPoll(await cloud.signInPoll({ attemptId, deviceCode, deviceName: name }));
    },
    cancel: () => cloud.signInCancel({ attemptId }),
  });
}

function SignIn({ onSignedIn }: { onSignedIn(): void }) {
  const [flow, setFlow] = useState<DeviceCodeFlow | null>(null);
  const state = useFlowState(flow);
  useEffect(() => () => flow?.dispose(), [flow]);
  useEffect(() => {
    if (state.phase === "approved") onSignedIn();
  }, [state.phase, onSignedIn]);
  function begin() {
    const next = cloudSignInFlow();
    setFlow(next);
    void next.begin();
  }
  // Sign in from the title bar or Sharing: the flow starts on arrival.
  const requested = useCloudSignInRequest((r) => r.requested);
  useEffect(() => {
    if (requested && !flow && takeCloudSignInRequest()) begin();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [requested, flow]);
  return (
    <div>
      <p>{t("accounts.cloud.signedOut")}</p>
      <ThisDevice signedIn={false} />
      {!flow && (
        <button className="primary" data-testid="cloud-sign-in" onClick={begin}>
          {t("accounts.cloud.signIn")}
        </button>
      )}
      {flow && <DeviceCodeView flow={flow} openPage={() => void cloud.signInOpenBrowser().catch(() => undefined)} onRestart={begin} />}
    </div>
  );
}

/** The name this computer goes by in the account (its host name). */
function ThisDevice({ signedIn }: { signedIn: boolean }) {
  const name = useDeviceName();
  if (name.data === null) return null;
  return (
    <p className="muted" data-testid="cloud-device-name">
      {t(signedIn ? "accounts.cloud.deviceName" : "accounts.cloud.deviceNameToBe", { name: name.data })}
    </p>
  );
}

function SignOut({ onDone }: { onDone(answer: Json): void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button data-testid="cloud-sign-out" onClick={() => setOpen(true)}>
        {t("accounts.cloud.signOut")}
      </button>
      {open && (
        <Modal title={t("accounts.cloud.signOut")} onClose={() => setOpen(false)} testId="cloud-sign-out-dialog">
          <p>{t("accounts.cloud.signOutWipes")}</p>
          <ActionButton
            primary
            testId="cloud-sign-out-confirm"
            label={t("accounts.cloud.signOutConfirm")}
            run={cloudSignOut}
            onDone={(answer) => {
              setOpen(false);
              onDone(answer as Json);
            }}
          />
          <button onClick={() => setOpen(false)}>{t("accounts.cancel")}</button>
        </Modal>
      )}
    </>
  );
}

interface LockedSetting {
  group: string;
  key: string;
  value: string;
}

/** The settings the organisation's policy locks, from the settings view. */
export function lockedSettings(view: unknown): LockedSetting[] {
  if (!Array.isArray(view)) return [];
  const out: LockedSetting[] = [];
  for (const group of view as { id?: unknown; entries?: unknown }[]) {
    if (typeof group?.id !== "string" || !Array.isArray(group.entries)) continue;
    for (const e of group.entries as { key?: unknown; value?: unknown; lockedByPolicy?: unknown }[]) {
      if (e?.lockedByPolicy === true && typeof e.key === "string") out.push({ group: group.id, key: e.key, value: String(e.value ?? "") });
    }
  }
  return out;
}

/** The account status in sentences: what the state means, not its fields. */
export function cloudStatusLines(status: Json): string[] {
  const lines: string[] = [];
  const state = status.state;
  if (state === "online" || state === "offline" || state === "signed-out") lines.push(t(`accounts.cloud.state.${state}`));
  if (status.requiresReauth === true) lines.push(t("accounts.cloud.reauth"));
  if (typeof status.sessionError === "string" && status.sessionError) lines.push(status.sessionError);
  if (typeof status.baseUrl === "string" && status.baseUrl) lines.push(`${t("accounts.cloud.address")}: ${status.baseUrl}`);
  if (typeof status.capsuleSync === "boolean") lines.push(t(status.capsuleSync ? "accounts.cloud.checkpointSyncOn" : "accounts.cloud.checkpointSyncOff"));
  if (typeof status.lastSyncAt === "string" && status.lastSyncAt) lines.push(t("accounts.cloud.lastSync", { when: fieldText("lastSyncAt", status.lastSyncAt) }));
  else if (state !== "signed-out") lines.push(t("accounts.cloud.neverSynced"));
  if (typeof status.auditQueuePending === "number") {
    lines.push(status.auditQueuePending > 0 ? t("accounts.cloud.auditWaiting", { count: status.auditQueuePending }) : t("accounts.cloud.auditNoneWaiting"));
  }
  if (typeof status.note === "string" && status.note) lines.push(status.note);
  return lines;
}

export function CloudScreen() {
  const account = useCloudAccount();
  const status = useCloudStatus();
  // The organisation's locks live on the settings themselves (the account
  // status carries none): every setting the signed policy locks.
  const settings = useSettings();
  const [name, setName] = useState("");
  const [signedOut, setSignedOut] = useState<Json | null>(null);
  const reload = cloudAccountChanged;
  const profile = account.data;
  useEffect(() => {
    if (profile && typeof profile.displayName === "string") setName(profile.displayName);
  }, [profile]);
  const audit = (status.data?.auditFlushed ?? null) as Record<string, number> | null;
  const locks = lockedSettings(settings.data);
  return (
    <div style={APP_SCREEN} data-testid="cloud-screen">
      <Section title={t("accounts.cloud.title")} actions={<button onClick={reload}>{t("accounts.refresh")}</button>}>
        {signedOut && (
          <p role="status" data-testid="cloud-signed-out">
            {t("accounts.cloud.signedOutNote")}{" "}
            {typeof signedOut.note === "string" ? signedOut.note : ""}
          </p>
        )}
        {account.error !== null || account.data !== null || !account.busy ? (
          profile ? (
            <div data-testid="cloud-profile">
              <p>{t("accounts.cloud.profile", { name: String(profile.displayName ?? ""), email: String(profile.email ?? "") })}</p>
              <ThisDevice signedIn />
              <label>
                {t("accounts.cloud.displayName")} <input value={name} onChange={(e) => setName(e.target.value)} />
              </label>
              <div className="button-row">
              <ActionButton label={t("accounts.cloud.saveName")} run={() => updateCloudProfile(name)} />
              <ExternalLinkButton target="accountDevices" />
              <SignOut
                onDone={setSignedOut}
              />
              </div>
            </div>
          ) : account.error === null ? (
            <SignIn onSignedIn={reload} />
          ) : (
            <Loaded state={account}>{() => null}</Loaded>
          )
        ) : (
          <p>{t("accounts.loading")}</p>
        )}
      </Section>
      <Section title={t("accounts.cloud.status")}>
        <Loaded state={status}>
          {(s) => (
            <>
              {audit && <p data-testid="cloud-audit">{t("accounts.cloud.audit", { sent: audit.sent ?? 0, pending: audit.pending ?? 0, failed: audit.failed ?? 0, corrupt: audit.corrupt ?? 0 })}</p>}
              <div data-testid="cloud-status">
                {cloudStatusLines(s as Json).map((line, i) => (
                  <p key={i}>{line}</p>
                ))}
              </div>
              <h3 style={{ fontSize: 14 }}>{t("accounts.cloud.locks")}</h3>
              {locks.length === 0 ? (
                <p className="muted" data-testid="cloud-locks">{t("accounts.cloud.noLocks")}</p>
              ) : (
                <ul data-testid="cloud-locks">
                  {locks.map((l) => (
                    <li key={`${l.group}/${l.key}`}>
                      {groupTitle(l.group)} · {settingTitle(l.group, l.key)}: <strong>{settingValueTitle(l.group, l.key, l.value)}</strong>
                    </li>
                  ))}
                </ul>
              )}
            </>
          )}
        </Loaded>
      </Section>
    </div>
  );
}
