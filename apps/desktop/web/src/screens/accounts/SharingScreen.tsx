// Sharing: organisations, the shares of a repository with an organisation,
// grants and invitations, and the shares received.
import { useState } from "react";
import { t } from "../../texts";
import { isSignedOut, requestCloudSignIn, useCloudAccount } from "../../state/accounts";
import { openScreen } from "../../registry";
import { createOrganization, useOrganizations, useReceivedShares } from "../../state/sharing";
import { ActionButton } from "../../components/ActionButton";
import { Loaded } from "../../components/Fields";
import { APP_SCREEN, Section } from "../../components/Section";
import { textOf as s } from "../../texts/format";
import { Organization } from "./sharing/Organization";
import { Received } from "./sharing/Received";

/** Sign in from a screen that needs the account: the cloud screen opens with the sign-in started. */
export function startCloudSignIn(): void {
  requestCloudSignIn();
  openScreen("cloud");
}

export function SharingScreen() {
  const account = useCloudAccount();
  if (isSignedOut(account)) {
    // Nothing to list and nothing failed: what the screen is for, and its first step.
    return (
      <div style={APP_SCREEN} data-testid="sharing-screen">
        <Section title={t("accounts.sharing.title")}>
          <div className="empty-state" data-testid="sharing-signed-out">
            <p>{t("accounts.sharing.signedOut")}</p>
            <button className="primary" onClick={startCloudSignIn} data-testid="sharing-sign-in">
              {t("accounts.signIn")}
            </button>
          </div>
        </Section>
      </div>
    );
  }
  if (account.data === null && account.error === null) return <p className="muted">{t("accounts.loading")}</p>;
  return <SignedInSharing accountId={s(account.data?.id)} />;
}

function SignedInSharing({ accountId }: { accountId: string }) {
  const orgs = useOrganizations();
  const received = useReceivedShares();
  const [name, setName] = useState("");
  return (
    <div style={APP_SCREEN} data-testid="sharing-screen">
      <Section title={t("accounts.sharing.organizations")} actions={<button onClick={() => { void orgs.reload(); void received.reload(); }}>{t("accounts.refresh")}</button>}>
        <Loaded state={orgs}>
          {(list) => (
            <ul style={{ listStyle: "none", padding: 0 }}>
              {list.map((o) => (
                <Organization key={s(o.id)} org={o} accountId={accountId} />
              ))}
            </ul>
          )}
        </Loaded>
        <label>
          {t("accounts.sharing.orgName")} <input value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <ActionButton label={t("accounts.sharing.createOrg")} disabled={!name} run={() => createOrganization(name)} />
      </Section>
      <Section title={t("accounts.sharing.received")}>
        <Loaded state={received}>
          {(list) =>
            list.length === 0 ? (
              <p>{t("accounts.none")}</p>
            ) : (
              <ul style={{ listStyle: "none", padding: 0 }}>
                {list.map((r, i) => (
                  <Received key={s(r.id) || i} share={r} />
                ))}
              </ul>
            )
          }
        </Loaded>
      </Section>
    </div>
  );
}
