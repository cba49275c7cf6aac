// The answers of the accounts, sharing, settings and shell commands as the
// bridge checks them: each answer written the way the application core
// writes it passes, and a damaged one is refused in the four-sentence form
// naming where it is damaged.
import { afterEach, describe, expect, it } from "vitest";
import { ANSWER_SHAPE, CommandFailure, invoke, setBridge } from "./client";
import "./commands/accounts";
import "./commands/catalogue";
import "./commands/core";
import "./commands/operations";
import "./commands/remotes";
import "./commands/tools";
import "./commands/workspace";
import "../state/authDiagnosis";
import { preview, tx } from "../state/operationFlow.fixtures";

afterEach(() => setBridge(undefined));

function answering(value: unknown) {
  setBridge({ invoke: async () => value, shell: async () => null, listen: async () => () => {} });
}

/** Null when the answer passed; otherwise the refusal, checked to be the four-sentence error. */
async function problemOf(command: string, answer: unknown): Promise<string | null> {
  answering(answer);
  try {
    await invoke(command as never, {} as never);
    return null;
  } catch (e) {
    expect(e).toBeInstanceOf(CommandFailure);
    const kvr = (e as CommandFailure).kvr!;
    expect(kvr.code).toBe(ANSWER_SHAPE);
    expect(kvr.whatHappened).toContain(command);
    for (const sentence of [kvr.summary, kvr.whatHappened, kvr.whatRemainsSafe, kvr.recommendedAction]) {
      expect(sentence).toMatch(/\S.*\.$/);
    }
    return kvr.whatHappened;
  }
}

const at = "2026-03-07T10:00:00Z";

// ---- as the core writes them ----------------------------------------------------

const connection = {
  id: "pc-1", kind: "github", origin: "https://github.com", providerUserId: "42", login: "octo", displayName: "Octo Cat",
  authMethod: "pat", credentialLocation: "local-keychain", scopes: ["repo"], state: "connected",
  capabilities: { repositoryDiscovery: true, pullRequests: true, mergeRequests: false, reviews: true, comments: true, checks: true, pipelines: false, write: false },
  organizations: ["acme"], createdAt: at, updatedAt: at,
};
const link = {
  repositoryId: "r1", remoteName: "origin", connectionId: "pc-1", providerRepositoryId: "1001", namespace: "octo",
  name: "hello", webUrl: "https://github.com/octo/hello", linkedAt: at,
};
const pullRequest = {
  id: "pr-7", repositoryId: "r1", number: 7, provider: "github", title: "Teach the parser about tabs", state: "open",
  author: { login: "dev" }, baseRef: "main", headRef: "tabs", headOid: "sha7", createdAt: at, updatedAt: at,
  url: "https://github.com/octo/hello/pull/7", isDraft: false, mergeable: "unknown", reviewDecision: "approved",
  reviewers: [], labels: [], linkedIssueKeys: [], checks: [{ id: "5", name: "build", state: "success" }], commitsCount: 1,
  additions: 3, deletions: 1, changedFiles: 1, commentCount: 1, dependsOnPrNumbers: [], unreadActivity: false, detailsPartial: false,
};
const share = {
  id: "sh-1", orgId: "acme", slug: "hello", name: "Hello", providerRepositoryId: "1001", instanceOrigin: "https://github.com",
  provider: "github", sourceBranch: "refs/heads/main", mode: "read-only", status: "active", historyPolicy: "snapshot",
  latestRulesGeneration: 1, activeRulesGeneration: 1, policyGeneration: 0, authorizationGeneration: 0, backendGeneration: 0,
  sourceAuthorityGeneration: 0, authorizationPropagation: {}, defaultBranch: "main", cloneUrl: "https://share/hello.git",
  createdBy: "u-e2e", createdAt: at, updatedAt: at, sync: {}, counts: {},
};
const operation = { id: "op-e2e", orgId: "acme", kind: "create", state: "pending", createdAt: at, updatedAt: at };
const sharePreview = {
  id: "pv-e2e", orgId: "acme", action: "create", risk: "caution", requestDigest: "rd", impactDigest: "id", issuedAt: at, expiresAt: at,
};
const treeEntry = { entryId: "e1", path: "src", displayName: "src", pathEncoding: "utf8", selectable: true, kind: "dir", state: "included" };
const attempt = {
  attemptId: "sa-1", orgId: "acme", provider: "github", instanceOrigin: "https://github.com", providerRepositoryId: "1001",
  state: "pending", usable: false, createdAt: at, expiresAt: at,
};
const received = {
  shareId: "sh-1", grantId: "g-1", orgId: "acme", name: "Hello", slug: "hello", cloneUrl: "https://share/hello.git",
  defaultBranch: "main", mode: "read-only", shareStatus: "active", serving: true, role: "read", grantStatus: "active",
  expired: false, grantedAt: at, tokens: [{ id: "t-1", label: "laptop", createdAt: at }], integration: {},
};
const updateInfo = { currentVersion: "1.0.0", version: "1.1.0", notes: null, pubDate: null, mandatory: false };

type Case = [command: string, answer: unknown];

describe("real answers pass", () => {
  it.each<Case>([
    // cloud account: the service's own sign-in answer comes through as it is
    ["cloud_sign_in_start", { deviceCode: "dc-e2e", verificationUri: "https://app/device", userCode: "WDJB-MJHT", expiresIn: 600, interval: 1 }],
    ["cloud_sign_in_poll", { status: "pending" }],
    ["cloud_sign_in_poll", { status: "approved", user: { id: "u" }, deviceId: "dev-e2e", expiresAt: at }],
    ["cloud_sign_in_cancel", true],
    ["cloud_sign_in_open_browser", null],
    ["cloud_account", { displayName: "Ada Lovelace", email: "ada@example.org", id: "u-e2e", state: "signed-in" }],
    ["cloud_account", null],
    ["cloud_account_profile_update", { displayName: "Ada", email: "ada@example.org", userId: "u-e2e" }],
    ["cloud_sign_out", { localCredentialCleared: true, remoteSessionRevoked: false, remoteError: "HTTP 500", note: "Signed out." }],
    [
      "cloud_status",
      {
        auditQueuePending: 0, baseUrl: "http://127.0.0.1:1", capsuleSync: false, lastSyncAt: null, note: "n", requiresReauth: false,
        sessionError: null, state: "online", auditFlushed: { corrupt: 0, failed: 0, pending: 0, sent: 2 },
      },
    ],
    // providers
    ["provider_accounts_list", [{ id: "pc-1", kind: "github", login: "octo", displayName: "Octo", scopes: [], state: "connected", organizations: [] }]],
    ["provider_connections_list", [connection, { ...connection, id: "pc-2", avatarUrl: "https://a", lastTestedAt: at, appInstallation: { repositorySelection: "all" } }]],
    ["provider_connect_token", connection],
    ["provider_connection_test", { connection, status: "connected", checkedAt: at }],
    ["provider_disconnect", null],
    ["provider_auth_state", { state: "missing" }],
    ["provider_auth_state", { lastTestedAt: at, login: "octo", message: null, state: "connected" }],
    ["provider_connect_start", { expiresInSecs: 900, intervalSecs: 5, scopes: ["repo,read:org"], stateId: "s1", userCode: "ABCD", verificationUri: "https://github.com/login/device" }],
    ["provider_connect_poll", { slowDown: true, status: "pending" }],
    ["provider_browser_connect_start", { stateId: "a1", kind: "github", expiresAt: at }],
    ["provider_app_install_start", { stateId: "a1", kind: "github", expiresAt: at }],
    ["provider_browser_connect_poll", { status: "pending" }],
    ["provider_browser_connect_poll", { status: "connected", connection }],
    ["provider_repositories_discover", { repositories: [{ providerRepositoryId: "1001", namespace: "octo", name: "hello", fullName: "octo/hello", webUrl: "https://github.com/octo/hello", isPrivate: false, permissions: { read: true, write: false, admin: false } }] }],
    ["provider_repositories_discover", { repositories: [], nextCursor: "2" }],
    ["provider_repository_links", [link, { ...link, remoteName: "upstream", webUrl: undefined }]],
    ["provider_repository_link", link],
    ["provider_repository_unlink", null],
    ["provider_prs", { pullRequests: [pullRequest], freshness: "live", partial: false, warnings: [] }],
    ["provider_prs", { pullRequests: [], freshness: "live", partial: false, warnings: [] }],
    ["provider_pr_comments", { comments: [{ id: "2", prNumber: 7, author: { login: "rev" }, body: "Looks right to me.", createdAt: at, isSuggestion: false }], partial: false, warnings: [] }],
    ["provider_resource_open", null],
    // AI
    ["ai_providers_list", [{ kind: "hosted", configured: true, capabilities: { structuredOutput: true, streaming: false, toolCalling: false, maxContextTokens: 8000 }, retentionDeclaration: "none", note: "" }]],
    ["ai_feature_consent_set", null],
    ["ai_feature_consent_list", [{ dataClass: "class-2-code", enabled: true, feature: "explain-commit", grantedAt: at, provider: "hosted", requiresPreview: true }]],
    ["ai_explain_commit", { feature: "explain-commit", label: "AI suggestion", model: "m", provider: "hosted", redactionReport: null, result: { summary: "s" }, retentionDeclaration: "none", usage: { inputTokens: 1, outputTokens: 2 } }],
    ["ai_load_saved_commit_report", null],
    ["external_link_open", null],
    // sharing
    ["share_organizations", [{ id: "acme", name: "Acme", slug: "acme", role: "owner" }]],
    ["share_organization_create", { id: "acme", name: "Acme", slug: "acme", role: "owner" }],
    ["share_organization_get", { id: "acme", name: "Acme", slug: "acme", role: "owner", members: [{ userId: "u-e2e", email: "ada@example.org", role: "owner" }] }],
    ["share_list", [{ kind: "full", share }, { kind: "opaque", share: { id: "sh-2", orgId: "acme", status: "active", mode: "read-only" } }]],
    ["share_get", { integration: null, ...share, rules: [{ id: "r", path: "src", kind: "include", isDir: true }], grants: [], findings: [], blockedFindings: [] }],
    ["share_get_operation", { ...operation, shareId: "sh-1", resultCode: null }],
    ["share_audit_page", { entries: [{ id: "au-1", orgId: "acme", operationType: "create", result: "ok", createdAt: at }] }],
    ["share_received_list", [received]],
    ["share_tree_children", { entries: [treeEntry], treeOid: "t" }],
    ["share_tree_cancel", null],
    ["share_tree_search", { entries: [{ ...treeEntry, path: null }], truncated: false, limit: 200, treeOid: "t" }],
    ["share_preview_manifest", { sourceOid: "s", treeOid: "t", canonicalDigest: "d", fileCount: 3, sampledPaths: ["a"], truncated: false, includedSymlinks: [], excludedGitlinks: [], blockingPaths: [], findingsDigest: "f", scanFindings: [] }],
    ["share_source_review_snapshot", { remoteName: "origin", sourceBranch: "refs/heads/main", sourceOid: "s", treeOid: "t", fetchedAt: at }],
    ["share_source_authority_start", attempt],
    ["share_source_authority_status", { ...attempt, state: "verified", usable: true, completedAt: at }],
    ["share_source_review", { id: "rr", orgId: "acme", provider: "github", instanceOrigin: "o", providerRepositoryId: "1001", providerResolvedAt: at, expiresAt: at, remoteName: "origin", sourceBranch: "refs/heads/main", sourceOid: "s", treeOid: "t", fetchedAt: at }],
    ["share_preview_create", sharePreview],
    ["share_preview_revoke", { ...sharePreview, shareId: "sh-1", expectedRulesGeneration: 1 }],
    ["share_create", operation],
    ["share_grant_add", { ...operation, shareId: "sh-1", kind: "grant-add" }],
    ["share_received_token_mint", { tokenId: "t-2", token: "secret", label: "laptop", createdAt: at }],
    // settings, identities, repairs, intents
    ["settings_get", [{ id: "appearance", titleKey: "settings.groups.appearance", entries: [{ key: "uiScale", value: "100", source: "default", lockedByPolicy: false }] }]],
    ["settings_write", null],
    ["policy_list", { catalogue: [{ id: "POL-001", defaultEffect: "warn", evaluated: true, description: "d", coverNote: "" }], stored: [] }],
    ["identity_list", { credentials: [{ id: "cr-ssh-agent", kind: "ssh-agent", label: "SSH agent", target: "System agent", status: "missing" }], profiles: [], signing: [] }],
    ["intent_resolve", null],
    ["intent_resolve", { intentId: "undo-commit", missingParameters: [{ key: "ref", prompt: "Which?" }], parameters: { mode: "soft" }, preview: preview(), plainLanguageExplanation: "x" }],
    ["composer_apply", { groups: [], preOid: null, rollbackOffer: null }],
    ["doctor_export", { path: "/tmp/r.json", preview: "{}" }],
    ["repair_recipe", { id: "r", version: "1", title: "Fix", summary: "s", applicableCategories: [], requiredConfidence: "high", preconditions: [], requiredRecoverySources: [], checkpointPolicy: "standard", simulationStrategy: "advisory", steps: [], postconditions: [], rollbackSteps: [], knownLimitations: [] }],
    ["repair_run", { id: "rr", findingGroupId: "g", recipeId: "r", recipeVersion: "1", operationId: "op", result: "succeeded", startedAt: at, remainingFindingIds: [] }],
    ["lostwork_recover", "refs/heads/recovered"],
    ["operation_cancel", null],
    // the way back the native side proposes, in each of its kinds
    ["operation_get", tx()],
    [
      "operation_get",
      tx({
        undoRoute: {
          kind: "operation",
          inverse: {
            repositoryId: "repo-1",
            type: "branch-create",
            parameters: { name: "t", startPoint: "9" },
            expect: { refs: [{ ref: "refs/heads/t", oid: null }] },
          },
          reason: null,
          steps: [],
        },
      }),
    ],
    ["operation_list", [tx({ undoRoute: { kind: "none", reason: null, steps: ["Look in the reflog"] } })]],
    // the catalogue, remotes, tools and the shell
    ["repository_open", null],
    ["watch_set", null],
    ["repository_test_remote", { remote: "origin", reachable: true, status: "ok", message: "Reached.", defaultBranch: "refs/heads/main" }],
    ["environment_get", { gitRuntimes: [{ path: "/usr/bin/git", version: "2.43.0", recommended: true, managed: false }], sshAgentRunning: false, credentialHelpers: [], editors: [], lfsAvailable: false, signingTools: [] }],
    ["git_author_identity_set", { repository: { name: "Ada", email: "a@x" }, global: null, effective: { name: "Ada", email: "a@x" } }],
    [
      "git_authentication_diagnostics",
      {
        configRead: "live",
        ssh: { availability: "unavailable", socket: "missing", identities: "unknown", sshCommand: "git-default", sshConfig: "default", gitSshEnvironment: "not-set" },
        https: { helpers: [{ name: "store", occurrences: 1, scopes: ["global"] }], hostSpecificRules: 0, useHttpPath: "unknown" },
        remotes: [{ remote: "origin", urlRedacted: "https://h/r", protocol: "https", helperStatus: "configured", effectiveHelper: "store" }],
      },
    ],
    ["util_open_terminal", null],
    ["workspace_export", { format: "kovra-workspace", settings: [] }],
    ["workspace_import", { settings: 2, repositories: 1, changeSets: 0, changeSetRepositories: 0, localPolicies: 0, skippedExcluded: 0, skippedLockedByPolicy: 0, skippedInvalidValue: 0 }],
    ["core_ping", null],
    ["launch_ready", 412],
    ["update_status", null],
    ["update_status", updateInfo],
    ["update_check", { currentVersion: "1.0.0", updateAvailable: true, update: updateInfo }],
    ["update_check", { currentVersion: "1.0.0", updateAvailable: false, update: null }],
    ["ui_set_zoom", null],
  ])("%s", async (command, answer) => {
    expect(await problemOf(command, answer)).toBeNull();
  });
});

describe("damaged answers are refused in four sentences", () => {
  type Damaged = [command: string, answer: unknown, problem: string];
  it.each<Damaged>([
    // cloud
    ["cloud_sign_in_start", { userCode: "WDJB" }, "deviceCode is not text"],
    ["cloud_sign_in_poll", "pending", "the answer is not a record"],
    ["cloud_sign_in_cancel", "yes", "the answer is not true or false"],
    ["cloud_account", { email: "ada@example.org", displayName: "Ada" }, "id is not text"],
    ["cloud_status", { auditFlushed: { sent: "2", pending: 0, failed: 0, corrupt: 0 } }, "auditFlushed.sent is not a number"],
    ["cloud_status", null, "the answer is not a record"],
    // providers
    ["provider_connections_list", { connections: [] }, "the answer is not a list"],
    ["provider_connections_list", [{ ...connection, scopes: "repo" }], "[0].scopes is not a list"],
    ["provider_connection_test", { status: "connected", checkedAt: at }, "connection is not a record"],
    ["provider_connect_start", { stateId: "s1", userCode: "ABCD", verificationUri: "v", expiresInSecs: "900", intervalSecs: 5 }, "expiresInSecs is not a number"],
    ["provider_browser_connect_start", { kind: "github", expiresAt: at }, "stateId is not text"],
    ["provider_browser_connect_poll", { status: "connected", connection: { id: 3 } }, "connection.id is not text"],
    ["provider_repositories_discover", { repositories: [{ name: "hello" }] }, "repositories[0].providerRepositoryId is not text"],
    ["provider_repository_links", [{ ...link, remoteName: null }], "[0].remoteName is not text"],
    ["provider_prs", [pullRequest], "the answer is not a record"],
    ["provider_prs", { pullRequests: [{ ...pullRequest, number: "7" }] }, "pullRequests[0].number is not a number"],
    ["provider_pr_comments", { comments: "none", partial: false, warnings: [] }, "comments is not a list"],
    // AI
    ["ai_providers_list", [{ kind: "hosted", configured: "yes", retentionDeclaration: "", note: "" }], "[0].configured is not true or false"],
    ["ai_feature_consent_list", [{ feature: "explain-commit", provider: "hosted", dataClass: "c", enabled: 1, requiresPreview: true }], "[0].enabled is not true or false"],
    ["ai_explain_commit", "an explanation", "the answer is not a record"],
    // sharing
    ["share_organizations", [{ id: "acme", slug: "acme", role: "owner" }], "[0].name is not text"],
    ["share_list", [share], "[0].kind is not one of full, opaque"],
    ["share_list", [{ kind: "full", share: { ...share, id: undefined } }], "[0].share.id is not text"],
    ["share_get", { ...share, rules: null, grants: [], findings: [] }, "rules is not a list"],
    ["share_received_list", [{ ...received, tokens: [{ id: "t-1" }] }], "[0].tokens[0].label is not text"],
    ["share_tree_children", { entries: [{ ...treeEntry, entryId: 1 }], treeOid: "t" }, "entries[0].entryId is not text"],
    ["share_preview_manifest", { sourceOid: "s", treeOid: "t", canonicalDigest: "d", fileCount: "3" }, "fileCount is not a number"],
    ["share_preview_sync", { ...sharePreview, requestDigest: undefined }, "requestDigest is not text"],
    ["share_sync_now", { ...operation, state: 2 }, "state is not text"],
    ["share_received_token_mint", { tokenId: "t-2", label: "laptop", createdAt: at }, "token is not text"],
    ["share_source_authority_status", { ...attempt, usable: "no" }, "usable is not true or false"],
    // operations: a way back the page could not follow is refused, not guessed at
    ["operation_get", tx({ undoRoute: { kind: "undo", reason: null, steps: [] } as never }), "undoRoute.kind is not one of operation, restore, none"],
    [
      "operation_execute",
      tx({ undoRoute: { kind: "operation", inverse: { repositoryId: "repo-1", type: "reset", parameters: {}, expect: { refs: [{ ref: "refs/heads/main" }] } }, reason: null, steps: [] } as never }),
      "undoRoute.inverse.expect.refs[0].oid is not text",
    ],
    // settings, identities, repairs, intents
    ["settings_get", { appearance: [] }, "the answer is not a list"],
    ["settings_get", [{ id: "appearance", entries: [{ key: "uiScale", value: 100 }] }], "[0].entries[0].value is not text"],
    ["policy_list", { catalogue: [] }, "stored is not a list"],
    ["identity_list", { credentials: [], profiles: [{ id: "p", name: "Ada" }], signing: [] }, "profiles[0].email is not text"],
    ["intent_resolve", { intentId: "x", missingParameters: [], parameters: { n: 1 }, preview: preview(), plainLanguageExplanation: "" }, "parameters.n is not text"],
    ["repair_run", { operationId: "op" }, "result is not text"],
    ["repair_recipe", { id: "r", title: "Fix", summary: "s", steps: "none" }, "steps is not a list"],
    ["lostwork_recover", { ref: "refs/heads/x" }, "the answer is not text"],
    // the catalogue, remotes, tools and the shell
    ["repository_test_remote", { remote: "origin", reachable: true, status: "fine", message: "m" }, "status is not one of"],
    ["environment_get", { gitRuntimes: [{ path: "/usr/bin/git" }] }, "gitRuntimes[0].version is not text"],
    ["git_authentication_diagnostics", { ssh: {}, https: { helpers: [], hostSpecificRules: 0 }, remotes: [] }, "ssh.availability is not text"],
    ["workspace_import", { settings: "2" }, "settings is not a number"],
    ["update_check", { currentVersion: "1.0.0", updateAvailable: true, update: { ...updateInfo, mandatory: undefined } }, "update.mandatory is not true or false"],
    ["launch_ready", "412", "the answer is not a number"],
    ["watch_set", true, "the answer is not null"],
  ])("%s: %j", async (command, answer, problem) => {
    expect(await problemOf(command, answer)).toContain(problem);
  });
});
