#pragma once
// Support for the working-tree tests: a real temporary repository with this
// process's HOME pointed at the fixture's isolated one (GitCli passes HOME on
// to git, so the tester's own configuration never leaks in), and a wrapper
// `git` that records every run and can change the repository at chosen
// moments to provoke races deterministically.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace worktree_test {

namespace fs = std::filesystem;
using git_native_adapter::GitCli;

// A `git` that appends its arguments (joined by blanks) to a log, runs an
// optional shell hook, then runs the real git. The hook sees the argument
// list in "$*", the wrapper's folder in $W and the real git in $G; it runs
// with the environment GitCli built, so a hook that changes the repository
// must drop GIT_INDEX_FILE (`env -u GIT_INDEX_FILE $G ...`).
class GitWrapper {
 public:
  explicit GitWrapper(const std::string& hook = "")
      : git_("printf '%s\\n' \"$*\" >> \"$W/log\"\n" + hook + "\nexec \"$G\" \"$@\"", "kovra-git-wrapper") {}
  [[nodiscard]] fs::path program() const { return git_.program(); }
  [[nodiscard]] const fs::path& dir() const { return git_.dir(); }
  [[nodiscard]] GitCli cli(const fs::path& cwd) const { return GitCli(program(), cwd); }

  [[nodiscard]] std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(git_.read_or_empty("log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Runs whose argument list starts with `prefix`.
  [[nodiscard]] std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& call : calls()) n += call.starts_with(prefix) ? 1 : 0;
    return n;
  }
  void clear() const { git_.remove("log"); }

 private:
  kovra_testing::FakeGit git_;
};

// A fresh repository on "main" with HOME isolated.
class RepoTest : public ::testing::Test {
 protected:
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};

  [[nodiscard]] GitCli cli() const { return GitCli("git", repo.path()); }
  [[nodiscard]] fs::path at(const std::string& relative) const { return repo.path() / relative; }
};

// Lines "1".."n" joined with line feeds, one final line feed.
inline std::string numbered_lines(int n, const std::string& prefix = "line ") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

}  // namespace worktree_test
