// Sharing: organisations, the shares of a repository with an organisation
// (created, revoked, deleted and synced only through a confirmed preview),
// grants and invitations, received shares with their tree, manifest and
// findings, and the source review a new share starts from. A share being
// prepared is kept as a draft so it survives a restart.
import { useState } from "react";
import { cloud, sharing, type Json } from "../../bridge/commands/accounts";
import { useShareDrafts, type ShareDraft } from "../../state/shareDrafts";
import { t } from "../../texts";
import { useLoad } from "../safety/useLoad";
import { ActionButton, APP_SCREEN, Fields, Loaded, newId, Section } from "./parts";
import { PreviewConfirm } from "./PreviewConfirm";

const s = (v: unknown) => (typeof v === "string" ? v : "");

function emptyDraft(orgId: string): ShareDraft {
  return { id: newId(), orgId, repositoryId: "", name: "", slug: "", sourceBranch: "main", recipients: [], mode: "read-only", updatedAt: new Date().toISOString() };
}

/** The create request from a draft and the answer of its source review. */
export function createRequest(accountId: string, draft: ShareDraft, review: Json | null): Json {
  const r = review ?? {};
  return {
    accountId,
    orgId: draft.orgId,
    repositoryId: draft.repositoryId,
    requestId: draft.id,
    name: draft.name,
    slug: draft.slug,
    sourceAuthorityEvidenceId: s(r.sourceAuthorityEvidenceId),
    sourceReviewReceiptId: s(r.sourceReviewReceiptId) || s(r.receiptId),
    providerRepositoryId: s(r.providerRepositoryId),
    instanceOrigin: s(r.instanceOrigin),
    sourceBranch: draft.sourceBranch,
    observedSourceOid: s(r.observedSourceOid),
    reviewedTreeOid: s(r.reviewedTreeOid),
    reviewManifestDigest: s(r.reviewManifestDigest) || s(r.manifestDigest),
    rules: Array.isArray(r.rules) ? r.rules : [],
    reviewedFindingsDigest: s(r.reviewedFindingsDigest) || s(r.findingsDigest),
    acknowledgedFindingDigests: [],
    recipients: draft.recipients.map((email) => ({ email, role: "reader" })),
    mode: draft.mode,
    rootPath: null,
    transportConsentId: s(r.transportConsentId),
    ciConsentId: null,
    recipientPushTarget: s(r.recipientPushTarget),
    snapshotMessage: s(r.snapshotMessage),
  };
}

function NewShare({ orgId, accountId, onCreated }: { orgId: string; accountId: string; onCreated(): void }) {
  const { drafts, put, remove } = useShareDrafts();
  const mine = drafts.filter((d) => d.orgId === orgId);
  const [draft, setDraft] = useState<ShareDraft>(mine[0] ?? emptyDraft(orgId));
  const [review, setReview] = useState<Json | null>(null);
  const set = (patch: Partial<ShareDraft>) => {
    const next = { ...draft, ...patch, updatedAt: new Date().toISOString() };
    setDraft(next);
    put(next);
  };
  const input = (key: "name" | "slug" | "repositoryId" | "sourceBranch", labelKey: Parameters<typeof t>[0]) => (
    <label style={{ display: "block" }}>
      {t(labelKey)} <input value={draft[key]} data-testid={`share-draft-${key}`} onChange={(e) => set({ [key]: e.target.value })} />
    </label>
  );
  return (
    <div data-testid="share-new">
      {mine.length > 1 && (
        <p>
          {t("accounts.sharing.drafts")}:{" "}
          {mine.map((d) => (
            <button key={d.id} className="link" onClick={() => setDraft(d)}>
              {d.name || d.id}
            </button>
          ))}
        </p>
      )}
      {input("name", "accounts.sharing.newShare")}
      {input("slug", "accounts.sharing.slug")}
      {input("repositoryId", "accounts.sharing.repository")}
      {input("sourceBranch", "accounts.sharing.branch")}
      <label style={{ display: "block" }}>
        {t("accounts.sharing.recipients")}{" "}
        <input value={draft.recipients.join(", ")} onChange={(e) => set({ recipients: e.target.value.split(",").map((x) => x.trim()).filter(Boolean) })} />
      </label>
      <ActionButton
        label={t("accounts.sharing.review")}
        disabled={!draft.repositoryId}
        run={() => sharing.reviewSnapshot({ orgId, repoId: draft.repositoryId, remoteName: "origin", sourceBranch: draft.sourceBranch })}
        onDone={(r) => setReview(r as Json)}
      />
      {review && <Fields record={review} />}
      <PreviewConfirm
        kind="create"
        label={t("accounts.sharing.newShare")}
        disabled={!draft.name || !draft.repositoryId}
        args={() => ({ ids: {}, request: createRequest(accountId, draft, review) })}
        onDone={() => {
          remove(draft.id);
          setDraft(emptyDraft(orgId));
          onCreated();
        }}
      />
      <button onClick={() => remove(draft.id)}>{t("accounts.sharing.delete")}</button>
    </div>
  );
}

function Share({ orgId, share }: { orgId: string; share: Json }) {
  const shareId = s(share.id);
  const [detail, setDetail] = useState<unknown>(null);
  const [email, setEmail] = useState("");
  const ids = { orgId, shareId };
  const req = () => ({ requestId: newId() });
  return (
    <li data-testid="share" style={{ marginBottom: 10 }}>
      <strong>{s(share.name) || shareId}</strong> {s(share.state)}
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
        <ActionButton label={t("accounts.sharing.shares")} run={() => sharing.get(ids)} onDone={setDetail} />
        <ActionButton label={t("accounts.sharing.audit")} run={() => sharing.auditPage(ids)} onDone={setDetail} />
      </div>
      <PreviewConfirm kind="sync" label={t("accounts.sharing.sync")} args={() => ({ ids, request: req() })} />
      <PreviewConfirm kind="revoke" label={t("accounts.sharing.revoke")} args={() => ({ ids, request: req() })} />
      <PreviewConfirm kind="delete" label={t("accounts.sharing.delete")} args={() => ({ ids, request: { ...req(), removeRetired: false } })} />
      <label>
        {t("accounts.sharing.email")} <input value={email} onChange={(e) => setEmail(e.target.value)} />
      </label>
      <PreviewConfirm kind="grantAdd" label={t("accounts.sharing.grantAdd")} disabled={!email} args={() => ({ ids, request: { ...req(), email, role: "reader" } })} />
      {detail !== null && <Fields record={detail} />}
    </li>
  );
}

function Organization({ org, accountId }: { org: Json; accountId: string }) {
  const orgId = s(org.id);
  const [repoId, setRepoId] = useState("");
  const [shares, setShares] = useState<Json[] | null>(null);
  return (
    <li data-testid="share-organization" style={{ marginBottom: 14 }}>
      <strong>{s(org.name) || orgId}</strong>
      <Fields record={org} only={["role", "plan", "policy", "memberCount"]} />
      <label>
        {t("accounts.sharing.repository")} <input value={repoId} onChange={(e) => setRepoId(e.target.value)} data-testid="share-list-repo" />
      </label>
      <ActionButton label={t("accounts.sharing.shares")} disabled={!repoId} run={() => sharing.list({ accountId, orgId, repoId })} onDone={(r) => setShares(r as Json[])} />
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

function Received({ share }: { share: Json }) {
  const [token, setToken] = useState("");
  const [view, setView] = useState<unknown>(null);
  const orgId = s(share.orgId);
  const repoId = s(share.repositoryId) || s(share.repoId);
  return (
    <li data-testid="share-received" style={{ marginBottom: 10 }}>
      <Fields record={share} only={["name", "orgId", "state", "role", "invitedBy", "findingsDigest"]} />
      <label>
        {t("accounts.sharing.invitationToken")} <input type="password" autoComplete="off" value={token} onChange={(e) => setToken(e.target.value)} />
      </label>
      <PreviewConfirm kind="invitationAccept" label={t("accounts.sharing.accept")} disabled={!token} args={() => ({ ids: {}, request: { requestId: newId(), token } })} />
      <div style={{ display: "flex", gap: 6 }}>
        <ActionButton label={t("accounts.sharing.tree")} disabled={!orgId || !repoId} run={() => sharing.treeChildren({ orgId, repoId, request: { requestId: newId(), path: "" } })} onDone={setView} />
        <ActionButton label={t("accounts.sharing.manifest")} disabled={!orgId || !repoId} run={() => sharing.manifest({ orgId, repoId, request: { requestId: newId() } })} onDone={setView} />
      </div>
      {view !== null && <Fields record={view} />}
    </li>
  );
}

export function SharingScreen() {
  const account = useLoad(() => cloud.account(), []);
  const orgs = useLoad(() => sharing.organizations(), []);
  const received = useLoad(() => sharing.received(), []);
  const [name, setName] = useState("");
  const accountId = s(account.data?.id);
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
        <ActionButton label={t("accounts.sharing.createOrg")} disabled={!name} run={() => sharing.organizationCreate({ request: { requestId: newId(), name } })} onDone={() => void orgs.reload()} />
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
