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
#include <cstdio>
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

namespace kovra_bench {

// The folder of the running benchmark program (below the build tree), where
// generated repositories are kept between runs.
inline fs::path program_folder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::temp_directory_path() : self.parent_path();
}

// Writes the fast-import stream of a repository of `commits` commits on
// "main" and 100,001 files: the 100,000 files of spread_file_path with two
// short lines each, plus `extra_path` holding `extra_content`; every commit
// after the first rewrites one of the small files.
inline std::string fast_import_stream_100k_files(int commits, const std::string& extra_path,
                                                  const std::string& extra_content) {
  std::string s;
  const auto data = [&s](const std::string& content) {
    s += "data " + std::to_string(content.size()) + "\n";
    s += content;
    s += "\n";
  };
  for (int c = 1; c <= commits; ++c) {
    const std::string when = std::to_string(1704067200 + c) + " +0000";
    s += "commit refs/heads/main\nmark :" + std::to_string(c) + "\n";
    s += "author Bench <bench@example.com> " + when + "\ncommitter Bench <bench@example.com> " + when + "\n";
    data("commit " + std::to_string(c) + "\n");
    if (c > 1) s += "from :" + std::to_string(c - 1) + "\n";
    if (c == 1) {
      for (int n = 0; n < 100'000; ++n) {
        s += "M 100644 inline " + spread_file_path(n) + "\n";
        data("file " + std::to_string(n) + "\nsecond line\n");
      }
      s += "M 100644 inline " + extra_path + "\n";
      data(extra_content);
    } else {
      const int n = static_cast<int>((static_cast<long long>(c) * 7919) % 100'000);
      s += "M 100644 inline " + spread_file_path(n) + "\n";
      data("file " + std::to_string(n) + "\nrevision " + std::to_string(c) + "\n");
    }
    s += "\n";
  }
  return s;
}

// A checked-out repository of 100,000 commits and 100,001 files (see
// fast_import_stream_100k_files), generated once into `dir` and reused by
// later runs. A reused one is put back to its committed state first, so a
// run that stopped half-way leaves nothing behind for the next.
inline fs::path cached_checkout_100k_commits(const fs::path& dir, const std::string& extra_path,
                                             const std::string& extra_content) {
  const fs::path marker = dir / ".git" / "kovra-bench-complete";
  std::error_code ec;
  if (fs::exists(marker, ec)) {
    sh(dir, "git reset -q --hard main && git clean -q -fdx");
    return dir;
  }
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  sh(dir, "git init -q -b main .");
  const std::string stream = fast_import_stream_100k_files(100'000, extra_path, extra_content);
  const std::string command = "cd '" + dir.string() + "' && git fast-import --quiet";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (pipe == nullptr || std::fwrite(stream.data(), 1, stream.size(), pipe) != stream.size() || ::pclose(pipe) != 0) {
    std::cerr << "fast-import failed in " << dir << "\n";
    std::exit(1);
  }
  sh(dir, "git reset -q --hard main");
  std::ofstream(marker) << "complete\n";
  return dir;
}

}  // namespace kovra_bench
