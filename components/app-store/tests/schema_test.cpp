// The schema after the numbered migrations, the backfills of migrations 12,
// 15 and 16, the checks and the cascading foreign keys.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "app_store/store.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "store_test_support.hpp"

namespace {

using app_store::Store;
using namespace app_store_test;
using kovra_testing::TempDir;

// Every table of the database with its columns in stored order, written down
// from the schema's definition rather than from the migration text.
const std::map<std::string, std::vector<std::string>>& expected_tables() {
  static const std::map<std::string, std::vector<std::string>> tables{
      {"repositories", {"id", "canonical_hash", "json", "last_opened_at"}},
      {"operations",
       {"id", "repository_id", "type", "intent", "initiator", "origin", "risk_level", "recipe_version",
        "preconditions_json", "input_parameters_json", "affected_refs_json", "affected_paths_json", "checkpoint_id",
        "simulation_id", "started_at", "completed_at", "validation_results_json", "rollback_plan_json", "status",
        "redacted_error", "plan_json", "cancellation_requested"}},
      {"operation_steps",
       {"operation_id", "phase", "sequence", "step_type", "status", "redacted_command", "started_at", "completed_at",
        "result_summary", "cancellation_behavior"}},
      {"command_records",
       {"operation_id", "sequence", "argv_json", "cwd", "git_version", "backend", "exit_code", "duration_ms",
        "stdout_summary", "stderr_summary"}},
      {"capsules",
       {"id", "repository_id", "type", "label", "created_at", "created_by", "operation_id", "size_bytes", "checksum",
        "domains_json", "pinned", "retention_expires_at", "integrity", "head_ref", "head_oid"}},
      {"settings", {"group_id", "key", "value", "source"}},
      {"flight_events",
       {"id", "repository_id", "timestamp", "origin", "initiator", "attribution_confidence", "type", "title", "detail",
        "operation_id", "operation_type", "agent_session_id", "checkpoint_id", "ref_movements_json",
        "before_state_hash", "after_state_hash", "restorable_domains_json", "outcome", "attributed_command",
        "pinned"}},
      {"doctor_scans", {"id", "repository_id", "scanned_at", "status", "confidence", "safe_mode", "report_json"}},
      {"doctor_findings",
       {"id", "repository_id", "scan_id", "group_id", "category", "severity", "confidence", "status", "json"}},
      {"repair_runs",
       {"id", "repository_id", "finding_group_id", "recipe_id", "recipe_version", "operation_id", "result",
        "started_at", "completed_at", "remaining_finding_ids_json", "pre_scan_id", "post_scan_id"}},
      {"credential_entries", {"id", "kind", "label", "target", "state", "last_tested_at"}},
      {"provider_accounts",
       {"id", "kind", "login", "display_name", "avatar_color", "base_url", "scopes_json", "state",
        "organizations_json"}},
      {"provider_cache", {"cache_key", "etag", "payload_json", "cached_at"}},
      {"indexed_commits",
       {"repo_id", "oid", "author_name", "author_email", "subject", "message", "date", "paths_hash", "indexed_at"}},
      {"indexer_state", {"repo_id", "last_indexed_at", "last_indexed_oid"}},
      {"change_sets",
       {"id", "title", "owner_json", "linked_issue_json", "environment", "phase", "shared_with_team",
        "compensation_plan_json", "release_manifest_id", "branch_template", "created_at", "updated_at"}},
      {"change_set_repositories",
       {"change_set_id", "repository_id", "base_branch", "working_branch", "worktree_path", "depends_on_json",
        "commits_ahead", "push_state", "pr_number", "pr_url", "ci_state", "checkpoint_created", "position"}},
      {"release_manifests", {"id", "change_set_id", "json", "generated_at"}},
      {"branch_leases",
       {"id", "repository_id", "branch", "owner_session_id", "owner_person_json", "base_oid", "expires_at",
        "allowed_operations_json", "scope", "released_at"}},
      {"agent_sessions",
       {"id", "repository_id", "adapter", "task", "status", "branch", "worktree_id", "worktree_path", "base_branch",
        "lease_id", "capsule_id", "started_at", "completed_at", "commits_count", "additions", "deletions",
        "files_changed_json", "checks_state", "overlapping_files_json", "policy_violations_json",
        "transcript_available", "setup_template", "restricted_paths_json"}},
      {"cloud_audit_queue", {"id", "org_id", "event_json", "integrity", "created_at", "attempts", "next_retry_at"}},
      {"ai_feature_consents", {"feature", "data_class", "provider", "enabled", "requires_preview", "granted_at"}},
      {"ai_usage_events",
       {"id", "feature", "provider", "model", "data_class", "input_tokens", "output_tokens", "redactions",
        "created_at"}},
      {"local_policies",
       {"id", "scope", "scope_target", "name", "document_json", "locked", "source", "created_at", "updated_at"}},
      {"policy_overrides", {"id", "operation_id", "policy_id", "policy_name", "actor", "reason", "created_at"}},
      {"telemetry_queue", {"id", "event_json", "created_at"}},
      {"commit_request_reservations", {"repository_id", "request_id", "operation_id", "created_at"}},
      {"operation_plan_request_reservations",
       {"repository_id", "request_id", "request_payload_json", "operation_id", "created_at"}},
      {"provider_connection_metadata",
       {"account_id", "kind", "origin", "provider_user_id", "avatar_url", "auth_method", "credential_location",
        "state", "capabilities_json", "expires_at", "refresh_expires_at", "last_tested_at", "created_at",
        "updated_at", "product_account_id", "github_app_repository_selection", "github_app_suspended_at"}},
      {"repository_provider_links",
       {"repository_id", "remote_name", "connection_id", "provider_repository_id", "namespace", "name", "web_url",
        "linked_at"}},
      {"schema_migrations", {"version", "name", "applied_at"}},
  };
  return tables;
}

class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir_ / "app.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().what_happened();
    store_.emplace(std::move(*opened));
  }
  Connection& c() {
    if (!guard_) guard_.emplace(std::move(*store_->lock()));
    return guard_->connection();
  }

  TempDir dir_;
  std::optional<Store> store_;
  std::optional<app_store::Guard> guard_;
};

TEST_F(Schema, NewDatabaseHasEveryTableWithItsColumnsInOrder) {
  std::vector<std::string> names;
  for (const auto& [name, columns] : expected_tables()) names.push_back(name);
  EXPECT_EQ(user_tables(c()), names);
  for (const auto& [name, columns] : expected_tables()) EXPECT_EQ(columns_of(c(), name), columns) << name;
}

TEST_F(Schema, NewDatabaseHasEveryIndex) {
  EXPECT_THAT(query_texts(c(), "SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                               "'idx_%' ORDER BY name"),
              ::testing::ElementsAre("idx_agent_sessions_repo agent_sessions", "idx_ai_usage_feature ai_usage_events",
                                     "idx_audit_queue_retry cloud_audit_queue", "idx_capsules_repo capsules",
                                     "idx_findings_repo doctor_findings", "idx_flight_repo flight_events",
                                     "idx_flight_ts flight_events", "idx_indexed_repo_date indexed_commits",
                                     "idx_leases_repo_branch branch_leases",
                                     "idx_local_policies_scope local_policies",
                                     "idx_manifests_set release_manifests", "idx_operations_repo operations",
                                     "idx_operations_status operations", "idx_policy_overrides_op policy_overrides",
                                     "idx_provider_connection_identity provider_connection_metadata",
                                     "idx_provider_connection_product_account provider_connection_metadata",
                                     "idx_repairs_repo repair_runs",
                                     "idx_repository_provider_links_connection repository_provider_links",
                                     "idx_scans_repo doctor_scans"));
  EXPECT_THAT(query_texts(c(), "SELECT name FROM pragma_index_info('idx_provider_connection_product_account')"),
              ::testing::ElementsAre("product_account_id", "credential_location"));
}

TEST_F(Schema, DefaultsAndNullability) {
  exec(c(),
       "INSERT INTO agent_sessions (id, repository_id, adapter, task, status, branch, worktree_id, worktree_path, "
       "base_branch, started_at, files_changed_json, checks_state, overlapping_files_json, policy_violations_json) "
       "VALUES ('s', 'r', 'a', 't', 'running', 'b', 'w', '/w', 'main', 'now', '[]', 'none', '[]', '[]')");
  EXPECT_EQ(query_text(c(), "SELECT restricted_paths_json FROM agent_sessions"), "[]");
  EXPECT_EQ(query_int(c(), "SELECT commits_count + additions + deletions + transcript_available FROM agent_sessions"),
            0);
  exec(c(), "INSERT INTO ai_feature_consents (feature, data_class, provider) VALUES ('explain', 'code', 'cloud')");
  EXPECT_EQ(query_int(c(), "SELECT enabled * 10 + requires_preview FROM ai_feature_consents"), 1);
  auto refused = c().execute("INSERT INTO settings (group_id, key, value, source) VALUES ('g', 'k', 'v', NULL)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "NOT NULL constraint failed: settings.source");
}

struct CheckCase {
  std::string name;
  std::string sql;
  bool accepted;
};

// Test names carry the case name; this keeps ctest listings readable.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class SchemaChecks : public Schema, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SchemaChecks, RefuseWhatTheirConstraintsRuleOut) {
  exec(c(),
       "INSERT INTO operations (id, type, intent, initiator, origin, risk_level, preconditions_json, "
       "input_parameters_json, affected_refs_json, affected_paths_json, started_at, validation_results_json, "
       "rollback_plan_json, status) VALUES ('op', 'commit', 'i', 'user', 'desktop', 'safe', '[]', '{}', '[]', '[]', "
       "'2024-01-01T00:00:00Z', '[]', '{}', 'succeeded')");
  exec(c(),
       "INSERT INTO provider_accounts (id, kind, login, display_name, scopes_json, state, organizations_json) VALUES "
       "('acc', 'github', 'octo', 'Octo', '[]', 'connected', '[]')");
  auto done = c().execute(GetParam().sql);
  EXPECT_EQ(done.has_value(), GetParam().accepted) << (done ? "" : done.error().message);
  if (!GetParam().accepted && !done) {
    EXPECT_EQ(done.error().code, 19 /* SQLITE_CONSTRAINT */);
  }
}

std::string plan_reservation(const std::string& request_id, const std::string& payload) {
  return "INSERT INTO operation_plan_request_reservations VALUES ('repo', " + request_id + ", " + payload +
         ", 'op', 'now')";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaChecks,
    ::testing::Values(
        CheckCase{"PlanRequestIdOk", plan_reservation("'Abc_09-x'", "'{}'"), true},
        CheckCase{"PlanRequestId128", plan_reservation("'" + std::string(128, 'a') + "'", "'{}'"), true},
        CheckCase{"PlanRequestIdEmpty", plan_reservation("''", "'{}'"), false},
        CheckCase{"PlanRequestId129", plan_reservation("'" + std::string(129, 'a') + "'", "'{}'"), false},
        CheckCase{"PlanRequestIdSlash", plan_reservation("'a/b'", "'{}'"), false},
        CheckCase{"PlanRequestIdDot", plan_reservation("'a.b'", "'{}'"), false},
        CheckCase{"PlanPayloadNotJson", plan_reservation("'r1'", "'{not json'"), false},
        CheckCase{"PlanOperationMissing",
                  "INSERT INTO operation_plan_request_reservations VALUES ('repo', 'r', '{}', 'nope', 'now')", false},
        CheckCase{"CancellationFlagTwo", "UPDATE operations SET cancellation_requested = 2", false},
        CheckCase{"CancellationFlagOne", "UPDATE operations SET cancellation_requested = 1", true},
        CheckCase{"CapabilitiesNotJson",
                  "INSERT INTO provider_connection_metadata (account_id, kind, origin, provider_user_id, "
                  "auth_method, credential_location, state, capabilities_json, created_at, updated_at) VALUES "
                  "('acc', 'github', 'o', 'u', 'pat', 'local-keychain', 'connected', 'nope', 'n', 'n')",
                  false},
        CheckCase{"AppSelectionSome",
                  "INSERT INTO provider_connection_metadata (account_id, kind, origin, provider_user_id, "
                  "auth_method, credential_location, state, capabilities_json, created_at, updated_at, "
                  "github_app_repository_selection) VALUES ('acc', 'github', 'o', 'u', 'pat', 'local-keychain', "
                  "'connected', '{}', 'n', 'n', 'some')",
                  false},
        CheckCase{"AppSelectionSelected",
                  "INSERT INTO provider_connection_metadata (account_id, kind, origin, provider_user_id, "
                  "auth_method, credential_location, state, capabilities_json, created_at, updated_at, "
                  "github_app_repository_selection) VALUES ('acc', 'github', 'o', 'u', 'pat', 'local-keychain', "
                  "'connected', '{}', 'n', 'n', 'selected')",
                  true},
        CheckCase{"LinkWithoutRepository",
                  "INSERT INTO repository_provider_links VALUES ('no-repo', 'origin', 'acc', 'p', 'ns', 'n', NULL, "
                  "'now')",
                  false}),
    [](const auto& info) { return info.param.name; });

TEST_F(Schema, DeletingParentsCascadesToReservationsMetadataAndLinks) {
  exec(c(), R"sql(
    INSERT INTO repositories VALUES ('repo', 'hash', '{}', 'now');
    INSERT INTO repositories VALUES ('repo2', 'hash2', '{}', 'now');
    INSERT INTO provider_accounts (id, kind, login, display_name, scopes_json, state, organizations_json)
      VALUES ('acc', 'github', 'octo', 'Octo', '[]', 'connected', '[]');
    INSERT INTO provider_connection_metadata (account_id, kind, origin, provider_user_id, auth_method,
      credential_location, state, capabilities_json, created_at, updated_at)
      VALUES ('acc', 'github', 'https://github.com', 'octo', 'pat', 'local-keychain', 'connected', '{}', 'n', 'n');
    INSERT INTO repository_provider_links VALUES ('repo', 'origin', 'acc', '1', 'ns', 'n', NULL, 'now');
    INSERT INTO repository_provider_links VALUES ('repo2', 'origin', 'acc', '2', 'ns', 'n2', NULL, 'now');
    INSERT INTO operations (id, repository_id, type, intent, initiator, origin, risk_level, preconditions_json,
      input_parameters_json, affected_refs_json, affected_paths_json, started_at, validation_results_json,
      rollback_plan_json, status)
      VALUES ('op', 'repo', 'commit', 'i', 'user', 'desktop', 'safe', '[]', '{}', '[]', '[]', 'now', '[]', '{}', 'ready');
    INSERT INTO commit_request_reservations VALUES ('repo', 'req', 'op', 'now');
    INSERT INTO operation_plan_request_reservations VALUES ('repo', 'req', '{}', 'op', 'now');
  )sql");
  exec(c(), "DELETE FROM repositories WHERE id = 'repo'");
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM repository_provider_links"), 1);
  exec(c(), "DELETE FROM provider_accounts");
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM repository_provider_links"), 0);
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM provider_connection_metadata"), 0);
  exec(c(), "DELETE FROM operations");
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM commit_request_reservations"), 0);
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM operation_plan_request_reservations"), 0);
}

// ---- backfills on databases left at an earlier version -----------------------------

std::string operation_row(const std::string& id, const std::string& repo, const std::string& type,
                          const std::string& params, const std::string& started_at) {
  return "INSERT INTO operations (id, repository_id, type, intent, initiator, origin, risk_level, "
         "preconditions_json, input_parameters_json, affected_refs_json, affected_paths_json, started_at, "
         "validation_results_json, rollback_plan_json, status) VALUES ('" +
         id + "', " + repo + ", '" + type + "', 'i', 'user', 'desktop', 'safe', '[]', '" + params + "', '[]', '[]', '" +
         started_at + "', '[]', '{}', 'succeeded')";
}

TEST(SchemaBackfill, CommitRequestsOfOlderOperationsAreReservedOldestFirst) {
  TempDir dir;
  const auto db = dir / "app.db";
  make_database_at(db, 11);
  {
    Connection c = raw_connection(db);
    // Two commits of one repository with one request id: the earlier wins;
    // on equal times the smaller id wins.
    exec(c, operation_row("op-b", "'repo'", "commit", R"({"requestId":"req-1"})", "2024-01-02T00:00:00Z"));
    exec(c, operation_row("op-a", "'repo'", "commit", R"({"requestId":"req-1"})", "2024-01-03T00:00:00Z"));
    exec(c, operation_row("op-d", "'repo'", "amend", R"({"requestId":"req_2"})", "2024-01-05T00:00:00Z"));
    exec(c, operation_row("op-c", "'repo'", "amend", R"({"requestId":"req_2"})", "2024-01-05T00:00:00Z"));
    // The same id in another repository is its own request.
    exec(c, operation_row("op-e", "'other'", "commit", R"({"requestId":"req-1"})", "2024-01-09T00:00:00Z"));
    // None of these reserve anything.
    exec(c, operation_row("x-long", "'repo'", "commit", R"({"requestId":")" + std::string(129, 'a') + R"("})",
                          "2024-01-01T00:00:00Z"));
    exec(c, operation_row("x-dot", "'repo'", "commit", R"({"requestId":"a.b"})", "2024-01-01T00:00:00Z"));
    exec(c, operation_row("x-number", "'repo'", "commit", R"({"requestId":42})", "2024-01-01T00:00:00Z"));
    exec(c, operation_row("x-empty", "'repo'", "commit", R"({"requestId":""})", "2024-01-01T00:00:00Z"));
    exec(c, operation_row("x-push", "'repo'", "push", R"({"requestId":"push-1"})", "2024-01-01T00:00:00Z"));
    exec(c, operation_row("x-norepo", "NULL", "commit", R"({"requestId":"nr"})", "2024-01-01T00:00:00Z"));
    exec(c, operation_row("x-broken", "'repo'", "commit", R"({"requestId":)", "2024-01-01T00:00:00Z"));
    exec(c, operation_row("x-array", "'repo'", "commit", R"(["requestId"])", "2024-01-01T00:00:00Z"));
  }
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().what_happened();
  auto guard = store->lock();
  EXPECT_THAT(query_texts(guard->connection(),
                          "SELECT repository_id || '/' || request_id || '=' || operation_id || '@' || created_at "
                          "FROM commit_request_reservations ORDER BY repository_id, request_id"),
              ::testing::ElementsAre("other/req-1=op-e@2024-01-09T00:00:00Z", "repo/req-1=op-b@2024-01-02T00:00:00Z",
                                     "repo/req_2=op-c@2024-01-05T00:00:00Z"));
}

TEST(SchemaBackfill, ExistingOperationsReadNoCancellationRequest) {
  TempDir dir;
  const auto db = dir / "app.db";
  make_database_at(db, 13);
  {
    Connection c = raw_connection(db);
    exec(c, operation_row("op", "'repo'", "fetch", "{}", "2024-01-01T00:00:00Z"));
  }
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value());
  auto guard = store->lock();
  EXPECT_EQ(query_int(guard->connection(), "SELECT cancellation_requested FROM operations WHERE id = 'op'"), 0);
}

TEST(SchemaBackfill, ProviderAccountsGetConnectionMetadataAndGatewayRowsBecomeInert) {
  TempDir dir;
  const auto db = dir / "app.db";
  make_database_at(db, 14);
  {
    Connection c = raw_connection(db);
    exec(c, R"sql(
      INSERT INTO provider_accounts (id, kind, login, display_name, base_url, scopes_json, state, organizations_json)
        VALUES ('gl', 'gitlab', 'tanuki', 'T', NULL, '[]', 'connected', '[]'),
               ('gh', 'github', 'octo', 'O', NULL, '[]', 'connected', '[]'),
               ('ghe', 'github', 'enterprise', 'E', 'https://git.example.test/root//', '[]', 'expired', '[]'),
               ('bb', 'bitbucket', 'bucket', 'B', NULL, '[]', 'connected', '[]');
    )sql");
  }
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().what_happened();
  auto guard = store->lock();
  Connection& c = guard->connection();
  EXPECT_THAT(query_texts(c, "SELECT account_id || ' ' || kind || ' ' || origin || ' ' || provider_user_id || ' ' || "
                             "auth_method || ' ' || credential_location || ' ' || state FROM "
                             "provider_connection_metadata ORDER BY account_id"),
              ::testing::ElementsAre("bb bitbucket https://github.com bucket browser-oauth local-keychain connected",
                                     "gh github https://github.com octo browser-oauth local-keychain connected",
                                     "ghe github https://git.example.test/root enterprise browser-oauth "
                                     "local-keychain expired",
                                     "gl gitlab https://gitlab.com tanuki browser-oauth local-keychain connected"));
  EXPECT_EQ(query_text(c, "SELECT capabilities_json FROM provider_connection_metadata WHERE account_id = 'gl'"),
            R"({"repositoryDiscovery":true,"pullRequests":false,"mergeRequests":true,"reviews":true,"comments":true,"checks":false,"pipelines":true,"write":false})");
  EXPECT_EQ(query_text(c, "SELECT capabilities_json FROM provider_connection_metadata WHERE account_id = 'gh'"),
            R"({"repositoryDiscovery":true,"pullRequests":true,"mergeRequests":false,"reviews":true,"comments":true,"checks":true,"pipelines":false,"write":false})");
  EXPECT_TRUE(std::regex_match(
      query_text(c, "SELECT created_at FROM provider_connection_metadata WHERE account_id = 'gh'").value_or(""),
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM provider_connection_metadata WHERE created_at = updated_at AND "
                         "avatar_url IS NULL AND expires_at IS NULL AND product_account_id IS NULL"),
            4);
}

TEST(SchemaBackfill, GatewayHeldConnectionsBecomeInertAndLocalOnesKeepTheirState) {
  TempDir dir;
  const auto db = dir / "app.db";
  make_database_at(db, 15);
  {
    Connection c = raw_connection(db);
    exec(c, R"sql(
      INSERT INTO provider_accounts (id, kind, login, display_name, scopes_json, state, organizations_json)
        VALUES ('via-gateway', 'github', 'a', 'A', '[]', 'connected', '[]'),
               ('local', 'github', 'b', 'B', '[]', 'connected', '[]');
      INSERT INTO provider_connection_metadata (account_id, kind, origin, provider_user_id, auth_method,
        credential_location, state, capabilities_json, created_at, updated_at)
        VALUES ('via-gateway', 'github', 'https://github.com', '1', 'gateway', 'gateway', 'connected', '{}', 'n', 'n'),
               ('local', 'github', 'https://github.com', '2', 'pat', 'local-keychain', 'connected', '{}', 'n', 'n');
    )sql");
  }
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().what_happened();
  auto guard = store->lock();
  Connection& c = guard->connection();
  EXPECT_THAT(query_texts(c, "SELECT m.account_id || ' ' || m.state || ' ' || a.state FROM "
                             "provider_connection_metadata m JOIN provider_accounts a ON a.id = m.account_id ORDER BY "
                             "m.account_id"),
              ::testing::ElementsAre("local connected connected", "via-gateway reconnect-required expired"));
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM provider_connection_metadata WHERE github_app_repository_selection IS "
                         "NULL AND github_app_suspended_at IS NULL"),
            2);
}

}  // namespace
