#pragma once
// Helpers for the history, comparison, remote and Git LFS tests: a runner for
// a fixture repository with the fixture's HOME, a `git` wrapper that records
// what the runner asked of git before running the real program, and scoped
// changes of this process's environment.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace history_test {

// The real git program, found once on PATH.
inline std::filesystem::path real_git() {
  static const std::filesystem::path found = [] {
    const char* path = ::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      std::error_code ec;
      const auto candidate = std::filesystem::path(dir) / "git";
      if (!dir.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::filesystem::path("/usr/bin/git");
  }();
  return found;
}

// Sets (or, with nullopt, unsets) variables of this process's environment and
// restores them when it goes away. The runner passes PATH, HOME, TMPDIR and
// SSH_AUTH_SOCK on to git and reads KOVRA_ALLOW_LOCAL_CLONE_SOURCE itself.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes) {
    for (const auto& [name, value] : changes) set(name, value);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A `git` that appends each argument list it receives (arguments separated
// by 0x1F, one run per line) and the value of GIT_LFS_SKIP_SMUDGE to logs,
// then runs the real git with the same arguments.
class RecordingGit {
 public:
  RecordingGit() : dir_("kovra-recording-git") {
    kovra_testing::write_file(program(),
                              "#!/bin/sh\n"
                              "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> '" +
                                  (dir_.path() / "args.log").string() +
                                  "'\n"
                                  "printf '%s\\n' \"${GIT_LFS_SKIP_SMUDGE-unset}\" >> '" +
                                  (dir_.path() / "env.log").string() + "'\nexec '" + real_git().string() +
                                  "' \"$@\"\n");
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }
  [[nodiscard]] std::filesystem::path program() const { return dir_.path() / "git"; }

  // Every run so far, each as its argument list.
  [[nodiscard]] std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::stringstream lines(read_or_empty("args.log"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> args;
      std::stringstream fields(line);
      for (std::string arg; std::getline(fields, arg, '\x1f');) args.push_back(arg);
      out.push_back(std::move(args));
    }
    return out;
  }
  // The runs whose arguments contain `word`.
  [[nodiscard]] std::vector<std::vector<std::string>> runs_with(const std::string& word) const {
    std::vector<std::vector<std::string>> out;
    for (auto& run : runs()) {
      if (std::find(run.begin(), run.end(), word) != run.end()) out.push_back(run);
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> lfs_skip_values() const {
    std::vector<std::string> out;
    std::stringstream lines(read_or_empty("env.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  void clear() const {
    std::filesystem::remove(dir_.path() / "args.log");
    std::filesystem::remove(dir_.path() / "env.log");
  }

 private:
  [[nodiscard]] std::string read_or_empty(const std::string& name) const {
    std::error_code ec;
    if (!std::filesystem::exists(dir_.path() / name, ec)) return {};
    return kovra_testing::read_file(dir_.path() / name);
  }
  kovra_testing::TempDir dir_;
};

// True when `needle` occurs in `args` as consecutive arguments.
inline bool contains_sequence(const std::vector<std::string>& args, const std::vector<std::string>& needle) {
  return std::search(args.begin(), args.end(), needle.begin(), needle.end()) != args.end();
}

// A fixture repository whose runner sees the fixture's HOME (and so the
// fixture's global configuration, never the user's).
class RepoTest : public ::testing::Test {
 protected:
  RepoTest() : home_({{"HOME", repo_.home().string()}}) {}
  [[nodiscard]] git_native_adapter::GitCli cli() const { return {real_git(), repo_.path()}; }
  [[nodiscard]] git_native_adapter::GitCli cli(const std::filesystem::path& program) const {
    return {program, repo_.path()};
  }

  kovra_testing::GitRepo repo_;

 private:
  ScopedEnv home_;
};

// The value of a Result, failing the test (with the error) when there is none.
#define HISTORY_ASSERT_OK_AND_ASSIGN(decl, expr)                          \
  auto HISTORY_CONCAT_(result_, __LINE__) = (expr);                      \
  ASSERT_TRUE(HISTORY_CONCAT_(result_, __LINE__).has_value())           \
      << HISTORY_CONCAT_(result_, __LINE__).error().debug_string();     \
  decl = std::move(*HISTORY_CONCAT_(result_, __LINE__))
#define HISTORY_CONCAT_INNER_(a, b) a##b
#define HISTORY_CONCAT_(a, b) HISTORY_CONCAT_INNER_(a, b)

}  // namespace history_test
