#pragma once
// The shared state of one child process: its id and descriptors, the stop
// signal of its I/O threads, and their results. Spawning, the I/O threads
// and waiting each live in their own file and meet here.

#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "git_native_adapter/child_process.hpp"
#include "pipe_io.hpp"

namespace git_native_adapter {

namespace child_process_detail {

inline constexpr std::size_t kCaptureReadSize = 64 * 1024;

inline ExitStatus decode_wait_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace child_process_detail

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
          pipe_io::pump(fd->get(), stop_fd.get(), child_process_detail::kCaptureReadSize, [&](std::string_view chunk) {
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
    status = child_process_detail::decode_wait_status(raw);
    reaped = true;
  }
};

}  // namespace git_native_adapter
