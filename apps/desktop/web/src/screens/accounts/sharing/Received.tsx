// A share received from another organisation: its tree, manifest and
// findings, the invitation and the access tokens.
import { useMemo, useState } from "react";
import { sharing, type Json } from "../../../bridge/commands/accounts";
import { t } from "../../../texts";
import { newId } from "../../../bridge/ids";
import { ActionButton } from "../../../components/ActionButton";
import { Fields } from "../../../components/Fields";
import { PreviewConfirm } from "../PreviewConfirm";
import { textOf as s } from "../../../texts/format";
import { TokenPick } from "./TokenPick";
import { useInputs } from "./useInputs";
import { sharedBranchesOf } from "../../../state/sharedCommit";
import { SharedCommitPick } from "../SharedCommitPick";

export function Received({ share }: { share: Json }) {
  const [token, setToken] = useState("");
  const [tokenId, setTokenId] = useState("");
  const { v, input } = useInputs();
  const grantId = s(share.grantId) || s(share.id);
  const [treeRequest, setTreeRequest] = useState<string | null>(null);
  // The share is read in the local clone the user names, at a commit picked from it.
  const [localRepo, setLocalRepo] = useState("");
  const [picked, setPicked] = useState("");
  const sharedBranches = useMemo(() => sharedBranchesOf(share), [share]);
  const sourceOid = () => picked || s(share.sourceOid) || s(share.headOid) || s(share.snapshotOid);
  const [view, setView] = useState<unknown>(null);
  const orgId = s(share.orgId);
  const repoId = localRepo || s(share.repositoryId) || s(share.repoId);
  return (
    <li data-testid="share-received" style={{ marginBottom: 10 }}>
      <Fields record={share} only={["name", "orgId", "state", "role", "invitedBy", "findingsDigest"]} />
      <label>
        {t("accounts.sharing.invitationToken")} <input type="password" autoComplete="off" value={token} onChange={(e) => setToken(e.target.value)} />
      </label>
      <PreviewConfirm kind="invitationAccept" label={t("accounts.sharing.accept")} disabled={!token} args={() => ({ ids: {}, request: { requestId: newId(), token } })} />
      <SharedCommitPick repoId={repoId} onRepo={setLocalRepo} oid={picked} onPick={setPicked} sharedBranches={sharedBranches} />
      <p className="muted">{t("accounts.sharing.fetchFirst")}</p>
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
        {input("dir", t("accounts.sharing.dir"))}
        <ActionButton testId="share-tree" label={t("accounts.sharing.tree")} disabled={!orgId || !repoId || !sourceOid()} run={() => {
            const requestId = newId();
            setTreeRequest(requestId);
            return sharing.treeChildren({ orgId, repoId, request: { requestId, sourceOid: sourceOid(), dir: v.dir ?? "", cursor: null, limit: 200, rules: [] } });
          }} onDone={setView} />
        <ActionButton label={t("accounts.sharing.manifest")} disabled={!orgId || !repoId || !sourceOid()} run={() => sharing.manifest({ orgId, repoId, request: { sourceOid: sourceOid(), rules: [], sampleLimit: 50 } })} onDone={setView} />
      </div>
      {treeRequest && <ActionButton label={t("accounts.cancel")} run={() => sharing.treeCancel({ requestId: treeRequest })} onDone={() => setTreeRequest(null)} />}
      <div>
        {input("search", t("accounts.sharing.search"))}
        <ActionButton label={t("accounts.sharing.search")} disabled={!orgId || !repoId || !sourceOid() || !v.search} run={() => sharing.treeSearch({ orgId, repoId, request: { sourceOid: sourceOid(), query: v.search, rules: [], limit: 200 } })} onDone={setView} />
      </div>
      <div>
        {input("label", t("accounts.sharing.tokenLabel"))}
        <PreviewConfirm kind="tokenMint" label={t("accounts.sharing.tokenMint")} disabled={!grantId || !v.label} args={() => ({ ids: { grantId }, request: { requestId: newId(), label: v.label, expiresAt: null } })} onDone={setView} />
        <TokenPick tokens={share.tokens} value={tokenId} onPick={setTokenId} />
        <PreviewConfirm kind="tokenRevoke" label={t("accounts.sharing.tokenRevoke")} disabled={!grantId || !tokenId} args={() => ({ ids: { grantId, tokenId }, request: { requestId: newId() } })} />
      </div>
      {view !== null && <Fields record={view} />}
    </li>
  );
}
