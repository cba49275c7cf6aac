// Reading a running `git log -z` record by record.
#include "git_native_adapter/log_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "git_domain/text.hpp"
#include "git_engine/log_parser.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/redact.hpp"

namespace git_native_adapter {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

namespace {

// One read takes up to this much of git's output.
constexpr std::size_t kLogReadChunk = 256 * 1024;
// A larger pipe lets git write ahead while the reader parses what it has.
constexpr int kLogPipeBytes = 1024 * 1024;
// Consumed bytes are dropped from the front of the buffer once this many
// pile up, so the rest is not moved after every record.
constexpr std::size_t kLogCompactAfter = 512 * 1024;
// The end of git's error output kept for the error of a failed run.
constexpr std::size_t kLogErrorKeep = 64 * 1024;
// git writes each commit's record on its own. Once a listing is well under
// way (past its first pages), the reader lets records pile up for a moment
// when a read brought little, instead of waking for every record: the pipe
// holds far more than git writes meanwhile, so git does not wait for it.
constexpr std::size_t kLogEagerBytes = 256 * 1024;
constexpr std::size_t kLogSmallRead = 64 * 1024;
constexpr std::chrono::milliseconds kLogGatherPause{2};
// How long git may take to exit once it closed its output.
constexpr std::chrono::seconds kLogExitWait{10};

int poll_ms(Clock::time_point until) {
  const auto left = until - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

}  // namespace

struct LogStream::State {
  std::string summary;
  std::optional<ChildProcess> child;
  UniqueFd output;
  UniqueFd errors;
  std::string buffer;
  std::size_t start = 0;    // first byte not yet handed out
  std::size_t scanned = 0;  // bytes from `start` known to hold no NUL
  std::string error_tail;
  bool output_ended = false;
  std::size_t bytes_read = 0;
  bool last_read_small = false;

  void keep_errors(const char* data, std::size_t size) {
    error_tail.append(data, size);
    if (error_tail.size() > kLogErrorKeep) error_tail.erase(0, error_tail.size() - kLogErrorKeep);
  }

  // Reads what standard error holds now, without waiting.
  void drain_errors() {
    char scratch[4096];
    while (errors) {
      const ssize_t n = ::read(errors.get(), scratch, sizeof scratch);
      if (n > 0) {
        keep_errors(scratch, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      errors.reset();
    }
  }

  void shut() {
    if (child && !child->reaped()) child->kill_and_reap();
    child.reset();
    output.reset();
    errors.reset();
    std::string().swap(buffer);
    start = 0;
    scanned = 0;
  }

  KvrError fail_with(KvrError error) {
    shut();
    return error;
  }

  // Waits for output until `deadline`, watching `cancel`, and appends one
  // read to the buffer; sets `output_ended` at the end of the stream.
  git_domain::Status fill(const CancelSignal& cancel, Clock::time_point deadline, std::uint64_t limit_seconds) {
    if (start > kLogCompactAfter) {
      buffer.erase(0, start);
      start = 0;
    }
    if (bytes_read >= kLogEagerBytes && last_read_small) {
      std::this_thread::sleep_for(std::min<Clock::duration>(kLogGatherPause, deadline - Clock::now()));
    }
    while (true) {
      if (cancel.requested()) return fail(fail_with(KvrError::cancelled(summary)));
      const auto now = Clock::now();
      if (now >= deadline) return fail(fail_with(KvrError::git_timeout(summary, limit_seconds)));
      pollfd fds[2] = {{output.get(), POLLIN, 0}, {errors.get(), POLLIN, 0}};
      const nfds_t count = errors ? 2 : 1;
      const int ready = ::poll(fds, count, poll_ms(std::min(deadline, now + kCancelPollInterval)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail(fail_with(KvrError::git_command_failed(
            summary, std::nullopt, "could not read git's output: " + std::string(std::strerror(errno)))));
      }
      if (count == 2 && fds[1].revents != 0) drain_errors();
      if (fds[0].revents == 0) continue;

      // Grown without clearing: git usually writes a few kilobytes at a
      // time, and zeroing a whole chunk for each of them would cost more
      // than reading it.
      const std::size_t old_size = buffer.size();
      if (buffer.capacity() - old_size < kLogReadChunk) buffer.reserve(std::max(2 * buffer.capacity(), old_size + kLogReadChunk));
      const std::size_t room = buffer.capacity() - old_size;
      ssize_t n = 0;
      buffer.resize_and_overwrite(old_size + room, [&](char* data, std::size_t) {
        n = ::read(output.get(), data + old_size, room);
        return old_size + (n > 0 ? static_cast<std::size_t>(n) : 0);
      });
      if (n > 0) {
        bytes_read += static_cast<std::size_t>(n);
        last_read_small = static_cast<std::size_t>(n) < kLogSmallRead;
        return git_domain::ok();
      }
      if (n == 0) {
        output_ended = true;
        return git_domain::ok();
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(fail_with(KvrError::git_command_failed(
          summary, std::nullopt, "could not read git's output: " + std::string(std::strerror(errno)))));
    }
  }

  // After the end of the output: git's exit decides whether the listing is
  // complete.
  git_domain::Status finish(const CancelSignal& cancel) {
    const auto deadline = Clock::now() + kLogExitWait;
    ChildProcess::WaitResult waited;
    while (true) {
      drain_errors();
      const auto slice = std::min(deadline, Clock::now() + kCancelPollInterval);
      waited = child->wait_until(slice);
      if (waited.state != ChildProcess::WaitState::running) break;
      if (cancel.requested()) return fail(fail_with(KvrError::cancelled(summary)));
      if (Clock::now() >= deadline) {
        return fail(fail_with(KvrError::git_timeout(
            summary, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(kLogExitWait).count()))));
      }
    }
    drain_errors();
    const std::string errors_text = redact::redact(git_domain::text::utf8_lossy(error_tail));
    if (waited.state == ChildProcess::WaitState::failed) {
      return fail(fail_with(
          KvrError::git_command_failed(summary, std::nullopt, "failed to wait for the process: " + waited.error)));
    }
    if (!waited.status.success()) {
      return fail(fail_with(KvrError::git_command_failed(summary, waited.status.code, cli::tail(errors_text))));
    }
    shut();
    return git_domain::ok();
  }
};

std::vector<std::string> history_listing_args() {
  // A whole history reads every commit out of the packs, and git maps them
  // in windows of up to 1 GiB with no limit below 8 GiB: over a million
  // commits the listing held some 600 MB of pack pages besides its own
  // memory. Small windows under a small limit unmap what was read: the
  // listing reads commits nearly in pack order, so a window of 1 MiB serves
  // thousands of them (measured there: 317 MB at its peak instead of 744,
  // and 347 with windows of 16 MiB under 64, in the same time).
  return {"-c",     "core.packedGitWindowSize=1m", "-c",          "core.packedGitLimit=4m",
          "log",    "--topo-order",                 "--branches", "--remotes",
          "--tags", "--decorate=short",             "-z",         std::string(parsers::kLogRecordFormat)};
}

LogStream::LogStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
LogStream::LogStream(LogStream&&) noexcept = default;
LogStream& LogStream::operator=(LogStream&&) noexcept = default;
LogStream::~LogStream() {
  if (state_) state_->shut();
}

Result<LogStream> LogStream::start(const GitCli& git, const std::vector<std::string>& args, bool literal_pathspecs) {
  auto state = std::make_unique<State>();
  state->summary = GitCli::argv_summary(args);
  KVR_TRY(ChildProcess child, git.spawn_inner(args, {}, StdinMode::null_device, literal_pathspecs));
  state->output = child.take_stdout();
  state->errors = child.take_stderr();
  if (!state->output) {
    return fail(KvrError::git_command_failed(state->summary, std::nullopt,
                                             "git was started without a readable output stream"));
  }
  // Best effort: a smaller pipe only means git waits for the reader sooner.
  (void)::fcntl(state->output.get(), F_SETPIPE_SZ, kLogPipeBytes);
  state->child.emplace(std::move(child));
  state->buffer.reserve(kLogReadChunk);
  return LogStream(std::move(state));
}

Result<std::optional<std::string_view>> LogStream::next(const CancelSignal& cancel, Clock::time_point deadline,
                                                        std::uint64_t limit_seconds) {
  State& s = *state_;
  if (!s.child) return std::optional<std::string_view>{};
  // Looked at before every record, not only when waiting for git: a reader
  // that keeps up with git may never wait.
  if (cancel.requested()) return fail(s.fail_with(KvrError::cancelled(s.summary)));
  while (true) {
    const std::size_t nul = s.buffer.find('\0', s.start + s.scanned);
    if (nul != std::string::npos) {
      if (nul - s.start > kLogRecordMaxBytes) {
        return fail(s.fail_with(KvrError::git_output_too_large(s.summary, kLogRecordMaxBytes)));
      }
      const std::string_view record(s.buffer.data() + s.start, nul - s.start);
      s.start = nul + 1;
      s.scanned = 0;
      return std::optional<std::string_view>(record);
    }
    s.scanned = s.buffer.size() - s.start;
    if (s.scanned > kLogRecordMaxBytes) {
      return fail(s.fail_with(KvrError::git_output_too_large(s.summary, kLogRecordMaxBytes)));
    }
    if (s.output_ended) {
      // A last record without its NUL still counts, as in a captured read;
      // it is handed out once git is known to have succeeded.
      if (s.scanned > 0) {
        std::string last = s.buffer.substr(s.start);
        KVR_TRY_STATUS(s.finish(cancel));
        s.buffer = std::move(last);
        return std::optional<std::string_view>(std::string_view(s.buffer));
      }
      KVR_TRY_STATUS(s.finish(cancel));
      return std::optional<std::string_view>{};
    }
    KVR_TRY_STATUS(s.fill(cancel, deadline, limit_seconds));
  }
}

bool LogStream::is_open() const { return state_ && state_->child.has_value(); }

void LogStream::close() {
  if (state_) state_->shut();
}

const std::string& LogStream::summary() const { return state_->summary; }

}  // namespace git_native_adapter
