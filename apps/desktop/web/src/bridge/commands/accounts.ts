// Commands of the accounts area: providers and pull requests, the cloud
// account and AI explanations (sharing is in ./sharing and re-exported
// here). Keys are exactly what the native handlers decode. Each answer has
// a type naming the fields the screens rely on; the rest of a record is
// shown field by field as it comes, so the types stay open (`Json & {...}`)
// and the checks below refuse only what a screen could not read.
import { declareAnswerShapes, invoke } from "../client";
import { anything, boolean, either, list, nothing, number, omittable, optional, record, text } from "../shape";

export type Json = Record<string, unknown>;
export type ProviderKind = "github" | "gitlab";

/** The reason in a refused device sign-in's details when this copy cannot offer one for the kind asked. */
export const DEVICE_SIGN_IN_UNAVAILABLE = "device-sign-in-unavailable";

/** The device-code sign-in as the cloud service starts it. */
export type CloudSignInStart = Json & { deviceCode: string; userCode?: string; verificationUri?: string };
/** One poll of a device-code sign-in; any status but the final ones keeps waiting. */
export type SignInPoll = Json & { status?: string; slowDown?: boolean };
export type CloudAccount = Json & { id: string; email: string; displayName: string };
/** What sign-out removed here and whether the service ended the session; shown as it comes. */
export type CloudSignOut = Json;
/** The account's state, shown field by field, with the audit upload this status ran. */
export type CloudStatus = Json & { auditFlushed?: { sent: number; pending: number; failed: number; corrupt: number } };

export type ProviderConnection = Json & {
  id: string;
  kind: string;
  origin: string;
  login: string;
  displayName: string;
  state: string;
  scopes: string[];
  organizations: string[];
};
export type ProviderAccount = Json & {
  id: string;
  kind: string;
  login: string;
  displayName: string;
  baseUrl?: string | null;
  state: string;
  scopes: string[];
  organizations: string[];
};
export type ProviderConnectionTest = Json & {
  connection: ProviderConnection;
  status: string;
  checkedAt: string;
  message?: string | null;
};
export type ProviderAuthState = Json & { state: string; login?: string; lastTestedAt?: string; message?: string | null };
/** A device sign-in at a provider, as the program starts it. */
export type ProviderDeviceStart = Json & {
  stateId: string;
  userCode: string;
  verificationUri: string;
  expiresInSecs: number;
  intervalSecs: number;
};
/** A browser authorization brokered by the cloud service. */
export type ProviderBrowserStart = Json & { stateId: string; kind: string; expiresAt: string };
export type ProviderBrowserPoll = Json & { status: string; connection?: ProviderConnection };
export type ProviderRepository = Json & {
  providerRepositoryId: string;
  namespace: string;
  name: string;
  fullName: string;
  webUrl: string;
  defaultBranch?: string | null;
};
export type ProviderRepositoryPage = Json & { repositories: ProviderRepository[]; nextCursor?: string | null };
export type RepositoryProviderLink = Json & {
  repositoryId: string;
  remoteName: string;
  connectionId: string;
  providerRepositoryId: string;
  namespace: string;
  name: string;
  webUrl?: string | null;
  linkedAt: string;
};
export type ProviderWarning = Json & { code: string; summary: string; recommendedAction: string };
/** A pull request, read by its number; the rest is shown field by field. */
export type PullRequest = Json & { id: string; number: number; title: string };
/** The pull requests with how fresh they are; the freshness is shown field by field. */
export type PullRequestSnapshot = Json & { pullRequests: PullRequest[] };
export type PrComment = Json & { id: string; body: string; createdAt: string };
export type PrActivitySnapshot = Json & { comments: PrComment[]; partial: boolean; warnings: ProviderWarning[] };

export type AiProvider = Json & { kind: string; configured: boolean; retentionDeclaration: string; note: string };
export type AiConsent = Json & {
  feature: string;
  provider: string;
  dataClass: string;
  enabled: boolean;
  requiresPreview: boolean;
  grantedAt?: string | null;
};
/** An explanation as the AI answered it, or as it was saved for the commit. */
export type AiExplanation = Json & { feature?: string; provider?: string; model?: string; result?: unknown };

type NoArgs = Record<string, never>;
type Req = { request: Json };

declare module "../client" {
  interface CommandMap {
    // cloud account
    cloud_sign_in_start: { args: { attemptId: string; deviceName: string }; result: CloudSignInStart };
    cloud_sign_in_poll: { args: { attemptId: string; deviceCode: string; deviceName: string }; result: SignInPoll };
    cloud_sign_in_cancel: { args: { attemptId: string }; result: boolean };
    cloud_sign_in_open_browser: { args: NoArgs; result: null };
    cloud_account: { args: NoArgs; result: CloudAccount | null };
    cloud_account_profile_update: { args: { displayName: string }; result: Json };
    cloud_sign_out: { args: NoArgs; result: CloudSignOut };
    cloud_status: { args: NoArgs; result: CloudStatus };
    cloud_device_name: { args: NoArgs; result: string };
    // providers
    provider_accounts_list: { args: NoArgs; result: ProviderAccount[] };
    provider_connections_list: { args: NoArgs; result: ProviderConnection[] };
    provider_connect_token: { args: Req; result: ProviderConnection };
    provider_connection_test: { args: { connectionId: string }; result: ProviderConnectionTest };
    provider_disconnect: { args: { accountId: string }; result: null };
    provider_auth_state: { args: { accountId: string }; result: ProviderAuthState };
    provider_connect_start: {
      args: { kind: ProviderKind; baseUrl?: string; replacingAccountId?: string };
      result: ProviderDeviceStart;
    };
    provider_connect_poll: { args: { stateId: string }; result: SignInPoll };
    provider_browser_connect_start: { args: { kind: ProviderKind }; result: ProviderBrowserStart };
    provider_app_install_start: { args: NoArgs; result: ProviderBrowserStart };
    provider_browser_connect_open: { args: { stateId: string }; result: null };
    provider_browser_connect_poll: { args: { stateId: string }; result: ProviderBrowserPoll };
    provider_repositories_discover: {
      args: { connectionId: string; cursor?: string; limit?: number };
      result: ProviderRepositoryPage;
    };
    provider_repository_links: { args: { repoId: string }; result: RepositoryProviderLink[] };
    provider_repository_link: { args: Req; result: RepositoryProviderLink };
    provider_repository_unlink: { args: { repoId: string; remoteName: string }; result: null };
    provider_prs: { args: { repoId: string }; result: PullRequestSnapshot };
    provider_pr_comments: { args: { repoId: string; number: number }; result: PrActivitySnapshot };
    provider_resource_open: { args: { repoId: string; url: string }; result: null };
    // AI
    ai_providers_list: { args: NoArgs; result: AiProvider[] };
    ai_feature_consent_set: {
      args: { feature: string; provider: string; dataClass: string; enabled: boolean; requiresPreview: boolean };
      result: null;
    };
    ai_feature_consent_list: { args: NoArgs; result: AiConsent[] };
    ai_explain_commit: {
      args: { repoId: string; oid: string; forceRegenerate: boolean; provider?: string };
      result: AiExplanation;
    };
    ai_load_saved_commit_report: { args: { repoId: string; oid: string }; result: AiExplanation | null };
    // the shell's fixed external pages, and the page of a live provider
    // device sign-in (its address is the one the provider gave the program);
    // no other address can be opened
    external_link_open: {
      args: { target: ExternalLink } | { target: "providerDevicePage"; stateId: string };
      result: null;
    };
  }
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
  /** The name this computer goes by in the account, made from its host name. */
  deviceName: () => invoke("cloud_device_name", {}),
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

export type ExternalLink = "website" | "onboarding" | "releases" | "security" | "accountDevices";
export const openExternal = (target: ExternalLink) => invoke("external_link_open", { target });
export const openProviderDevicePage = (stateId: string) =>
  invoke("external_link_open", { target: "providerDevicePage", stateId });

export * from "./sharing";

// ---- answer shapes ----------------------------------------------------------

const texts = list(text);
const signInPoll = record({ status: omittable(text), slowDown: omittable(boolean) });
const providerConnection = record({
  id: text,
  kind: text,
  origin: text,
  login: text,
  displayName: text,
  state: text,
  scopes: texts,
  organizations: texts,
});
const providerWarning = record({ code: text, summary: text, recommendedAction: text });
const providerBrowserStart = record({ stateId: text, kind: text, expiresAt: text });
const link = record({
  repositoryId: text,
  remoteName: text,
  connectionId: text,
  providerRepositoryId: text,
  namespace: text,
  name: text,
  webUrl: omittable(text),
  linkedAt: text,
});
const explanation = record({
  feature: omittable(text),
  provider: omittable(text),
  model: omittable(text),
  result: anything,
});

declareAnswerShapes({
  // The service's own answer comes through as it is; the page needs the
  // device code to poll with.
  cloud_sign_in_start: record({
    deviceCode: text,
    userCode: omittable(text),
    verificationUri: omittable(text),
  }),
  cloud_sign_in_poll: signInPoll,
  cloud_sign_in_cancel: boolean,
  cloud_sign_in_open_browser: nothing,
  cloud_account: either(record({ id: text, email: text, displayName: text }), nothing),
  cloud_account_profile_update: record({}),
  cloud_sign_out: record({}),
  cloud_device_name: text,
  cloud_status: record({
    auditFlushed: omittable(record({ sent: number, pending: number, failed: number, corrupt: number })),
  }),
  provider_accounts_list: list(
    record({
      id: text,
      kind: text,
      login: text,
      displayName: text,
      baseUrl: optional(text),
      state: text,
      scopes: texts,
      organizations: texts,
    }),
  ),
  provider_connections_list: list(providerConnection),
  provider_connect_token: providerConnection,
  provider_connection_test: record({
    connection: providerConnection,
    status: text,
    checkedAt: text,
    message: optional(text),
  }),
  provider_disconnect: nothing,
  provider_auth_state: record({
    state: text,
    login: omittable(text),
    lastTestedAt: omittable(text),
    message: optional(text),
  }),
  provider_connect_start: record({
    stateId: text,
    userCode: text,
    verificationUri: text,
    expiresInSecs: number,
    intervalSecs: number,
  }),
  provider_connect_poll: signInPoll,
  provider_browser_connect_start: providerBrowserStart,
  provider_app_install_start: providerBrowserStart,
  provider_browser_connect_open: nothing,
  provider_browser_connect_poll: record({ status: text, connection: omittable(providerConnection) }),
  provider_repositories_discover: record({
    repositories: list(
      record({
        providerRepositoryId: text,
        namespace: text,
        name: text,
        fullName: text,
        webUrl: text,
        defaultBranch: optional(text),
      }),
    ),
    nextCursor: optional(text),
  }),
  provider_repository_links: list(link),
  provider_repository_link: link,
  provider_repository_unlink: nothing,
  provider_prs: record({
    pullRequests: list(
      record({ id: text, number: number, title: text }),
    ),
  }),
  provider_pr_comments: record({
    comments: list(record({ id: text, body: text, createdAt: text })),
    partial: boolean,
    warnings: list(providerWarning),
  }),
  provider_resource_open: nothing,
  ai_providers_list: list(record({ kind: text, configured: boolean, retentionDeclaration: text, note: text })),
  ai_feature_consent_set: nothing,
  ai_feature_consent_list: list(
    record({
      feature: text,
      provider: text,
      dataClass: text,
      enabled: boolean,
      requiresPreview: boolean,
      grantedAt: optional(text),
    }),
  ),
  ai_explain_commit: explanation,
  ai_load_saved_commit_report: either(explanation, nothing),
  external_link_open: nothing,
});
