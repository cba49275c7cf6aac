// Starting a child: checking what it is asked to run, resolving the program,
// making its pipes and spawning it in a session of its own. Its I/O threads
// are in child_process_io.cpp, waiting and killing in child_process_wait.cpp.
#include "git_native_adapter/child_process.hpp"
#include "child_process_state.hpp"
#include "pipe_io.hpp"
#include "worktree_fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace git_native_adapter {
namespace {

using pipe_io::make_pipe;
using pipe_io::set_nonblocking;
using worktree_fs::errno_text;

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
  if (auto found = find_on_search_path(name, path)) return std::move(*found);
  return std::unexpected(ENOENT);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<std::filesystem::path> find_on_search_path(const std::string& name, std::string_view search_path) {
  std::size_t pos = 0;
  while (pos <= search_path.size()) {
    const std::size_t colon = search_path.find(':', pos);
    const std::string dir(search_path.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
    if (!dir.empty() && dir.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return std::nullopt;
}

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

}  // namespace git_native_adapter
