// Which running git processes work in a repository, judged from real
// children: a git waiting on its input in this repository, in another
// folder, or pointed here from elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "git_native_adapter/child_process.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repair_engine/repository_processes.hpp"

namespace {

namespace fs = std::filesystem;
using git_native_adapter::ChildProcess;
using git_native_adapter::ProcessSpec;
using git_native_adapter::StdinMode;
using repair_engine::evidence::git_processes_in;
using repair_engine::evidence::RepositoryProcess;

struct Where {
  enum Folder { InRepository, InSubfolder, Elsewhere };
  std::string name;
  Folder cwd;
  std::vector<std::string> leading_args;  // before the subcommand; "{repo}" and "{git}" are filled in
  bool git_dir_in_env;
  bool works_here;
};

class ProcessesFixture : public ::testing::Test {
 protected:
  kovra_testing::GitRepo repo;
  kovra_testing::TempDir elsewhere{"kovra-elsewhere"};

  static std::string filled(std::string text, const fs::path& repo_path) {
    for (auto [key, value] : {std::pair{std::string("{repo}"), repo_path.string()},
                              std::pair{std::string("{git}"), (repo_path / ".git").string()}}) {
      if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
  }

  // A child that keeps running until its input closes.
  ChildProcess start(const fs::path& program, std::vector<std::string> args, const fs::path& cwd,
                     std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.cwd = cwd;
    env.emplace_back("PATH", "/usr/bin:/bin");
    env.emplace_back("HOME", repo.home().string());
    spec.env = std::move(env);
    spec.stdin_mode = StdinMode::piped;
    auto child = ChildProcess::spawn(spec);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return std::move(*child);
  }

  // Until the child has become the program it runs, bounded so a stuck
  // start fails instead of hanging. Its name changes early in the exec and
  // its command line and environment are readable only a moment later;
  // until then they read as empty, so both are waited for.
  static void wait_for_name(pid_t pid, const std::string& name) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(proc + "/comm");
      std::string comm;
      std::getline(in, comm);
      std::ifstream cmdline(proc + "/cmdline");
      std::string first;
      std::getline(cmdline, first, '\0');
      if (comm == name && !first.empty()) return;
      std::this_thread::yield();
    }
    FAIL() << "process " << pid << " never became " << name;
  }

  static const RepositoryProcess* find(const std::vector<RepositoryProcess>& found, pid_t pid) {
    auto it = std::find_if(found.begin(), found.end(), [pid](const auto& p) { return p.pid == pid; });
    return it == found.end() ? nullptr : &*it;
  }
};

class RepositoryProcesses : public ProcessesFixture, public ::testing::WithParamInterface<Where> {};

TEST_P(RepositoryProcesses, CountOnlyGitWorkingHere) {
  const Where& where = GetParam();
  fs::create_directories(repo.path() / "src" / "deep");
  const fs::path cwd = where.cwd == Where::InRepository ? repo.path()
                       : where.cwd == Where::InSubfolder ? repo.path() / "src" / "deep"
                                                         : elsewhere.path();
  std::vector<std::string> args;
  for (const auto& a : where.leading_args) args.push_back(filled(a, repo.path()));
  args.insert(args.end(), {"cat-file", "--batch"});
  std::vector<std::pair<std::string, std::string>> env;
  if (where.git_dir_in_env) env.emplace_back("GIT_DIR", (repo.path() / ".git").string());
  // The git directory of the other folder, so git there starts and waits too.
  if (where.cwd == Where::Elsewhere && where.leading_args.empty() && !where.git_dir_in_env) {
    repo.git({"init", "-q", elsewhere.path().string()});
  }

  ChildProcess git = start("git", args, cwd, env);
  wait_for_name(git.pid(), "git");
  // This test's own children would be left out as the program's own reads.
  const auto found = git_processes_in(repo.path() / ".git", repo.path(), "/proc", /*own_pid=*/-1);
  const RepositoryProcess* mine = find(found, git.pid());
  EXPECT_EQ(mine != nullptr, where.works_here) << where.name;
  if (mine) {
    EXPECT_TRUE(mine->confirmed);
    EXPECT_NE(mine->command.find("cat-file --batch"), std::string::npos) << mine->command;
  }
  { auto input = git.take_stdin(); }  // closing its input ends it
  (void)git.kill_and_reap();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepositoryProcesses,
    ::testing::Values(Where{"inWorkTree", Where::InRepository, {}, false, true},
                      Where{"inSubfolder", Where::InSubfolder, {}, false, true},
                      Where{"inAnotherRepository", Where::Elsewhere, {}, false, false},
                      Where{"pointedByDashC", Where::Elsewhere, {"-C", "{repo}"}, false, true},
                      Where{"pointedByGitDirOption", Where::Elsewhere, {"--git-dir={git}"}, false, true},
                      Where{"pointedByGitDirOptionApart", Where::Elsewhere, {"--git-dir", "{git}"}, false, true},
                      Where{"pointedByEnvironment", Where::Elsewhere, {}, true, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProcessesFixture, OtherProgramsInTheRepositoryDoNotCount) {
  ChildProcess cat = start("cat", {}, repo.path());
  wait_for_name(cat.pid(), "cat");
  EXPECT_EQ(find(git_processes_in(repo.path() / ".git", repo.path(), "/proc", -1), cat.pid()), nullptr);
  { auto input = cat.take_stdin(); }
  (void)cat.kill_and_reap();
}

// The program's own git runs (its status reads) never count as holders.
TEST_F(ProcessesFixture, TheProgramsOwnGitChildrenDoNotCount) {
  ChildProcess git = start("git", {"cat-file", "--batch"}, repo.path());
  wait_for_name(git.pid(), "git");
  EXPECT_EQ(find(git_processes_in(repo.path() / ".git", repo.path()), git.pid()), nullptr);
  EXPECT_NE(find(git_processes_in(repo.path() / ".git", repo.path(), "/proc", -1), git.pid()), nullptr);
  { auto input = git.take_stdin(); }
  (void)git.kill_and_reap();
}

TEST(RepositoryProcessTable, UnreadableTableFindsNothing) {
  kovra_testing::TempDir empty;
  EXPECT_TRUE(git_processes_in(empty / "repo/.git", empty / "repo", empty / "no-proc").empty());
}

}  // namespace
