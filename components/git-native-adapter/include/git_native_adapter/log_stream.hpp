#pragma once
// LogStream: one running `git log -z` whose records are taken as git writes
// them.
//
// A history read that wants the whole graph, or wants to go on where the
// previous page stopped, keeps one git process and reads its output record
// by record instead of asking git again for each piece: nothing is capped
// (the records are handed on, not collected), nothing is walked twice, and
// the reader can stop at any record. While nobody reads, git waits on the
// full pipe and costs nothing.
//
// Standard error is drained alongside (its last bytes are kept for the error
// of a failed run), so git never blocks on it. Dropping the stream, or
// `close`, kills and reaps git.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/result.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace git_native_adapter {

// The largest single record a stream accepts: a commit whose message alone
// is larger is refused rather than held in memory.
inline constexpr std::size_t kLogRecordMaxBytes = 8 * 1024 * 1024;

// The arguments of the history listing: every branch, remote-tracking
// branch and tag, children before parents, as NUL-terminated records of
// parsers::kLogRecordFormat.
std::vector<std::string> history_listing_args();

class LogStream {
 public:
  // Starts git with `args` (a `log` with "-z") through the runner, with
  // standard input from the null device.
  static git_domain::Result<LogStream> start(const GitCli& git, const std::vector<std::string>& args,
                                             bool literal_pathspecs = false);

  LogStream(LogStream&&) noexcept;
  LogStream& operator=(LogStream&&) noexcept;
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  ~LogStream();

  // The next record without its NUL, valid until the next call; none once
  // git closed its output and exited successfully. Fails when `cancel` is
  // set, when no record arrives before `deadline` (git_timeout naming
  // `limit_seconds`), for a record above kLogRecordMaxBytes, and when git
  // exits unsuccessfully (with the end of its error output). After a failure
  // or the end the stream is closed.
  git_domain::Result<std::optional<std::string_view>> next(const CancelSignal& cancel, Clock::time_point deadline,
                                                           std::uint64_t limit_seconds);

  // Whether git may still write records.
  [[nodiscard]] bool is_open() const;
  // Kills and reaps git (when it still runs) and drops the buffers.
  void close();
  // The command as errors name it.
  [[nodiscard]] const std::string& summary() const;

 private:
  struct State;
  explicit LogStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace git_native_adapter
