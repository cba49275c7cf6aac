/*
 * Holds the application's whole database schema as SQL text and brings an older database up to it.
 * The texts are collected in one ordered table, which callers get as a span; they read the
 * recorded version, pick the entries above it and hand those back to be applied. Applying runs
 * each text and then inserts its row in the bookkeeping table, so the highest recorded row is the
 * only thing that tells the next start where to continue. That bookkeeping table is not created by
 * any of the texts here and has to exist before the version is read. Later texts alter, copy from
 * or reference tables made by earlier ones, so they work only in ascending order.
 */
#include "app_store/migrations.hpp"

#include <array>
#include <limits>
#include <string>

#include "git_domain/log.hpp"
#include "git_domain/time.hpp"

namespace app_store {
namespace {

using git_domain::KvrError;

// A database that has recorded this version does not run the text again, and IF NOT EXISTS leaves
// an existing table as it is. An edit to the columns here would therefore reach new databases
// only; a change for existing ones needs a further numbered migration, as the ALTER TABLE texts
// below show. The UNIQUE hash makes a second row for the same canonical_hash fail even under a
// different id.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE IF NOT EXISTS repositories (
  id TEXT PRIMARY KEY,
  canonical_hash TEXT NOT NULL UNIQUE,
  json TEXT NOT NULL,
  last_opened_at TEXT NOT NULL
);
)sql";

// Steps are keyed by operation, phase and sequence, so the numbering may start again in each
// phase, whereas command_records has no phase in its key and needs sequence numbers unique across
// the whole operation. Neither table declares a foreign key to operations, so deleting an
// operation leaves its steps and commands behind unless they are deleted as well. Versions 12, 14,
// 15 and 18 build on the tables of the first migrations; 12 reads input_parameters_json from here,
// and 14 and 18 add columns to operations.
constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE IF NOT EXISTS operations (
  id TEXT PRIMARY KEY,
  repository_id TEXT,
  type TEXT NOT NULL,
  intent TEXT NOT NULL,
  initiator TEXT NOT NULL,
  origin TEXT NOT NULL,
  risk_level TEXT NOT NULL,
  recipe_version TEXT,
  preconditions_json TEXT NOT NULL,
  input_parameters_json TEXT NOT NULL,
  affected_refs_json TEXT NOT NULL,
  affected_paths_json TEXT NOT NULL,
  checkpoint_id TEXT,
  simulation_id TEXT,
  started_at TEXT NOT NULL,
  completed_at TEXT,
  validation_results_json TEXT NOT NULL,
  rollback_plan_json TEXT NOT NULL,
  status TEXT NOT NULL,
  redacted_error TEXT,
  plan_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_operations_repo ON operations(repository_id);
CREATE INDEX IF NOT EXISTS idx_operations_status ON operations(status);
CREATE TABLE IF NOT EXISTS operation_steps (
  operation_id TEXT NOT NULL,
  phase TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  step_type TEXT NOT NULL,
  status TEXT NOT NULL,
  redacted_command TEXT,
  started_at TEXT,
  completed_at TEXT,
  result_summary TEXT,
  cancellation_behavior TEXT NOT NULL,
  PRIMARY KEY (operation_id, phase, sequence)
);
CREATE TABLE IF NOT EXISTS command_records (
  operation_id TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  argv_json TEXT NOT NULL,
  cwd TEXT NOT NULL,
  git_version TEXT NOT NULL,
  backend TEXT NOT NULL,
  exit_code INTEGER,
  duration_ms INTEGER,
  stdout_summary TEXT,
  stderr_summary TEXT,
  PRIMARY KEY (operation_id, sequence)
);
)sql";

// The two tables are unrelated and fare differently when data is cleared: settings keeps its rows
// after a sign-out, while capsules keeps them only when a cloud account was refused. A setting is
// identified by group and key together, so the same key may appear in several groups, and its
// value may be NULL although the row exists. The head columns of a capsule may be NULL too, so
// readers need the optional column readers for them.
constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE IF NOT EXISTS capsules (
  id TEXT PRIMARY KEY,
  repository_id TEXT NOT NULL,
  type TEXT NOT NULL,
  label TEXT NOT NULL,
  created_at TEXT NOT NULL,
  created_by TEXT NOT NULL,
  operation_id TEXT,
  size_bytes INTEGER NOT NULL,
  checksum TEXT NOT NULL,
  domains_json TEXT NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  retention_expires_at TEXT,
  integrity TEXT NOT NULL,
  head_ref TEXT,
  head_oid TEXT
);
CREATE INDEX IF NOT EXISTS idx_capsules_repo ON capsules(repository_id);
CREATE TABLE IF NOT EXISTS settings (
  group_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT,
  source TEXT NOT NULL,
  PRIMARY KEY (group_id, key)
);
)sql";

// Timestamps are stored as text, so idx_flight_ts orders them as strings; that equals order in
// time only while all writers use one format and one time zone. The operation, session and
// checkpoint ids are plain nullable columns without foreign keys, so an event can outlast the row
// it names.
constexpr std::string_view kMigration4 = R"sql(
CREATE TABLE IF NOT EXISTS flight_events (
  id TEXT PRIMARY KEY,
  repository_id TEXT NOT NULL,
  timestamp TEXT NOT NULL,
  origin TEXT NOT NULL,
  initiator TEXT NOT NULL,
  attribution_confidence TEXT NOT NULL,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  detail TEXT,
  operation_id TEXT,
  operation_type TEXT,
  agent_session_id TEXT,
  checkpoint_id TEXT,
  ref_movements_json TEXT NOT NULL,
  before_state_hash TEXT NOT NULL,
  after_state_hash TEXT NOT NULL,
  restorable_domains_json TEXT NOT NULL,
  outcome TEXT,
  attributed_command TEXT,
  pinned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_flight_repo ON flight_events(repository_id);
CREATE INDEX IF NOT EXISTS idx_flight_ts ON flight_events(timestamp);
)sql";

// Findings name their scan, and repair runs name an operation and up to two scans, by id alone.
// With no foreign keys the database neither refuses an unknown id nor removes findings along with
// their scan, so code that deletes scans has to delete the dependent rows itself. A repair run can
// be stored before it has ended, because completed_at and post_scan_id may be NULL, but result
// must have a value from the start.
constexpr std::string_view kMigration5 = R"sql(
CREATE TABLE IF NOT EXISTS doctor_scans (
  id TEXT PRIMARY KEY,
  repository_id TEXT NOT NULL,
  scanned_at TEXT NOT NULL,
  status TEXT NOT NULL,
  confidence TEXT NOT NULL,
  safe_mode INTEGER NOT NULL DEFAULT 0,
  report_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_scans_repo ON doctor_scans(repository_id);
CREATE TABLE IF NOT EXISTS doctor_findings (
  id TEXT PRIMARY KEY,
  repository_id TEXT NOT NULL,
  scan_id TEXT NOT NULL,
  group_id TEXT NOT NULL,
  category TEXT NOT NULL,
  severity TEXT NOT NULL,
  confidence TEXT NOT NULL,
  status TEXT NOT NULL,
  json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_findings_repo ON doctor_findings(repository_id);
CREATE TABLE IF NOT EXISTS repair_runs (
  id TEXT PRIMARY KEY,
  repository_id TEXT NOT NULL,
  finding_group_id TEXT NOT NULL,
  recipe_id TEXT NOT NULL,
  recipe_version TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  result TEXT NOT NULL,
  started_at TEXT NOT NULL,
  completed_at TEXT,
  remaining_finding_ids_json TEXT NOT NULL,
  pre_scan_id TEXT,
  post_scan_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_repairs_repo ON repair_runs(repository_id);
)sql";

// provider_accounts is the source of the rows that version 15 copies into its metadata table, and
// the parent its foreign keys point to, so id, kind, login, base_url and state must keep their
// names and meaning. A NULL base_url is read there as the public host of the account's kind.
constexpr std::string_view kMigration6 = R"sql(
CREATE TABLE IF NOT EXISTS credential_entries (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  label TEXT NOT NULL,
  target TEXT NOT NULL,
  state TEXT NOT NULL,
  last_tested_at TEXT
);
CREATE TABLE IF NOT EXISTS provider_accounts (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  login TEXT NOT NULL,
  display_name TEXT NOT NULL,
  avatar_color TEXT,
  base_url TEXT,
  scopes_json TEXT NOT NULL,
  state TEXT NOT NULL,
  organizations_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS provider_cache (
  cache_key TEXT PRIMARY KEY,
  etag TEXT,
  payload_json TEXT NOT NULL,
  cached_at TEXT NOT NULL
);
)sql";

// The key pairs repository and oid, so a commit present in two repositories is stored twice, once
// for each. The index on repo_id and date lets one repository's commits be read in date order
// without sorting; date is text, so its format has to sort correctly as a string. indexer_state
// holds at most one row per repository, and its last_indexed_oid may be NULL.
constexpr std::string_view kMigration7 = R"sql(
CREATE TABLE IF NOT EXISTS indexed_commits (
  repo_id TEXT NOT NULL,
  oid TEXT NOT NULL,
  author_name TEXT NOT NULL,
  author_email TEXT NOT NULL,
  subject TEXT NOT NULL,
  message TEXT NOT NULL,
  date TEXT NOT NULL,
  paths_hash TEXT NOT NULL,
  indexed_at TEXT NOT NULL,
  PRIMARY KEY (repo_id, oid)
);
CREATE INDEX IF NOT EXISTS idx_indexed_repo_date ON indexed_commits(repo_id, date);
CREATE TABLE IF NOT EXISTS indexer_state (
  repo_id TEXT PRIMARY KEY,
  last_indexed_at TEXT NOT NULL,
  last_indexed_oid TEXT
);
)sql";

// A repository can appear only once in a change set, because the two ids form the key. Its
// position defaults to 0, so rows inserted without one tie and need a second sort key for a stable
// order. The index on leases is not unique: several leases for one branch can exist side by side,
// and whether one is still in force has to be judged from released_at and expires_at.
// release_manifests keeps its rows on sign-out while change_sets is emptied, which works because
// change_set_id is not a foreign key.
constexpr std::string_view kMigration8 = R"sql(
CREATE TABLE IF NOT EXISTS change_sets (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  owner_json TEXT NOT NULL,
  linked_issue_json TEXT,
  environment TEXT,
  phase TEXT NOT NULL,
  shared_with_team INTEGER NOT NULL DEFAULT 0,
  compensation_plan_json TEXT,
  release_manifest_id TEXT,
  branch_template TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS change_set_repositories (
  change_set_id TEXT NOT NULL,
  repository_id TEXT NOT NULL,
  base_branch TEXT NOT NULL,
  working_branch TEXT NOT NULL,
  worktree_path TEXT,
  depends_on_json TEXT NOT NULL,
  commits_ahead INTEGER NOT NULL DEFAULT 0,
  push_state TEXT NOT NULL,
  pr_number INTEGER,
  pr_url TEXT,
  ci_state TEXT NOT NULL,
  checkpoint_created INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (change_set_id, repository_id)
);
CREATE TABLE IF NOT EXISTS release_manifests (
  id TEXT PRIMARY KEY,
  change_set_id TEXT NOT NULL,
  json TEXT NOT NULL,
  generated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_manifests_set ON release_manifests(change_set_id);
CREATE TABLE IF NOT EXISTS branch_leases (
  id TEXT PRIMARY KEY,
  repository_id TEXT NOT NULL,
  branch TEXT NOT NULL,
  owner_session_id TEXT,
  owner_person_json TEXT,
  base_oid TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  allowed_operations_json TEXT NOT NULL,
  scope TEXT NOT NULL,
  released_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_leases_repo_branch ON branch_leases(repository_id, branch);
CREATE TABLE IF NOT EXISTS agent_sessions (
  id TEXT PRIMARY KEY,
  repository_id TEXT NOT NULL,
  adapter TEXT NOT NULL,
  task TEXT NOT NULL,
  status TEXT NOT NULL,
  branch TEXT NOT NULL,
  worktree_id TEXT NOT NULL,
  worktree_path TEXT NOT NULL,
  base_branch TEXT NOT NULL,
  lease_id TEXT,
  capsule_id TEXT,
  started_at TEXT NOT NULL,
  completed_at TEXT,
  commits_count INTEGER NOT NULL DEFAULT 0,
  additions INTEGER NOT NULL DEFAULT 0,
  deletions INTEGER NOT NULL DEFAULT 0,
  files_changed_json TEXT NOT NULL,
  checks_state TEXT NOT NULL,
  overlapping_files_json TEXT NOT NULL,
  policy_violations_json TEXT NOT NULL,
  transcript_available INTEGER NOT NULL DEFAULT 0,
  setup_template TEXT,
  restricted_paths_json TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_agent_sessions_repo ON agent_sessions(repository_id);
)sql";

// A new row starts at 0 attempts, but next_retry_at has no default, so whoever queues an event
// must also give the time of its first try. The index on that column finds the rows that are due
// without scanning the whole queue.
constexpr std::string_view kMigration9 = R"sql(
CREATE TABLE IF NOT EXISTS cloud_audit_queue (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL,
  event_json TEXT NOT NULL,
  integrity TEXT NOT NULL,
  created_at TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_retry_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_queue_retry ON cloud_audit_queue(next_retry_at);
)sql";

// The defaults of a consent lean to the cautious side: a row inserted without these columns is not
// enabled and asks for a preview. The feature is the primary key, so there is one consent per
// feature, and a change of provider or data class replaces values in that row instead of adding
// another. An override stores the policy's name beside its id and has no foreign key, so it stays
// readable after the policy is renamed or deleted.
constexpr std::string_view kMigration10 = R"sql(
CREATE TABLE IF NOT EXISTS ai_feature_consents (
  feature TEXT PRIMARY KEY,
  data_class TEXT NOT NULL,
  provider TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 0,
  requires_preview INTEGER NOT NULL DEFAULT 1,
  granted_at TEXT
);
CREATE TABLE IF NOT EXISTS ai_usage_events (
  id TEXT PRIMARY KEY,
  feature TEXT NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  data_class TEXT NOT NULL,
  input_tokens INTEGER NOT NULL DEFAULT 0,
  output_tokens INTEGER NOT NULL DEFAULT 0,
  redactions INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ai_usage_feature ON ai_usage_events(feature, created_at);
CREATE TABLE IF NOT EXISTS local_policies (
  id TEXT PRIMARY KEY,
  scope TEXT NOT NULL,
  scope_target TEXT NOT NULL,
  name TEXT NOT NULL,
  document_json TEXT NOT NULL,
  locked INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_local_policies_scope ON local_policies(scope, scope_target);
CREATE TABLE IF NOT EXISTS policy_overrides (
  id TEXT PRIMARY KEY,
  operation_id TEXT,
  policy_id TEXT NOT NULL,
  policy_name TEXT NOT NULL,
  actor TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_policy_overrides_op ON policy_overrides(operation_id);
)sql";

// Unlike the audit queue, this one has no columns for attempts or retry times; created_at is the
// only value to order by.
constexpr std::string_view kMigration11 = R"sql(
CREATE TABLE IF NOT EXISTS telemetry_queue (
  id TEXT PRIMARY KEY,
  event_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
)sql";

// Older databases kept a commit's request identifier only inside the
// operation's parameters; reserve those identifiers now. Malformed or foreign
// rows are skipped instead of failing the migration (the nested CASE keeps
// the JSON functions away from text that is not JSON), and the oldest
// operation of a duplicated request wins through INSERT OR IGNORE.
constexpr std::string_view kMigration12 = R"sql(
CREATE TABLE IF NOT EXISTS commit_request_reservations (
  repository_id TEXT NOT NULL,
  request_id TEXT NOT NULL,
  operation_id TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (repository_id, request_id),
  FOREIGN KEY (operation_id) REFERENCES operations(id) ON DELETE CASCADE
);
INSERT OR IGNORE INTO commit_request_reservations (repository_id, request_id, operation_id, created_at)
SELECT repository_id, request_id, id, started_at
FROM (
  SELECT id, repository_id, type, started_at,
    CASE WHEN json_valid(input_parameters_json) THEN
      CASE WHEN json_type(input_parameters_json, '$.requestId') = 'text'
        THEN json_extract(input_parameters_json, '$.requestId') END
    END AS request_id
  FROM operations
)
WHERE repository_id IS NOT NULL
  AND type IN ('commit', 'amend')
  AND request_id IS NOT NULL
  AND length(request_id) BETWEEN 1 AND 128
  AND request_id NOT GLOB '*[^A-Za-z0-9_-]*'
ORDER BY started_at ASC, id ASC;
)sql";

// The table itself enforces the form of a request id: 1 to 128 characters, only ASCII letters,
// digits, underscore and hyphen. The GLOB pattern matches a text with at least one other
// character, so NOT GLOB accepts "ab-1" and refuses "ab 1". Version 12 applies the same test, but
// only to the rows it copies. Each operation can hold one reservation, and each request id is
// unique within its repository. SQLite carries out the cascade only on a connection where foreign
// key enforcement is switched on.
constexpr std::string_view kMigration13 = R"sql(
CREATE TABLE IF NOT EXISTS operation_plan_request_reservations (
  repository_id TEXT NOT NULL,
  request_id TEXT NOT NULL
    CHECK (length(request_id) BETWEEN 1 AND 128)
    CHECK (request_id NOT GLOB '*[^A-Za-z0-9_-]*'),
  request_payload_json TEXT NOT NULL CHECK (json_valid(request_payload_json)),
  operation_id TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (repository_id, request_id),
  FOREIGN KEY (operation_id) REFERENCES operations(id) ON DELETE CASCADE
);
)sql";

// ADD COLUMN has no IF NOT EXISTS form in SQLite, so running this text twice fails with a
// duplicate column; the recorded version is what prevents that. Existing rows take the default 0,
// which SQLite requires for a NOT NULL column added to a table.
constexpr std::string_view kMigration14 = R"sql(
ALTER TABLE operations ADD COLUMN cancellation_requested INTEGER NOT NULL DEFAULT 0
  CHECK (cancellation_requested IN (0, 1));
)sql";

// Accounts made before provider-issued identifiers were recorded stay usable:
// their login stands in as the provider user id until the next probe.
constexpr std::string_view kMigration15 = R"sql(
CREATE TABLE IF NOT EXISTS provider_connection_metadata (
  account_id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  origin TEXT NOT NULL,
  provider_user_id TEXT NOT NULL,
  avatar_url TEXT,
  auth_method TEXT NOT NULL,
  credential_location TEXT NOT NULL,
  state TEXT NOT NULL,
  capabilities_json TEXT NOT NULL CHECK (json_valid(capabilities_json)),
  expires_at TEXT,
  refresh_expires_at TEXT,
  last_tested_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (account_id) REFERENCES provider_accounts(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_provider_connection_identity
  ON provider_connection_metadata(kind, origin, provider_user_id);
INSERT OR IGNORE INTO provider_connection_metadata (
  account_id, kind, origin, provider_user_id, avatar_url, auth_method, credential_location, state,
  capabilities_json, expires_at, refresh_expires_at, last_tested_at, created_at, updated_at)
SELECT
  id,
  kind,
  CASE
    WHEN base_url IS NOT NULL THEN rtrim(base_url, '/')
    WHEN kind = 'gitlab' THEN 'https://gitlab.com'
    ELSE 'https://github.com'
  END,
  login,
  NULL,
  'browser-oauth',
  'local-keychain',
  state,
  CASE
    WHEN kind = 'gitlab' THEN '{"repositoryDiscovery":true,"pullRequests":false,"mergeRequests":true,"reviews":true,"comments":true,"checks":false,"pipelines":true,"write":false}'
    ELSE '{"repositoryDiscovery":true,"pullRequests":true,"mergeRequests":false,"reviews":true,"comments":true,"checks":true,"pipelines":false,"write":false}'
  END,
  NULL,
  NULL,
  NULL,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
FROM provider_accounts;
CREATE TABLE IF NOT EXISTS repository_provider_links (
  repository_id TEXT NOT NULL,
  remote_name TEXT NOT NULL,
  connection_id TEXT NOT NULL,
  provider_repository_id TEXT NOT NULL,
  namespace TEXT NOT NULL,
  name TEXT NOT NULL,
  web_url TEXT,
  linked_at TEXT NOT NULL,
  PRIMARY KEY (repository_id, remote_name),
  FOREIGN KEY (repository_id) REFERENCES repositories(id) ON DELETE CASCADE,
  FOREIGN KEY (connection_id) REFERENCES provider_accounts(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_repository_provider_links_connection
  ON repository_provider_links(connection_id);
)sql";

// Gateway-held rows written before their owning cloud account was recorded
// must not pass to whichever account signs in next: they stay, inert, until a
// gateway answer reclaims the exact connection for an authenticated account.
constexpr std::string_view kMigration16 = R"sql(
ALTER TABLE provider_connection_metadata ADD COLUMN product_account_id TEXT;
CREATE INDEX IF NOT EXISTS idx_provider_connection_product_account
  ON provider_connection_metadata(product_account_id, credential_location);
UPDATE provider_connection_metadata SET state = 'reconnect-required' WHERE credential_location = 'gateway';
UPDATE provider_accounts SET state = 'expired'
  WHERE id IN (SELECT account_id FROM provider_connection_metadata WHERE credential_location = 'gateway');
)sql";

// Columns rather than a rebuilt table, so every existing connection row stays
// readable.
constexpr std::string_view kMigration17 = R"sql(
ALTER TABLE provider_connection_metadata ADD COLUMN github_app_repository_selection TEXT
  CHECK (github_app_repository_selection IN ('all', 'selected'));
ALTER TABLE provider_connection_metadata ADD COLUMN github_app_suspended_at TEXT;
)sql";

// Rows journaled before the column kept the engine's readings inside
// input_parameters_json; they stay NULL here and are read from there.
constexpr std::string_view kMigration18 = R"sql(
ALTER TABLE operations ADD COLUMN observations_json TEXT;
)sql";

// To add a migration, append an entry, raise the array size and raise kLatestSchemaVersion
// together. If the size is raised without an entry, the last element is a default Migration with
// version 0 and the assertion below stops the build. Entries already released should keep their
// number and text, since databases that recorded them will not run them again.
constexpr std::array<Migration, 18> kMigrations{{
    {1, "catalogue repositories", kMigration1},
    {2, "operation journal", kMigration2},
    {3, "capsules + settings", kMigration3},
    {4, "flight recorder timeline", kMigration4},
    {5, "doctor scans, findings, repair runs", kMigration5},
    {6, "provider accounts, credential metadata, provider cache", kMigration6},
    {7, "commit search index (repo-indexer v1)", kMigration7},
    {8, "change sets, branch leases, agent sessions", kMigration8},
    {9, "cloud sync: offline audit queue", kMigration9},
    {10, "AI gateway + policy engine", kMigration10},
    {11, "local telemetry queue", kMigration11},
    {12, "durable commit request reservations", kMigration12},
    {13, "durable operation plan request reservations", kMigration13},
    {14, "durable operation cancellation requests", kMigration14},
    {15, "provider connection identity and repository links", kMigration15},
    {16, "scope cached gateway connections to one product account", kMigration16},
    {17, "github app installation scope on provider connections", kMigration17},
    {18, "engine observations beside operation parameters", kMigration18},
}};

// Compares the last entry only, so the ascending order and the absence of gaps before it have to
// be kept by hand.
static_assert(kMigrations.back().version == kLatestSchemaVersion);

// Gives texts such as "cannot read migrations: no such table: schema_migrations". Only the message
// is carried over; the result codes in the SqlError are dropped here.
std::string with_sql_error(std::string head, const SqlError& error) { return head + ": " + error.message; }

}  // namespace

// The span points into a constant with static lifetime, so it and the texts it refers to stay
// valid for the whole run.
std::span<const Migration> migrations() { return kMigrations; }

// Reads only the maximum, so a missing lower version would go unnoticed. It opens no transaction
// of its own, which lets apply_pending call it inside its batch and see the state protected by the
// write lock.
git_domain::Result<std::uint32_t> current_schema_version(Connection& connection) {
  // Every failure below, whether from SQLite or found here, passes through this so that all of
  // them begin with the same words.
  auto fail_read = [](const SqlError& e) { return git_domain::fail(KvrError::store(with_sql_error("cannot read migrations", e))); };
  // MAX over an empty table still gives one row, holding NULL. COALESCE turns that into 0, the
  // value for a database without migrations; without it the strict int64 reader would report an
  // error on every new database.
  auto stmt = Statement::prepare(connection, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  if (!stmt) return fail_read(stmt.error());
  auto row = stmt->step();
  if (!row) return fail_read(row.error());
  // An aggregate without GROUP BY yields exactly one row, so this is not expected to happen; the
  // check keeps the column from being read when there is no current row. The zero codes mark an
  // error that did not come from SQLite.
  if (!*row) return fail_read(SqlError{0, 0, "query returned no rows"});
  auto value = stmt->int64(0);
  if (!value) return fail_read(value.error());
  // SQLite integers are signed 64-bit, so the narrowing cast needs this check. Without it
  // 4294967296 would become 0 and make every migration look pending, and -1 would become
  // 4294967295, newer than any known version.
  if (*value < 0 || *value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return fail_read(SqlError{0, 0, "out of range integral type conversion attempted: " + std::to_string(*value)});
  }
  return static_cast<std::uint32_t>(*value);
}

// Expects a connection with no transaction open, since SQLite does not nest BEGIN, and a
// bookkeeping table that already exists. Every early return destroys the transaction object, which
// rolls back whatever the earlier rounds of the loop did. An empty list is valid: the lock is
// taken, the version read and an unchanged transaction committed.
git_domain::Status apply_pending(Connection& connection, std::span<const Migration> pending) {
  // The write lock is taken up front: a batch that started as a reader could
  // otherwise be refused the upgrade when another connection wrote first,
  // and that refusal cannot be retried inside the transaction.
  auto batch = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!batch) {
    return git_domain::fail(KvrError::store(with_sql_error("cannot start the migration batch", batch.error())));
  }
  // Another connection (a second instance starting at the same moment) may
  // have applied some of these while this one waited for the lock; under
  // the lock the recorded version is final.
  KVR_TRY(const std::uint32_t recorded, current_schema_version(connection));
  // The order of the list is used as given and not sorted, so an entry placed too early would run
  // against tables or columns that do not exist yet.
  for (const Migration& migration : pending) {
    // With 16 recorded and 15 to 18 pending, 15 and 16 are passed over and 17 and 18 run. The
    // recorded value was read once before the loop and does not grow as rows are inserted.
    if (migration.version <= recorded) continue;
    const std::string version = std::to_string(migration.version);
    // Most texts hold several statements, five in version 2 for example, and a prepared statement
    // takes exactly one, hence the batch call. SQLite treats CREATE and ALTER as part of the
    // transaction, so tables made by earlier statements disappear again on rollback.
    if (auto done = connection.execute_batch(migration.sql); !done) {
      // The batch transaction rolls back when it goes out of scope.
      return git_domain::fail(KvrError::store(with_sql_error(
          "migration " + version + " (" + std::string(migration.name) + ") failed and the batch was rolled back cleanly",
          done.error())));
    }
    // Taken anew for each migration, so rows of one batch may carry slightly different times.
    const std::string applied_at = git_domain::time::iso_now();
    // Called on the spot to gather the failures of preparing, binding and running into one status,
    // so the message is added in a single place. The statement is finalized when the lambda
    // returns, before the next migration's text or the commit runs.
    auto record = [&]() -> SqlStatus {
      // A plain INSERT on purpose of the key: version is the primary key, so a version listed
      // twice in the pending entries fails here and undoes the batch instead of being recorded
      // over the first row.
      auto stmt = Statement::prepare(connection,
                                     "INSERT INTO schema_migrations (version, name, applied_at) VALUES (?1, ?2, ?3)");
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = stmt->bind(1, static_cast<std::int64_t>(migration.version)); !b) return b;
      if (auto b = stmt->bind(2, migration.name); !b) return b;
      if (auto b = stmt->bind(3, applied_at); !b) return b;
      // The number of changed rows is not looked at; an INSERT of one row either adds it or fails.
      auto ran = stmt->execute();
      if (!ran) return std::unexpected(ran.error());
      return {};
    }();
    // Returning here also undoes the SQL that has just succeeded, so a schema change never stays
    // without its row.
    if (!record) {
      return git_domain::fail(KvrError::store(with_sql_error("cannot record migration " + version, record.error())));
    }
    // Written before the commit, so the line says that the migration ran inside the batch; the
    // change becomes lasting only with the commit below.
    git_domain::log::info("applied app.db migration", {{"version", version}, {"name", std::string(migration.name)}});
  }
  // Schema changes and their rows become visible to other connections together at this point. A
  // failed commit has already rolled back by the time its error arrives, so nothing is left to
  // undo.
  if (auto committed = batch->commit(); !committed) {
    return git_domain::fail(KvrError::store(with_sql_error("cannot commit the migration batch", committed.error())));
  }
  return {};
}

}  // namespace app_store
