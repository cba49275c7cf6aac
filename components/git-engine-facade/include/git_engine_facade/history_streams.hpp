#pragma once
// HistoryStreams: the pages of the history view, cut from one `git log` per
// repository state.
//
// The first page asked of a repository starts one `git log` over every
// branch, remote-tracking branch and tag and, while git walks, reads the ref
// list once for the full data of the decorations. The records git writes are
// kept, as git wrote them, with the repository state they belong to (see
// git_native_adapter::HistoryState). Later pages of the same state are cut
// from them, and a page beyond them goes on reading the same git process: page
// 1,000 costs one page of reading, not the whole history again, and neither
// the ref list nor HEAD is read again. When the state changes (a commit, a
// fetch, a checkout, any listed ref or the configuration written) the next
// page starts over.
//
// Bounds: at most `live_streams` git processes stay open over all
// repositories (the one used longest ago is closed first; what it read still
// answers); a process unused for `idle_timeout` is closed at the next call; at
// most `kept_records` records and `kept_bytes` of them are kept per
// repository, `kept_bytes_to_the_end` while a whole history is read (the
// oldest go first and are read again, by a new process, when asked for); at
// most `repositories` repositories are remembered. A state too young to be
// compared is read without keeping anything.
//
// Thread-safe, and no caller waits behind another's git run for rows already
// read: one caller at a time reads a repository's listing and keeps each
// record as git writes it, so a page of kept rows answers at once, a page
// just ahead of the reader as soon as it passes, and a far page skips to
// its rows with its own git log beside the listing. No lock is held across
// a git run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/commit_rows.hpp"
#include "git_domain/history.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace git_native_adapter {
struct HistoryState;
}

namespace git_engine {

namespace detail {
class RefIndex;
// Called with each record that parses, as git wrote it, and the ref data
// for its decorations (none when no ref list was read): true to go on.
using RecordSink = std::function<bool(std::string_view record, const RefIndex* refs)>;
}  // namespace detail

struct HistoryLimits {
  std::size_t live_streams = 4;
  // Records kept per repository, and their bytes: whichever bound is met
  // first drops the oldest.
  std::size_t kept_records = 200'000;
  std::size_t kept_bytes = 64 * 1024 * 1024;
  // The bytes a read to the end keeps: its caller holds every row, so the
  // records kept only answer pages near the end of the history later.
  std::size_t kept_bytes_to_the_end = 4 * 1024 * 1024;
  std::size_t repositories = 4;
  std::chrono::nanoseconds idle_timeout = std::chrono::minutes(2);
  // Longest wait for git's next record (a history without a commit-graph
  // comes only after git walked all of it).
  std::chrono::nanoseconds record_wait = std::chrono::seconds(30);
  // A page that starts this many rows or more beyond what the listing has
  // read is read by a git log of its own that skips to it, as `git log
  // --skip` does; the listing stays where it is for the pages after it.
  std::uint64_t jump_rows = 10'000;
};

// Called with each row as soon as git wrote it: true to go on.
using HistoryRowSink = std::function<bool(git_domain::CommitSummary&& row)>;

class HistoryStreams {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit HistoryStreams(HistoryLimits limits = {}, Now now = {});
  ~HistoryStreams();
  HistoryStreams(const HistoryStreams&) = delete;
  HistoryStreams& operator=(const HistoryStreams&) = delete;

  // Rows `skip` up to `skip + count` of the commit graph over all branches,
  // remote-tracking branches and tags, children before parents; count 0
  // reads to the end, a count above 100,000 is cut to it. Lanes are placed
  // within the page; decorations carry the full ref data. Empty when HEAD is
  // unborn.
  git_domain::Result<std::vector<git_domain::CommitSummary>> page(const git_native_adapter::GitCli& cli,
                                                                  std::uint32_t skip, std::uint32_t count,
                                                                  const git_native_adapter::CancelSignal& cancel = {});

  // The same rows held compactly (see git_domain::CommitRows): what a whole
  // history is read as, in a fraction of the memory of separate records.
  git_domain::Result<git_domain::CommitRows> rows(const git_native_adapter::GitCli& cli, std::uint32_t skip,
                                                  std::uint32_t count,
                                                  const git_native_adapter::CancelSignal& cancel = {});

  // Every row from the first, handed to `on_row` as soon as git wrote it
  // (decorations with the full ref data, no lanes), until `on_row` declines
  // one or the history ends. Nothing when HEAD is unborn.
  git_domain::Status load(const git_native_adapter::GitCli& cli, const git_native_adapter::CancelSignal& cancel,
                          const HistoryRowSink& on_row);

  // Number of git processes kept open.
  [[nodiscard]] std::size_t live_streams() const;
  // Closes every stream and forgets everything kept.
  void clear();

 private:
  struct Entry;
  std::shared_ptr<Entry> acquire(const git_native_adapter::GitCli& cli);
  void enforce_bounds(const Entry* keep);
  git_domain::Status visit(const git_native_adapter::GitCli& cli, std::uint64_t from, std::uint64_t end,
                           const git_native_adapter::CancelSignal& cancel, const detail::RecordSink& on_row);
  // Rows of a state kept in `entry`, read on from its listing as needed.
  git_domain::Status read_kept(const git_native_adapter::GitCli& cli, Entry& entry,
                               const git_native_adapter::HistoryState& state, std::uint64_t from, std::uint64_t end,
                               const git_native_adapter::CancelSignal& cancel, const detail::RecordSink& on_row);

  HistoryLimits limits_;
  Now now_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace git_engine
