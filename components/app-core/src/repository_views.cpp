// The read side of the repository screens: status, diffs, refs, logs,
// conflicts, LFS and submodules, opening a repository and locating files.

#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "app_core/app_core.hpp"
#include "app_core/provisioning/editors.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"
#include "git_domain/record.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"
#include "git_engine_facade/git_engine.hpp"
#include "repo_discovery/open.hpp"

namespace app_core {

using flight_recorder::reconciler::ReconcileTrigger;
using git_domain::KvrError;
using git_engine::GitEngine;
namespace log = git_domain::log;

git_domain::json::Json to_json(const RepositoryFileLocation& location) {
  git_domain::json::Json out = git_domain::json::Json::object();
  out["name"] = location.name;
  out["relativePath"] = location.relative_path;
  out["absolutePath"] = location.absolute_path;
  out["exists"] = location.exists;
  out["editorAvailable"] = location.editor_available;
  return out;
}

std::string expand_tilde(const std::string& path) {
  if (path.size() < 2 || !path.starts_with("~/")) return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr) return path;
  return git_domain::text::utf8_lossy(home) + "/" + path.substr(2);
}

// ---- the thin reads ----

namespace {

// A file's diff is asked for by the exact text of its path (the status and
// the file lists give non-UTF-8 bytes as that text); the diff names the file
// by the same text, so the interface finds it again.
git_domain::Result<git_domain::FileDiff> with_path_text(git_domain::Result<git_domain::FileDiff> diff,
                                                        const std::string& path_text) {
  if (diff) diff->path = path_text;
  return diff;
}

// HEAD as the status read saw it, in the form the flight recorder reads it
// itself (the commit HEAD names, the full ref it points to). A HEAD naming
// something other than a branch shows in the status only by a short name;
// then the recorder asks git.
std::optional<flight_recorder::state::StatusReading::Located> located_head(
    const git_native_adapter::LocatedStatus& located) {
  flight_recorder::state::StatusReading::Located out;
  out.git_dir = located.git_dir;
  out.head = located.status.head_oid;
  if (const auto* branch = std::get_if<git_domain::BranchHead>(&located.status.head)) {
    constexpr std::string_view kHeads = "refs/heads/";
    if (!branch->ref.starts_with(kHeads) || std::string_view(branch->ref).substr(kHeads.size()).starts_with("refs/")) {
      return std::nullopt;
    }
    out.head_ref = branch->ref;
  }
  return out;
}

}  // namespace

#define KVR_WITH_CLI(expr)                                   \
  auto access = repo_and_cli(repository_id);                 \
  if (!access) return std::unexpected(access.error());       \
  const auto& git = access->second;                          \
  return expr

git_domain::Result<std::vector<git_domain::GitRef>> AppCore::repository_refs(const std::string& repository_id) const {
  KVR_WITH_CLI(GitEngine::refs(git));
}

git_domain::Result<std::vector<git_domain::GitRef>> AppCore::repository_ref_names(
    const std::string& repository_id) const {
  KVR_WITH_CLI(GitEngine::ref_names(git));
}

git_domain::Result<std::vector<git_domain::GitRef>> AppCore::repository_branch_tracking(
    const std::string& repository_id) const {
  KVR_WITH_CLI(GitEngine::branch_tracking(git));
}

git_domain::Result<git_domain::CommitRows> AppCore::repository_log(const std::string& repository_id,
                                                                  std::uint32_t offset, std::uint32_t limit) const {
  KVR_WITH_CLI(GitEngine::log_rows(git, *history_streams_, offset, limit));
}

git_domain::Result<std::uint64_t> AppCore::repository_log_count(const std::string& repository_id) const {
  KVR_WITH_CLI(GitEngine::log_count(git));
}

git_domain::Result<git_domain::CommitDetail> AppCore::repository_show(const std::string& repository_id,
                                                                      const std::string& oid) const {
  KVR_WITH_CLI(GitEngine::show_commit(git, oid));
}

git_domain::Result<std::vector<git_domain::ReflogEntry>> AppCore::repository_reflog(const std::string& repository_id,
                                                                                    std::uint32_t limit) const {
  KVR_WITH_CLI(GitEngine::reflog(git, limit));
}

git_domain::Result<git_domain::RefComparison> AppCore::repository_compare(const std::string& repository_id,
                                                                          const std::string& base_ref,
                                                                          const std::string& head_ref) const {
  KVR_WITH_CLI(GitEngine::compare_refs(git, base_ref, head_ref));
}

git_domain::Result<std::vector<git_domain::CommitSummary>> AppCore::repository_file_history(
    const std::string& repository_id, const std::string& path, std::uint32_t limit) const {
  KVR_WITH_CLI(GitEngine::file_log(git, git_domain::text::path_from_text(path), limit));
}

git_domain::Result<nlohmann::json> AppCore::repository_tracked_files(const std::string& repository_id) const {
  // Enough for any picker a person scrolls or searches; a larger tree says
  // it was cut, and a typed path still reaches every file.
  constexpr std::uint32_t kTrackedFilesMax = 200000;
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  KVR_TRY(auto files, GitEngine::tracked_files(access->second, kTrackedFilesMax));
  return nlohmann::json{{"paths", std::move(files.paths)}, {"truncated", files.truncated}};
}

git_domain::Result<git_native_adapter::ConflictFile> AppCore::repository_conflict_file(
    const std::string& repository_id, const std::string& path) const {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  auto file = GitEngine::conflict_file(access->second, git_domain::text::path_from_text(path));
  if (file) file->path = path;
  return file;
}

git_domain::Result<git_domain::FileDiff> AppCore::repository_diff_with_display(
    const std::string& repository_id, const std::string& file_id, bool staged,
    const std::optional<git_domain::DiffDisplayOptions>& options) const {
  KVR_WITH_CLI(with_path_text(GitEngine::file_diff_with_display(git, git_domain::text::path_from_text(file_id), staged,
                                                                options),
                              file_id));
}

git_domain::Result<git_domain::FileDiff> AppCore::repository_compare_diff_with_display(
    const std::string& repository_id, const std::string& base_ref, const std::string& head_ref,
    const std::string& path, const std::optional<git_domain::DiffDisplayOptions>& options) const {
  KVR_WITH_CLI(with_path_text(
      GitEngine::compare_file_diff_with_display(git, base_ref, head_ref, git_domain::text::path_from_text(path), options),
      path));
}

git_domain::Result<git_domain::RefComparison> AppCore::repository_compare_worktree(const std::string& repository_id,
                                                                                  const std::string& ref) const {
  KVR_WITH_CLI(GitEngine::compare_with_working_tree(git, ref));
}

git_domain::Result<git_domain::FileDiff> AppCore::repository_compare_worktree_diff_with_display(
    const std::string& repository_id, const std::string& ref, const std::string& path,
    const std::optional<git_domain::DiffDisplayOptions>& options) const {
  KVR_WITH_CLI(with_path_text(
      GitEngine::working_tree_file_diff_with_display(git, ref, git_domain::text::path_from_text(path), options), path));
}

git_domain::Result<git_domain::FileDiff> AppCore::repository_commit_file_diff_with_display(
    const std::string& repository_id, const std::string& oid, const std::string& path,
    const std::optional<git_domain::DiffDisplayOptions>& options) const {
  KVR_WITH_CLI(
      with_path_text(GitEngine::commit_file_diff_with_display(git, oid, git_domain::text::path_from_text(path), options),
                     path));
}

git_domain::Result<git_engine::DiffMedia> AppCore::diff_media(const std::string& repository_id,
                                                              const std::string& file_id, bool staged) const {
  KVR_WITH_CLI(GitEngine::diff_media(git, git_domain::text::path_from_text(file_id), staged));
}

git_domain::Result<git_domain::LfsStatus> AppCore::lfs_status(const std::string& repository_id) const {
  KVR_WITH_CLI(GitEngine::lfs_status(git));
}

git_domain::Result<std::vector<git_domain::SubmoduleInfo>> AppCore::submodule_list(
    const std::string& repository_id) const {
  KVR_WITH_CLI(GitEngine::submodules(git));
}

#undef KVR_WITH_CLI

// ---- reads with logic of their own ----

git_domain::Result<git_domain::RepositoryStatus> AppCore::repository_status(const std::string& repository_id) {
  auto read = read_status_for_view(repository_id);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->status);
}

git_domain::Result<std::string> AppCore::repository_status_text(const std::string& repository_id) {
  auto read = read_status_for_view(repository_id);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->text);
}

git_domain::Result<AppCore::StatusRead> AppCore::read_status_for_view(const std::string& repository_id) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  if (access->first.type == git_domain::RepositoryType::Bare) {
    return std::unexpected(KvrError::bare_repository_requires_working_tree());
  }
  (void)refresh_catalogue_remote_metadata(repository_id);
  auto again = repo_and_cli(repository_id);
  if (!again) return std::unexpected(again.error());
  // One walk of the working tree serves the screen and the flight
  // recorder's reconcile, which takes the digest of git's records, the
  // stash list, HEAD and Git directory read here. On a tree of many
  // thousand changes writing the JSON costs as much as reading git's
  // answer, so it is written once, here.
  // What the first change in the repository would read while the user
  // waits is read beside the screen's status, which takes longer; the
  // status's records of tracked paths serve the next hard reset's plan.
  std::optional<git_domain::Result<git_native_adapter::LocatedStatus>> located_read;
  orchestrator_->prepare_for_changes(
      again->second, repository_id,
      [&]() -> std::optional<operation_orchestrator::Orchestrator::TrackedStatusRead> {
        located_read.emplace(GitEngine::located_status(again->second));
        if (!*located_read || !(*located_read)->tracked_records) return std::nullopt;
        auto& read = **located_read;
        return operation_orchestrator::Orchestrator::TrackedStatusRead{std::move(*read.tracked_records),
                                                                      read.status.head_oid.value_or("")};
      });
  if (!located_read) located_read.emplace(GitEngine::located_status(again->second));
  auto located = std::move(*located_read);
  std::optional<flight_recorder::state::StatusReading> given;
  std::string text;
  if (located) {
    const auto& status = located->status;
    text = git_domain::json::compact_text(status);
    given.emplace();
    // Hashed as the reconciler's own walk hashes git's records, so its
    // next walk of an unchanged tree finds nothing to announce.
    given->status_hash = located->records_digest;
    for (const auto& entry : status.stashes) given->stash.push_back(entry.oid);
    given->located = located_head(*located);
  }
  (void)flight_->reconciler()->reconcile(again->second, repository_id, ReconcileTrigger::Refresh, std::move(given));
  if (!located) return std::unexpected(std::move(located.error()));
  return StatusRead{std::move(located->status), std::move(text)};
}

git_domain::Status AppCore::repository_open(const std::string& repository_id) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const auto& [repository, git] = *access;
  auto probed = git.repo_paths();
  if (!probed) {
    if (probed.error().is_permission_refusal()) {
      return std::unexpected(KvrError::path_permission_denied(repository.path_alias, "Git could not enter it"));
    }
    return std::unexpected(KvrError::repo_path_gone(repository.path_alias));
  }
  // The configuration may have been changed since the folder was added.
  if (auto kept = repo_discovery::check_working_tree(repository.path_alias, *probed); !kept) return kept;
  if (auto touched = catalogue_.touch_opened(repository_id); !touched) return std::unexpected(touched.error());
  if (repository.monitoring_enabled) {
    if (auto started = start_watching(repository); !started) {
      log::warning("watcher failed to start: " + started.error().to_text(), {{"repo", repository_id}});
    }
  }
  return {};
}

git_domain::Result<git_native_adapter::ConflictResolutionResult> AppCore::repository_resolve_conflict(
    const std::string& repository_id, const git_domain::ConflictResolutionRequest& request) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  auto lease = orchestrator_->acquire_lease_for_change(repository_id, access->second);
  if (!lease) return std::unexpected(lease.error());
  // The request names the file by the text the lists gave; git needs its bytes.
  git_domain::ConflictResolutionRequest exact = request;
  exact.path = git_domain::text::path_from_text(request.path);
  auto resolved = GitEngine::resolve_conflict(access->second, exact);
  if (!resolved) return resolved;
  emit_changed(repository_id);
  resolved->path = request.path;  // the remaining conflicts come as the lists' text already
  return resolved;
}

git_domain::Result<std::string> AppCore::repository_root(const std::string& repository_id) const {
  auto record = catalogue_.get(repository_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(KvrError::repo_not_found(repository_id));
  return (*record)->path_alias;
}

namespace {

// Plain names only: no root, no "..", no leading "."; repeated and trailing
// separators and inner "." components are tolerated.
bool is_plain_relative(const std::string& relative) {
  if (relative.empty() || relative.front() == '/') return false;
  std::size_t start = 0;
  bool first = true;
  while (start <= relative.size()) {
    const auto slash = relative.find('/', start);
    const auto part = std::string_view(relative).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    if (part == "." && first) return false;
    if (!part.empty()) first = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

git_domain::Result<RepositoryFileLocation> AppCore::repository_file_location(const std::string& repository_id,
                                                                             const std::string& relative_text) const {
  // The path arrives as the text the lists gave; the disk knows its bytes.
  const std::string relative_path = git_domain::text::path_from_text(relative_text);
  if (!is_plain_relative(relative_path)) {
    return std::unexpected(
        KvrError::invalid_input("the file path must be a repository-relative path without traversal"));
  }
  auto root = repository_root(repository_id);
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  const auto workdir = std::filesystem::canonical(expand_tilde(*root), ec);
  if (ec) {
    return std::unexpected(
        KvrError::invalid_input("the repository working directory cannot be resolved: " + ec.message()));
  }
  // Joined component by component, so repeated and trailing separators and
  // inner "." components drop out as a path normaliser would drop them.
  std::filesystem::path joined = workdir;
  for (const auto& part : std::filesystem::path(relative_path)) {
    if (part.empty() || part == ".") continue;
    joined /= part;
  }
  RepositoryFileLocation location;
  auto resolved = std::filesystem::canonical(joined, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) {
      return std::unexpected(KvrError::invalid_input("the repository file cannot be resolved: " + ec.message()));
    }
    location.absolute_path = git_domain::text::path_to_text(joined.native());
    location.exists = false;
  } else {
    if (!within(resolved, workdir)) {
      return std::unexpected(KvrError::invalid_input("the file resolves outside the repository working directory"));
    }
    location.absolute_path = git_domain::text::path_to_text(resolved.native());
    location.exists = std::filesystem::is_regular_file(resolved, ec);
  }
  auto trimmed = std::string_view(relative_path);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const auto name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == ".") return std::unexpected(KvrError::invalid_input("the file name is empty"));
  location.name = git_domain::text::path_to_text(name);
  location.relative_path = git_domain::text::path_to_text(relative_path);
  for (auto& c : location.relative_path) {
    if (c == '\\') c = '/';
  }
  location.editor_available = !editors::detect_editors().empty();
  return location;
}

git_domain::Result<std::string> AppCore::existing_repository_file(const std::string& repository_id,
                                                                  const std::string& relative_path) const {
  auto location = repository_file_location(repository_id, relative_path);
  if (!location) return std::unexpected(location.error());
  if (!location->exists) {
    return std::unexpected(KvrError::invalid_input("the file does not exist in the current working directory"));
  }
  return git_domain::text::path_from_text(location->absolute_path);
}

}  // namespace app_core
