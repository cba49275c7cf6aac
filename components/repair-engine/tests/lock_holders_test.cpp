// Holders of a repository's locks that do not show themselves as a plain
// "git" working in one of the repository's folders as this process sees
// them: a program of another kind with the lock file open for writing, a git
// started by its dashed name, a git pointed here by GIT_COMMON_DIR or
// through a symbolic link, and a git that sees the repository through a
// bind mount in a mount namespace of its own.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "git_native_adapter/child_process.hpp"
#include "kovra_testing/command.hpp"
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

struct HolderCase {
  enum Folder { InRepository, Elsewhere, OtherRepository };
  std::string name;
  std::string program;  // "{dashed}" is git's own cat-file program by its dashed name
  std::vector<std::string> args;  // "{repo}", "{git}", "{link}", "{lock}", "{view}", "{other}" are filled in
  Folder cwd;
  std::vector<std::pair<std::string, std::string>> env;
  std::string comm;     // the name the running program takes
  bool needs_namespaces = false;
  bool holds;
  std::string command;  // how it is named when it holds
  friend void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }
};

class LockHolders : public ::testing::TestWithParam<HolderCase> {
 protected:
  kovra_testing::GitRepo repo;
  kovra_testing::TempDir elsewhere{"kovra-elsewhere"};
  fs::path link = elsewhere.path() / "link";
  fs::path view = elsewhere.path() / "view";
  fs::path other = elsewhere.path() / "other";
  fs::path lock = repo.path() / ".git" / "index.lock";

  std::string fill(std::string text) const {
    for (auto [key, value] : {std::pair{std::string("{repo}"), repo.path().string()},
                              std::pair{std::string("{git}"), (repo.path() / ".git").string()},
                              std::pair{std::string("{link}"), link.string()},
                              std::pair{std::string("{lock}"), lock.string()},
                              std::pair{std::string("{view}"), view.string()},
                              std::pair{std::string("{other}"), other.string()}}) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }

  static std::string read_proc(int pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

bool namespaces_available() {
  return kovra_testing::run_shell("unshare -m true 2>/dev/null").exit_code == 0;
}

TEST_P(LockHolders, AHolderOfAnyKindKeepsTheLockFromBeingStale) {
  const HolderCase& c = GetParam();
  if (c.needs_namespaces && !namespaces_available()) GTEST_SKIP() << "no mount namespaces here";
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::write_file(lock, "held\n");
  fs::create_directory_symlink(repo.path(), link);
  fs::create_directories(view);
  repo.git({"init", "-q", other.string()});

  ProcessSpec spec;
  spec.program = c.program == "{dashed}" ? fs::path("/usr/lib/git-core/git-cat-file") : fs::path(c.program);
  if (!fs::exists(spec.program)) GTEST_SKIP() << spec.program << " is not installed";
  for (const auto& a : c.args) spec.args.push_back(fill(a));
  spec.cwd = c.cwd == HolderCase::InRepository ? repo.path()
             : c.cwd == HolderCase::OtherRepository ? other
                                                     : elsewhere.path();
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", repo.home().string()}};
  for (const auto& [k, v] : c.env) spec.env.emplace_back(k, fill(v));
  spec.stdin_mode = StdinMode::piped;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  // The program waits on its input; the probe looks once it runs under its
  // own name with its arguments in place (bounded, never a fixed wait). A
  // shell that hands its open lock to the program it becomes is polled
  // until that program has the file open.
  const bool opens_lock =
      std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) { return a.find("{lock}") != std::string::npos; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto ready = [&] {
    if (read_proc(child->pid(), "comm") != c.comm + "\n") return false;
    if (read_proc(child->pid(), "cmdline").empty()) return false;
    if (opens_lock) {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd", ec)) {
        std::error_code link_ec;
        if (fs::equivalent(fd.path(), lock, link_ec)) return true;
      }
      return false;
    }
    return true;
  };
  while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(ready()) << c.name << ": the holder never started";

  const auto found = git_processes_in(repo.path() / ".git", repo.path(), "/proc", /*own_pid=*/-1, {lock});
  const auto mine = std::find_if(found.begin(), found.end(), [&](const auto& p) { return p.pid == child->pid(); });
  EXPECT_EQ(mine != found.end(), c.holds) << c.name;
  if (mine != found.end()) {
    EXPECT_EQ(mine->command, c.command);
    EXPECT_TRUE(mine->confirmed) << mine->doubt;
    // Nothing of the command line but the subcommand is kept.
    for (const auto& a : spec.args) {
      if (a.size() > 3 && c.command.find(a) == std::string::npos) {
        EXPECT_EQ(mine->command.find(a), std::string::npos) << a;
      }
    }
  }
  { auto input = child->take_stdin(); }
  (void)child->kill_and_reap();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockHolders,
    ::testing::Values(
        // A shell (or any program) with the lock open for writing: whoever
        // has it open is writing it, git or not.
        HolderCase{"programWithTheLockOpen", "/bin/sh", {"-c", "exec 3>>'{lock}'; exec cat"}, HolderCase::Elsewhere,
                   {}, "cat", false, true, "cat"},
        HolderCase{"programWithTheLockOpenNamedOddly", "/bin/bash",
                   {"-c", "exec 3>>'{lock}'; exec -a 'tok3nAbc --password=s3cret' cat"}, HolderCase::Elsewhere, {},
                   "cat", false, true, "cat"},
        HolderCase{"programInTheRepositoryWithoutTheLock", "/bin/cat", {}, HolderCase::InRepository, {}, "cat", false,
                   false, ""},
        // git's commands by their dashed names (how a push from another
        // clone runs receive-pack here) are git.
        HolderCase{"dashedGitInTheRepository", "{dashed}", {"--batch"}, HolderCase::InRepository, {}, "git-cat-file",
                   false, true, "git cat-file"},
        // The receiving end of a push from another clone: its process name
        // is cut short ("git-receive-pac").
        HolderCase{"receivePackOfAPushFromAnotherClone", "/usr/lib/git-core/git-receive-pack", {"{repo}"},
                   HolderCase::Elsewhere, {}, "git-receive-pac", false, true, "git receive-pack"},
        HolderCase{"dashedGitThroughGitDir", "{dashed}", {"--batch"}, HolderCase::Elsewhere, {{"GIT_DIR", "{git}"}},
                   "git-cat-file", false, true, "git cat-file"},
        HolderCase{"dashedGitInAnotherRepository", "{dashed}", {"--batch"}, HolderCase::OtherRepository, {},
                   "git-cat-file", false, false, ""},
        HolderCase{"commonDirFromTheEnvironment", "/usr/bin/git", {"cat-file", "--batch"}, HolderCase::OtherRepository,
                   {{"GIT_DIR", "{other}/.git"}, {"GIT_COMMON_DIR", "{git}"}}, "git", false, true, "git cat-file"},
        HolderCase{"gitDirThroughASymbolicLink", "/usr/bin/git",
                   {"-c", "a.b=c", "--git-dir", "{link}/.git", "--work-tree={link}", "cat-file", "--batch"},
                   HolderCase::Elsewhere, {}, "git", false, true, "git cat-file"},
        // Seen from its own mount namespace, the repository is at another
        // path, one that is an empty folder here.
        HolderCase{"gitInAnotherMountNamespace", "/usr/bin/unshare",
                   {"-m", "sh", "-c", "mount --bind '{repo}' '{view}' && cd '{view}' && exec git cat-file --batch"},
                   HolderCase::Elsewhere, {}, "git", true, true, "git cat-file"},
        HolderCase{"gitDirInAnotherMountNamespace", "/usr/bin/unshare",
                   {"-m", "sh", "-c",
                    "mount --bind '{repo}' '{view}' && cd / && exec git --git-dir='{view}/.git' cat-file --batch"},
                   HolderCase::Elsewhere, {}, "git", true, true, "git cat-file"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
