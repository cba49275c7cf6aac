#pragma once
// Retained `git ls-tree` processes for paged folder listings.
//
// The first page of a folder starts one git process and keeps it, with its
// half-read output, in a `Session`; later pages continue reading the same
// stream, so page 100 of a large folder costs one page of reading, not the
// whole listing again. `TreeSessions` is the registry of these sessions: it
// bounds the number of live git processes (per repository and in total),
// expires idle or old sessions, evicts the least recently used and cancels
// the sessions of a request. Every retained process belongs to exactly one
// session, and ending a session kills and reaps its process, whatever the
// path out (eviction, expiry, cancel, account switch, error, shutdown).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/result.hpp"
#include "git_engine_facade/tree_records.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace git_engine {

using Clock = std::chrono::steady_clock;

// Limits of the tree browser, fixed when the registry is built.
struct TreeLimits {
  std::size_t default_page = 200;
  std::size_t max_page = 500;
  std::uint32_t max_search_results = 200;
  std::size_t sessions_per_repository = 8;
  std::size_t total_sessions = 32;
  std::size_t max_record_bytes = 65'536;
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  std::chrono::nanoseconds max_age = std::chrono::seconds(600);
  // Bounds a whole walk or search.
  std::chrono::nanoseconds stream_time_limit = std::chrono::seconds(120);
  // Bounds the reads of one folder page, so a git that stops writing cannot
  // hold the registry (and with it every other page) for longer.
  std::chrono::nanoseconds page_read_limit = std::chrono::seconds(30);
};

// When a blocking read has to give up, and how the time-out is reported.
struct ReadDeadline {
  Clock::time_point at;
  std::string label;     // the command the time-out error names
  std::uint64_t seconds = 0;  // the limit the time-out error names

  // `limit` after `start`, named in whole seconds.
  static ReadDeadline after(Clock::time_point start, std::chrono::nanoseconds limit, std::string label);
};

// The standard output of one git process, read as NUL-terminated records.
// Standard error is drained alongside and discarded, so git never blocks on
// a full error pipe.
class RecordReader {
 public:
  static constexpr std::size_t kReadSize = 16'384;
  static constexpr std::size_t kCompactAfter = 32'768;

  RecordReader(git_native_adapter::UniqueFd output, git_native_adapter::UniqueFd errors);

  // The next record without its NUL, nothing at a clean end of the stream.
  // Every wait for git ends at the deadline with git_timeout.
  git_domain::Result<std::optional<std::string>> next_record(std::size_t max_record_bytes,
                                                             const ReadDeadline& deadline);
  // Reads and drops whatever git has written to standard error so far,
  // without waiting.
  void discard_errors();
  // Closes both pipes and drops the buffer.
  void close();
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  // Waits for output (draining errors meanwhile) and appends one read.
  git_domain::Status fill(const ReadDeadline& deadline);

  std::string buffer_;        // filled bytes; the filled length is its size
  std::size_t start_ = 0;     // first unconsumed byte
  std::size_t scanned_ = 0;   // bytes from start_ known to hold no NUL
  git_native_adapter::UniqueFd pipe_;
  git_native_adapter::UniqueFd errors_;
  bool finished_ = false;
};

// A started git process whose output is read record by record.
struct RetainedProcess {
  git_native_adapter::ChildProcess child;
  RecordReader reader;
};

// After the end of a listing: waits until git exits or the deadline passes,
// draining its standard error meanwhile so that it cannot block on it. A
// process left running is not killed here.
git_native_adapter::ChildProcess::WaitResult wait_for_exit(git_native_adapter::ChildProcess& child,
                                                           RecordReader& reader, Clock::time_point deadline);

// Starts git with `args` under the runner's controlled environment, hooks
// always off, standard input from the null device.
git_domain::Result<RetainedProcess> spawn_retained(const git_native_adapter::GitCli& cli,
                                                   const std::vector<std::string>& args);

// One live folder listing.
class Session {
 public:
  Session() = default;
  ~Session() { shutdown(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next record through the reader; nothing without a reader.
  git_domain::Result<std::optional<std::string>> next_record(std::size_t max_record_bytes,
                                                             const ReadDeadline& deadline);
  // Closes the stream, drops the pending record, kills and reaps the
  // process. Safe to repeat.
  void shutdown();

  std::string id;
  std::string request_id;
  std::filesystem::path repository;
  std::string account_id;
  std::string tree;
  std::string directory_digest;
  std::optional<TreeRecord> pending;
  std::optional<RecordReader> reader;
  Clock::time_point created_at{};
  Clock::time_point last_used{};
  std::uint64_t offset = 0;
  std::optional<git_native_adapter::ChildProcess> child;
};

using SessionList = std::vector<std::unique_ptr<Session>>;

// The index of the session used longest ago among those of `repository`
// (compared as paths), or among all when no repository is given; the first
// in the list wins a tie.
std::optional<std::size_t> least_recently_used(const SessionList& sessions,
                                               const std::optional<std::filesystem::path>& repository);

struct TreePageRequest;
struct TreeReadPage;

class TreeSessions {
 public:
  // The monotonic clock of expiry and recency; tests substitute their own.
  using Now = std::function<Clock::time_point()>;

  explicit TreeSessions(TreeLimits limits = {}, Now now = {});
  ~TreeSessions();
  TreeSessions(const TreeSessions&) = delete;
  TreeSessions& operator=(const TreeSessions&) = delete;

  [[nodiscard]] const TreeLimits& limits() const { return limits_; }

  // Ends every session whose latest page carried `request_id`.
  void cancel(std::string_view request_id);

  // Number of live sessions.
  [[nodiscard]] std::size_t size() const;

  // Serves one folder page (see GitEngine::tree_page).
  git_domain::Result<TreeReadPage> page(const git_native_adapter::GitCli& cli, const TreePageRequest& request);

  // Both run with the registry locked, on its list.
  void sweep_expired(SessionList& sessions) const;
  void evict_for(SessionList& sessions, const std::filesystem::path& repository) const;

 private:
  // Holds the registry lock; an exception that escapes while it is held
  // marks the registry poisoned for the rest of the process.
  class Guard;

  TreeLimits limits_;
  Now now_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  SessionList sessions_;
};

}  // namespace git_engine
