// Paging the commit graph from a stable snapshot. Git never runs while the
// snapshot store's mutex is held.

#include "app_core/app_core.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_engine_facade/git_engine.hpp"

namespace app_core {

using git_domain::HistorySnapshotPage;
using git_domain::KvrError;
using git_engine::GitEngine;

git_domain::Result<HistorySnapshotPage> AppCore::repository_history_snapshot_start(const std::string& repository_id,
                                                                                   std::uint32_t limit) {
  if (auto ok = history_snapshots::check_page_limit(limit); !ok) return std::unexpected(ok.error());
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const auto& git = access->second;
  // A history beyond a snapshot is refused from a count of one more commit
  // than fits, before its records are read and parsed: on a large history
  // that reading is most of what opening costs, and it competes with the
  // first pages being drawn.
  auto counted = GitEngine::log_count(git, history_snapshots::kMaxSnapshotCommits + 1);
  if (!counted) return std::unexpected(counted.error());
  if (*counted > history_snapshots::kMaxSnapshotCommits) {
    return std::unexpected(KvrError::history_snapshot_too_large(history_snapshots::kMaxSnapshotCommits));
  }
  auto before = GitEngine::history_snapshot_identity(git);
  if (!before) return std::unexpected(before.error());
  auto commits = GitEngine::log_page(git, *history_streams_, 0, history_snapshots::kMaxSnapshotCommits + 1);
  if (!commits) return std::unexpected(commits.error());
  auto after = GitEngine::history_snapshot_identity(git);
  if (!after) return std::unexpected(after.error());
  if (*before != *after) return std::unexpected(KvrError::history_snapshot_changed());
  if (commits->size() > history_snapshots::kMaxSnapshotCommits) {
    return std::unexpected(KvrError::history_snapshot_too_large(history_snapshots::kMaxSnapshotCommits));
  }
  std::lock_guard lock(history_mutex_);
  return history_.capture(repository_id, std::move(*after), std::move(*commits), limit);
}

git_domain::Result<HistorySnapshotPage> AppCore::repository_history_snapshot_page(const std::string& repository_id,
                                                                                  const std::string& snapshot_id,
                                                                                  std::uint32_t offset,
                                                                                  std::uint32_t limit) {
  if (auto ok = history_snapshots::check_page_limit(limit); !ok) return std::unexpected(ok.error());
  std::string stored;
  {
    std::lock_guard lock(history_mutex_);
    auto identity = history_.identity(repository_id, snapshot_id);
    if (!identity) return std::unexpected(identity.error());
    stored = std::move(*identity);
  }
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  auto current = GitEngine::history_snapshot_identity(access->second);
  if (!current) return std::unexpected(current.error());
  std::lock_guard lock(history_mutex_);
  if (*current == stored) return history_.page(repository_id, snapshot_id, offset, limit);
  history_.mark_stale(repository_id, snapshot_id);
  return std::unexpected(KvrError::history_snapshot_changed());
}

void AppCore::repository_history_snapshot_dispose(const std::string& repository_id, const std::string& snapshot_id) {
  std::lock_guard lock(history_mutex_);
  history_.dispose(repository_id, snapshot_id);
}

}  // namespace app_core
