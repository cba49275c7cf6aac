import { useState } from "react";
import { sharing, type Json } from "../../../bridge/commands/accounts";
import { t } from "../../../texts";
import { ActionButton } from "../../../components/ActionButton";
import { Fields } from "../../../components/Fields";
import { RepositoryPicker } from "../../../components/RepositoryPicker";
import { textOf as s } from "../../../texts/format";
import { shareListsStore, useShareList, type ShareListKey } from "../../../state/sharing";
import { NewShare } from "./NewShare";
import { Share } from "./Share";

export function Organization({ org, accountId }: { org: Json; accountId: string }) {
  const orgId = s(org.id);
  const [repoId, setRepoId] = useState("");
  // The list is read once asked for, and again whenever a share of it changes.
  const [listKey, setListKey] = useState<ShareListKey | null>(null);
  const shares = useShareList(listKey).data;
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
      <ActionButton
        label={t("accounts.sharing.shares")}
        disabled={!repoId}
        run={() => {
          const key = { accountId, orgId, repoId };
          setListKey(key);
          return shareListsStore.load(key, true);
        }}
      />
      {shares && (
        <ul>
          {shares.map((sh) => (
            <Share key={s(sh.id)} orgId={orgId} share={sh} />
          ))}
        </ul>
      )}
      <NewShare orgId={orgId} accountId={accountId} />
    </li>
  );
}
