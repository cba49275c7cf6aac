/*
 * Keeps captured commit lists in memory and serves them page by page, so that paging does not
 * shift when the repository moves on. Capturing stores a list with its identity text under a new
 * id and returns the first page; later calls find it by that id and the repository it belongs to.
 * A snapshot that expires, is evicted or goes stale leaves a small retired record, which lets a
 * later request be told why it is gone. The store takes no lock of its own: the facade holds its
 * history mutex around each call.
 */
#include "app_core/history_snapshots.hpp"


#include "git_domain/kvr_error.hpp"
#include "git_domain/uuid.hpp"

#include "git_domain/fill.hpp"

namespace app_core::history_snapshots {

using git_domain::HistorySnapshotPage;
using git_domain::KvrError;

git_domain::Status check_page_limit(std::uint32_t limit) {
  if (limit > kMaxPageLimit) {
    return std::unexpected(KvrError::invalid_input(git_domain::text::fill(
        "history page limit must be 0 (the complete bounded snapshot) or between 1 and {}", {std::to_string(kMaxPageLimit)})));
  }
  return {};
}

// A limit of 0 means everything from offset to the end. With 250 commits, offset 100 and limit 100
// give commits 100 to 199 and a next offset of 200; offset 200 with the same limit stops at 250
// and sets no next offset. An offset equal to the total is accepted and gives an empty page.
git_domain::Result<HistorySnapshotPage> page_from_snapshot(const std::string& snapshot_id,
                                                           const std::vector<git_domain::CommitSummary>& commits,
                                                           std::uint32_t offset, std::uint32_t limit) {
  if (auto ok = check_page_limit(limit); !ok) return std::unexpected(ok.error());
  const auto total = static_cast<std::uint32_t>(commits.size());
  if (offset > total) return std::unexpected(KvrError::history_snapshot_page_out_of_range(offset, total));
  // Added in 64 bits, since a 32-bit sum could wrap and put end before offset, making the iterator
  // range below invalid.
  const std::uint64_t wanted = static_cast<std::uint64_t>(offset) + limit;
  const std::uint32_t end = (limit != 0 && wanted <= total) ? static_cast<std::uint32_t>(wanted) : total;
  HistorySnapshotPage page;
  page.snapshot_id = snapshot_id;
  page.offset = offset;
  page.total_commits = total;
  if (end < total) page.next_offset = end;
  page.commits.assign(commits.begin() + offset, commits.begin() + end);
  return page;
}

// A snapshot is already expired at the exact moment of expires_at. The retired record is written
// before the erase because it takes its key from the entry.
void HistorySnapshotStore::prune(Clock::time_point now) {
  for (auto it = snapshots_.begin(); it != snapshots_.end();) {
    if (it->second.expires_at <= now) {
      retired_[it->first] = RetiredSnapshot{now, false};
      trim_retired();
      it = snapshots_.erase(it);
    } else {
      ++it;
    }
  }
  trim_retired();
}

// Finds the oldest record by scanning the whole map, which is ordered by id and not by time. An id
// dropped here is afterwards reported as not found instead of expired or changed.
void HistorySnapshotStore::trim_retired() {
  while (retired_.size() > kMaxRetired) {
    auto oldest = retired_.begin();
    for (auto it = retired_.begin(); it != retired_.end(); ++it) {
      if (it->second.retired_at < oldest->second.retired_at) oldest = it;
    }
    retired_.erase(oldest);
  }
}

KvrError HistorySnapshotStore::retired_error(const std::string& snapshot_id) const {
  auto it = retired_.find(snapshot_id);
  if (it == retired_.end()) return KvrError::history_snapshot_not_found();
  return it->second.history_changed ? KvrError::history_snapshot_changed() : KvrError::history_snapshot_expired();
}

git_domain::Result<HistorySnapshotPage> HistorySnapshotStore::capture(const std::string& repository_id,
                                                                      std::string identity,
                                                                      std::vector<git_domain::CommitSummary> commits,
                                                                      std::uint32_t limit) {
  const auto at = now();
  prune(at);
  // Makes room before inserting, so the count does not pass max_snapshots. The emptiness test ends
  // the loop if that maximum is 0. An evicted snapshot is retired as unchanged and therefore reads
  // as expired.
  while (!snapshots_.empty() && snapshots_.size() >= max_snapshots) {
    auto oldest = snapshots_.begin();
    for (auto it = snapshots_.begin(); it != snapshots_.end(); ++it) {
      if (it->second.captured_at < oldest->second.captured_at) oldest = it;
    }
    retired_[oldest->first] = RetiredSnapshot{at, false};
    snapshots_.erase(oldest);
    trim_retired();
  }
  const std::string id = git_domain::new_uuid_v4();
  // The page must be built before commits is moved into the store. A refused limit returns here
  // with nothing stored.
  auto page = page_from_snapshot(id, commits, 0, limit);
  if (!page) return std::unexpected(page.error());
  snapshots_.emplace(id, HistorySnapshot{repository_id, std::move(identity), std::move(commits), at, at + ttl});
  return page;
}

git_domain::Result<HistorySnapshotPage> HistorySnapshotStore::page(const std::string& repository_id,
                                                                   const std::string& snapshot_id,
                                                                   std::uint32_t offset, std::uint32_t limit) {
  prune(now());
  auto it = snapshots_.find(snapshot_id);
  if (it == snapshots_.end()) return std::unexpected(retired_error(snapshot_id));
  // A snapshot of another repository answers as not found, which does not reveal that the id
  // exists.
  if (it->second.repository_id != repository_id) return std::unexpected(KvrError::history_snapshot_not_found());
  return page_from_snapshot(snapshot_id, it->second.commits, offset, limit);
}

git_domain::Result<std::string> HistorySnapshotStore::identity(const std::string& repository_id,
                                                               const std::string& snapshot_id) {
  prune(now());
  auto it = snapshots_.find(snapshot_id);
  if (it == snapshots_.end()) return std::unexpected(retired_error(snapshot_id));
  if (it->second.repository_id != repository_id) return std::unexpected(KvrError::history_snapshot_not_found());
  return it->second.identity;
}

// The facade releases its mutex while Git runs, so the snapshot may be gone by now. In that case
// nothing is written, and an existing retired record keeps its reason.
void HistorySnapshotStore::mark_stale(const std::string& repository_id, const std::string& snapshot_id) {
  auto it = snapshots_.find(snapshot_id);
  if (it == snapshots_.end() || it->second.repository_id != repository_id) return;
  snapshots_.erase(it);
  retired_[snapshot_id] = RetiredSnapshot{now(), true};
  trim_retired();
}

// Pruning first turns an expired snapshot into a retired record, which the last line then removes,
// so a disposed id reads as not found rather than expired.
void HistorySnapshotStore::dispose(const std::string& repository_id, const std::string& snapshot_id) {
  prune(now());
  auto it = snapshots_.find(snapshot_id);
  if (it != snapshots_.end() && it->second.repository_id == repository_id) snapshots_.erase(it);
  retired_.erase(snapshot_id);
}

}  // namespace app_core::history_snapshots
