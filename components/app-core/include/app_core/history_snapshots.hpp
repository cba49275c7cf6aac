#pragma once
// app_core::history_snapshots::HistorySnapshotStore: captured commit
// histories held in memory so the pages of one history view fit together
// while commits are made, fetched or rewritten elsewhere.
//
// A snapshot lives 300 seconds from its capture (paging does not extend
// it); at most 4 are live, a fifth capture evicts the oldest. Ids that
// stopped being live are remembered (at most 16) so a late request learns
// whether its snapshot expired or its history changed. Expiry is noticed
// lazily, when a capture, page, identity or dispose call prunes.
//
// The store is not thread-safe by itself: the application core keeps it
// behind its own mutex, and never runs git while holding it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "git_domain/history.hpp"
#include "git_domain/history_snapshot.hpp"
#include "git_domain/result.hpp"

namespace app_core::history_snapshots {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t kMaxPageLimit = 1000;
inline constexpr std::uint32_t kMaxSnapshotCommits = 10000;
inline constexpr std::size_t kMaxRetired = 16;

struct HistorySnapshot {
  std::string repository_id;
  std::string identity;
  std::vector<git_domain::CommitSummary> commits;
  Clock::time_point captured_at;
  Clock::time_point expires_at;
};

struct RetiredSnapshot {
  Clock::time_point retired_at;
  bool history_changed = false;
};

// Refuses a limit above 1000 (0 means to the end of the snapshot).
git_domain::Status check_page_limit(std::uint32_t limit);

// The page of `commits` from `offset` with at most `limit` rows (0: all).
git_domain::Result<git_domain::HistorySnapshotPage> page_from_snapshot(
    const std::string& snapshot_id, const std::vector<git_domain::CommitSummary>& commits, std::uint32_t offset,
    std::uint32_t limit);

class HistorySnapshotStore {
 public:
  HistorySnapshotStore() = default;

  // Stores a new snapshot and returns its first page.
  git_domain::Result<git_domain::HistorySnapshotPage> capture(const std::string& repository_id, std::string identity,
                                                              std::vector<git_domain::CommitSummary> commits,
                                                              std::uint32_t limit);
  git_domain::Result<git_domain::HistorySnapshotPage> page(const std::string& repository_id,
                                                           const std::string& snapshot_id, std::uint32_t offset,
                                                           std::uint32_t limit);
  git_domain::Result<std::string> identity(const std::string& repository_id, const std::string& snapshot_id);
  // Retires a live snapshot of the repository because its history changed.
  void mark_stale(const std::string& repository_id, const std::string& snapshot_id);
  // Forgets the id entirely, live or retired.
  void dispose(const std::string& repository_id, const std::string& snapshot_id);

  // The clock the store reads; tests move it forward.
  void set_clock_for_testing(std::function<Clock::time_point()> now) { now_ = std::move(now); }
  [[nodiscard]] std::size_t live_count() const { return snapshots_.size(); }

  std::size_t max_snapshots = 4;
  std::chrono::seconds ttl{300};

 private:
  void prune(Clock::time_point now);
  void trim_retired();
  [[nodiscard]] git_domain::KvrError retired_error(const std::string& snapshot_id) const;
  [[nodiscard]] Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

  std::map<std::string, HistorySnapshot> snapshots_;
  std::map<std::string, RetiredSnapshot> retired_;
  std::function<Clock::time_point()> now_;
};

}  // namespace app_core::history_snapshots
