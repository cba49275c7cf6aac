// The refs by which checkpoints keep their history live in a repository's
// Git folder, shared by all of its worktrees, each of which the program
// lists as a repository of its own: what one of them lets go of must not be
// what another still needs, and a repository the program stops listing
// takes its checkpoints, and the history they kept, with it.

#include <filesystem>
#include <map>

#include "app_core/app_core.hpp"
#include "core_support.hpp"
#include "git_domain/log.hpp"
#include "git_domain/fill.hpp"
#include "git_native_adapter/dot_git.hpp"

namespace app_core {

namespace fs = std::filesystem;

namespace {

// The Git folder whose refs the repository's checkpoints use (a worktree's
// common folder), canonical; none when the repository cannot be found.
std::optional<fs::path> keep_ref_home(const git_native_adapter::GitCli& git) {
  const auto git_dir = git_native_adapter::git_dir_of(git.cwd());
  if (!git_dir) return std::nullopt;
  std::error_code ec;
  fs::path common = fs::weakly_canonical(git_native_adapter::common_dir_of(*git_dir), ec);
  if (ec) return std::nullopt;
  return common;
}

}  // namespace

std::map<std::string, std::vector<std::string>> AppCore::repositories_sharing_git_folders(
    const std::vector<std::string>& repository_ids) const {
  std::map<fs::path, std::vector<std::string>> by_folder;
  std::map<std::string, fs::path> folder_of;
  for (const std::string& id : repository_ids) {
    auto access = repo_and_cli(id);
    if (!access) continue;
    if (auto home = keep_ref_home(access->second)) {
      by_folder[*home].push_back(id);
      folder_of.emplace(id, *home);
    }
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [id, folder] : folder_of) {
    for (const std::string& other : by_folder[folder]) {
      if (other != id) out[id].push_back(other);
    }
  }
  return out;
}

void AppCore::remove_repository_checkpoints(const std::string& repository_id, const git_native_adapter::GitCli* git,
                                            const std::string& display_name) {
  std::vector<std::string> ids;
  if (auto listed = catalogue_.list()) {
    for (const auto& repository : *listed) ids.push_back(repository.id);
  }
  if (std::ranges::find(ids, repository_id) == ids.end()) ids.push_back(repository_id);
  std::vector<std::string> sharing;
  std::optional<std::pair<git_domain::Repository, git_native_adapter::GitCli>> access;
  if (git == nullptr) {
    if (auto found = repo_and_cli(repository_id)) {
      std::error_code gone;
      if (fs::is_directory(found->second.cwd(), gone)) access.emplace(std::move(*found));
    }
    if (access) git = &access->second;
  }
  if (git != nullptr) {
    if (const auto home = keep_ref_home(*git)) {
      for (const std::string& other : ids) {
        if (other == repository_id) continue;
        auto other_access = repo_and_cli(other);
        if (other_access && keep_ref_home(other_access->second) == home) sharing.push_back(other);
      }
    }
  }
  auto checkpoints = orchestrator_->checkpoints();
  auto removed = checkpoints.remove_all(repository_id, git, sharing);
  if (!removed) {
    log::warning("checkpoints of a removed repository could not be removed: " + removed.error().to_text(),
                 {{"repo", repository_id}});
    return;
  }
  if (removed->empty()) return;
  for (const auto& id : *removed) (void)flight_->detach_checkpoint(id);
  emit(detail::retention_notification(
      "Checkpoints removed with the repository",
      git_domain::text::fill(
          "{} checkpoint(s) of {} were removed with it: the program no longer lists the repository, so they could no "
          "longer be restored. {}",
          {std::to_string(removed->size()), display_name,
           git != nullptr ? "The history they kept in the repository was released to git's own cleanup."
                          : "The repository could not be opened, so the history they kept in it was not "
                            "released."})));
}

}  // namespace app_core
