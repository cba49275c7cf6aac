// Resolving a catalogued repository to a git runner, and keeping the
// catalogue's remote entries current after remote work.

#include "app_core/app_core.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"
#include "git_domain/remote.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/history_state.hpp"
#include "git_native_adapter/remote_access.hpp"
#include "repo_discovery/open.hpp"

namespace app_core {

namespace log = git_domain::log;

using git_domain::KvrError;
using git_domain::RemoteAccessStatus;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;

void apply_remote_access_check(git_domain::RemoteInfo& remote, const git_domain::RemoteAccessCheck& check) {
  git_domain::apply_access_check(remote, check);
}

git_domain::Result<std::pair<git_domain::Repository, git_native_adapter::GitCli>> AppCore::repo_and_cli(
    const std::string& repository_id) const {
  auto record = catalogue_.get(repository_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(KvrError::repo_not_found(repository_id));
  if (!git_program_) {
    if (runtime_problem_) return std::unexpected(runtime_problem_->to_error());
    return std::unexpected(KvrError::git_not_found());
  }
  bool safe_mode = false;
  if (safe_mode_) {
    // A lookup that fails must not switch Safe Mode off: hooks and other
    // repository programs would then run where the user turned them off.
    auto flag = safe_mode_(repository_id);
    if (!flag) {
      log::warning("Safe Mode state unreadable; treating the repository as in Safe Mode: " + flag.error().to_text(),
                   {{"repo", repository_id}});
    }
    safe_mode = !flag || *flag;
  }
  git_native_adapter::GitCli git(*git_program_, (*record)->path_alias, safe_mode, caches_);
  return std::pair{std::move(**record), std::move(git)};
}

git_domain::Result<git_domain::Repository> AppCore::refresh_catalogue_remote_metadata(
    const std::string& repository_id) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  auto& [record, git] = *access;
  // Remotes change only with the configuration: while no file it is read
  // from changed since the last listing, the catalogue already holds what
  // `git remote -v` would say. The key is taken before listing, so a change
  // made during the listing shows at the next refresh.
  const std::string key = git_native_adapter::read_configuration_key(record.path_alias);
  if (!key.empty()) {
    std::lock_guard lock(remote_keys_mutex_);
    if (auto known = remote_keys_.find(repository_id); known != remote_keys_.end() && known->second == key) {
      return std::move(record);
    }
  }
  const auto remember = [&](git_domain::Result<git_domain::Repository> refreshed) {
    std::lock_guard lock(remote_keys_mutex_);
    if (refreshed && !key.empty()) {
      remote_keys_.insert_or_assign(repository_id, key);
    } else {
      remote_keys_.erase(repository_id);
    }
    return refreshed;
  };
  // A failed listing says nothing about the remotes: the stored ones and
  // their access states stay.
  auto listed = repo_discovery::read_remotes_checked(git);
  if (!listed) return remember(std::unexpected(listed.error()));
  auto fresh = std::move(*listed);
  for (auto& remote : fresh) {
    for (const auto& stored : record.remotes) {
      if (stored.name == remote.name && stored.url_redacted == remote.url_redacted &&
          stored.push_url_redacted == remote.push_url_redacted) {
        remote.is_reachable = stored.is_reachable;
        remote.default_branch = stored.default_branch;
        remote.auth_state = stored.auth_state;
        remote.last_access = stored.last_access;
        break;
      }
    }
  }
  if (fresh == record.remotes) return remember(std::move(record));
  return remember(catalogue_.update_remotes(repository_id, fresh));
}

git_domain::Status AppCore::record_remote_operation_access(
    const std::string& repository_id, const git_domain::operations::OperationTransaction& transaction) {
  switch (transaction.type) {
    case OperationType::Fetch:
    case OperationType::Pull:
    case OperationType::Push:
    case OperationType::ForcePush:
      break;
    default:
      return {};
  }
  auto param = transaction.input_parameters.find("remote");
  if (param == transaction.input_parameters.end() || git_domain::text::trim(param->second).empty()) return {};
  const std::string& remote_name = param->second;

  git_domain::RemoteAccessCheck check;
  if (transaction.status == OperationStatus::Succeeded) {
    check.remote = remote_name;
    check.reachable = true;
    check.status = RemoteAccessStatus::Ok;
    check.message = "The remote accepted the Git operation.";
  } else {
    std::string failure;
    bool found = false;
    for (auto it = transaction.command_records.rbegin(); it != transaction.command_records.rend(); ++it) {
      if (it->stderr_summary && !git_domain::text::trim(*it->stderr_summary).empty()) {
        failure = *it->stderr_summary;
        found = true;
        break;
      }
    }
    if (!found && transaction.redacted_error) failure = *transaction.redacted_error;
    check = git_native_adapter::classify_remote_access_failure(remote_name, failure);
    if (check.status == RemoteAccessStatus::Failed) return {};
  }

  auto record = catalogue_.get(repository_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(KvrError::repo_not_found(repository_id));
  auto remotes = (*record)->remotes;
  for (auto& remote : remotes) {
    if (remote.name == remote_name) {
      apply_remote_access_check(remote, check);
      auto updated = catalogue_.update_remotes(repository_id, remotes);
      if (!updated) return std::unexpected(updated.error());
      return {};
    }
  }
  return {};
}

}  // namespace app_core
