// The requests a new share sends, built from its draft and the answers of
// its source review.
import { type Json } from "../bridge/commands/accounts";
import { type ShareDraft } from "./shareDrafts";
import { newId } from "../bridge/ids";
import { textOf as s } from "../texts/format";

export function emptyDraft(orgId: string): ShareDraft {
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
export function pickKeys(from: Json, keys: string[]): Json {
  return Object.fromEntries(keys.filter((k) => from[k] !== undefined && from[k] !== null).map((k) => [k, from[k]]));
}
