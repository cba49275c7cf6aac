#pragma once
// The one place where the system starts a child process.
//
// `ChildProcess` owns everything a running child brings with it: the process
// itself (started in a session and process group of its own), the parent's
// ends of its pipes, the threads that drain or feed those pipes, and the
// obligation to kill and reap it. Dropping a `ChildProcess` kills a child that
// is still running (its whole process group), stops and joins every I/O
// thread and reaps the child, so no process, zombie, thread or descriptor can
// outlive it.
//
// Every descriptor is created close-on-exec and the child closes every
// descriptor above 2 before it executes, so a child started by one thread
// never inherits a pipe of a child started concurrently by another thread.
//
// Two ways of talking to a child:
//  - background I/O: `capture_stdout`, `capture_stderr`, `stream_stderr_lines`
//    and `feed_stdin` start threads that drain (or feed) the pipes so the
//    child never blocks on a full pipe; `finish_io` collects their results
//    with a bounded wait, so a grandchild that keeps a pipe open cannot hang
//    the caller;
//  - direct access: `take_stdin` / `take_stdout` / `take_stderr` hand a pipe
//    end to the caller (for a long-lived session that writes requests and
//    reads answers), used with `write_all` and `read_some`. The ends are
//    non-blocking, so every wait on them has a deadline.
//
// A `ChildProcess` belongs to one thread at a time; the I/O threads it starts
// are its own and never call back into the caller.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_native_adapter {

using Clock = std::chrono::steady_clock;

// Makes writes to a pipe whose reader has gone fail with EPIPE instead of
// killing the process. The application and the test programs call it once at
// start-up; the runner's own writer threads are safe even without it.
void ignore_sigpipe();

// The file a program named without a folder starts: the first executable
// regular file of that name in an absolute directory of `search_path` (a
// PATH value). Empty and relative entries are skipped, so the answer never
// depends on the working directory. None when there is no such file.
std::optional<std::filesystem::path> find_on_search_path(const std::string& name, std::string_view search_path);

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

enum class StdinMode {
  null_device,  // the child reads the null device
  piped,        // the parent holds the write end of a pipe
};

// Everything needed to start one child.
struct ProcessSpec {
  // The program to run. A bare name (no "/") is looked up in the absolute
  // directories of the PATH given in `env`; a relative path is taken from the
  // parent's working directory, never from `cwd`.
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  std::filesystem::path cwd;
  // The child's complete environment: nothing else reaches it.
  std::vector<std::pair<std::string, std::string>> env;
  StdinMode stdin_mode = StdinMode::null_device;
};

// How a child ended.
struct ExitStatus {
  std::optional<std::int32_t> code;  // when it exited normally
  std::optional<int> signal;         // when a signal ended it
  [[nodiscard]] bool success() const { return code.has_value() && *code == 0; }
};

// An unbounded queue of lines between one producer thread and one consumer,
// with timed and non-blocking receives.
class LineQueue {
 public:
  enum class Receive { line, timed_out, closed };

  void push(std::string line);
  void close();
  // Waits until `deadline` for a line; `closed` once the producer closed the
  // queue and every line was taken.
  Receive receive_until(std::string& line, Clock::time_point deadline);
  // Takes a line only when one is waiting.
  bool try_receive(std::string& line);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

class ChildProcess {
 public:
  // What the background I/O threads produced.
  struct IoResults {
    std::string stdout_bytes;  // at most the keep limit of `capture_stdout`
    std::string stderr_bytes;  // at most the keep limit of `capture_stderr`
    // Every byte read from standard output, kept or dropped past the limit.
    std::uint64_t stdout_total = 0;
    bool stdout_failed = false;  // the reader ended abnormally (its bytes are empty)
    bool stderr_failed = false;
    // Only for `feed_stdin`: empty when every input byte was written and the
    // pipe closed, otherwise why it was not.
    std::optional<std::string> write_error;
    bool writer_failed = false;  // the writer ended abnormally
  };

  enum class WaitState {
    exited,     // reaped; `status` holds how it ended
    running,    // still running when the wait gave up
    failed,     // waiting itself failed; `error` tells why
  };
  struct WaitResult {
    WaitState state = WaitState::running;
    ExitStatus status;
    std::string error;
  };

  // Starts the child; the error is the system's error text.
  static std::expected<ChildProcess, std::string> spawn(const ProcessSpec& spec);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const;

  // ---- background I/O (each at most once; the error is the system's) ----
  // Drains standard output, keeping at most `keep_limit` bytes.
  std::expected<void, std::string> capture_stdout(std::uint64_t keep_limit);
  // Drains standard error, keeping at most `keep_limit` bytes.
  std::expected<void, std::string> capture_stderr(std::uint64_t keep_limit);
  // Splits standard error into lines at carriage returns and line feeds and
  // queues every non-empty line. Chunks read after the first `forward_limit`
  // bytes are discarded. The queue is closed when the stream ends (or the
  // reading is stopped by `finish_io`).
  std::expected<std::shared_ptr<LineQueue>, std::string> stream_stderr_lines(std::uint64_t forward_limit);
  // Writes `input` to standard input from a thread, then closes the pipe.
  std::expected<void, std::string> feed_stdin(std::string input);

  // Waits for every I/O thread until `bound`; threads still busy then (a
  // pipe held open by a grandchild, input nobody reads) take what is already
  // buffered and stop. Joins them all and returns what they produced. Called
  // once, normally after the child ended.
  IoResults finish_io(Clock::time_point bound);

  // ---- direct pipe access ----
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // ---- waiting and killing ----
  // Blocks until the child ends or `deadline` passes (one blocking wait, no
  // polling). Reaps the child when it ended.
  WaitResult wait_until(Clock::time_point deadline);
  // Asks without blocking; reaps the child when it ended.
  WaitResult try_wait();
  // Kills the child's whole process group (while the child is not yet
  // reaped, so the group id cannot have been reused) and reaps the child.
  ExitStatus kill_and_reap();
  [[nodiscard]] bool reaped() const;

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes all of `data` to a pipe or blocks until `deadline`. A reader that
// went away gives the error "Broken pipe" without raising SIGPIPE. Returns the
// number of bytes written and, on failure, why the rest was not.
struct WriteOutcome {
  std::size_t written = 0;
  std::optional<std::string> error;
};
WriteOutcome write_all(int fd, std::string_view data, Clock::time_point deadline);

// Reads what is available (at least one byte, into a non-empty buffer) from
// `fd`, waiting until `deadline`. Zero bytes with `end_of_stream` set means
// the writer closed it.
struct ReadOutcome {
  std::size_t size = 0;
  bool end_of_stream = false;
  bool timed_out = false;
  std::optional<std::string> error;
};
ReadOutcome read_some(int fd, std::span<char> buffer, Clock::time_point deadline);

}  // namespace git_native_adapter
