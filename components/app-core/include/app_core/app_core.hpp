#pragma once
// app_core::AppCore: the one facade object of the native side.
//
// The desktop shell builds exactly one at start-up with `new_with_resources`
// and keeps it for the life of the process; every command handler calls one
// of its methods, from any thread of the shell's task pool. Building it is a
// single synchronous pass: resolve the Git runtime, open and migrate the
// database, clean up stored settings, recover operations a crash left half
// done, build every service, trim each repository's flight history and start
// the watch-dispatch thread. Everything the core wants the interface to know
// goes through the `CoreEventSink` given at construction.
//
// Threads: the core owns the watch-dispatch thread ("kovra-watch-dispatch")
// and, through the watcher manager, one watcher thread per watched
// repository. `shutdown` (also run by the destructor) stops the watchers,
// which closes the notice channel, and joins the dispatch thread; nothing the
// core started outlives it.
//
// Services that sit above the core's own pieces are reached through small
// interfaces given in `AppCoreServices`: the Safe Mode flag and the cloud
// audit queue. Left empty, the core's own doctor answers the Safe Mode flag
// from the newest scan.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_core/audit_sink.hpp"
#include "app_core/cancel_requests.hpp"
#include "app_core/setting_rules.hpp"
#include "app_core/workspace_transfer.hpp"
#include "app_core/core_events.hpp"
#include "app_core/history_snapshots.hpp"
#include "app_core/provisioning/git_runtime.hpp"
#include "app_core/provisioning/jobs.hpp"
#include "app_core/providers/facade.hpp"
#include "app_core/providers/provider_service.hpp"
#include "app_core/provisioning/requests.hpp"
#include "app_core/provisioning/service.hpp"
#include "agent_runtime/sessions.hpp"
#include "ai_gateway/gateway.hpp"
#include "ai_gateway/records.hpp"
#include "ai_gateway/routing.hpp"
#include "app_store/store.hpp"
#include "cloud_sync/session_secret_store.hpp"
#include "cloud_sync/sync.hpp"
#include "app_core/sharing/facade.hpp"
#include "share_engine/service.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "flight_recorder/reconciler.hpp"
#include "flight_recorder/watchers.hpp"
#include "git_domain/commit_detail.hpp"
#include "git_domain/commit_rows.hpp"
#include "git_domain/commit_request.hpp"
#include "git_domain/conflict.hpp"
#include "git_domain/diff.hpp"
#include "git_domain/auth_diagnostics.hpp"
#include "git_domain/doctor/repair.hpp"
#include "git_domain/git_runtime.hpp"
#include "git_domain/redaction.hpp"
#include "git_domain/author_identity_configuration.hpp"
#include "git_domain/doctor/finding.hpp"
#include "git_domain/doctor/health_report.hpp"
#include "git_domain/doctor/repair.hpp"
#include "git_domain/file_diff.hpp"
#include "git_domain/flight/flight_event.hpp"
#include "git_domain/flight/recorder_state.hpp"
#include "git_domain/history.hpp"
#include "git_domain/history_snapshot.hpp"
#include "git_domain/intelligence/bisect.hpp"
#include "git_domain/intelligence/blame.hpp"
#include "git_domain/intelligence/commit_group.hpp"
#include "git_domain/intelligence/intents.hpp"
#include "git_domain/intelligence/lost_work.hpp"
#include "git_domain/lfs_status.hpp"
#include "git_domain/operations/capsule.hpp"
#include "git_domain/operations/preview.hpp"
#include "git_domain/operations/requests.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/policy/policy_hit.hpp"
#include "git_domain/ref_comparison.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/repository.hpp"
#include "git_domain/repository_facts.hpp"
#include "git_domain/repository_status.hpp"
#include "git_domain/result.hpp"
#include "git_engine_facade/diff_media.hpp"
#include "git_engine_facade/history_streams.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "history_tools/blame.hpp"
#include "history_tools/indexer.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "policy_engine/policy_engine.hpp"
#include "repair_engine/doctor.hpp"
#include "repo_discovery/catalogue.hpp"

namespace app_core {

// Whether the newest doctor scan of a repository put it in Safe Mode (git
// then runs with hooks off). A failed read counts as not in Safe Mode.
// Unset, the core's own doctor answers it.
using SafeModeProbe = std::function<git_domain::Result<bool>(const std::string& repository_id)>;

// The services of higher layers the core reaches through interfaces.
struct AppCoreServices {
  SafeModeProbe safe_mode;       // empty: the newest doctor scan decides
  AuditQueueFactory audit_queue;  // empty: a fresh cloud client per record
  // Where the cloud client sends its requests (empty: the built-in service)
  // and where it keeps its secrets (empty: the platform credential broker).
  std::optional<cloud_sync::sync::CloudOptions> cloud;
  std::shared_ptr<cloud_sync::SessionSecretStore> cloud_secrets;
  // How the provider service builds its GitHub and GitLab clients (empty:
  // the adapters' own constructors). Provider tokens stay with the platform
  // credential broker either way.
  std::optional<providers::ProviderService::Factories> provider_factories;
};

// The audit queue answered by a short-lived cloud client over the given
// database handle: the entry goes to the organisation of the signed-in
// account, which is the "orgId" of the cached organisation policy document;
// signed out, or without an organisation, nothing is queued.
AuditQueueFactory cloud_audit_queue_factory(std::optional<cloud_sync::sync::CloudOptions> options,
                                            std::shared_ptr<cloud_sync::SessionSecretStore> secrets);

// Fixed values of the assembly.
inline constexpr std::uint32_t kCheckpointRetentionDays = 90;
inline constexpr std::string_view kWatchDispatchThreadName = "kovra-watch-dispatch";

// The answer of `repository_file_location`.
struct RepositoryFileLocation {
  std::string name;
  std::string relative_path;
  std::string absolute_path;
  bool exists = false;
  bool editor_available = false;

  friend bool operator==(const RepositoryFileLocation&, const RepositoryFileLocation&) = default;
};
git_domain::json::Json to_json(const RepositoryFileLocation& location);

// What became of a commit request.
struct CommitResult {
  std::string operation_id;
  std::optional<std::string> oid;
  bool verified = false;
  git_domain::CommitOutcome outcome = git_domain::CommitOutcome::Unknown;
  git_domain::operations::OperationStatus status = git_domain::operations::OperationStatus::Requested;

  friend bool operator==(const CommitResult&, const CommitResult&) = default;
};
git_domain::json::Json to_json(const CommitResult& result);

// ---- free helpers of the assembly and the facade ----

// Deletes the "ai" "provider" row when it holds no valid routing choice.
git_domain::Status purge_invalid_ai_provider_setting(const app_store::Store& store);
// The number of flight events kept per repository ("safety"
// "flightRetentionEvents", default 200); never fails.
std::uint64_t flight_budget(const app_store::Store& store);
// "512 B", "1.1 KB", "150 MB", "1024 TB".
std::string size_text(std::uint64_t bytes);
// A leading "~/" replaced by $HOME; anything else unchanged.
std::string expand_tilde(const std::string& path);
// Writes a check into one remote entry (reachability, default branch, auth
// state, last access).
void apply_remote_access_check(git_domain::RemoteInfo& remote, const git_domain::RemoteAccessCheck& check);
// Handles one watch notice: reconciles the repository and, when its state
// changed, emits "repository-changed" with the reason "external-change".
// `caches` are the core's (a runner of its own when none).
void dispatch_notice(const flight_recorder::FlightRecorder& flight, const repo_discovery::Catalogue& catalogue,
                     const std::optional<std::filesystem::path>& git_program, CoreEventSink& sink,
                     const flight_recorder::watchers::WatchNotice& notice,
                     const std::shared_ptr<git_native_adapter::Caches>& caches = {});

// The whole number written immediately before the first "%" of a line of
// git's fetch progress, if any.
std::optional<std::uint32_t> parse_percent(std::string_view line);

// ---- commit request helpers ----
std::vector<std::string> canonical_staged_paths(std::vector<std::string> paths);
std::string encoded_staged_paths(const std::vector<std::string>& paths);
git_domain::Result<CommitResult> commit_result_from_transaction(
    const git_domain::operations::OperationTransaction& transaction);
bool commit_request_matches_transaction(const git_domain::CommitRequest& request,
                                        const git_domain::operations::OperationTransaction& transaction);

class AppCore {
 public:
  // The constructor the shell calls: resolves the Git runtime (a problem is
  // logged and kept) and assembles the core over the database at `db_path`.
  static git_domain::Result<std::unique_ptr<AppCore>> new_with_resources(
      std::filesystem::path db_path, std::optional<std::filesystem::path> resource_dir,
      std::shared_ptr<CoreEventSink> sink, AppCoreServices services = {});
  // The assembly pass with an already resolved runtime.
  static git_domain::Result<std::unique_ptr<AppCore>> assemble(
      std::filesystem::path db_path, std::optional<git_runtime::ResolvedGitRuntime> runtime,
      std::optional<git_runtime::GitRuntimeProblem> problem, std::shared_ptr<CoreEventSink> sink,
      AppCoreServices services = {});

  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;
  ~AppCore();

  // Stops every watcher and joins the watch-dispatch thread. Idempotent.
  // The shell calls it (or drops the core) once no command handler can reach
  // the core any more: no other method may be called after it.
  void shutdown();

  // "repository-changed" with the reason "operation-completed"; the id is
  // not looked up.
  void emit_changed(const std::string& repository_id);

  // ---- runtime ----
  [[nodiscard]] const std::optional<git_domain::SelectedGitRuntime>& selected_git_runtime() const {
    return selected_runtime_;
  }
  [[nodiscard]] const std::optional<git_runtime::GitRuntimeProblem>& git_runtime_problem() const {
    return runtime_problem_;
  }
  [[nodiscard]] const std::filesystem::path& database_path() const { return db_path_; }

  // ---- start-up maintenance and watchers ----
  void run_startup_maintenance();
  git_domain::Status start_watching(const git_domain::Repository& repository);
  void start_configured_watchers();
  void reconcile_focused();
  git_domain::Status watch_set(const std::string& repository_id, bool enabled);

  // ---- checkpoints of repositories sharing one Git folder ----
  // For each of the repositories, the others among them whose checkpoints
  // keep their history in the same Git folder (the worktrees of one
  // repository); a repository that cannot be located shares with none.
  [[nodiscard]] std::map<std::string, std::vector<std::string>> repositories_sharing_git_folders(
      const std::vector<std::string>& repository_ids) const;
  // Removes the checkpoints of a repository the program stops listing,
  // releasing the refs that kept their history (through `git`, or the
  // repository's own runner when it can be opened), and tells the user.
  void remove_repository_checkpoints(const std::string& repository_id, const git_native_adapter::GitCli* git,
                                     const std::string& display_name);

  // ---- repository access ----
  git_domain::Result<std::pair<git_domain::Repository, git_native_adapter::GitCli>> repo_and_cli(
      const std::string& repository_id) const;
  git_domain::Result<git_domain::Repository> refresh_catalogue_remote_metadata(const std::string& repository_id);
  git_domain::Status record_remote_operation_access(const std::string& repository_id,
                                                    const git_domain::operations::OperationTransaction& transaction);

  // ---- repository views ----
  git_domain::Result<git_domain::RepositoryStatus> repository_status(const std::string& repository_id);
  // The same read as its JSON text, as the screen is sent it: the text the
  // flight recorder hashes is written once and serves both.
  git_domain::Result<std::string> repository_status_text(const std::string& repository_id);
  git_domain::Status repository_open(const std::string& repository_id);
  git_domain::Result<git_native_adapter::ConflictResolutionResult> repository_resolve_conflict(
      const std::string& repository_id, const git_domain::ConflictResolutionRequest& request);
  git_domain::Result<std::string> repository_root(const std::string& repository_id) const;
  git_domain::Result<RepositoryFileLocation> repository_file_location(const std::string& repository_id,
                                                                      const std::string& relative_path) const;
  git_domain::Result<std::string> existing_repository_file(const std::string& repository_id,
                                                           const std::string& relative_path) const;
  git_domain::Result<std::vector<git_domain::GitRef>> repository_refs(const std::string& repository_id) const;
  // The refs without upstreams, then the upstreams and counts of the
  // branches that have one: a view of many branches shows the first answer
  // while git works out the second.
  git_domain::Result<std::vector<git_domain::GitRef>> repository_ref_names(const std::string& repository_id) const;
  git_domain::Result<std::vector<git_domain::GitRef>> repository_branch_tracking(
      const std::string& repository_id) const;
  // Rows held compactly: a whole history (limit 0) is 100,000 rows and more.
  git_domain::Result<git_domain::CommitRows> repository_log(const std::string& repository_id, std::uint32_t offset,
                                                            std::uint32_t limit) const;
  // How many rows repository_log holds in all, without reading them.
  git_domain::Result<std::uint64_t> repository_log_count(const std::string& repository_id) const;
  git_domain::Result<git_domain::CommitDetail> repository_show(const std::string& repository_id,
                                                               const std::string& oid) const;
  git_domain::Result<std::vector<git_domain::ReflogEntry>> repository_reflog(const std::string& repository_id,
                                                                             std::uint32_t limit) const;
  git_domain::Result<git_domain::RefComparison> repository_compare(const std::string& repository_id,
                                                                   const std::string& base_ref,
                                                                   const std::string& head_ref) const;
  git_domain::Result<std::vector<git_domain::CommitSummary>> repository_file_history(
      const std::string& repository_id, const std::string& path, std::uint32_t limit) const;
  // The files the index tracks, for a file picker: {"paths": [...], "truncated": bool}.
  git_domain::Result<nlohmann::json> repository_tracked_files(const std::string& repository_id) const;
  git_domain::Result<git_native_adapter::ConflictFile> repository_conflict_file(const std::string& repository_id,
                                                                                const std::string& path) const;
  git_domain::Result<git_domain::FileDiff> repository_diff_with_display(
      const std::string& repository_id, const std::string& file_id, bool staged,
      const std::optional<git_domain::DiffDisplayOptions>& options) const;
  git_domain::Result<git_domain::FileDiff> repository_compare_diff_with_display(
      const std::string& repository_id, const std::string& base_ref, const std::string& head_ref,
      const std::string& path, const std::optional<git_domain::DiffDisplayOptions>& options) const;
  // A commit against the working tree, and one file of it.
  git_domain::Result<git_domain::RefComparison> repository_compare_worktree(const std::string& repository_id,
                                                                            const std::string& ref) const;
  git_domain::Result<git_domain::FileDiff> repository_compare_worktree_diff_with_display(
      const std::string& repository_id, const std::string& ref, const std::string& path,
      const std::optional<git_domain::DiffDisplayOptions>& options) const;
  git_domain::Result<git_domain::FileDiff> repository_commit_file_diff_with_display(
      const std::string& repository_id, const std::string& oid, const std::string& path,
      const std::optional<git_domain::DiffDisplayOptions>& options) const;
  git_domain::Result<git_engine::DiffMedia> diff_media(const std::string& repository_id, const std::string& file_id,
                                                       bool staged) const;
  git_domain::Result<git_domain::LfsStatus> lfs_status(const std::string& repository_id) const;
  git_domain::Result<std::vector<git_domain::SubmoduleInfo>> submodule_list(const std::string& repository_id) const;

  // ---- operations ----
  git_domain::Result<git_domain::operations::OperationPreview> operation_plan(
      const git_domain::operations::PlanOperationRequest& request);
  git_domain::Result<git_domain::operations::OperationPreview> operation_simulate(const std::string& operation_id);
  git_domain::Result<git_domain::operations::OperationTransaction> operation_execute(
      const git_domain::operations::ExecuteOperationRequest& request);
  git_domain::Result<git_domain::operations::OperationTransaction> operation_execute_direct(
      const git_domain::operations::PlanOperationRequest& request);
  git_domain::Result<git_domain::operations::OperationTransaction> operation_restore(
      const git_domain::operations::RestoreRequest& request);
  git_domain::Result<git_domain::operations::OperationTransaction> flight_restore(
      const git_domain::operations::RestoreRequest& request);
  // For the preview of `request`'s restore: the files it would write over
  // that changed after the change it undoes (null when that cannot be told
  // without reading the whole tree).
  git_domain::Result<std::optional<std::vector<std::string>>> operation_restore_overwrites(
      const git_domain::operations::RestoreRequest& request);
  git_domain::Result<std::optional<git_domain::operations::OperationTransaction>> operation_get(
      const std::string& operation_id);
  git_domain::Status operation_cancel(const std::string& operation_id);
  git_domain::Result<std::vector<git_domain::operations::OperationTransaction>> operation_list_page(
      const std::optional<std::string>& repository_id, std::optional<std::uint32_t> limit, std::uint32_t offset);

  // ---- commits, fetch, capsules ----
  git_domain::Result<CommitResult> repository_commit(const std::string& repository_id,
                                                     const git_domain::CommitRequest& request);
  git_domain::Status repository_fetch(const std::string& repository_id);
  git_domain::Result<std::vector<git_domain::operations::RecoveryCapsule>> capsule_list(
      const std::string& repository_id) const;
  git_domain::Result<git_domain::operations::RecoveryCapsule> capsule_create(
      const std::string& repository_id, git_domain::operations::CapsuleType type, const std::string& label);
  git_domain::Result<git_domain::operations::RecoveryCapsule> capsule_set_pinned(const std::string& repository_id,
                                                                                 const std::string& capsule_id,
                                                                                 bool pinned);
  git_domain::Result<std::vector<git_domain::operations::Checkpoint>> checkpoint_list(
      const std::string& repository_id) const;

  // ---- history snapshots ----
  git_domain::Result<git_domain::HistorySnapshotPage> repository_history_snapshot_start(
      const std::string& repository_id, std::uint32_t limit);
  git_domain::Result<git_domain::HistorySnapshotPage> repository_history_snapshot_page(
      const std::string& repository_id, const std::string& snapshot_id, std::uint32_t offset, std::uint32_t limit);
  void repository_history_snapshot_dispose(const std::string& repository_id, const std::string& snapshot_id);

  // ---- catalogue and submodules (catalogue_facade.cpp) ----
  git_domain::Result<git_domain::Repository> catalogue_add(const std::string& folder_path);
  git_domain::Result<std::vector<git_domain::Repository>> catalogue_list();
  git_domain::Result<bool> catalogue_remove(const std::string& repository_id);
  git_domain::Result<git_domain::Repository> catalogue_open_submodule(const std::string& parent_repository_id,
                                                                      const std::string& submodule_path);

  // ---- doctor, repair and maintenance (doctor_facade.cpp) ----
  // A scan or repair given a request identifier can be stopped with
  // `doctor_cancel`: a scan then answers `KvrError::cancelled` and stores
  // nothing; a repair stops before its next step, puts back what its steps
  // changed, and answers `KvrError::cancelled` naming what ran.
  git_domain::Result<git_domain::doctor::HealthReport> doctor_scan(
      const std::string& repository_id, bool deep, const std::optional<std::string>& request_id = std::nullopt);
  bool doctor_cancel(const std::string& request_id);
  git_domain::Result<git_domain::doctor::HealthReport> health_get(const std::string& repository_id);
  git_domain::Result<std::optional<git_domain::doctor::HealthReport>> health_last(
      const std::string& repository_id) const;
  git_domain::Result<std::vector<git_domain::doctor::DoctorFinding>> doctor_findings(
      const std::string& repository_id) const;
  git_domain::Result<git_domain::doctor::DoctorExportResult> doctor_export(const std::string& repository_id,
                                                                           const std::string& kind,
                                                                           bool redact_paths) const;
  git_domain::Result<git_domain::doctor::RepairRun> repair_run(
      const std::string& repository_id, const std::string& recipe_id, const std::string& finding_group_id,
      const std::optional<std::string>& request_id = std::nullopt);
  git_domain::Result<git_domain::doctor::RepairRecipe> repair_recipe(const std::optional<std::string>& repository_id,
                                                                     const std::string& recipe_id) const;
  git_domain::Result<std::vector<git_domain::doctor::RepairRun>> repair_runs_list(
      const std::string& repository_id) const;
  git_domain::Result<std::vector<git_domain::doctor::MaintenanceFinding>> maintenance_list(
      const std::string& repository_id) const;
  git_domain::Result<git_domain::operations::OperationTransaction> maintenance_run(const std::string& repository_id,
                                                                                   const std::string& finding_id);

  // ---- history tools and change intelligence (history_tools_facade.cpp) ----
  git_domain::Result<git_domain::intelligence::BisectState> bisect_start(const std::string& repository_id,
                                                                         const std::string& good,
                                                                         const std::string& bad);
  git_domain::Result<git_domain::intelligence::BisectState> bisect_next(
      const std::string& repository_id, git_domain::intelligence::BisectVerdict verdict);
  git_domain::Status bisect_reset(const std::string& repository_id);
  // The bisect git keeps now (its marks, the commit to judge, the steps
  // left), also one started outside the program; not active when none runs.
  git_domain::Result<git_domain::intelligence::BisectState> bisect_status(const std::string& repository_id);
  git_domain::Result<std::vector<git_domain::intelligence::BlameLine>> history_blame(
      const std::string& repository_id, const std::string& path, const std::optional<std::string>& revision,
      std::optional<history_tools::LineRange> range) const;
  // The first search of a large repository indexes its history first; given
  // a request identifier, `history_search_cancel` stops that indexing, and
  // the search then answers `KvrError::cancelled` (what was indexed so far
  // is kept for the next search).
  git_domain::Result<std::vector<history_tools::IndexedCommit>> history_search(
      const std::string& repository_id, const std::string& query,
      const std::optional<std::string>& request_id = std::nullopt);
  bool history_search_cancel(const std::string& request_id);
  // Given a request identifier, `lostwork_cancel` stops the search: it then
  // answers `KvrError::cancelled`, never a shorter list.
  git_domain::Result<std::vector<git_domain::intelligence::LostWorkCandidate>> lostwork_list(
      const std::string& repository_id, bool deep, const std::optional<std::string>& request_id = std::nullopt);
  bool lostwork_cancel(const std::string& request_id);
  git_domain::Result<std::string> lostwork_recover(const std::string& repository_id, const std::string& oid,
                                                   const std::string& branch_name);
  git_domain::Result<std::vector<git_domain::intelligence::CommitGroupProposal>> composer_propose(
      const std::string& repository_id) const;
  git_domain::Result<git_domain::json::Value> composer_apply(
      const std::string& repository_id, const std::vector<git_domain::intelligence::CommitGroupProposal>& groups);
  static std::vector<git_domain::intelligence::IntentDefinition> intent_list();
  git_domain::Result<std::optional<git_domain::intelligence::IntentResolution>> intent_resolve(
      const std::string& repository_id, const std::string& sentence) const;
  git_domain::Result<git_domain::json::Value> policy_list() const;
  git_domain::Result<std::vector<git_domain::policy::PolicyOverride>> policy_overrides(
      const std::optional<std::string>& operation_id) const;
  git_domain::Result<std::vector<git_domain::flight::FlightEvent>> flight_list(const std::string& repository_id,
                                                                               std::uint32_t limit) const;
  git_domain::Result<git_domain::flight::FlightRecorderState> flight_recorder_state(
      const std::string& repository_id) const;

  // ---- cloud account (cloud_facade.cpp) ----
  git_domain::Result<nlohmann::json> cloud_sign_in_start(std::string_view attempt_id, std::string_view device_name);
  git_domain::Result<nlohmann::json> cloud_sign_in_poll(std::string_view attempt_id, std::string_view device_code,
                                                        std::string_view device_name);
  bool cloud_sign_in_cancel(std::string_view attempt_id);
  git_domain::Result<nlohmann::json> cloud_sign_out();
  git_domain::Result<std::optional<nlohmann::json>> cloud_account();
  git_domain::Result<nlohmann::json> cloud_account_profile_update(std::string_view display_name);
  // The status with "auditFlushed" added: the audit queue is uploaded first.
  git_domain::Result<nlohmann::json> cloud_status();
  [[nodiscard]] const std::shared_ptr<cloud_sync::sync::CloudSync>& cloud() const { return cloud_; }

  // ---- settings, workspace, identities, environment (periphery_facade.cpp) ----
  // Every catalogued repository path and the home folder, when `redact`.
  git_domain::Result<std::optional<git_domain::redaction::PathRedaction>> path_redaction(bool redact) const;
  [[nodiscard]] bool update_auto_check() const;
  git_domain::Result<git_domain::json::Json> settings_get() const;
  // Each entry is checked against the organisation's policy locks and the
  // value rules before anything is written.
  git_domain::Status settings_write(const std::vector<git_domain::operations::SettingsWritePatch>& patch) const;
  git_domain::Result<appearance::UiScale> ui_scale() const;
  git_domain::Result<git_domain::json::Json> workspace_export() const;
  git_domain::Result<WorkspaceImportResult> workspace_import(const git_domain::json::Json& document) const;
  static git_domain::Result<std::optional<std::string>> git_config_value(const git_native_adapter::GitCli& git,
                                                                         std::optional<std::string_view> scope,
                                                                         std::string_view key);
  static git_domain::Status git_config_set_value(const git_native_adapter::GitCli& git, std::string_view scope,
                                                 std::string_view key, std::string_view value);
  static git_domain::Result<git_domain::GitAuthorIdentity> git_author_identity_in_scope(
      const git_native_adapter::GitCli& git, std::optional<std::string_view> scope);
  git_domain::Result<git_domain::GitAuthorIdentityConfiguration> git_author_identity_get(
      const std::string& repository_id) const;
  git_domain::Result<git_domain::GitAuthorIdentityConfiguration> git_author_identity_set(
      const std::string& repository_id, const git_domain::GitAuthorIdentityUpdate& update) const;
  git_domain::Result<nlohmann::json> identity_list() const;
  // Without a repository, git runs in the system's temporary folder.
  git_domain::Result<git_domain::GitAuthenticationDiagnostics> git_authentication_diagnostics(
      const std::optional<std::string>& repository_id) const;
  [[nodiscard]] git_domain::EnvironmentInfo environment_get() const;
  git_domain::Result<git_domain::doctor::SupportBundleResult> support_bundle_generate(bool redact_paths) const;

  // ---- provisioning and desktop tools (provisioning_facade.cpp) ----
  // Clone and discover jobs report as "provisioning-progress" events.
  git_domain::Result<std::string> provision_clone_start(const provisioning::CloneJobRequest& request);
  git_domain::Result<git_domain::Repository> provision_create(const provisioning::CreateJobRequest& request);
  git_domain::Result<std::string> provision_discover_start(const provisioning::DiscoverJobRequest& request);
  bool provision_cancel(const std::string& job_id);
  // A leading "~/" is expanded; the programs are started and not waited for.
  static git_domain::Status util_reveal(const std::string& path);
  static git_domain::Status util_open_editor(const std::string& path);
  static git_domain::Status util_open_terminal(const std::string& path);
  git_domain::Status util_reveal_repository(const std::string& repository_id) const;
  git_domain::Status util_open_editor_repository(const std::string& repository_id) const;
  git_domain::Status util_open_terminal_repository(const std::string& repository_id) const;
  git_domain::Status util_open_repository_file(const std::string& repository_id, const std::string& relative_path) const;
  git_domain::Status util_reveal_repository_file(const std::string& repository_id,
                                                 const std::string& relative_path) const;
  git_domain::Status util_open_repository_file_in_editor(const std::string& repository_id,
                                                         const std::string& relative_path) const;

  // ---- provider connections, pull requests and links (provider_facade_methods.cpp) ----
  git_domain::Result<git_domain::json::Json> provider_connect_start(
      git_domain::ProviderKind kind, const std::optional<std::string>& base_url,
      const std::optional<std::string>& replacing_account_id);
  git_domain::Result<git_domain::json::Json> provider_connect_poll(std::string_view state_id);
  git_domain::Result<git_domain::collaboration::ProviderConnection> provider_connect_token(
      const git_domain::collaboration::ProviderTokenConnectRequest& request);
  git_domain::Result<git_domain::collaboration::ProviderConnectionTestResult> provider_connection_test(
      std::string_view connection_id);
  git_domain::Status provider_disconnect(std::string_view connection_id);
  git_domain::Result<git_domain::json::Json> provider_auth_state(std::string_view connection_id);
  git_domain::Result<std::vector<git_domain::collaboration::ProviderAccount>> provider_accounts_list();
  git_domain::Result<std::vector<git_domain::collaboration::ProviderConnection>> provider_connections_list();
  git_domain::Result<nlohmann::json> provider_browser_connect_start(git_domain::ProviderKind kind);
  git_domain::Result<git_domain::json::Json> provider_browser_connect_poll(std::string_view state_id);
  git_domain::Result<nlohmann::json> provider_app_install_start();
  git_domain::Result<git_domain::collaboration::PullRequestSnapshot> provider_prs(std::string_view repository_id);
  git_domain::Result<git_domain::collaboration::PrActivitySnapshot> provider_pr_comments(
      std::string_view repository_id, std::uint64_t number);
  git_domain::Result<std::string> provider_resource_url(std::string_view repository_id, std::string_view url);
  git_domain::Result<git_domain::collaboration::RepositoryProviderLink> provider_repository_link(
      const git_domain::collaboration::ProviderRepositoryLinkRequest& request);
  git_domain::Result<std::vector<git_domain::collaboration::RepositoryProviderLink>> provider_repository_links(
      std::string_view repository_id);
  git_domain::Status provider_repository_unlink(std::string_view repository_id, std::string_view remote_name);
  git_domain::Result<git_domain::collaboration::ProviderRepositoryPage> provider_repositories_discover(
      std::string_view connection_id, const std::optional<std::string>& cursor, std::uint32_t limit);
  // Tests one remote, refreshes the catalogue's remotes and records the
  // result on the remote of that name.
  git_domain::Result<git_domain::RemoteAccessCheck> repository_test_remote(const std::string& repository_id,
                                                                           const std::string& remote_name);
  [[nodiscard]] providers::ProviderService& provider_service() { return *provider_service_; }
  // ---- sharing: the facade every share_ command goes through ----
  [[nodiscard]] const sharing::SharingFacade& sharing() const { return *sharing_facade_; }

  // ---- AI assistance (ai_facade.cpp) ----
  // The stored routing; a row that cannot be read is none.
  git_domain::Result<ai_gateway::routing::AiRouting> ai_routing() const;
  [[nodiscard]] std::vector<ai_gateway::ProviderInfo> ai_providers_list() const;
  // Giving consent also routes AI requests to the hosted provider, through
  // the checked settings write.
  git_domain::Status ai_feature_consent_set(std::string_view feature, ai_gateway::ProviderKind provider,
                                            ai_gateway::DataClass data_class, bool enabled, bool requires_preview);
  git_domain::Result<std::vector<nlohmann::json>> ai_feature_consent_list() const;
  // The saved report unless `force_regenerate`; otherwise a new explanation,
  // saved before it is returned.
  git_domain::Result<nlohmann::json> ai_explain_commit(const std::string& repository_id, const std::string& commit,
                                                       bool force_regenerate,
                                                       std::optional<ai_gateway::ProviderKind> provider);
  git_domain::Result<std::optional<nlohmann::json>> ai_load_saved_commit_report(const std::string& repository_id,
                                                                                const std::string& commit) const;
  [[nodiscard]] const ai_gateway::Gateway& ai() const { return *ai_gateway_; }
  [[nodiscard]] const agent_runtime::sessions::AgentService& agents() const { return *agents_; }

  // ---- shared parts, for the other facade pieces built on the core ----
  [[nodiscard]] const app_store::Store& store() const { return store_; }
  [[nodiscard]] const repo_discovery::Catalogue& catalogue() const { return catalogue_; }
  [[nodiscard]] operation_orchestrator::Orchestrator& orchestrator() { return *orchestrator_; }
  [[nodiscard]] const std::shared_ptr<flight_recorder::FlightRecorder>& flight() const { return flight_; }
  [[nodiscard]] const policy_engine::PolicyEngine& policy_engine() const { return *policy_engine_; }
  [[nodiscard]] const repair_engine::Doctor& doctor() const { return *doctor_; }
  [[nodiscard]] flight_recorder::watchers::WatcherManager& watchers() { return *watchers_; }
  [[nodiscard]] const std::shared_ptr<CoreEventSink>& event_sink() const { return sink_; }
  [[nodiscard]] const std::shared_ptr<provisioning::JobRegistry>& job_registry() const { return job_registry_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& git_program() const { return git_program_; }
  // What this core keeps of git's answers between calls; every runner it
  // makes shares it. A test resets it to make the next call ask git again.
  [[nodiscard]] git_native_adapter::Caches& caches() const { return *caches_; }

 private:
  struct StatusRead {
    git_domain::RepositoryStatus status;
    std::string text;
  };
  git_domain::Result<StatusRead> read_status_for_view(const std::string& repository_id);

  explicit AppCore(app_store::Store store);

  git_domain::Result<CommitResult> replay_commit_request(const git_domain::CommitRequest& request,
                                                         const git_domain::operations::OperationTransaction& stored);
  // The basis as read, when it matches the request; the commit's lifecycle
  // takes it over instead of reading it again.
  git_domain::Result<operation_orchestrator::exec::CommitBasisReading> validate_new_commit_basis(
      const git_native_adapter::GitCli& git, const git_domain::CommitRequest& request);
  git_domain::Result<CommitResult> execute_new_commit_request(
      const operation_orchestrator::LeaseGuard& lease, const git_native_adapter::GitCli& git,
      const std::string& repository_id, const git_domain::CommitRequest& request,
      const operation_orchestrator::exec::CommitBasisReading& basis);
  [[nodiscard]] git_native_adapter::GitCli plain_cli(const git_domain::Repository& repository) const;
  void emit(CoreEvent event);

  app_store::Store store_;
  std::filesystem::path db_path_;
  std::optional<std::filesystem::path> git_program_;
  std::shared_ptr<git_native_adapter::Caches> caches_ = std::make_shared<git_native_adapter::Caches>();
  std::optional<git_domain::SelectedGitRuntime> selected_runtime_;
  std::optional<git_runtime::GitRuntimeProblem> runtime_problem_;
  std::optional<git_runtime::ResolvedGitRuntime> resolved_runtime_;
  repo_discovery::Catalogue catalogue_;
  std::shared_ptr<flight_recorder::FlightRecorder> flight_;
  std::shared_ptr<repair_engine::Doctor> doctor_;
  SafeModeProbe safe_mode_;
  std::unique_ptr<operation_orchestrator::Orchestrator> orchestrator_;
  std::unique_ptr<policy_engine::PolicyEngine> policy_engine_;
  std::shared_ptr<CoreEventSink> sink_;
  std::shared_ptr<provisioning::JobRegistry> job_registry_;
  std::shared_ptr<cloud_sync::sync::CloudSync> cloud_;
  // The facade holds references to the service and the cloud client, so
  // it is declared after them and destroyed first.
  std::unique_ptr<providers::ProviderService> provider_service_;
  std::unique_ptr<providers::ProviderFacade> provider_facade_;
  // The sharing facade refers to the sharing service, the cloud client and
  // the provider service, so it comes after them and goes first.
  std::unique_ptr<share_engine::ShareService> share_service_;
  std::unique_ptr<sharing::SharingFacade> sharing_facade_;
  std::unique_ptr<agent_runtime::sessions::AgentService> agents_;
  std::unique_ptr<ai_gateway::Gateway> ai_gateway_;
  std::unique_ptr<provisioning::ProvisioningService> provisioning_;
  CancelRequests cancels_;
  // Per repository, the key of the configuration files from which the
  // catalogue's remotes were last listed; while it holds, they are not
  // listed again.
  std::mutex remote_keys_mutex_;
  std::map<std::string, std::string> remote_keys_;
  std::mutex history_mutex_;
  history_snapshots::HistorySnapshotStore history_;
  // The history view's pages: one git log per repository state, kept
  // across pages (thread-safe by itself).
  std::unique_ptr<git_engine::HistoryStreams> history_streams_ = std::make_unique<git_engine::HistoryStreams>();
  // Declared before the watcher manager so that it is destroyed after it:
  // the manager holds the sending end of the notice channel, and the thread
  // ends once every sender is gone.
  std::jthread dispatch_;
  std::unique_ptr<flight_recorder::watchers::WatcherManager> watchers_;
};

}  // namespace app_core
