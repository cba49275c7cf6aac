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
// from the schema's definition rather than from the migration text: name,
// declared type, NOT NULL, default and position in the primary key. A
// column that drifts in any of these changes what stored rows mean.
const std::map<std::string, std::vector<std::string>>& expected_tables() {
  // Built on the first call and shared by later ones. The map keeps its keys in ascending order,
  // which the comparison with `user_tables` relies on. Each column string follows a fixed pattern:
  // name, type, then NOT NULL, DEFAULT and PK parts where they apply, so "depends_on_json TEXT NOT
  // NULL" has neither a default nor a key. A default is written as SQL text, which is why '[]'
  // keeps its quotes. "id TEXT PK1" has no NOT NULL because SQLite does not imply it for a TEXT
  // primary key.
  static const std::map<std::string, std::vector<std::string>> tables{
      {"agent_sessions",
       {"id TEXT PK1", "repository_id TEXT NOT NULL", "adapter TEXT NOT NULL", "task TEXT NOT NULL",
        "status TEXT NOT NULL", "branch TEXT NOT NULL", "worktree_id TEXT NOT NULL", "worktree_path TEXT NOT NULL",
        "base_branch TEXT NOT NULL", "lease_id TEXT", "capsule_id TEXT", "started_at TEXT NOT NULL",
        "completed_at TEXT", "commits_count INTEGER NOT NULL DEFAULT 0", "additions INTEGER NOT NULL DEFAULT 0",
        "deletions INTEGER NOT NULL DEFAULT 0", "files_changed_json TEXT NOT NULL", "checks_state TEXT NOT NULL",
        "overlapping_files_json TEXT NOT NULL", "policy_violations_json TEXT NOT NULL",
        "transcript_available INTEGER NOT NULL DEFAULT 0", "setup_template TEXT",
        "restricted_paths_json TEXT NOT NULL DEFAULT '[]'"}},
      {"ai_feature_consents",
       {"feature TEXT PK1", "data_class TEXT NOT NULL", "provider TEXT NOT NULL", "enabled INTEGER NOT NULL DEFAULT 0",
        "requires_preview INTEGER NOT NULL DEFAULT 1", "granted_at TEXT"}},
      {"ai_usage_events",
       {"id TEXT PK1", "feature TEXT NOT NULL", "provider TEXT NOT NULL", "model TEXT NOT NULL",
        "data_class TEXT NOT NULL", "input_tokens INTEGER NOT NULL DEFAULT 0",
        "output_tokens INTEGER NOT NULL DEFAULT 0", "redactions INTEGER NOT NULL DEFAULT 0",
        "created_at TEXT NOT NULL"}},
      {"branch_leases",
       {"id TEXT PK1", "repository_id TEXT NOT NULL", "branch TEXT NOT NULL", "owner_session_id TEXT",
        "owner_person_json TEXT", "base_oid TEXT NOT NULL", "expires_at TEXT NOT NULL",
        "allowed_operations_json TEXT NOT NULL", "scope TEXT NOT NULL", "released_at TEXT"}},
      {"capsules",
       {"id TEXT PK1", "repository_id TEXT NOT NULL", "type TEXT NOT NULL", "label TEXT NOT NULL",
        "created_at TEXT NOT NULL", "created_by TEXT NOT NULL", "operation_id TEXT", "size_bytes INTEGER NOT NULL",
        "checksum TEXT NOT NULL", "domains_json TEXT NOT NULL", "pinned INTEGER NOT NULL DEFAULT 0",
        "retention_expires_at TEXT", "integrity TEXT NOT NULL", "head_ref TEXT", "head_oid TEXT"}},
      {"change_set_repositories",
       {"change_set_id TEXT NOT NULL PK1", "repository_id TEXT NOT NULL PK2", "base_branch TEXT NOT NULL",
        "working_branch TEXT NOT NULL", "worktree_path TEXT", "depends_on_json TEXT NOT NULL",
        "commits_ahead INTEGER NOT NULL DEFAULT 0", "push_state TEXT NOT NULL", "pr_number INTEGER", "pr_url TEXT",
        "ci_state TEXT NOT NULL", "checkpoint_created INTEGER NOT NULL DEFAULT 0",
        "position INTEGER NOT NULL DEFAULT 0"}},
      {"change_sets",
       {"id TEXT PK1", "title TEXT NOT NULL", "owner_json TEXT NOT NULL", "linked_issue_json TEXT", "environment TEXT",
        "phase TEXT NOT NULL", "shared_with_team INTEGER NOT NULL DEFAULT 0", "compensation_plan_json TEXT",
        "release_manifest_id TEXT", "branch_template TEXT", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL"}},
      {"cloud_audit_queue",
       {"id TEXT PK1", "org_id TEXT NOT NULL", "event_json TEXT NOT NULL", "integrity TEXT NOT NULL",
        "created_at TEXT NOT NULL", "attempts INTEGER NOT NULL DEFAULT 0", "next_retry_at TEXT NOT NULL"}},
      {"command_records",
       {"operation_id TEXT NOT NULL PK1", "sequence INTEGER NOT NULL PK2", "argv_json TEXT NOT NULL",
        "cwd TEXT NOT NULL", "git_version TEXT NOT NULL", "backend TEXT NOT NULL", "exit_code INTEGER",
        "duration_ms INTEGER", "stdout_summary TEXT", "stderr_summary TEXT"}},
      {"commit_request_reservations",
       {"repository_id TEXT NOT NULL PK1", "request_id TEXT NOT NULL PK2", "operation_id TEXT NOT NULL",
        "created_at TEXT NOT NULL"}},
      {"credential_entries",
       {"id TEXT PK1", "kind TEXT NOT NULL", "label TEXT NOT NULL", "target TEXT NOT NULL", "state TEXT NOT NULL",
        "last_tested_at TEXT"}},
      {"doctor_findings",
       {"id TEXT PK1", "repository_id TEXT NOT NULL", "scan_id TEXT NOT NULL", "group_id TEXT NOT NULL",
        "category TEXT NOT NULL", "severity TEXT NOT NULL", "confidence TEXT NOT NULL", "status TEXT NOT NULL",
        "json TEXT NOT NULL"}},
      {"doctor_scans",
       {"id TEXT PK1", "repository_id TEXT NOT NULL", "scanned_at TEXT NOT NULL", "status TEXT NOT NULL",
        "confidence TEXT NOT NULL", "safe_mode INTEGER NOT NULL DEFAULT 0", "report_json TEXT NOT NULL"}},
      {"flight_events",
       {"id TEXT PK1", "repository_id TEXT NOT NULL", "timestamp TEXT NOT NULL", "origin TEXT NOT NULL",
        "initiator TEXT NOT NULL", "attribution_confidence TEXT NOT NULL", "type TEXT NOT NULL", "title TEXT NOT NULL",
        "detail TEXT", "operation_id TEXT", "operation_type TEXT", "agent_session_id TEXT", "checkpoint_id TEXT",
        "ref_movements_json TEXT NOT NULL", "before_state_hash TEXT NOT NULL", "after_state_hash TEXT NOT NULL",
        "restorable_domains_json TEXT NOT NULL", "outcome TEXT", "attributed_command TEXT",
        "pinned INTEGER NOT NULL DEFAULT 0"}},
      {"indexed_commits",
       {"repo_id TEXT NOT NULL PK1", "oid TEXT NOT NULL PK2", "author_name TEXT NOT NULL", "author_email TEXT NOT NULL",
        "subject TEXT NOT NULL", "message TEXT NOT NULL", "date TEXT NOT NULL", "paths_hash TEXT NOT NULL",
        "indexed_at TEXT NOT NULL"}},
      {"indexer_state",
       {"repo_id TEXT PK1", "last_indexed_at TEXT NOT NULL", "last_indexed_oid TEXT"}},
      {"local_policies",
       {"id TEXT PK1", "scope TEXT NOT NULL", "scope_target TEXT NOT NULL", "name TEXT NOT NULL",
        "document_json TEXT NOT NULL", "locked INTEGER NOT NULL DEFAULT 0", "source TEXT NOT NULL",
        "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL"}},
      {"operation_plan_request_reservations",
       {"repository_id TEXT NOT NULL PK1", "request_id TEXT NOT NULL PK2", "request_payload_json TEXT NOT NULL",
        "operation_id TEXT NOT NULL", "created_at TEXT NOT NULL"}},
      {"operation_steps",
       {"operation_id TEXT NOT NULL PK1", "phase TEXT NOT NULL PK2", "sequence INTEGER NOT NULL PK3",
        "step_type TEXT NOT NULL", "status TEXT NOT NULL", "redacted_command TEXT", "started_at TEXT",
        "completed_at TEXT", "result_summary TEXT", "cancellation_behavior TEXT NOT NULL"}},
      {"operations",
       {"id TEXT PK1", "repository_id TEXT", "type TEXT NOT NULL", "intent TEXT NOT NULL", "initiator TEXT NOT NULL",
        "origin TEXT NOT NULL", "risk_level TEXT NOT NULL", "recipe_version TEXT", "preconditions_json TEXT NOT NULL",
        "input_parameters_json TEXT NOT NULL", "affected_refs_json TEXT NOT NULL", "affected_paths_json TEXT NOT NULL",
        "checkpoint_id TEXT", "simulation_id TEXT", "started_at TEXT NOT NULL", "completed_at TEXT",
        "validation_results_json TEXT NOT NULL", "rollback_plan_json TEXT NOT NULL", "status TEXT NOT NULL",
        "redacted_error TEXT", "plan_json TEXT", "cancellation_requested INTEGER NOT NULL DEFAULT 0",
        "observations_json TEXT"}},
      {"policy_overrides",
       {"id TEXT PK1", "operation_id TEXT", "policy_id TEXT NOT NULL", "policy_name TEXT NOT NULL",
        "actor TEXT NOT NULL", "reason TEXT NOT NULL", "created_at TEXT NOT NULL"}},
      {"provider_accounts",
       {"id TEXT PK1", "kind TEXT NOT NULL", "login TEXT NOT NULL", "display_name TEXT NOT NULL", "avatar_color TEXT",
        "base_url TEXT", "scopes_json TEXT NOT NULL", "state TEXT NOT NULL", "organizations_json TEXT NOT NULL"}},
      {"provider_cache",
       {"cache_key TEXT PK1", "etag TEXT", "payload_json TEXT NOT NULL", "cached_at TEXT NOT NULL"}},
      {"provider_connection_metadata",
       {"account_id TEXT PK1", "kind TEXT NOT NULL", "origin TEXT NOT NULL", "provider_user_id TEXT NOT NULL",
        "avatar_url TEXT", "auth_method TEXT NOT NULL", "credential_location TEXT NOT NULL", "state TEXT NOT NULL",
        "capabilities_json TEXT NOT NULL", "expires_at TEXT", "refresh_expires_at TEXT", "last_tested_at TEXT",
        "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "product_account_id TEXT",
        "github_app_repository_selection TEXT", "github_app_suspended_at TEXT"}},
      {"release_manifests",
       {"id TEXT PK1", "change_set_id TEXT NOT NULL", "json TEXT NOT NULL", "generated_at TEXT NOT NULL"}},
      {"repair_runs",
       {"id TEXT PK1", "repository_id TEXT NOT NULL", "finding_group_id TEXT NOT NULL", "recipe_id TEXT NOT NULL",
        "recipe_version TEXT NOT NULL", "operation_id TEXT NOT NULL", "result TEXT NOT NULL",
        "started_at TEXT NOT NULL", "completed_at TEXT", "remaining_finding_ids_json TEXT NOT NULL", "pre_scan_id TEXT",
        "post_scan_id TEXT"}},
      {"repositories",
       {"id TEXT PK1", "canonical_hash TEXT NOT NULL", "json TEXT NOT NULL", "last_opened_at TEXT NOT NULL"}},
      {"repository_provider_links",
       {"repository_id TEXT NOT NULL PK1", "remote_name TEXT NOT NULL PK2", "connection_id TEXT NOT NULL",
        "provider_repository_id TEXT NOT NULL", "namespace TEXT NOT NULL", "name TEXT NOT NULL", "web_url TEXT",
        "linked_at TEXT NOT NULL"}},
      {"schema_migrations",
       {"version INTEGER PK1", "name TEXT NOT NULL", "applied_at TEXT NOT NULL"}},
      {"settings",
       {"group_id TEXT NOT NULL PK1", "key TEXT NOT NULL PK2", "value TEXT", "source TEXT NOT NULL"}},
      {"telemetry_queue",
       {"id TEXT PK1", "event_json TEXT NOT NULL", "created_at TEXT NOT NULL"}},
  };
  return tables;
}

// Gives each test its own database file in a new temporary directory, opened through
// `Store::open`. Tests may therefore insert or delete freely without seeing each other's rows.
class Schema : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so `c()` is not reached with an
  // empty `store_`.
  void SetUp() override {
    auto opened = Store::open(dir_ / "app.db");
    // On failure the assertion returns from `SetUp`, so the move below runs only when `opened`
    // holds a store.
    ASSERT_TRUE(opened.has_value()) << opened.error().what_happened();
    store_.emplace(std::move(*opened));
  }
  // The lock is taken on the first call and then kept in `guard_` until the fixture is destroyed.
  // Repeated calls, even two within one expression, use the same connection and do not lock again.
  Connection& c() {
    if (!guard_) guard_.emplace(std::move(*store_->lock()));
    return guard_->connection();
  }

  // Declaration order matters: members are destroyed in reverse, so the guard goes first, then the
  // store, and the directory last. Moving `dir_` below the others would remove it while the
  // database is still in use.
  TempDir dir_;
  // Optional because the store exists only after `SetUp` has opened it; the fixture itself is
  // constructed before that.
  std::optional<Store> store_;
  std::optional<app_store::Guard> guard_;
};

// One line per column in the form of `expected_tables`.
std::vector<std::string> column_definitions_of(Connection& c, const std::string& table) {
  std::vector<std::string> out;
  // Joining text with NULL gives NULL in SQLite, so COALESCE turns a missing default into an empty
  // part instead of losing the whole line. `pk` is 0 for ordinary columns and otherwise the
  // position in the key, counted from 1: the second key column of `settings` reads "key TEXT NOT
  // NULL PK2". Ordering by `cid` gives the stored column order. The quotes around notnull are
  // needed because it is also an SQL keyword.
  auto stmt = Statement::prepare(c,
                                 "SELECT name || ' ' || type || CASE WHEN \"notnull\" THEN ' NOT NULL' ELSE '' END || "
                                 "COALESCE(' DEFAULT ' || dflt_value, '') || "
                                 "CASE WHEN pk > 0 THEN ' PK' || pk ELSE '' END "
                                 "FROM pragma_table_info(?1) ORDER BY cid");
  // The ASSERT macros need a function that returns void, so this one records the failure with
  // EXPECT and then leaves by hand with an empty list.
  EXPECT_TRUE(stmt.has_value());
  if (!stmt) return out;
  EXPECT_TRUE(stmt->bind(1, table).has_value());
  // The loop ends both on an error and after the last row. A table that does not exist yields no
  // rows, so the result is empty and differs from the expected columns.
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    // A NULL line would show up as "<?>", which matches no expected column, rather than being
    // dropped.
    out.push_back(stmt->text(0).value_or("<?>"));
  }
  return out;
}

TEST_F(Schema, NewDatabaseHasEveryTableWithItsColumnsInOrder) {
  std::vector<std::string> names;
  // Map iteration gives the names already sorted, so the vector can be compared directly.
  for (const auto& [name, columns] : expected_tables()) names.push_back(name);
  // Equality of the whole lists catches a table too many as well as one too few. A migration that
  // adds a table has to add it to `expected_tables` too.
  EXPECT_EQ(user_tables(c()), names);
  for (const auto& [name, columns] : expected_tables()) {
    // EXPECT rather than ASSERT lets the loop go on, so one run reports each table that differs,
    // with its name.
    EXPECT_EQ(column_definitions_of(c(), name), columns) << name;
  }
}

TEST_F(Schema, OnlyTheDefinedForeignKeysAndUniqueColumnsExist) {
  // Each table is joined with its own foreign key list, giving lines such as "child.column ->
  // parent(column) CASCADE". `ElementsAre` allows no extra line, so the test also fixes what is
  // not linked: `operations.repository_id`, for one, is plain text, and an operation may name a
  // repository that has no row. Sorting by the text makes the order independent of how the tables
  // were created.
  EXPECT_THAT(query_texts(c(), "SELECT m.name || '.' || f.\"from\" || ' -> ' || f.\"table\" || '(' || f.\"to\" || ') ' "
                               "|| f.on_delete FROM sqlite_master AS m, pragma_foreign_key_list(m.name) AS f "
                               "WHERE m.type = 'table' ORDER BY 1"),
              ::testing::ElementsAre("commit_request_reservations.operation_id -> operations(id) CASCADE",
                                     "operation_plan_request_reservations.operation_id -> operations(id) CASCADE",
                                     "provider_connection_metadata.account_id -> provider_accounts(id) CASCADE",
                                     "repository_provider_links.connection_id -> provider_accounts(id) CASCADE",
                                     "repository_provider_links.repository_id -> repositories(id) CASCADE"));
  // Origin 'u' selects indexes that come from UNIQUE constraints and leaves out those of primary
  // keys and of CREATE INDEX. The result has one row per indexed column, so a constraint over two
  // columns would add two lines here.
  EXPECT_THAT(query_texts(c(), "SELECT m.name || '.' || ii.name FROM sqlite_master AS m, pragma_index_list(m.name) "
                               "AS il, pragma_index_info(il.name) AS ii WHERE m.type = 'table' AND il.origin = 'u' "
                               "ORDER BY 1"),
              ::testing::ElementsAre("commit_request_reservations.operation_id",
                                     "operation_plan_request_reservations.operation_id",
                                     "repositories.canonical_hash"));
}

TEST_F(Schema, NewDatabaseHasEveryIndex) {
  // The name pattern leaves out the indexes SQLite makes itself for keys and UNIQUE constraints,
  // which are named sqlite_autoindex. Showing the table next to the index catches one that was
  // created on the wrong table.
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
  // Column order is part of the definition: with `product_account_id` in front, the index can
  // serve a lookup by that column alone as well as by the pair.
  EXPECT_THAT(query_texts(c(), "SELECT name FROM pragma_index_info('idx_provider_connection_product_account')"),
              ::testing::ElementsAre("product_account_id", "credential_location"));
}

TEST_F(Schema, DefaultsAndNullability) {
  // Names just the required columns without a default, plus the id. If a later migration adds a
  // NOT NULL column without a default, this insert fails. The repository 'r' has no row, which is
  // accepted because the column has no foreign key.
  exec(c(),
       "INSERT INTO agent_sessions (id, repository_id, adapter, task, status, branch, worktree_id, worktree_path, "
       "base_branch, started_at, files_changed_json, checks_state, overlapping_files_json, policy_violations_json) "
       "VALUES ('s', 'r', 'a', 't', 'running', 'b', 'w', '/w', 'main', 'now', '[]', 'none', '[]', '[]')");
  // The default is the text of an empty JSON array, so a row written without this column still
  // holds valid JSON.
  EXPECT_EQ(query_text(c(), "SELECT restricted_paths_json FROM agent_sessions"), "[]");
  // One sum covers four columns: a NULL in any of them would make the whole sum NULL instead of 0.
  EXPECT_EQ(query_int(c(), "SELECT commits_count + additions + deletions + transcript_available FROM agent_sessions"),
            0);
  exec(c(), "INSERT INTO ai_feature_consents (feature, data_class, provider) VALUES ('explain', 'code', 'cloud')");
  // Puts two flags into one number: disabled with preview required gives 0 * 10 + 1 = 1. Swapped
  // defaults would give 10, and both flags set would give 11.
  EXPECT_EQ(query_int(c(), "SELECT enabled * 10 + requires_preview FROM ai_feature_consents"), 1);
  // The last value is the one under test: `source` refuses NULL, whereas `value` in the same table
  // is nullable.
  auto refused = c().execute("INSERT INTO settings (group_id, key, value, source) VALUES ('g', 'k', 'v', NULL)");
  ASSERT_FALSE(refused.has_value());
  // SQLite's message names table and column, which proves that this column caused the refusal and
  // not another one.
  EXPECT_EQ(refused.error().message, "NOT NULL constraint failed: settings.source");
}

// One statement and whether the database should take it. GoogleTest uses `name` as part of the
// test name, so it must be unique within the suite and hold only letters, digits and underscores.
struct CheckCase {
  std::string name;
  std::string sql;
  bool accepted;
};

// Test names carry the case name; this keeps ctest listings readable.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Inherits the fixture of `Schema`, so each case starts on a new database and rows from one case
// cannot cause a conflict in the next.
class SchemaChecks : public Schema, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SchemaChecks, RefuseWhatTheirConstraintsRuleOut) {
  // The operation 'op' is the parent that the reservation cases refer to. It also gives the
  // cancellation cases a row to update: on an empty table, setting the flag to 2 would touch
  // nothing and succeed.
  exec(c(),
       "INSERT INTO operations (id, type, intent, initiator, origin, risk_level, preconditions_json, "
       "input_parameters_json, affected_refs_json, affected_paths_json, started_at, validation_results_json, "
       "rollback_plan_json, status) VALUES ('op', 'commit', 'i', 'user', 'desktop', 'safe', '[]', '{}', '[]', '[]', "
       "'2024-01-01T00:00:00Z', '[]', '{}', 'succeeded')");
  // The account 'acc' satisfies the foreign keys of the metadata and link cases, so those are
  // decided by the constraint they are meant to test.
  exec(c(),
       "INSERT INTO provider_accounts (id, kind, login, display_name, scopes_json, state, organizations_json) VALUES "
       "('acc', 'github', 'octo', 'Octo', '[]', 'connected', '[]')");
  auto done = c().execute(GetParam().sql);
  // The database's message is printed on a mismatch, which tells a wrongly refused statement apart
  // from a mistyped one.
  EXPECT_EQ(done.has_value(), GetParam().accepted) << (done ? "" : done.error().message);
  // The error is read only when there is one. If a statement was accepted against expectation, the
  // line above has already recorded the failure.
  if (!GetParam().accepted && !done) {
    // The code covers CHECK, UNIQUE, NOT NULL and foreign key failures alike. A typing mistake in
    // the SQL gives a different code, so it cannot pass for a refusal.
    EXPECT_EQ(done.error().code, 19 /* SQLITE_CONSTRAINT */);
  }
}

// Both arguments are pasted in as SQL, so the caller supplies the quotes: "'a/b'" and "'{}'" give
// VALUES ('repo', 'a/b', '{}', 'op', 'now'). The values are positional and follow the column order
// of the table.
std::string plan_reservation(const std::string& request_id, const std::string& payload) {
  return "INSERT INTO operation_plan_request_reservations VALUES ('repo', " + request_id + ", " + payload +
         ", 'op', 'now')";
}

// Most cases change one thing against a valid row. Request ids of 128 characters pass and 129
// fail, an empty one fails, and letters, digits, '_' and '-' pass where '/' and '.' do not. The
// cases that reuse an operation give their two rows different request ids, so the primary key does
// not clash and the UNIQUE `operation_id` must refuse them. "some" and "selected" are tried in
// otherwise equal rows. The lambda turns each case name into the test name.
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
        CheckCase{"PlanOperationTwice",
                  "INSERT INTO operation_plan_request_reservations VALUES ('repo', 'r1', '{}', 'op', 'now'), "
                  "('repo', 'r2', '{}', 'op', 'now')",
                  false},
        CheckCase{"CommitOperationTwice",
                  "INSERT INTO commit_request_reservations VALUES ('repo', 'r1', 'op', 'now'), "
                  "('repo', 'r2', 'op', 'now')",
                  false},
        CheckCase{"CommitRequestTwice",
                  "INSERT INTO commit_request_reservations VALUES ('repo', 'r1', 'op', 'now'), "
                  "('repo', 'r1', 'op', 'now')",
                  false},
        CheckCase{"CommitOperationMissing",
                  "INSERT INTO commit_request_reservations VALUES ('repo', 'r1', 'nope', 'now')", false},
        CheckCase{"RepositoryHashTwice",
                  "INSERT INTO repositories VALUES ('a', 'same', '{}', 'now'), ('b', 'same', '{}', 'now')", false},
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
  // Parents are inserted before the rows that refer to them. Two repositories share one account,
  // so the later deletes can tell a cascade from the repository apart from one that starts at the
  // account.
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
  // Takes the link of 'repo' with it and leaves that of 'repo2', hence the count of 1. The
  // operation names 'repo' too but has no foreign key to it, so it stays for the last step. SQLite
  // cascades only on a connection with foreign key enforcement on, so this also tests how the
  // store sets up its connection.
  exec(c(), "DELETE FROM repositories WHERE id = 'repo'");
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM repository_provider_links"), 1);
  // The repository 'repo2' still exists, so its link can only go through `connection_id`. The
  // metadata row follows through `account_id`.
  exec(c(), "DELETE FROM provider_accounts");
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM repository_provider_links"), 0);
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM provider_connection_metadata"), 0);
  // Both reservation tables depend on the operation, so one delete has to empty both.
  exec(c(), "DELETE FROM operations");
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM commit_request_reservations"), 0);
  EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM operation_plan_request_reservations"), 0);
}

// ---- backfills on databases left at an earlier version -----------------------------

std::string operation_row(const std::string& id, const std::string& repo, const std::string& type,
                          const std::string& params, const std::string& started_at) {
  // `repo` is pasted in as SQL so that a test can pass NULL; callers therefore write "'repo'" with
  // quotes. The other arguments are quoted here and must not contain a single quote. The column
  // list leaves out nullable and defaulted columns such as `cancellation_requested`, which lets
  // the same statement work on databases at versions 11 and 13.
  return "INSERT INTO operations (id, repository_id, type, intent, initiator, origin, risk_level, "
         "preconditions_json, input_parameters_json, affected_refs_json, affected_paths_json, started_at, "
         "validation_results_json, rollback_plan_json, status) VALUES ('" +
         id + "', " + repo + ", '" + type + "', 'i', 'user', 'desktop', 'safe', '[]', '" + params + "', '[]', '[]', '" +
         started_at + "', '[]', '{}', 'succeeded')";
}

TEST(SchemaBackfill, CommitRequestsOfOlderOperationsAreReservedOldestFirst) {
  TempDir dir;
  const auto db = dir / "app.db";
  // Stops at version 11, just before the migration under test, so that operations can be written
  // as they stood without reservations.
  make_database_at(db, 11);
  {
    // The inner scope ends this connection before the store opens the same file and migrates it.
    Connection c = raw_connection(db);
    // Two commits of one repository with one request id: the earlier wins;
    // on equal times the smaller id wins.
    exec(c, operation_row("op-b", "'repo'", "commit", R"({"requestId":"req-1"})", "2024-01-02T00:00:00Z"));
    // Has the smaller id but the later time, so it must lose to "op-b". This shows that the id
    // decides only between equal times.
    exec(c, operation_row("op-a", "'repo'", "commit", R"({"requestId":"req-1"})", "2024-01-03T00:00:00Z"));
    // Inserted before "op-c" with the same time, and still loses to it, so insertion order does
    // not decide. The pair also shows that amends reserve their request ids just as commits do.
    exec(c, operation_row("op-d", "'repo'", "amend", R"({"requestId":"req_2"})", "2024-01-05T00:00:00Z"));
    exec(c, operation_row("op-c", "'repo'", "amend", R"({"requestId":"req_2"})", "2024-01-05T00:00:00Z"));
    // The same id in another repository is its own request.
    exec(c, operation_row("op-e", "'other'", "commit", R"({"requestId":"req-1"})", "2024-01-09T00:00:00Z"));
    // None of these reserve anything.
    exec(c, operation_row("x-long", "'repo'", "commit", R"({"requestId":")" + std::string(129, 'a') + R"("})",
                          "2024-01-01T00:00:00Z"));
    // A dot is outside the characters the table accepts for a request id; an attempt to copy it
    // would break the CHECK and with it the migration.
    exec(c, operation_row("x-dot", "'repo'", "commit", R"({"requestId":"a.b"})", "2024-01-01T00:00:00Z"));
    // A JSON number does not count as a request id, even though its digits would fit the permitted
    // characters once turned into text.
    exec(c, operation_row("x-number", "'repo'", "commit", R"({"requestId":42})", "2024-01-01T00:00:00Z"));
    exec(c, operation_row("x-empty", "'repo'", "commit", R"({"requestId":""})", "2024-01-01T00:00:00Z"));
    // The id itself is well formed; the row is passed over because of its operation type.
    exec(c, operation_row("x-push", "'repo'", "push", R"({"requestId":"push-1"})", "2024-01-01T00:00:00Z"));
    // A reservation needs a repository, as its column is NOT NULL, so an operation without one has
    // to be skipped.
    exec(c, operation_row("x-norepo", "NULL", "commit", R"({"requestId":"nr"})", "2024-01-01T00:00:00Z"));
    // Cut off in the middle of the object. SQLite's JSON functions raise an error on malformed
    // text, so the backfill has to get past such a row without failing the whole open.
    exec(c, operation_row("x-broken", "'repo'", "commit", R"({"requestId":)", "2024-01-01T00:00:00Z"));
    // Valid JSON, but an array has no `requestId` key to read, even when that word is one of its
    // elements.
    exec(c, operation_row("x-array", "'repo'", "commit", R"(["requestId"])", "2024-01-01T00:00:00Z"));
  }
  // Opening the store runs the outstanding migrations, and with them the backfill, on the rows
  // written above.
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().what_happened();
  auto guard = store->lock();
  // The reservation's time is the `started_at` of the winning operation, not the time of the
  // migration. Exactly three lines are expected, so a reservation from any of the "x-" rows would
  // fail the test. "req-1" sorts before "req_2" because '-' comes before '_' in byte order.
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
    // Written while the database is at version 13, without a value for the cancellation flag.
    exec(c, operation_row("op", "'repo'", "fetch", "{}", "2024-01-01T00:00:00Z"));
  }
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value());
  auto guard = store->lock();
  // The column is NOT NULL with default 0, so a row older than the flag reads as not cancelled and
  // readers need no special case for NULL.
  EXPECT_EQ(query_int(guard->connection(), "SELECT cancellation_requested FROM operations WHERE id = 'op'"), 0);
}

TEST(SchemaBackfill, ProviderAccountsGetConnectionMetadataAndGatewayRowsBecomeInert) {
  TempDir dir;
  const auto db = dir / "app.db";
  // Version 14 has accounts but no metadata for them yet; the rows below are what the backfill
  // starts from.
  make_database_at(db, 14);
  {
    Connection c = raw_connection(db);
    // The accounts differ in what the backfill reads: the kind, a base URL that is NULL or ends in
    // two slashes, and a state other than connected.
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
  // The user id is taken from the login and the state is copied, so 'ghe' stays expired. A base
  // URL becomes the origin without its trailing slashes, both of them in the case of 'ghe'; where
  // it is NULL, a default host is used, which for 'gl' is the public GitLab one. The
  // authentication method and credential location are the same for all four rows.
  EXPECT_THAT(query_texts(c, "SELECT account_id || ' ' || kind || ' ' || origin || ' ' || provider_user_id || ' ' || "
                             "auth_method || ' ' || credential_location || ' ' || state FROM "
                             "provider_connection_metadata ORDER BY account_id"),
              ::testing::ElementsAre("bb bitbucket https://github.com bucket browser-oauth local-keychain connected",
                                     "gh github https://github.com octo browser-oauth local-keychain connected",
                                     "ghe github https://git.example.test/root enterprise browser-oauth "
                                     "local-keychain expired",
                                     "gl gitlab https://gitlab.com tanuki browser-oauth local-keychain connected"));
  // Capabilities depend on the kind: GitLab gets merge requests and pipelines where GitHub gets
  // pull requests and checks, and both start with write off. The comparison is on the stored text,
  // so a changed key order or added space fails as well.
  EXPECT_EQ(query_text(c, "SELECT capabilities_json FROM provider_connection_metadata WHERE account_id = 'gl'"),
            R"({"repositoryDiscovery":true,"pullRequests":false,"mergeRequests":true,"reviews":true,"comments":true,"checks":false,"pipelines":true,"write":false})");
  EXPECT_EQ(query_text(c, "SELECT capabilities_json FROM provider_connection_metadata WHERE account_id = 'gh'"),
            R"({"repositoryDiscovery":true,"pullRequests":true,"mergeRequests":false,"reviews":true,"comments":true,"checks":true,"pipelines":false,"write":false})");
  // The whole value must match, down to three digits of milliseconds and the final Z. A missing
  // row turns into an empty string, which fails the match instead of throwing.
  EXPECT_TRUE(std::regex_match(
      query_text(c, "SELECT created_at FROM provider_connection_metadata WHERE account_id = 'gh'").value_or(""),
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  // Counting the rows that meet all conditions checks the four accounts at once. The two times
  // must be equal, and nothing is invented for fields the old account rows did not hold.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM provider_connection_metadata WHERE created_at = updated_at AND "
                         "avatar_url IS NULL AND expires_at IS NULL AND product_account_id IS NULL"),
            4);
}

TEST(SchemaBackfill, GatewayHeldConnectionsBecomeInertAndLocalOnesKeepTheirState) {
  TempDir dir;
  const auto db = dir / "app.db";
  // At version 15 the metadata table is already there, so the test can write connections of both
  // sorts directly.
  make_database_at(db, 15);
  {
    Connection c = raw_connection(db);
    // The two accounts start in the same state, so a difference after the migration must come from
    // their metadata rows.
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
  // The state is kept in two tables, and both must change together: the gateway connection becomes
  // reconnect-required while its account becomes expired. The inner join would drop a connection
  // that lost its account, so two lines also mean that no row was removed.
  EXPECT_THAT(query_texts(c, "SELECT m.account_id || ' ' || m.state || ' ' || a.state FROM "
                             "provider_connection_metadata m JOIN provider_accounts a ON a.id = m.account_id ORDER BY "
                             "m.account_id"),
              ::testing::ElementsAre("local connected connected", "via-gateway reconnect-required expired"));
  // Old connections get no made-up values for the two GitHub App columns; both rows, local and
  // gateway, read NULL there.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM provider_connection_metadata WHERE github_app_repository_selection IS "
                         "NULL AND github_app_suspended_at IS NULL"),
            2);
}

}  // namespace
