// Waiting for the child with a time limit, and killing its whole process
// group when the time is up or its result is no longer wanted.
#include "git_native_adapter/child_process.hpp"
#include "child_process_state.hpp"
#include "pipe_io.hpp"
#include "worktree_fs.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace git_native_adapter {

using worktree_fs::errno_text;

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
  const int ready = pipe_io::wait_ready(s->pidfd.get(), POLLIN, -1, deadline);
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

}  // namespace git_native_adapter
