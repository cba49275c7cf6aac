// Pipes: making them, waiting on them, writing to them and reading from
// them with deadlines.
#include "pipe_io.hpp"
#include "worktree_fs.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

namespace git_native_adapter {

namespace pipe_io {

namespace {

using worktree_fs::errno_text;

// A deadline already past gives a negative duration, which ppoll would reject as invalid. Clamped
// to zero it becomes a single check without waiting. 1.5 s splits into 1 second and 500,000,000
// nanoseconds.
timespec to_timespec(Clock::duration d) {
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return timespec{static_cast<time_t>(secs.count()), static_cast<long>(nanos.count())};
}

// Moves a descriptor above the standard three so the child's dup2 onto
// 0, 1 and 2 never meets a descriptor that already has that number.
bool lift_above_stdio(UniqueFd& fd) {
  if (fd.get() > 2) return true;
  // The duplicate has to ask for close-on-exec itself, since that flag is not copied from the
  // original. The low descriptor is closed by reset only after the copy exists.
  const int lifted = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  fd.reset(lifted);
  return true;
}

}  // namespace

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  // Both ends get an owner at once, so the failure return below closes them. errno is copied into
  // the result before those destructors run.
  std::pair<UniqueFd, UniqueFd> ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (!lift_above_stdio(ends.first) || !lift_above_stdio(ends.second)) return std::unexpected(errno);
  return ends;
}

int wait_ready(int fd, short events, int stop_fd, std::optional<Clock::time_point> deadline) {
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const nfds_t count = stop_fd >= 0 ? 2 : 1;
    int r = 0;
    if (deadline) {
      // The remaining time is worked out anew on each round, so repeated signals cannot stretch
      // the wait past the deadline.
      const timespec ts = to_timespec(*deadline - Clock::now());
      r = ppoll(fds, count, &ts, nullptr);
    } else {
      r = ppoll(fds, count, nullptr, nullptr);
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return 0;
    // The stop descriptor is looked at first, so a caller gets 2 even when its own descriptor is
    // ready as well. That is why pump still drains the pipe after a stop.
    if (count == 2 && (fds[1].revents & POLLIN)) return 2;
    // Any event counts, including a hang-up or error that was not asked for. The caller's next
    // read or write then reports what happened.
    if (fds[0].revents != 0) return 1;
  }
}

namespace {

// Blocks SIGPIPE for the calling thread while it writes to a pipe, so a
// reader that went away shows up as EPIPE; a SIGPIPE raised meanwhile is
// consumed before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already pending belongs to someone else, so the destructor must leave it
    // in place.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    // The signal has to be taken before the mask is restored, or it would be delivered at that
    // moment. The zero timeout keeps this from blocking if none is pending.
    if (raised_ && !was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void note_broken_pipe() { raised_ = true; }

 private:
  sigset_t pipe_set_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

// Writes first and waits only when the pipe is full, so the deadline and the stop descriptor play
// no part while the reader keeps up. Whatever the outcome, written holds the bytes accepted so
// far, and empty data succeeds at once.
WriteOutcome write_all_impl(int fd, std::string_view data, std::optional<Clock::time_point> deadline, int stop_fd) {
  WriteOutcome out;
  SigpipeBlock block;
  while (out.written < data.size()) {
    const ssize_t n = write(fd, data.data() + out.written, data.size() - out.written);
    if (n > 0) {
      out.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      out.error = "failed to write whole buffer";
      return out;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int ready = wait_ready(fd, POLLOUT, stop_fd, deadline);
      if (ready == 1) continue;
      if (ready == 0) {
        out.error = "timed out before all input was written";
      } else if (ready == 2) {
        out.error = "the process ended before it read all of its input";
      } else {
        out.error = errno_text(errno);
      }
      return out;
    }
    if (errno == EPIPE) block.note_broken_pipe();
    out.error = errno_text(errno);
    return out;
  }
  return out;
}

}  // namespace pipe_io

using worktree_fs::errno_text;

// Changes the handling for the whole process, unlike SigpipeBlock, which touches only the calling
// thread.
void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

// Closes the descriptor held so far and takes over the new one, which must therefore not be the
// same number.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

WriteOutcome write_all(int fd, std::string_view data, Clock::time_point deadline) {
  return pipe_io::write_all_impl(fd, data, deadline, -1);
}

// Returns after the first chunk without trying to fill the buffer. Data already waiting is
// returned even past the deadline, as reading comes first. The descriptor must be non-blocking for
// the deadline to hold, and the buffer must not be empty, because a read of size zero would be
// reported as end of stream.
ReadOutcome read_some(int fd, std::span<char> buffer, Clock::time_point deadline) {
  ReadOutcome out;
  while (true) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      out.size = static_cast<std::size_t>(n);
      return out;
    }
    if (n == 0) {
      out.end_of_stream = true;
      return out;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      out.error = errno_text(errno);
      return out;
    }
    const int ready = pipe_io::wait_ready(fd, POLLIN, -1, deadline);
    if (ready == 0) {
      out.timed_out = true;
      return out;
    }
    if (ready < 0) {
      out.error = errno_text(errno);
      return out;
    }
  }
}

}  // namespace git_native_adapter
