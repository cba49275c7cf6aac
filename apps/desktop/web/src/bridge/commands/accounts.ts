// Commands of the accounts area: providers and pull requests, the cloud
// account, AI explanations and sharing. Keys are exactly what the native
// handlers decode; answers the services build themselves are kept loose
// (`Json`) and read field by field in the screens.
import { invoke } from "../client";

export type Json = Record<string, unknown>;
export type ProviderKind = "github" | "gitlab";

/** What a share_preview_* command answers: the mutation it allows, once. */
export interface ShareMutationPreview {
  id: string;
  orgId: string;
  shareId: string | null;
  action: string;
  risk: string;
  requestDigest: string;
  impactDigest: string;
  expectedSourceOid?: string | null;
  subjectDigest?: string | null;
  issuedAt: string;
  expiresAt: string;
}

type NoArgs = Record<string, never>;
type Req = { request: Json };
type OrgShare = { orgId: string; shareId: string };

declare module "../client" {
  interface CommandMap {
    // cloud account
    cloud_sign_in_start: { args: { attemptId: string; deviceName: string }; result: Json };
    cloud_sign_in_poll: { args: { attemptId: string; deviceCode: string; deviceName: string }; result: Json };
    cloud_sign_in_cancel: { args: { attemptId: string }; result: boolean };
    cloud_sign_in_open_browser: { args: NoArgs; result: null };
    cloud_account: { args: NoArgs; result: Json | null };
    cloud_account_profile_update: { args: { displayName: string }; result: Json };
    cloud_sign_out: { args: NoArgs; result: Json };
    cloud_status: { args: NoArgs; result: Json };
    // providers
    provider_accounts_list: { args: NoArgs; result: Json[] };
    provider_connections_list: { args: NoArgs; result: Json[] };
    provider_connect_token: { args: Req; result: Json };
    provider_connection_test: { args: { connectionId: string }; result: Json };
    provider_disconnect: { args: { accountId: string }; result: unknown };
    provider_auth_state: { args: { accountId: string }; result: Json };
    provider_connect_start: {
      args: { kind: ProviderKind; baseUrl?: string; replacingAccountId?: string };
      result: Json;
    };
    provider_connect_poll: { args: { stateId: string }; result: Json };
    provider_browser_connect_start: { args: { kind: ProviderKind }; result: Json };
    provider_app_install_start: { args: NoArgs; result: Json };
    provider_browser_connect_open: { args: { stateId: string }; result: null };
    provider_browser_connect_poll: { args: { stateId: string }; result: Json };
    provider_repositories_discover: {
      args: { connectionId: string; cursor?: string; limit?: number };
      result: Json;
    };
    provider_repository_links: { args: { repoId: string }; result: Json[] };
    provider_repository_link: { args: Req; result: Json };
    provider_repository_unlink: { args: { repoId: string; remoteName: string }; result: unknown };
    provider_prs: { args: { repoId: string }; result: Json };
    provider_pr_comments: { args: { repoId: string; number: number }; result: Json[] | Json };
    provider_resource_open: { args: { repoId: string; url: string }; result: null };
    // AI
    ai_providers_list: { args: NoArgs; result: Json[] };
    ai_feature_consent_set: {
      args: { feature: string; provider: string; dataClass: string; enabled: boolean; requiresPreview: boolean };
      result: Json;
    };
    ai_feature_consent_list: { args: NoArgs; result: Json[] };
    ai_explain_commit: {
      args: { repoId: string; oid: string; forceRegenerate: boolean; provider?: string };
      result: Json;
    };
    ai_load_saved_commit_report: { args: { repoId: string; oid: string }; result: Json | null };
    // the shell's fixed external pages, and the page of a live provider
    // device sign-in (its address is the one the provider gave the program);
    // no other address can be opened
    external_link_open: {
      args: { target: ExternalLink } | { target: "providerDevicePage"; stateId: string };
      result: null;
    };
    // sharing: reads
    share_organizations: { args: NoArgs; result: Json[] };
    share_organization_create: { args: Req; result: Json };
    share_organization_get: { args: { orgId: string }; result: Json };
    share_list: { args: { accountId: string; orgId: string; repoId: string }; result: Json[] };
    share_get: { args: OrgShare; result: Json };
    share_get_operation: { args: OrgShare & { operationId: string }; result: Json };
    share_audit_page: { args: OrgShare & { cursor?: string }; result: Json };
    share_received_list: { args: NoArgs; result: Json[] };
    share_tree_children: { args: { orgId: string; repoId: string } & Req; result: Json };
    share_tree_cancel: { args: { requestId: string }; result: unknown };
    share_tree_search: { args: { orgId: string; repoId: string } & Req; result: Json };
    share_preview_manifest: { args: { orgId: string; repoId: string } & Req; result: Json };
    share_source_review_snapshot: {
      args: { orgId: string; repoId: string; remoteName: string; sourceBranch: string };
      result: Json;
    };
    share_source_authority_start: { args: Req; result: Json };
    share_source_authority_status: { args: { orgId: string; attemptId: string }; result: Json };
    share_source_authority_cancel: { args: { orgId: string; attemptId: string } & Req; result: Json };
    share_source_review: { args: { orgId: string } & Req; result: Json };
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

/** Arguments of a previewed share command: ids by key plus the `request` object. */
export interface ShareMutationArgs {
  ids: Record<string, string>;
  request: Json;
}

declare module "../client" {
  interface CommandMap
    extends Record<PreviewName, { args: Json; result: ShareMutationPreview }>,
      Record<MutateName, { args: Json; result: Json }> {}
}

export function sharePreview(kind: ShareMutationKind, args: ShareMutationArgs): Promise<ShareMutationPreview> {
  return invoke(SHARE_MUTATIONS[kind].preview, { ...args.ids, request: args.request });
}

export function shareMutate(kind: ShareMutationKind, args: ShareMutationArgs): Promise<Json> {
  return invoke(SHARE_MUTATIONS[kind].mutate, { ...args.ids, request: args.request });
}

const call =
  <K extends Parameters<typeof invoke>[0]>(name: K) =>
  (args: Parameters<typeof invoke<K>>[1]) =>
    invoke(name, args);

export const cloud = {
  signInStart: call("cloud_sign_in_start"),
  signInPoll: call("cloud_sign_in_poll"),
  signInCancel: call("cloud_sign_in_cancel"),
  signInOpenBrowser: () => invoke("cloud_sign_in_open_browser", {}),
  account: () => invoke("cloud_account", {}),
  profileUpdate: call("cloud_account_profile_update"),
  signOut: () => invoke("cloud_sign_out", {}),
  status: () => invoke("cloud_status", {}),
};

export const providers = {
  accounts: () => invoke("provider_accounts_list", {}),
  connections: () => invoke("provider_connections_list", {}),
  connectToken: call("provider_connect_token"),
  test: call("provider_connection_test"),
  disconnect: call("provider_disconnect"),
  authState: call("provider_auth_state"),
  connectStart: call("provider_connect_start"),
  connectPoll: call("provider_connect_poll"),
  browserStart: call("provider_browser_connect_start"),
  appInstallStart: () => invoke("provider_app_install_start", {}),
  browserOpen: call("provider_browser_connect_open"),
  browserPoll: call("provider_browser_connect_poll"),
  discover: call("provider_repositories_discover"),
  links: call("provider_repository_links"),
  link: call("provider_repository_link"),
  unlink: call("provider_repository_unlink"),
  prs: call("provider_prs"),
  prComments: call("provider_pr_comments"),
  open: call("provider_resource_open"),
};

export const ai = {
  providers: () => invoke("ai_providers_list", {}),
  consentSet: call("ai_feature_consent_set"),
  consentList: () => invoke("ai_feature_consent_list", {}),
  explain: call("ai_explain_commit"),
  savedReport: call("ai_load_saved_commit_report"),
};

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

export type ExternalLink = "website" | "onboarding" | "releases" | "security" | "accountDevices";
export const openExternal = (target: ExternalLink) => invoke("external_link_open", { target });
export const openProviderDevicePage = (stateId: string) =>
  invoke("external_link_open", { target: "providerDevicePage", stateId });
