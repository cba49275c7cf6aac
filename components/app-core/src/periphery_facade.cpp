// The core's settings, workspace transfer, Git identity, environment and
// support bundle commands: each hands the core's own database, catalogue,
// runtime and cloud client to the service that does the work.

#include "environment_info.hpp"
#include "git_identities.hpp"
#include "path_redaction.hpp"
#include "app_core/providers/git_auth.hpp"
#include "app_core/settings_service.hpp"
#include "support_bundle.hpp"
#include "app_core/workspace_transfer.hpp"
#include "app_core/app_core.hpp"
#include "git_domain/record.hpp"
#include "repair_engine/doctor.hpp"

namespace app_core {

namespace {

// The cloud client's organisation policy lock check. It reads the cached
// policy through the store and takes the store's lock itself, so the
// settings services call it before they take the lock.
SettingWriteCheck policy_lock_check(const std::shared_ptr<cloud_sync::sync::CloudSync>& cloud) {
  // The lambda holds its own shared_ptr, so the cloud client lives at least as long as the check,
  // whatever the service does with it. The pointer is dereferenced without a null test, so a
  // client must be set by the time the check runs.
  return [cloud](std::string_view group, std::string_view key, const std::optional<std::string>& value) {
    return cloud->policy_check_write(group, key, value);
  };
}

}  // namespace

// The app_core:: qualifier picks the free function. Without it the name would find this member
// first and the call would not compile; the other methods here that share a name with their
// service function need it for the same reason.
git_domain::Result<std::optional<git_domain::redaction::PathRedaction>> AppCore::path_redaction(bool redact) const {
  return app_core::path_redaction(catalogue_, redact);
}

bool AppCore::update_auto_check() const { return app_core::update_auto_check(store_); }

git_domain::Result<git_domain::json::Json> AppCore::settings_get() const { return app_core::settings_get(store_); }

git_domain::Status AppCore::settings_write(const std::vector<git_domain::operations::SettingsWritePatch>& patch) const {
  return app_core::settings_write(store_, policy_lock_check(cloud_), patch);
}

git_domain::Result<appearance::UiScale> AppCore::ui_scale() const { return app_core::ui_scale(store_); }

git_domain::Result<git_domain::json::Json> AppCore::workspace_export() const {
  return app_core::workspace_export(store_);
}

// Gets the same policy check as settings_write, so the import can hold settings from a document to
// the organisation's locks too.
git_domain::Result<WorkspaceImportResult> AppCore::workspace_import(const git_domain::json::Json& document) const {
  return app_core::workspace_import(store_, policy_lock_check(cloud_), document);
}

// A read may leave the scope out, and its absence is passed on as it is; git_config_set_value
// demands one, so a write must name its target.
git_domain::Result<std::optional<std::string>> AppCore::git_config_value(const git_native_adapter::GitCli& git,
                                                                         std::optional<std::string_view> scope,
                                                                         std::string_view key) {
  return app_core::git_config_value(git, scope, key);
}

git_domain::Status AppCore::git_config_set_value(const git_native_adapter::GitCli& git, std::string_view scope,
                                                 std::string_view key, std::string_view value) {
  return app_core::git_config_set_value(git, scope, key, value);
}

git_domain::Result<git_domain::GitAuthorIdentity> AppCore::git_author_identity_in_scope(
    const git_native_adapter::GitCli& git, std::optional<std::string_view> scope) {
  return app_core::git_author_identity_in_scope(git, scope);
}

git_domain::Result<git_domain::GitAuthorIdentityConfiguration> AppCore::git_author_identity_get(
    const std::string& repository_id) const {
  // An unknown repository or a missing git program ends the call here, before any configuration is
  // read. The runner in found->second is bound to the repository's folder and carries its Safe
  // Mode state.
  auto found = repo_and_cli(repository_id);
  if (!found) return std::unexpected(found.error());
  return git_author_identity_read(found->second);
}

git_domain::Result<git_domain::GitAuthorIdentityConfiguration> AppCore::git_author_identity_set(
    const std::string& repository_id, const git_domain::GitAuthorIdentityUpdate& update) const {
  // Both lookups are passed as callables, so nothing is resolved until the service asks for it.
  // They capture repository_id by reference and are valid only during this call.
  const RepositoryGitLookup repository_git = [&]() -> git_domain::Result<git_native_adapter::GitCli> {
    auto found = repo_and_cli(repository_id);
    if (!found) return std::unexpected(found.error());
    return found->second;
  };
  // The injected lookup wins; without one, the result of the last doctor scan is used. An error is
  // returned as an error here, whereas repo_and_cli turns a failed lookup into Safe Mode on and a
  // missing lookup into Safe Mode off.
  const RepositorySafeModeLookup safe_mode = [&]() -> git_domain::Result<bool> {
    if (safe_mode_) return safe_mode_(repository_id);
    return repair_engine::Doctor(store_.clone()).last_scan_safe_mode(repository_id);
  };
  return app_core::git_author_identity_set(update, repository_git, safe_mode);
}

git_domain::Result<nlohmann::json> AppCore::identity_list() const {
  // Passing nullopt takes the branch of git_authentication_diagnostics that needs no repository,
  // so identities can be listed with an empty catalogue.
  const AuthenticationDiagnosticsLookup diagnostics = [this]() {
    return git_authentication_diagnostics(std::nullopt);
  };
  return app_core::identity_list(resolved_runtime_, runtime_problem_, diagnostics);
}

git_domain::Result<git_domain::GitAuthenticationDiagnostics> AppCore::git_authentication_diagnostics(
    const std::optional<std::string>& repository_id) const {
  // With a repository the runner comes from repo_and_cli, so its folder and Safe Mode apply;
  // without one, the runner is built from the git program alone.
  if (repository_id) {
    auto found = repo_and_cli(*repository_id);
    if (!found) return std::unexpected(found.error());
    return providers::git_authentication_diagnostics(found->second, repository_id);
  }
  std::optional<git_domain::KvrError> problem;
  // git_program_ may be empty, so the runtime problem travels with it as an error that can explain
  // why.
  if (runtime_problem_) problem = runtime_problem_->to_error();
  auto git = providers::diagnostics_git_cli(git_program_, problem);
  if (!git) return std::unexpected(git.error());
  return providers::git_authentication_diagnostics(*git, std::nullopt);
}

git_domain::EnvironmentInfo AppCore::environment_get() const {
  return environment_info_with_runtime(resolved_runtime_, runtime_problem_);
}

git_domain::Result<git_domain::doctor::SupportBundleResult> AppCore::support_bundle_generate(bool redact_paths) const {
  const repair_engine::Doctor doctor(store_.clone());
  // The lambda refers to doctor, which must therefore be declared first and outlive the bundle
  // call below.
  const DoctorReportLookup reports =
      [&doctor](const std::string& repository_id) -> git_domain::Result<std::optional<nlohmann::json>> {
    auto report = doctor.last_report(repository_id);
    if (!report) return std::unexpected(report.error());
    // Three outcomes stay apart: an error when the report cannot be read, an empty optional when
    // there is none, and a JSON null when a report exists but cannot be turned into JSON. One bad
    // report thus does not fail the lookup.
    if (!*report) return std::optional<nlohmann::json>();
    try {
      return std::optional<nlohmann::json>(git_domain::json::to_value(**report));
    } catch (const std::exception&) {
      return std::optional<nlohmann::json>(nlohmann::json());
    }
  };
  return app_core::support_bundle_generate(db_path_, catalogue_, resolved_runtime_, runtime_problem_, reports,
                                           redact_paths);
}

}  // namespace app_core
