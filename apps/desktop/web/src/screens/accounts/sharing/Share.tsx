// One share of an organisation: its details and the owner's controls;
// revoked, deleted and synced only through a confirmed preview.
import { useState } from "react";
import { sharing, type Json } from "../../../bridge/commands/accounts";
import { t } from "../../../texts";
import { newId } from "../../../bridge/ids";
import { ActionButton } from "../../../components/ActionButton";
import { Fields } from "../../../components/Fields";
import { PreviewConfirm } from "../PreviewConfirm";
import { ShareControls } from "../ShareControls";
import { textOf as s } from "../../../texts/format";
import { readableName } from "../../../texts/names";

export function Share({ orgId, share }: { orgId: string; share: Json }) {
  const shareId = s(share.id);
  const [detail, setDetail] = useState<unknown>(null);
  const [email, setEmail] = useState("");
  const [lastOperation, setLastOperation] = useState<string | null>(null);
  const remember = (result: Json) => setLastOperation(s(result.id) || null);
  const ids = { orgId, shareId };
  const req = () => ({ requestId: newId() });
  return (
    <li data-testid="share" style={{ marginBottom: 10 }}>
      <strong>{s(share.name) || shareId}</strong>{" "}
      <span className="muted" data-testid="share-status">
        {readableName("shareStatus", s(share.status))}
      </span>
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
        <ActionButton label={t("accounts.sharing.shares")} run={() => sharing.get(ids)} onDone={setDetail} />
        <ActionButton label={t("accounts.sharing.audit")} run={() => sharing.auditPage(ids)} onDone={setDetail} />
      </div>
      <PreviewConfirm kind="sync" label={t("accounts.sharing.sync")} args={() => ({ ids, request: req() })} onDone={remember} />
      <PreviewConfirm kind="revoke" label={t("accounts.sharing.revoke")} args={() => ({ ids, request: req() })} onDone={remember} />
      <PreviewConfirm kind="delete" label={t("accounts.sharing.delete")} args={() => ({ ids, request: { ...req(), removeRetired: false } })} onDone={remember} />
      <label>
        {t("accounts.sharing.email")} <input value={email} onChange={(e) => setEmail(e.target.value)} />
      </label>
      <PreviewConfirm kind="grantAdd" label={t("accounts.sharing.grantAdd")} disabled={!email} args={() => ({ ids, request: { ...req(), email, role: "read" } })} onDone={remember} />
      <ShareControls orgId={orgId} shareId={shareId} lastOperationId={lastOperation} />
      {detail !== null && <Fields record={detail} />}
    </li>
  );
}
