// Sharing: organisations, the shares of a repository with an organisation
// (created, revoked, deleted and synced only through a confirmed preview),
// grants and invitations, received shares with their tree, manifest and
// findings, and the source review a new share starts from. A share being
// prepared is kept as a draft so it survives a restart.
import { useState } from "react";
import { cloud, sharing, type Json } from "../../bridge/commands/accounts";
import { useShareDrafts, type ShareDraft } from "../../state/shareDrafts";
import { t } from "../../texts";
import { relativeTime } from "../../texts/daily";
import { useLoad } from "../safety/useLoad";
import { ActionButton, APP_SCREEN, Fields, Loaded, newId, RepositoryPicker, Section } from "./parts";
import { PreviewConfirm } from "./PreviewConfirm";
import { ShareControls } from "./ShareControls";

const s = (v: unknown) => (typeof v === "string" ? v : "");

function emptyDraft(orgId: string): ShareDraft {
  return { id: newId(), orgId, repositoryId: "", name: "", slug: "", sourceBranch: "main", recipients: [], mode: "read-only", updatedAt: new Date().toISOString() };
}

/** Include rules for the typed paths: a trailing "/" marks a folder. */
export function draftRules(paths: string[]): Json[] {
  return paths
    .map((p) => p.trim())
    .filter((p) => p.replace(/\/+$/, "") !== "")
    .map((p) => ({ path: p.replace(/\/+$/, ""), kind: "include", isDir: p.endsWith("/") }));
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
    rules: Array.isArray(r.rules) && r.rules.length > 0 ? r.rules : draftRules(draft.paths ?? []),
    reviewedFindingsDigest: s(r.reviewedFindingsDigest) || s(r.findingsDigest),
    acknowledgedFindingDigests: [],
    recipients: draft.recipients.map((email) => ({ email, role: "read" })),
    mode: draft.mode,
    rootPath: null,
    transportConsentId: s(r.transportConsentId),
    ciConsentId: null,
    // Absent unless the source review named one: an empty text is not a push target.
    recipientPushTarget: s(r.recipientPushTarget) || null,
    snapshotMessage: s(r.snapshotMessage) || null,
  };
}

/** Picks the keys of `keys` from `from`, skipping absent ones. */
function pickKeys(from: Json, keys: string[]): Json {
  return Object.fromEntries(keys.filter((k) => from[k] !== undefined && from[k] !== null).map((k) => [k, from[k]]));
}

/**
 * The source review a new share starts from: the snapshot of the branch,
 * the proof that this account may share the provider repository, and the
 * review receipt; their answers together fill the share's request.
 */
function SourceReview({ orgId, accountId, draft, onReview }: { orgId: string; accountId: string; draft: ShareDraft; onReview(r: Json): void }) {
  const [found, setFound] = useState<Json>({});
  const [attemptId, setAttemptId] = useState<string | null>(null);
  const add = (r: unknown) => {
    const next = { ...found, ...((r ?? {}) as Json) };
    setFound(next);
    onReview(next);
  };
  const mode = draft.mode;
  return (
    <div data-testid="share-source-review">
      <ActionButton
        label={t("accounts.sharing.review")}
        disabled={!draft.repositoryId}
        run={() => sharing.reviewSnapshot({ orgId, repoId: draft.repositoryId, remoteName: "origin", sourceBranch: draft.sourceBranch })}
        onDone={add}
      />
      <ActionButton
        label={t("accounts.sharing.authority")}
        disabled={!draft.repositoryId}
        run={async () => {
          const requestId = newId();
          const answer = await sharing.authorityStart({
            request: {
              accountId,
              orgId,
              repositoryId: draft.repositoryId,
              mode,
              requestId,
              ...pickKeys(found, ["providerConnectionId", "providerRepositoryId", "instanceOrigin", "repositoryLinkEvidenceDigest"]),
            },
          });
          setAttemptId(s(answer.attemptId) || s(answer.id) || requestId);
          return answer;
        }}
        onDone={add}
      />
      {attemptId && (
        <>
          <ActionButton label={t("accounts.sharing.authorityStatus")} run={() => sharing.authorityStatus({ orgId, attemptId })} onDone={add} />
          <ActionButton label={t("accounts.cancel")} run={() => sharing.authorityCancel({ orgId, attemptId, request: { requestId: newId() } })} onDone={() => setAttemptId(null)} />
        </>
      )}
      <ActionButton
        label={t("accounts.sharing.reviewReceipt")}
        disabled={!found.sourceAuthorityEvidenceId && !found.evidenceId}
        run={() =>
          sharing.sourceReview({
            orgId,
            request: {
              requestId: newId(),
              mode,
              draftNonce: draft.id,
              remoteName: "origin",
              sourceBranch: draft.sourceBranch,
              sourceAuthorityEvidenceId: s(found.sourceAuthorityEvidenceId) || s(found.evidenceId),
              ...pickKeys(found, ["providerRepositoryId", "instanceOrigin", "localFetchOperationId", "fetchStartedAt", "fetchCompletedAt", "sourceOid", "treeOid", "fetchedAt"]),
            },
          })
        }
        onDone={add}
      />
    </div>
  );
}

/** A comma-separated list typed as text: the text stays as typed while the list follows it. */
function ListInput({ values, testId, onChange }: { values: string[]; testId: string; onChange(values: string[]): void }) {
  const [text, setText] = useState(values.join(", "));
  return (
    <input
      value={text}
      data-testid={testId}
      onChange={(e) => {
        setText(e.target.value);
        onChange(e.target.value.split(",").map((x) => x.trim()).filter(Boolean));
      }}
    />
  );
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
  const input = (key: "name" | "slug" | "sourceBranch", labelKey: Parameters<typeof t>[0]) => (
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
      <h4 style={{ margin: "10px 0 4px" }}>{t("accounts.sharing.newShare")}</h4>
      {input("name", "accounts.sharing.shareName")}
      {input("slug", "accounts.sharing.slug")}
      <label style={{ display: "block" }}>
        {t("accounts.sharing.repository")}{" "}
        <RepositoryPicker value={draft.repositoryId} onChange={(repositoryId) => set({ repositoryId })} testId="share-draft-repositoryId" />
      </label>
      {input("sourceBranch", "accounts.sharing.branch")}
      <label style={{ display: "block" }}>
        {t("accounts.sharing.paths")}{" "}
        <ListInput key={`paths-${draft.id}`} values={draft.paths ?? []} testId="share-draft-paths" onChange={(paths) => set({ paths })} />
      </label>
      <label style={{ display: "block" }}>
        {t("accounts.sharing.recipients")}{" "}
        <ListInput key={`recipients-${draft.id}`} values={draft.recipients} testId="share-draft-recipients" onChange={(recipients) => set({ recipients })} />
      </label>
      <SourceReview orgId={orgId} accountId={accountId} draft={draft} onReview={setReview} />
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

/** Typed values for the less common share actions, by name. */
function useInputs() {
  const [v, setV] = useState<Record<string, string>>({});
  const input = (key: string, labelText: string) => (
    <label style={{ marginRight: 8 }}>
      {labelText} <input value={v[key] ?? ""} onChange={(e) => setV({ ...v, [key]: e.target.value })} />
    </label>
  );
  return { v, input };
}

function Share({ orgId, share }: { orgId: string; share: Json }) {
  const shareId = s(share.id);
  const [detail, setDetail] = useState<unknown>(null);
  const [email, setEmail] = useState("");
  const [lastOperation, setLastOperation] = useState<string | null>(null);
  const remember = (result: Json) => setLastOperation(s(result.id) || null);
  const ids = { orgId, shareId };
  const req = () => ({ requestId: newId() });
  return (
    <li data-testid="share" style={{ marginBottom: 10 }}>
      <strong>{s(share.name) || shareId}</strong> {s(share.status)}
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

function Organization({ org, accountId }: { org: Json; accountId: string }) {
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

/** The access tokens of a received share that can still be revoked, picked by their name and age. */
export function revocableTokens(tokens: unknown): { id: string; text: string }[] {
  if (!Array.isArray(tokens)) return [];
  return tokens
    .filter((k): k is Json => typeof k === "object" && k !== null && !s((k as Json).revokedAt) && !!s((k as Json).id))
    .map((k) => {
      const made = relativeTime(s(k.createdAt));
      const name = s(k.label) || t("accounts.sharing.tokenUnnamed");
      return { id: s(k.id), text: made ? `${name} · ${made}` : name };
    });
}

function TokenPick({ tokens, value, onPick }: { tokens: unknown; value: string; onPick(id: string): void }) {
  const choices = revocableTokens(tokens);
  if (choices.length === 0) return <span className="muted">{t("accounts.sharing.noTokens")}</span>;
  return (
    <label>
      {t("accounts.sharing.tokenPick")}{" "}
      <select value={value} onChange={(e) => onPick(e.target.value)} data-testid="share-token-pick">
        <option value="">—</option>
        {choices.map((c) => (
          <option key={c.id} value={c.id}>
            {c.text}
          </option>
        ))}
      </select>
    </label>
  );
}

function Received({ share }: { share: Json }) {
  const [token, setToken] = useState("");
  const [tokenId, setTokenId] = useState("");
  const { v, input } = useInputs();
  const grantId = s(share.grantId) || s(share.id);
  const [treeRequest, setTreeRequest] = useState<string | null>(null);
  const sourceOid = () => v.sourceOid || s(share.sourceOid) || s(share.headOid) || s(share.snapshotOid);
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
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
        {input("sourceOid", t("accounts.sharing.sourceOid"))}
        {input("dir", t("accounts.sharing.dir"))}
        <ActionButton label={t("accounts.sharing.tree")} disabled={!orgId || !repoId} run={() => {
            const requestId = newId();
            setTreeRequest(requestId);
            return sharing.treeChildren({ orgId, repoId, request: { requestId, sourceOid: sourceOid(), dir: v.dir ?? "", cursor: null, limit: 200, rules: [] } });
          }} onDone={setView} />
        <ActionButton label={t("accounts.sharing.manifest")} disabled={!orgId || !repoId} run={() => sharing.manifest({ orgId, repoId, request: { sourceOid: sourceOid(), rules: [], sampleLimit: 50 } })} onDone={setView} />
      </div>
      {treeRequest && <ActionButton label={t("accounts.cancel")} run={() => sharing.treeCancel({ requestId: treeRequest })} onDone={() => setTreeRequest(null)} />}
      <div>
        {input("search", t("accounts.sharing.search"))}
        <ActionButton label={t("accounts.sharing.search")} disabled={!orgId || !repoId || !v.search} run={() => sharing.treeSearch({ orgId, repoId, request: { sourceOid: sourceOid(), query: v.search, rules: [], limit: 200 } })} onDone={setView} />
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
