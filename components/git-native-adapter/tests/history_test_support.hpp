#pragma once
// Helpers for the history, comparison, remote and Git LFS tests: a runner for
// a fixture repository with the fixture's HOME and a `git` wrapper that
// records what the runner asked of git before running the real program.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace history_test {

// A `git` that appends each argument list it receives (arguments separated
// by 0x1F, one run per line) and the value of GIT_LFS_SKIP_SMUDGE to logs,
// then runs the real git with the same arguments.
class RecordingGit {
 public:
  RecordingGit()
      : git_("{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> \"$W/args.log\"\n"
             "printf '%s\\n' \"${GIT_LFS_SKIP_SMUDGE-unset}\" >> \"$W/env.log\"\n"
             "exec \"$G\" \"$@\"",
             "kovra-recording-git") {}
  [[nodiscard]] std::filesystem::path program() const { return git_.program(); }

  // Every run so far, each as its argument list.
  [[nodiscard]] std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::stringstream lines(git_.read_or_empty("args.log"));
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
    std::stringstream lines(git_.read_or_empty("env.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  void clear() const {
    git_.remove("args.log");
    git_.remove("env.log");
  }

 private:
  kovra_testing::FakeGit git_;
};

// True when `needle` occurs in `args` as consecutive arguments.
inline bool contains_sequence(const std::vector<std::string>& args, const std::vector<std::string>& needle) {
  return std::search(args.begin(), args.end(), needle.begin(), needle.end()) != args.end();
}

// A fixture repository whose runner sees the fixture's HOME (and so the
// fixture's global configuration, never the user's).
class HistoryRepoTest : public ::testing::Test {
 protected:
  HistoryRepoTest() : home_(repo_.home()) {}
  [[nodiscard]] git_native_adapter::GitCli cli() const { return {kovra_testing::real_git(), repo_.path()}; }
  [[nodiscard]] git_native_adapter::GitCli cli(const std::filesystem::path& program) const {
    return {program, repo_.path()};
  }

  kovra_testing::GitRepo repo_;

 private:
  kovra_testing::ScopedHome home_;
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
