// Reading NUL-terminated records from a retained git process, and starting
// such a process.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "git_engine_facade/tree_sessions.hpp"

namespace git_engine {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;
using git_native_adapter::ChildProcess;
using git_native_adapter::UniqueFd;

namespace {

constexpr std::size_t kErrorScratch = 4096;
constexpr std::size_t kErrorDrainPerLook = 1024 * 1024;
// How long the exit wait blocks before it looks at standard error again; git
// normally exits within the first slice.
constexpr std::chrono::milliseconds kExitWaitSlice{20};

// Milliseconds for poll until `deadline`, rounded up so a wait never ends
// just before it.
int poll_timeout(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

KvrError read_failure(int error) {
  return KvrError::git_command_failed(kLsTreeLabel, std::nullopt,
                                      "the tree listing could not be read: " + std::string(std::strerror(error)));
}

}  // namespace

ReadDeadline ReadDeadline::after(Clock::time_point start, std::chrono::nanoseconds limit, std::string label) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return ReadDeadline{start + std::chrono::duration_cast<Clock::duration>(limit), std::move(label),
                      seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds)};
}

RecordReader::RecordReader(UniqueFd output, UniqueFd errors) : pipe_(std::move(output)), errors_(std::move(errors)) {
  buffer_.reserve(kReadSize);
}

Result<std::optional<std::string>> RecordReader::next_record(std::size_t max_record_bytes,
                                                             const ReadDeadline& deadline) {
  while (true) {
    const std::size_t from = start_ + scanned_;
    const std::size_t nul = buffer_.find('\0', from);
    if (nul != std::string::npos) {
      // The limit holds however the record arrived: in one read with its NUL
      // or across several.
      if (nul - start_ > max_record_bytes) {
        return fail(KvrError::git_output_too_large(kLsTreeLabel, max_record_bytes));
      }
      std::string record = buffer_.substr(start_, nul - start_);
      start_ = nul + 1;
      scanned_ = 0;
      if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
      } else if (start_ > kCompactAfter) {
        // Consumed bytes are dropped only once enough of them pile up, so
        // the rest is not moved after every record.
        buffer_.erase(0, start_);
        start_ = 0;
      }
      return std::optional<std::string>(std::move(record));
    }
    const std::size_t unconsumed = buffer_.size() - start_;
    scanned_ = unconsumed;
    if (unconsumed > max_record_bytes) return fail(KvrError::git_output_too_large(kLsTreeLabel, max_record_bytes));
    if (finished_) {
      if (unconsumed > 0) {
        return fail(KvrError::git_command_failed(kLsTreeLabel, std::nullopt,
                                                 "the tree listing ended in the middle of an entry"));
      }
      return std::optional<std::string>();
    }
    KVR_TRY_STATUS(fill(deadline));
  }
}

Status RecordReader::fill(const ReadDeadline& deadline) {
  if (!pipe_) return fail(read_failure(EBADF));
  while (true) {
    pollfd fds[2] = {{pipe_.get(), POLLIN, 0}, {errors_.get(), POLLIN, 0}};
    const nfds_t count = errors_ ? 2 : 1;
    const int ready = ::poll(fds, count, poll_timeout(deadline.at));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(read_failure(errno));
    }
    if (ready == 0) {
      if (Clock::now() < deadline.at) continue;  // poll's own rounding
      return fail(KvrError::git_timeout(deadline.label, deadline.seconds));
    }
    if (count == 2 && fds[1].revents != 0) discard_errors();
    if (fds[0].revents == 0) continue;

    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadSize);
    const ssize_t n = ::read(pipe_.get(), buffer_.data() + old_size, kReadSize);
    if (n > 0) {
      buffer_.resize(old_size + static_cast<std::size_t>(n));
      return git_domain::ok();
    }
    buffer_.resize(old_size);
    if (n == 0) {
      finished_ = true;
      return git_domain::ok();
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return fail(read_failure(errno));
  }
}

void RecordReader::discard_errors() {
  char scratch[kErrorScratch];
  // Bounded, so a process that writes errors endlessly cannot keep a reader
  // here; the rest is taken at the next look.
  std::size_t taken = 0;
  while (errors_ && taken < kErrorDrainPerLook) {
    const ssize_t n = ::read(errors_.get(), scratch, sizeof scratch);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    errors_.reset();  // closed by git, or unreadable: stop watching it
  }
}

ChildProcess::WaitResult wait_for_exit(ChildProcess& child, RecordReader& reader, Clock::time_point deadline) {
  while (true) {
    reader.discard_errors();
    const Clock::time_point now = Clock::now();
    const Clock::time_point slice_end = std::min(deadline, now + kExitWaitSlice);
    ChildProcess::WaitResult waited = child.wait_until(slice_end);
    if (waited.state != ChildProcess::WaitState::running || slice_end >= deadline) return waited;
  }
}

void RecordReader::close() {
  pipe_.reset();
  errors_.reset();
  std::string().swap(buffer_);
  start_ = 0;
  scanned_ = 0;
}

// ---- starting a retained process --------------------------------------------

Result<RetainedProcess> spawn_retained(const git_native_adapter::GitCli& cli, const std::vector<std::string>& args) {
  const std::string label = git_native_adapter::GitCli::argv_summary(args);
  // A retained listing never runs hooks, whatever subcommand it runs.
  auto child = cli.spawn_inner(args, {}, git_native_adapter::StdinMode::null_device, false,
                               git_native_adapter::GitCli::Hooks::off);
  if (!child) return fail(std::move(child).error());
  UniqueFd output = child->take_stdout();
  if (!output) {
    return fail(KvrError::git_command_failed(label, std::nullopt, "git was started without a readable output stream"));
  }
  UniqueFd errors = child->take_stderr();
  return RetainedProcess{std::move(*child), RecordReader(std::move(output), std::move(errors))};
}

}  // namespace git_engine
