import { useState } from "react";
import { sharing, type Json } from "../../../bridge/commands/accounts";
import { t } from "../../../texts";
import { ActionButton } from "../../../components/ActionButton";
import { Fields } from "../../../components/Fields";
import { RepositoryPicker } from "../../../components/RepositoryPicker";
import { textOf as s } from "../../../texts/format";
import { NewShare } from "./NewShare";
import { Share } from "./Share";

export function Organization({ org, accountId }: { org: Json; accountId: string }) {
  const orgId = s(org.id);
  const [repoId, setRepoId] = useState("");
  const [shares, setShares] = useState<Json[] | null>(null);
  const [detail, setDetail] = useState<unknown>(null);
  return (
    <li data-testid="share-organization" style={{ marginBottom: 14 }}>
      <strong>{s(org.name) || orgId}</strong>
      <Fields record={org} only={["role", "plan", "policy", "memberCount"]} />
      <ActionButton label={t("accounts.sharing.orgDetails")} run={() => sharing.organizationGet({ orgId })} onDone={setDetail} />
      {detail !== null && <Fields record={detail} />}
      <label>
        {t("accounts.sharing.showShares")} <RepositoryPicker value={repoId} onChange={setRepoId} testId="share-list-repo" />
      </label>
      <ActionButton label={t("accounts.sharing.shares")} disabled={!repoId} run={async () => (await sharing.list({ accountId, orgId, repoId })).map((entry) => entry.share)} onDone={(r) => setShares(r as Json[])} />
      {shares && (
        <ul>
          {shares.map((sh) => (
            <Share key={s(sh.id)} orgId={orgId} share={sh} />
          ))}
        </ul>
      )}
      <NewShare orgId={orgId} accountId={accountId} onCreated={() => undefined} />
    </li>
  );
}
