#include "git_native_adapter/child_process.hpp"
#include "worktree_fs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace git_native_adapter {
namespace {

using worktree_fs::errno_text;

// How much a stopped reader still takes from its pipe: what the child wrote
// before it ended is in the pipe buffer, but a grandchild that keeps writing
// must not keep the reader busy forever.
constexpr std::size_t kStopDrainLimit = 4 * 1024 * 1024;
constexpr std::size_t kCaptureReadSize = 64 * 1024;
// git's progress lines are short; the line reader reads this much at a time
// and its forwarding limit counts whole reads of this size.
constexpr std::size_t kLineReadSize = 8192;

ExitStatus decode_wait_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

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
  const int lifted = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  fd.reset(lifted);
  return true;
}

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  std::pair<UniqueFd, UniqueFd> ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (!lift_above_stdio(ends.first) || !lift_above_stdio(ends.second)) return std::unexpected(errno);
  return ends;
}

// Waits for `events` on `fd` or for the stop descriptor; -1 as `stop_fd`
// means no stop descriptor. Returns 1 when `fd` is ready, 0 on time-out, 2
// when stopped, -1 on error (errno set).
int wait_ready(int fd, short events, int stop_fd, std::optional<Clock::time_point> deadline) {
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const nfds_t count = stop_fd >= 0 ? 2 : 1;
    int r = 0;
    if (deadline) {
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
    if (count == 2 && (fds[1].revents & POLLIN)) return 2;
    if (fds[0].revents != 0) return 1;
  }
}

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
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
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

// Reads `fd` until the end of the stream, a read error or the stop signal,
// handing every chunk to `on_data`. When stopped it still takes what is
// already buffered (bounded), so output written before the child ended is
// never lost.
template <class OnData>
void pump(int fd, int stop_fd, std::size_t read_size, OnData&& on_data) {
  std::string buffer(read_size, '\0');
  auto read_once = [&]() -> ssize_t {
    while (true) {
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  };
  while (true) {
    const int ready = wait_ready(fd, POLLIN, stop_fd, std::nullopt);
    if (ready == 2) {
      std::size_t drained = 0;
      while (drained < kStopDrainLimit) {
        const ssize_t n = read_once();
        if (n <= 0) break;
        on_data(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        drained += static_cast<std::size_t>(n);
      }
      return;
    }
    if (ready < 0) return;
    const ssize_t n = read_once();
    if (n > 0) {
      on_data(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return;  // end of stream or a read error: either ends this stream
  }
}

std::optional<std::string> env_value(const std::vector<std::pair<std::string, std::string>>& env,
                                     std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [k, v] : env) {
    if (k == name) value = v;
  }
  return value;
}

// Resolves the program to an absolute path. A bare name is looked up only in
// absolute PATH directories: an empty or relative entry would otherwise make
// the lookup depend on the working directory, which is the repository.
std::expected<std::filesystem::path, int> resolve_program(const ProcessSpec& spec) {
  const std::string name = spec.program.string();
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(spec.program, ec);
    if (ec) return std::unexpected(ec.value());
    return absolute;
  }
  const std::string path = env_value(spec.env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t colon = path.find(':', pos);
    const std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (!dir.empty() && dir.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return std::unexpected(ENOENT);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---- LineQueue -------------------------------------------------------------

void LineQueue::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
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

// ---- ChildProcess ----------------------------------------------------------

struct ChildProcess::State {
  pid_t pid = -1;
  UniqueFd pidfd;  // invalid when the kernel offers no process descriptors
  bool reaped = false;
  ExitStatus status;

  UniqueFd stdin_fd;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
  UniqueFd stop_fd;  // an eventfd that becomes readable when I/O must stop

  std::mutex mutex;
  std::condition_variable io_done;
  int busy_threads = 0;
  std::vector<std::thread> threads;
  IoResults results;

  ~State() {
    if (pid > 0 && !reaped) {
      siginfo_t info{};
      const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r == 0 && info.si_pid == 0) {
        // Still running: nobody wants its result any more.
        if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
      }
      int raw = 0;
      while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
    }
    stop_io();
    join_all();
  }

  void stop_io() const {
    if (!stop_fd) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_fd.get(), &one, sizeof one);
  }

  void join_all() {
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    threads.clear();
  }

  // Starts an I/O thread that runs `body`; `on_abnormal` runs (under the
  // lock) when the body throws.
  template <class Body, class OnAbnormal>
  std::expected<void, std::string> start_thread(Body body, OnAbnormal on_abnormal) {
    {
      std::lock_guard lock(mutex);
      ++busy_threads;
    }
    try {
      threads.emplace_back([this, body = std::move(body), on_abnormal = std::move(on_abnormal)]() mutable {
        try {
          body();
        } catch (...) {
          std::lock_guard lock(mutex);
          on_abnormal();
        }
        {
          std::lock_guard lock(mutex);
          --busy_threads;
        }
        io_done.notify_all();
      });
    } catch (const std::system_error& e) {
      std::lock_guard lock(mutex);
      --busy_threads;
      return std::unexpected(std::string(e.what()));
    }
    return {};
  }

  // Drains `source` from a thread, keeping at most `keep_limit` bytes in
  // the result field `kept_bytes`; `failed` is set when the reader ends
  // abnormally.
  std::expected<void, std::string> start_capture(UniqueFd& source, std::string IoResults::*kept_bytes,
                                                 bool IoResults::*failed, std::uint64_t keep_limit,
                                                 const char* unavailable, std::uint64_t IoResults::*total = nullptr) {
    auto fd = std::make_shared<UniqueFd>(std::move(source));
    if (!*fd) return std::unexpected(std::string(unavailable));
    return start_thread(
        [this, fd, kept_bytes, keep_limit, total] {
          std::string kept;
          std::uint64_t seen = 0;
          pump(fd->get(), stop_fd.get(), kCaptureReadSize, [&](std::string_view chunk) {
            seen += chunk.size();
            if (kept.size() < keep_limit) {
              const auto room = keep_limit - kept.size();
              kept.append(chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size()))));
            }
          });
          fd->reset();
          std::lock_guard lock(mutex);
          results.*kept_bytes = std::move(kept);
          if (total != nullptr) results.*total = seen;
        },
        [this, fd, kept_bytes, failed] {
          fd->reset();
          (results.*kept_bytes).clear();
          results.*failed = true;
        });
  }

  void set_status(int raw) {
    status = decode_wait_status(raw);
    reaped = true;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

pid_t ChildProcess::pid() const { return state_->pid; }
bool ChildProcess::reaped() const { return state_->reaped; }

std::expected<ChildProcess, std::string> ChildProcess::spawn(const ProcessSpec& spec) {
  for (const auto& arg : spec.args) {
    if (has_nul(arg)) return std::unexpected(std::string("an argument contains a NUL byte"));
  }
  for (const auto& [name, value] : spec.env) {
    if (has_nul(name) || has_nul(value) || name.empty() || name.find('=') != std::string::npos) {
      return std::unexpected(std::string("an environment variable is malformed"));
    }
  }
  auto program = resolve_program(spec);
  if (!program) return std::unexpected(errno_text(program.error()));

  auto state = std::make_unique<State>();
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(errno_text(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(errno_text(err_pipe.error()));
  std::optional<std::pair<UniqueFd, UniqueFd>> in_pipe;
  if (spec.stdin_mode == StdinMode::piped) {
    auto p = make_pipe();
    if (!p) return std::unexpected(errno_text(p.error()));
    in_pipe = std::move(*p);
  }
  state->stop_fd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->stop_fd) return std::unexpected(errno_text(errno));

  posix_spawn_file_actions_t actions;
  if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(errno_text(rc));
  posix_spawnattr_t attr;
  if (const int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(errno_text(rc));
  }
  struct SpawnGuard {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attr;
    ~SpawnGuard() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attr);
    }
  } guard{&actions, &attr};

  int rc = 0;
  if (in_pipe) {
    rc = posix_spawn_file_actions_adddup2(&actions, in_pipe->first.get(), 0);
  } else {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_pipe->second.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err_pipe->second.get(), 2);
  // Anything else this process has open (descriptors other code opened
  // without close-on-exec) stays out of the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  // A session of its own: the child and everything it starts form one process
  // group that can be killed together, and no controlling terminal, so
  // nothing it runs can stop to ask a question on a terminal.
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty_mask);
  // Ignored signals survive exec; the child starts with every signal at its
  // default (SIGPIPE in particular, which this process ignores).
  // Every bit set by hand: sigfillset leaves out the two signals the C
  // library keeps for itself, which posix_spawn would then hand to the
  // child ignored.
  sigset_t all_signals;
  std::memset(&all_signals, 0xff, sizeof all_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all_signals);
  if (rc != 0) return std::unexpected(errno_text(rc));

  std::vector<std::string> argv_strings;
  argv_strings.reserve(spec.args.size() + 1);
  argv_strings.push_back(spec.program.string());
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_strings.size() + 1);
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  env_strings.reserve(spec.env.size());
  for (const auto& [name, value] : spec.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  // The child's ends belong to the child only.
  out_pipe->second.reset();
  err_pipe->second.reset();
  if (in_pipe) in_pipe->first.reset();
  if (rc != 0) return std::unexpected(errno_text(rc));

  state->pid = pid;
  // A process descriptor makes the wait with a time-out one blocking poll;
  // it is close-on-exec by definition. Kernels without it fall back to
  // asking in short steps.
  state->pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  state->stdout_fd = std::move(out_pipe->first);
  state->stderr_fd = std::move(err_pipe->first);
  set_nonblocking(state->stdout_fd.get());
  set_nonblocking(state->stderr_fd.get());
  if (in_pipe) {
    state->stdin_fd = std::move(in_pipe->second);
    set_nonblocking(state->stdin_fd.get());
  }
  return ChildProcess(std::move(state));
}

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
  auto fd = std::make_shared<UniqueFd>(std::move(s->stderr_fd));
  if (!*fd) return std::unexpected(std::string("standard error is not available"));
  auto queue = std::make_shared<LineQueue>();
  auto started = s->start_thread(
      [s, fd, queue, forward_limit] {
        std::uint64_t total = 0;
        std::string line;
        pump(fd->get(), s->stop_fd.get(), kLineReadSize, [&](std::string_view chunk) {
          total += chunk.size();
          if (total > forward_limit) return;
          for (const char c : chunk) {
            if (c == '\r' || c == '\n') {
              if (!line.empty()) queue->push(std::exchange(line, std::string()));
            } else {
              line.push_back(c);
            }
          }
        });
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
        const WriteOutcome outcome = write_all_impl(fd->get(), input, std::nullopt, s->stop_fd.get());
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
    s->io_done.wait_until(lock, bound, [&] { return s->busy_threads == 0; });
  }
  s->stop_io();
  s->join_all();
  IoResults out = std::move(s->results);
  s->results = IoResults{};
  return out;
}

UniqueFd ChildProcess::take_stdin() { return std::move(state_->stdin_fd); }
UniqueFd ChildProcess::take_stdout() { return std::move(state_->stdout_fd); }
UniqueFd ChildProcess::take_stderr() { return std::move(state_->stderr_fd); }

ChildProcess::WaitResult ChildProcess::try_wait() {
  State* s = state_.get();
  if (s->reaped) return {WaitState::exited, s->status, {}};
  while (true) {
    int raw = 0;
    const pid_t r = waitpid(s->pid, &raw, WNOHANG);
    if (r == s->pid) {
      s->set_status(raw);
      return {WaitState::exited, s->status, {}};
    }
    if (r == 0) return {WaitState::running, {}, {}};
    if (errno == EINTR) continue;
    return {WaitState::failed, {}, errno_text(errno)};
  }
}

ChildProcess::WaitResult ChildProcess::wait_until(Clock::time_point deadline) {
  State* s = state_.get();
  if (s->reaped) return {WaitState::exited, s->status, {}};
  if (!s->pidfd) {
    // Without process descriptors: ask in short steps.
    while (true) {
      auto result = try_wait();
      if (result.state != WaitState::running) return result;
      const auto now = Clock::now();
      if (now >= deadline) return result;
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
  }
  const int ready = wait_ready(s->pidfd.get(), POLLIN, -1, deadline);
  if (ready < 0) return {WaitState::failed, {}, errno_text(errno)};
  if (ready == 0) return {WaitState::running, {}, {}};
  while (true) {
    int raw = 0;
    const pid_t r = waitpid(s->pid, &raw, 0);
    if (r == s->pid) {
      s->set_status(raw);
      return {WaitState::exited, s->status, {}};
    }
    if (r < 0 && errno == EINTR) continue;
    return {WaitState::failed, {}, errno_text(errno)};
  }
}

ExitStatus ChildProcess::kill_and_reap() {
  State* s = state_.get();
  if (s->reaped) return s->status;
  // The child is not reaped yet, so its id (which is also its group's id)
  // still belongs to it: the group kill cannot hit an unrelated process.
  if (kill(-s->pid, SIGKILL) != 0) kill(s->pid, SIGKILL);
  while (true) {
    int raw = 0;
    const pid_t r = waitpid(s->pid, &raw, 0);
    if (r == s->pid) {
      s->set_status(raw);
      break;
    }
    if (r < 0 && errno == EINTR) continue;
    s->reaped = true;  // someone else reaped it; nothing is left to wait for
    break;
  }
  return s->status;
}

WriteOutcome write_all(int fd, std::string_view data, Clock::time_point deadline) {
  return write_all_impl(fd, data, deadline, -1);
}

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
    const int ready = wait_ready(fd, POLLIN, -1, deadline);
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
