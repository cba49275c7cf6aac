// Commands of sharing: organisations, shares and their operations, received
// shares, the source tree and manifest a share is built from, and the
// previewed mutations (each preview allows its one mutation, once). Keys
// are exactly what the native handlers decode. The records are typed by the
// fields the screens rely on and otherwise shown field by field as they come.
import { declareAnswerShapes, invoke } from "../client";
import { boolean, list, nothing, number, omittable, oneOf, optional, record, tagged, text } from "../shape";

type Json = Record<string, unknown>;

/** What a share_preview_* command answers: the mutation it allows, once. */
export interface ShareMutationPreview {
  id: string;
  orgId: string;
  shareId?: string | null;
  action: string;
  risk: string;
  requestDigest: string;
  impactDigest: string;
  expectedSourceOid?: string | null;
  subjectDigest?: string | null;
  issuedAt: string;
  expiresAt: string;
}

export type ShareOrganization = Json & { id: string; name: string; slug: string; role: string };
export type ShareOrganizationDetail = ShareOrganization & { members: (Json & { userId: string; email: string })[] };
/** A share the account may see whole. */
export type Share = Json & { id: string; orgId: string; name: string; slug: string; status: string; sourceBranch: string };
/** A share the account may only see the outline of: no name, no source. */
export type OpaqueShare = Json & { id: string; orgId: string; status: string };
export type ShareListEntry = { kind: "full"; share: Share } | { kind: "opaque"; share: OpaqueShare };
/** A share with its rules, grants and findings: the share's own fields sit beside them. */
export type ShareDetail = Json & { id: string; rules: Json[]; grants: Json[]; findings: Json[]; blockedFindings?: Json[] };
/** A mutation as the service runs it; its id names it in the operation view. */
export type ShareOperation = Json & { id: string; orgId: string; shareId?: string | null; kind: string; state: string };
export type ShareAuditPage = Json & { entries: (Json & { id: string })[]; nextCursor?: string | null };
export type ShareToken = Json & { id: string; label: string; createdAt: string };
export type ReceivedShare = Json & {
  shareId: string;
  grantId: string;
  orgId: string;
  name: string;
  slug: string;
  cloneUrl: string;
  defaultBranch: string;
  tokens: ShareToken[];
};
/** The one answer that carries a token in the clear: shown once, never kept. */
export type ShareAccessTokenMinted = Json & { tokenId: string; token: string; label: string; createdAt: string };
export type ShareSourceAuthorityAttempt = Json & { attemptId: string; orgId: string; state: string; usable: boolean };
export type ShareSourceReviewReceipt = Json & { id: string; orgId: string; sourceOid: string; treeOid: string };
export type ShareSourceReviewSnapshot = Json & {
  remoteName: string;
  sourceBranch: string;
  sourceOid: string;
  treeOid: string;
  fetchedAt: string;
};
export type ShareTreeEntry = Json & { entryId: string; path?: string | null; displayName: string; kind: string };
export type ShareTreePage = Json & { entries: ShareTreeEntry[]; nextCursor?: string | null; treeOid: string };
export type ShareTreeSearchResult = Json & { entries: ShareTreeEntry[]; truncated: boolean; treeOid: string };
export type ShareManifestPreview = Json & {
  sourceOid: string;
  treeOid: string;
  canonicalDigest: string;
  fileCount: number;
  sampledPaths: string[];
  truncated: boolean;
  findingsDigest: string;
};

type NoArgs = Record<string, never>;
type Req = { request: Json };
type OrgShare = { orgId: string; shareId: string };

declare module "../client" {
  interface CommandMap {
    share_organizations: { args: NoArgs; result: ShareOrganization[] };
    share_organization_create: { args: Req; result: ShareOrganization };
    share_organization_get: { args: { orgId: string }; result: ShareOrganizationDetail };
    share_list: { args: { accountId: string; orgId: string; repoId: string }; result: ShareListEntry[] };
    share_get: { args: OrgShare; result: ShareDetail };
    share_get_operation: { args: OrgShare & { operationId: string }; result: ShareOperation };
    share_audit_page: { args: OrgShare & { cursor?: string }; result: ShareAuditPage };
    share_received_list: { args: NoArgs; result: ReceivedShare[] };
    share_tree_children: { args: { orgId: string; repoId: string } & Req; result: ShareTreePage };
    share_tree_cancel: { args: { requestId: string }; result: null };
    share_tree_search: { args: { orgId: string; repoId: string } & Req; result: ShareTreeSearchResult };
    share_preview_manifest: { args: { orgId: string; repoId: string } & Req; result: ShareManifestPreview };
    share_source_review_snapshot: {
      args: { orgId: string; repoId: string; remoteName: string; sourceBranch: string };
      result: ShareSourceReviewSnapshot;
    };
    share_source_authority_start: { args: Req; result: ShareSourceAuthorityAttempt };
    share_source_authority_status: { args: { orgId: string; attemptId: string }; result: ShareSourceAuthorityAttempt };
    share_source_authority_cancel: {
      args: { orgId: string; attemptId: string } & Req;
      result: ShareSourceAuthorityAttempt;
    };
    share_source_review: { args: { orgId: string } & Req; result: ShareSourceReviewReceipt };
  }
}

// The previewed mutations: each preview command and its mutation take the
// same arguments; the mutation's request carries the preview's id.
export const SHARE_MUTATIONS = {
  create: { preview: "share_preview_create", mutate: "share_create" },
  rules: { preview: "share_preview_rules", mutate: "share_update_rules" },
  settings: { preview: "share_preview_settings", mutate: "share_update_settings" },
  revoke: { preview: "share_preview_revoke", mutate: "share_revoke" },
  delete: { preview: "share_preview_delete", mutate: "share_delete" },
  sync: { preview: "share_preview_sync", mutate: "share_sync_now" },
  grantAdd: { preview: "share_preview_grant_add", mutate: "share_grant_add" },
  grantUpdate: { preview: "share_preview_grant_update", mutate: "share_grant_update" },
  inviteResend: { preview: "share_preview_invite_resend", mutate: "share_invite_resend" },
  invitationAccept: { preview: "share_preview_invitation_accept", mutate: "share_invitation_accept" },
  tokenMint: { preview: "share_preview_received_token_mint", mutate: "share_received_token_mint" },
  tokenRevoke: { preview: "share_preview_received_token_revoke", mutate: "share_received_token_revoke" },
  branchAdd: { preview: "share_preview_branch_add", mutate: "share_branch_add" },
  branchRemove: { preview: "share_preview_branch_remove", mutate: "share_branch_remove" },
  deliveryRetry: { preview: "share_preview_delivery_retry", mutate: "share_delivery_retry" },
  findingAcknowledge: { preview: "share_preview_finding_acknowledge", mutate: "share_finding_acknowledge" },
} as const;
export type ShareMutationKind = keyof typeof SHARE_MUTATIONS;
type PreviewName = (typeof SHARE_MUTATIONS)[ShareMutationKind]["preview"];
type MutateName = (typeof SHARE_MUTATIONS)[ShareMutationKind]["mutate"];
const TOKEN_MINT = SHARE_MUTATIONS.tokenMint.mutate;
type OperationName = Exclude<MutateName, typeof TOKEN_MINT>;

/** Arguments of a previewed share command: ids by key plus the `request` object. */
export interface ShareMutationArgs {
  ids: Record<string, string>;
  request: Json;
}

declare module "../client" {
  interface CommandMap
    extends Record<PreviewName, { args: Json; result: ShareMutationPreview }>,
      Record<OperationName, { args: Json; result: ShareOperation }>,
      Record<typeof TOKEN_MINT, { args: Json; result: ShareAccessTokenMinted }> {}
}

export function sharePreview(kind: ShareMutationKind, args: ShareMutationArgs): Promise<ShareMutationPreview> {
  return invoke(SHARE_MUTATIONS[kind].preview, { ...args.ids, request: args.request });
}

export function shareMutate(kind: ShareMutationKind, args: ShareMutationArgs): Promise<ShareOperation | ShareAccessTokenMinted> {
  return invoke(SHARE_MUTATIONS[kind].mutate, { ...args.ids, request: args.request });
}

const call =
  <K extends Parameters<typeof invoke>[0]>(name: K) =>
  (args: Parameters<typeof invoke<K>>[1]) =>
    invoke(name, args);

export const sharing = {
  organizations: () => invoke("share_organizations", {}),
  organizationCreate: call("share_organization_create"),
  organizationGet: call("share_organization_get"),
  list: call("share_list"),
  get: call("share_get"),
  operation: call("share_get_operation"),
  auditPage: call("share_audit_page"),
  received: () => invoke("share_received_list", {}),
  treeChildren: call("share_tree_children"),
  treeCancel: call("share_tree_cancel"),
  treeSearch: call("share_tree_search"),
  manifest: call("share_preview_manifest"),
  reviewSnapshot: call("share_source_review_snapshot"),
  authorityStart: call("share_source_authority_start"),
  authorityStatus: call("share_source_authority_status"),
  authorityCancel: call("share_source_authority_cancel"),
  sourceReview: call("share_source_review"),
};

// ---- answer shapes ----------------------------------------------------------

const texts = list(text);
const records = list(record({}));
const organization = { id: text, name: text, slug: text, role: text };
const shareFields = { id: text, orgId: text, name: text, slug: text, status: text, sourceBranch: text };
const opaqueShare = record({ id: text, orgId: text, status: text });
const operation = record({
  id: text,
  orgId: text,
  shareId: optional(text),
  kind: text,
  state: text,
  createdAt: text,
  updatedAt: text,
});
const preview = record({
  id: text,
  orgId: text,
  shareId: optional(text),
  action: text,
  risk: text,
  requestDigest: text,
  impactDigest: text,
  expectedSourceOid: optional(text),
  subjectDigest: optional(text),
  issuedAt: text,
  expiresAt: text,
});
const authorityAttempt = record({ attemptId: text, orgId: text, state: text, usable: boolean });
const treeEntry = record({ entryId: text, path: optional(text), displayName: text, kind: text });

const previews = Object.fromEntries(Object.values(SHARE_MUTATIONS).map((m) => [m.preview, preview]));
const operations = Object.fromEntries(
  Object.values(SHARE_MUTATIONS)
    .filter((m) => m.mutate !== TOKEN_MINT)
    .map((m) => [m.mutate, operation]),
);

declareAnswerShapes({
  ...previews,
  ...operations,
  [TOKEN_MINT]: record({ tokenId: text, token: text, label: text, createdAt: text, expiresAt: optional(text) }),
  share_organizations: list(record(organization)),
  share_organization_create: record(organization),
  share_organization_get: record({ ...organization, members: list(record({ userId: text, email: text })) }),
  share_list: list(
    tagged("kind", {
      full: record({ kind: oneOf("full"), share: record(shareFields) }),
      opaque: record({ kind: oneOf("opaque"), share: opaqueShare }),
    }),
  ),
  share_get: record({
    id: text,
    rules: records,
    grants: records,
    findings: records,
    blockedFindings: omittable(records),
  }),
  share_get_operation: operation,
  share_audit_page: record({ entries: list(record({ id: text })), nextCursor: optional(text) }),
  share_received_list: list(
    record({
      shareId: text,
      grantId: text,
      orgId: text,
      name: text,
      slug: text,
      cloneUrl: text,
      defaultBranch: text,
      tokens: list(record({ id: text, label: text, createdAt: text })),
    }),
  ),
  share_tree_children: record({ entries: list(treeEntry), nextCursor: optional(text), treeOid: text }),
  share_tree_cancel: nothing,
  share_tree_search: record({ entries: list(treeEntry), truncated: boolean, treeOid: text }),
  share_preview_manifest: record({
    sourceOid: text,
    treeOid: text,
    canonicalDigest: text,
    fileCount: number,
    sampledPaths: texts,
    truncated: boolean,
    findingsDigest: text,
  }),
  share_source_review_snapshot: record({
    remoteName: text,
    sourceBranch: text,
    sourceOid: text,
    treeOid: text,
    fetchedAt: text,
  }),
  share_source_authority_start: authorityAttempt,
  share_source_authority_status: authorityAttempt,
  share_source_authority_cancel: authorityAttempt,
  share_source_review: record({ id: text, orgId: text, sourceOid: text, treeOid: text }),
});
