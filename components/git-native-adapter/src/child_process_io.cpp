// The child's I/O threads: draining standard output and error (whole or as
// lines), feeding standard input, and collecting what they did with a
// bounded wait; and the queue that carries lines to their reader.
#include "git_native_adapter/child_process.hpp"
#include "child_process_state.hpp"
#include "pipe_io.hpp"

#include <utility>

namespace git_native_adapter {
namespace {

// git's progress lines are short; the line reader reads this much at a time
// and its forwarding limit counts whole reads of this size.
constexpr std::size_t kLineReadSize = 8192;

}  // namespace

// ---- LineQueue -------------------------------------------------------------

void LineQueue::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    // A line pushed after closing is dropped, while lines queued before it stay readable.
    if (closed_) return;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
}

void LineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

// Takes the oldest line, sleeping until one arrives, the queue closes or the deadline passes.
// Waiting lines win over the closed flag, so a reader gets `closed` only once the queue is
// drained.
LineQueue::Receive LineQueue::receive_until(std::string& line, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return !lines_.empty() || closed_; });
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
    return Receive::line;
  }
  return closed_ ? Receive::closed : Receive::timed_out;
}

bool LineQueue::try_receive(std::string& line) {
  std::lock_guard lock(mutex_);
  if (lines_.empty()) return false;
  line = std::move(lines_.front());
  lines_.pop_front();
  return true;
}

// The member pointers tell the shared capture routine which result fields to fill; standard output
// also names a field for its total, standard error does not.
std::expected<void, std::string> ChildProcess::capture_stdout(std::uint64_t keep_limit) {
  return state_->start_capture(state_->stdout_fd, &IoResults::stdout_bytes, &IoResults::stdout_failed, keep_limit,
                               "standard output is not available", &IoResults::stdout_total);
}

std::expected<void, std::string> ChildProcess::capture_stderr(std::uint64_t keep_limit) {
  return state_->start_capture(state_->stderr_fd, &IoResults::stderr_bytes, &IoResults::stderr_failed, keep_limit,
                               "standard error is not available");
}

std::expected<std::shared_ptr<LineQueue>, std::string> ChildProcess::stream_stderr_lines(std::uint64_t forward_limit) {
  State* s = state_.get();
  // Moved out of the state into shared ownership, because both functions given to `start_thread`
  // need the descriptor.
  auto fd = std::make_shared<UniqueFd>(std::move(s->stderr_fd));
  if (!*fd) return std::unexpected(std::string("standard error is not available"));
  auto queue = std::make_shared<LineQueue>();
  auto started = s->start_thread(
      [s, fd, queue, forward_limit] {
        std::uint64_t total = 0;
        std::string line;
        pipe_io::pump(fd->get(), s->stop_fd.get(), kLineReadSize, [&](std::string_view chunk) {
          total += chunk.size();
          // The count includes the current chunk, so the chunk that crosses the limit is dropped
          // whole: with a limit of 10000, chunks of 8192 and 8192 bytes forward only the first.
          // Returning here drops the text but lets the pump go on draining the pipe, as a full one
          // would block the child.
          if (total > forward_limit) return;
          for (const char c : chunk) {
            if (c == '\r' || c == '\n') {
              // Empty pieces are skipped, so "a\r\nb" gives "a" here and no blank line between CR
              // and LF; "b" waits for its own terminator or the end of the stream.
              if (!line.empty()) queue->push(std::exchange(line, std::string()));
            } else {
              line.push_back(c);
            }
          }
        });
        // Text left without a terminator still goes out as a last line, and must do so before the
        // close, after which `push` discards it.
        if (!line.empty()) queue->push(std::move(line));
        queue->close();
        fd->reset();
      },
      [fd, queue] {
        queue->close();
        fd->reset();
      });
  if (!started) return std::unexpected(started.error());
  return queue;
}

std::expected<void, std::string> ChildProcess::feed_stdin(std::string input) {
  State* s = state_.get();
  auto fd = std::make_shared<UniqueFd>(std::move(s->stdin_fd));
  if (!*fd) return std::unexpected(std::string("standard input is not a pipe"));
  return s->start_thread(
      [s, fd, input = std::move(input)] {
        const WriteOutcome outcome = pipe_io::write_all_impl(fd->get(), input, std::nullopt, s->stop_fd.get());
        // Closing is what tells the child its input ended.
        fd->reset();
        std::lock_guard lock(s->mutex);
        s->results.write_error = outcome.error;
      },
      [s, fd] {
        fd->reset();
        s->results.writer_failed = true;
      });
}

ChildProcess::IoResults ChildProcess::finish_io(Clock::time_point bound) {
  State* s = state_.get();
  {
    std::unique_lock lock(s->mutex);
    // The outcome is ignored on purpose: whether the threads finished or the bound passed, they
    // are stopped and joined next.
    s->io_done.wait_until(lock, bound, [&] { return s->busy_threads == 0; });
  }
  s->stop_io();
  s->join_all();
  // Taken only after the join, when the I/O threads no longer write to the results, so no lock is
  // held.
  IoResults out = std::move(s->results);
  s->results = IoResults{};
  return out;
}

UniqueFd ChildProcess::take_stdin() { return std::move(state_->stdin_fd); }
UniqueFd ChildProcess::take_stdout() { return std::move(state_->stdout_fd); }
UniqueFd ChildProcess::take_stderr() { return std::move(state_->stderr_fd); }

}  // namespace git_native_adapter
