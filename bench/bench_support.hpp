#pragma once
// What the benchmarks that generate their own repository share: a HOME with
// a fixed identity, setup commands that end the program when they fail, the
// git on PATH, and bare git processes spawned directly, as the runner
// would, with their output drained, to measure against.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kovra_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Points HOME at `home` (created if needed) holding a global configuration
// with a fixed identity, so commits need no user setting and the user's
// own configuration stays out of the measurement.
inline void adopt_home(const fs::path& home) {
  fs::create_directories(home);
  std::ofstream(home / ".gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.com\n";
  ::setenv("HOME", home.c_str(), 1);
}

// The path of file `n` in the generated 100,000-file trees:
// d{0..99}/d{0..99}/f{0..9}.txt, ten files to a folder.
inline std::string spread_file_path(int n) {
  return "d" + std::to_string(n / 1000) + "/d" + std::to_string((n / 10) % 100) + "/f" + std::to_string(n % 10) +
         ".txt";
}

// Runs a shell snippet in `dir`; a failed setup step ends the program.
inline void sh(const fs::path& dir, const std::string& script) {
  const std::string command = "cd '" + dir.string() + "' && " + script;
  if (std::system(command.c_str()) != 0) {
    std::cerr << "setup command failed: " << script << "\n";
    std::exit(1);
  }
}

// The git program found first on PATH.
inline std::string git_on_path() {
  const char* path = ::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::error_code ec;
    const fs::path candidate = fs::path(dir) / "git";
    if (!dir.empty() && fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "/usr/bin/git";
}

// Spawns `program` with `args` and exactly the environment `env`
// ("NAME=value") in `cwd`, drains its standard output, discards its errors
// and waits for it.
inline void run_drained(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const fs::path& cwd) {
  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = env;
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  static char buffer[1 << 16];
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace kovra_bench
