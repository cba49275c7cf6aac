#pragma once
// The one error type of the system. Every fallible operation returns either
// its value or a KvrError; errors are plain values and never thrown across a
// component boundary.
//
// A KvrError is only built through named constructors. `KvrError::make` is the
// general constructor (for components that issue a code of their own); the
// catalogue constructors fix a code and the four user-facing sentences so the
// same failure reads the same everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace git_domain {
struct Repository;
namespace policy {
struct PolicyHit;
}
namespace sharing {
enum class PathRejection : std::uint8_t;
}
}  // namespace git_domain

namespace git_domain::error {

class KvrError {
 public:
  // ---- general constructor -------------------------------------------------
  static KvrError make(std::string code, std::string summary, std::string what_happened,
                       std::string what_remains_safe, std::string recommended_action);

  // ---- catalogue: OPERATION, GIT-RUNTIME, HISTORY, REMOTE, STORE -----------
  static KvrError lease_busy(std::string_view repository);
  static KvrError operation_failed(std::string_view what, std::string_view detail);
  static KvrError invalid_input(std::string_view detail);
  static KvrError stale_confirmation();
  static KvrError branch_lease_conflict(std::string_view branch, std::string_view holder);
  static KvrError cancelled(std::string_view what);
  static KvrError preview_required(std::string_view risk);
  static KvrError rollback_blocked_by_index_lock(std::string_view lock_path);
  static KvrError operation_not_found(std::string_view id);
  static KvrError git_not_found();
  static KvrError git_version_unparseable(std::string_view output);
  static KvrError git_command_failed(std::string_view command, std::optional<std::int32_t> exit_code,
                                     std::string_view stderr_text);
  static KvrError git_timeout(std::string_view command, std::uint64_t seconds);
  static KvrError git_output_too_large(std::string_view command, std::uint64_t cap);
  static KvrError bare_repository_requires_working_tree();
  static KvrError history_snapshot_not_found();
  static KvrError history_snapshot_expired();
  static KvrError history_snapshot_changed();
  static KvrError history_snapshot_too_large(std::uint32_t bound);
  static KvrError history_snapshot_page_out_of_range(std::uint32_t offset, std::uint32_t total);
  static KvrError remote_non_fast_forward(std::string_view branch, std::uint32_t behind);
  static KvrError remote_lease_stale(std::string_view ref_name);
  static KvrError store(std::string_view detail);
  // The database file at `path` is no longer the one the open connection
  // writes to (deleted, or another file put in its place).
  static KvrError store_file_replaced(std::string_view path);
  // A recovery checkpoint's files could not be written or flushed to disk
  // (the same code as the database's failures: both are the program's own
  // storage).
  static KvrError checkpoint_write(std::string_view detail);

  // ---- catalogue: REPO-DISCOVERY, AI, SHARE, CLOUD, PROVIDER, POLICY -------
  static KvrError repo_not_found(std::string_view id);
  static KvrError not_a_repository(std::string_view path);
  static KvrError path_rejected(std::string_view path, std::string_view reason);
  static KvrError repo_path_gone(std::string_view path);
  static KvrError path_permission_denied(std::string_view path, std::string_view cause);
  static KvrError folder_permission_denied(std::string_view path);
  static KvrError ai_local_unavailable();
  static KvrError ai_disabled();
  static KvrError ai_class3_prohibited(std::string_view feature);
  static KvrError ai_provider_not_configured(std::string_view provider);
  static KvrError ai_consent_required(std::string_view feature);
  static KvrError ai_feature_setting_required(std::string_view feature);
  static KvrError share_rules_conflicting(std::string_view path);
  static KvrError share_rules_too_many();
  static KvrError share_rule_set_too_large();
  static KvrError share_scope_empty();
  static KvrError cloud_auth_required();
  static KvrError cloud_resource_not_found(std::string_view message, std::string_view action);
  static KvrError cloud_unavailable(std::string_view cause);
  static KvrError cloud_sync(std::string_view detail);
  static KvrError provider_unreachable(std::string_view cause);
  static KvrError provider_auth_failed(std::string_view detail);
  static KvrError provider_rate_limited(std::uint64_t seconds);
  static KvrError provider_not_found(std::string_view detail);
  static KvrError policy_locked(std::string_view group, std::string_view key, std::string_view value,
                                std::string_view reason);
  // Constructors whose arguments are records; the records are only
  // forward-declared here so this header stays at the bottom of the graph.
  static KvrError duplicate_repo(const Repository& existing);
  static KvrError share_rule_path_invalid(std::string_view path, sharing::PathRejection reason);
  static KvrError policy_approval_required(const std::vector<policy::PolicyHit>& hits);
  static KvrError policy_blocked(const std::vector<policy::PolicyHit>& hits);

  // ---- accessors ----------------------------------------------------------
  [[nodiscard]] const std::string& code() const noexcept { return code_; }
  [[nodiscard]] const std::string& summary() const noexcept { return summary_; }
  [[nodiscard]] const std::string& what_happened() const noexcept { return what_happened_; }
  [[nodiscard]] const std::string& what_remains_safe() const noexcept { return what_remains_safe_; }
  [[nodiscard]] const std::string& recommended_action() const noexcept { return recommended_action_; }
  [[nodiscard]] const std::optional<nlohmann::json>& details() const noexcept { return details_; }

  // ---- details ------------------------------------------------------------
  // Replaces (never merges) the details.
  [[nodiscard]] KvrError with_details(nlohmann::json details) &&;
  [[nodiscard]] KvrError with_details(nlohmann::json details) const&;
  // Marks an error raised while planning, before any authorization existed.
  [[nodiscard]] KvrError planning_failure_without_authorization() &&;
  [[nodiscard]] KvrError planning_failure_without_authorization() const&;

  // True when whatHappened reports an operating-system permission refusal.
  [[nodiscard]] bool is_permission_refusal() const;

  // ---- encodings ----------------------------------------------------------
  // "CODE: summary"
  [[nodiscard]] std::string to_text() const;
  // The interface's failure value; keys in declaration order, "details" only
  // when present.
  [[nodiscard]] nlohmann::ordered_json to_json() const;
  // The generic-value form: object keys in ascending order.
  [[nodiscard]] nlohmann::json to_json_value() const;
  [[nodiscard]] std::string to_json_text() const;
  // Developer form listing every field by name.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const KvrError&, const KvrError&) = default;

 private:
  KvrError() = default;
  std::string code_;
  std::string summary_;
  std::string what_happened_;
  std::string what_remains_safe_;
  std::string recommended_action_;
  std::optional<nlohmann::json> details_;
};

// A short text of git's standard error for use inside an error text.
std::string summarise_git_stderr(std::string_view stderr_text, std::optional<std::int32_t> exit_code);

// What a failed git run's own words say went wrong, as a name the interface
// decides on ("failureKind" in the details) instead of searching git's prose.
enum class GitFailureKind : std::uint8_t { Authentication, Unreachable, LocalChanges, UntrackedInTheWay };
std::string_view to_text(GitFailureKind kind);
// The kind `stderr_text` describes; none when it is none of the kinds.
std::optional<GitFailureKind> git_failure_kind(std::string_view stderr_text);

// A plain next step for a failure git explained in `stderr_text` (local
// changes in the way, untracked files in the way, a remote that cannot be
// reached); none when the message is not one of those.
std::optional<std::string> git_failure_next_step(std::string_view stderr_text);
// The details a failed git run carries: {"gitMessage": git's own message as
// given (the caller passes it already redacted), "nextStep": the next step
// when one is known, "failureKind": the kind's name when it is one}.
nlohmann::json git_failure_details(std::string_view stderr_text);
// The text form of an error followed by git's reason and the next step when
// its details carry them; the plain text form otherwise.
std::string text_with_git_reason(const KvrError& error);
// The "failureKind" a failed git run's details carry; none otherwise.
std::optional<std::string> failure_kind_of(const KvrError& error);

}  // namespace git_domain::error

namespace git_domain {
using error::KvrError;
}
