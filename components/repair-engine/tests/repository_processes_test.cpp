// Which running git processes work in a repository, judged from real
// children: a git waiting on its input in this repository, in another
// folder, or pointed here from elsewhere.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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
using repair_engine::evidence::GitCommandLine;
using repair_engine::evidence::holder_command;
using repair_engine::evidence::read_git_command_line;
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
  // start fails instead of hanging. Its name changes early in exec, before
  // its arguments and environment are in place, so both are waited for too:
  // on a busy machine a look in between sees a git with no arguments.
  static void wait_for_name(pid_t pid, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string proc = "/proc/" + std::to_string(pid);
    auto size_of = [&proc](const char* file) {
      std::ifstream in(proc + "/" + file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {}).size();
    };
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(proc + "/comm");
      std::string comm;
      std::getline(in, comm);
      if (comm == name && size_of("cmdline") > 0 && size_of("environ") > 0) return;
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
    EXPECT_EQ(mine->command, "git cat-file");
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

// Every worktree of the repository is the repository: a git working in a
// linked one (or pointed at it, or at the common git directory, from
// elsewhere past other global options) holds the shared locks too. A git in
// a sibling folder whose name begins with the repository's does not.
struct AcrossWorktrees {
  enum Folder { Linked, LinkedSubfolder, MovedLinked, Elsewhere, Sibling, InRepository };
  enum Expect { Here, Counted, NotHere };
  std::string name;
  Folder cwd;
  std::vector<std::string> leading_args;  // "{git}", "{repo}", "{wt}" and "{elsewhere}" are filled in
  std::vector<std::pair<std::string, std::string>> env;
  Expect expect;
  friend void PrintTo(const AcrossWorktrees& c, std::ostream* os) { *os << c.name; }
};

class RepositoryWorktrees : public ProcessesFixture, public ::testing::WithParamInterface<AcrossWorktrees> {
 protected:
  kovra_testing::TempDir linked_parent{"kovra-linked"};
  fs::path linked = linked_parent.path() / "linked";
  fs::path sibling = repo.path().string() + "-old";
  void TearDown() override { fs::remove_all(sibling); }

  std::string fill(std::string text) const {
    for (auto [key, value] : {std::pair{std::string("{git}"), (repo.path() / ".git").string()},
                              std::pair{std::string("{repo}"), repo.path().string()},
                              std::pair{std::string("{wt}"), linked.string()},
                              std::pair{std::string("{elsewhere}"), elsewhere.path().string()}}) {
      if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
  }
};

TEST_P(RepositoryWorktrees, CountGitOfEveryWorktree) {
  const AcrossWorktrees& c = GetParam();
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  fs::create_directories(linked / "sub");
  repo.git({"init", "-q", sibling.string()});
  fs::path cwd;
  switch (c.cwd) {
    case AcrossWorktrees::Linked: cwd = linked; break;
    case AcrossWorktrees::LinkedSubfolder: cwd = linked / "sub"; break;
    case AcrossWorktrees::MovedLinked:
      // Moved by hand: the registration still names the old folder, and
      // only the worktree's own ".git" file points back.
      fs::rename(linked, linked_parent.path() / "moved");
      cwd = linked_parent.path() / "moved";
      break;
    case AcrossWorktrees::Elsewhere: cwd = elsewhere.path(); break;
    case AcrossWorktrees::Sibling: cwd = sibling; break;
    case AcrossWorktrees::InRepository: cwd = repo.path(); break;
  }
  std::vector<std::string> args;
  for (const auto& a : c.leading_args) args.push_back(fill(a));
  args.insert(args.end(), {"cat-file", "--batch"});
  ChildProcess git = start("git", args, cwd, c.env);
  wait_for_name(git.pid(), "git");
  for (const auto& [git_dir, work_dir] : {std::pair{repo.path() / ".git", repo.path()},
                                          std::pair{repo.path() / ".git/worktrees/linked", linked}}) {
    const auto found = git_processes_in(git_dir, work_dir, "/proc", /*own_pid=*/-1);
    const RepositoryProcess* mine = find(found, git.pid());
    EXPECT_EQ(mine != nullptr, c.expect != AcrossWorktrees::NotHere) << c.name << " scanned from " << git_dir;
    if (mine && c.expect == AcrossWorktrees::Here) {
      EXPECT_TRUE(mine->confirmed) << mine->doubt;
    }
    if (mine) {
      EXPECT_EQ(mine->command, "git cat-file");
    }
  }
  { auto input = git.take_stdin(); }
  (void)git.kill_and_reap();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepositoryWorktrees,
    ::testing::Values(
        AcrossWorktrees{"inLinkedWorktree", AcrossWorktrees::Linked, {}, {}, AcrossWorktrees::Here},
        AcrossWorktrees{"inLinkedSubfolder", AcrossWorktrees::LinkedSubfolder, {}, {}, AcrossWorktrees::Here},
        AcrossWorktrees{"inMovedLinkedWorktree", AcrossWorktrees::MovedLinked, {}, {}, AcrossWorktrees::Here},
        AcrossWorktrees{"linkedGitDirFromElsewhere", AcrossWorktrees::Elsewhere, {"--git-dir={git}/worktrees/linked"},
                        {}, AcrossWorktrees::Here},
        AcrossWorktrees{"configValueBeforeGitDir", AcrossWorktrees::Elsewhere, {"-c", "x.y=z", "--git-dir={git}"}, {},
                        AcrossWorktrees::Here},
        AcrossWorktrees{"namespaceBeforeGitDir", AcrossWorktrees::Elsewhere, {"--namespace", "ns", "--git-dir", "{git}"},
                        {}, AcrossWorktrees::Here},
        AcrossWorktrees{"configEnvBeforeGitDir", AcrossWorktrees::Elsewhere, {"--config-env=a.b=B", "--git-dir={git}"},
                        {{"B", "v"}}, AcrossWorktrees::Here},
        AcrossWorktrees{"configEnvApartBeforeWorkTree", AcrossWorktrees::Elsewhere,
                        {"--config-env", "a.b=B", "--git-dir={git}/worktrees/linked", "--work-tree={wt}"}, {{"B", "v"}},
                        AcrossWorktrees::Here},
        AcrossWorktrees{"flagsAndExecPathBeforeGitDir", AcrossWorktrees::Elsewhere,
                        {"--no-pager", "--exec-path=/usr/lib/git-core", "--literal-pathspecs", "--git-dir={git}"}, {},
                        AcrossWorktrees::Here},
        // git finds the repository here and then moves to the named work
        // tree: from there alone where it started cannot be told.
        AcrossWorktrees{"workTreeElsewhereFromTheRepository", AcrossWorktrees::InRepository,
                        {"--work-tree={elsewhere}"}, {}, AcrossWorktrees::Counted},
        AcrossWorktrees{"siblingFolder", AcrossWorktrees::Sibling, {}, {}, AcrossWorktrees::NotHere}),
    [](const auto& info) { return info.param.name; });

// A program that runs as "git" with a global option the reader does not
// know: where it works cannot be told, so it counts, with the reason, and
// nothing of its command line is kept.
TEST_F(ProcessesFixture, AGitWithAnOptionTheReaderDoesNotKnowCountsWithItsReason) {
  const fs::path fake = elsewhere.path() / "bin" / "git";
  fs::create_directories(fake.parent_path());
  fs::create_symlink("/usr/bin/tail", fake);
  ChildProcess git = start(fake, {"-f", "/dev/null"}, elsewhere.path());
  wait_for_name(git.pid(), "git");
  const auto found = git_processes_in(repo.path() / ".git", repo.path(), "/proc", -1);
  const RepositoryProcess* mine = find(found, git.pid());
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(mine->confirmed);
  EXPECT_EQ(mine->doubt, "its command line has a git option this check does not know");
  EXPECT_EQ(mine->command, "git");
  (void)git.kill_and_reap();
}

struct OptionCase {
  std::string name;
  std::vector<std::string> argv;
  bool readable;
  std::vector<std::string> change_dirs;
  std::optional<std::string> git_dir;
  std::optional<std::string> work_tree;
  std::string holder;
  friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class GitOptionReader : public ::testing::TestWithParam<OptionCase> {};

TEST_P(GitOptionReader, ReadsGlobalOptionsWithTheirArity) {
  const OptionCase& c = GetParam();
  const auto line = read_git_command_line(c.argv);
  ASSERT_EQ(line.has_value(), c.readable);
  EXPECT_EQ(holder_command(line), c.holder);
  if (!line) return;
  EXPECT_EQ(line->change_dirs, c.change_dirs);
  EXPECT_EQ(line->git_dir, c.git_dir);
  EXPECT_EQ(line->work_tree, c.work_tree);
}

using S = std::vector<std::string>;
INSTANTIATE_TEST_SUITE_P(
    Table, GitOptionReader,
    ::testing::Values(
        OptionCase{"plain", S{"git", "fetch", "origin"}, true, {}, {}, {}, "git fetch"},
        OptionCase{"configValueIsNotTheSubcommand", S{"git", "-c", "core.quotepath=false", "--git-dir=/r/.git", "status"},
                   true, {}, "/r/.git", {}, "git status"},
        OptionCase{"configValueWithBlanksStaysUnkept",
                   S{"git", "-c", "http.extraHeader=Authorization: Bearer s3cr3t", "fetch", "https://h/r"}, true, {}, {},
                   {}, "git fetch"},
        OptionCase{"namespaceApart", S{"git", "--namespace", "ns", "--git-dir", "/r/.git", "log"}, true, {}, "/r/.git",
                   {}, "git log"},
        OptionCase{"namespaceJoined", S{"git", "--namespace=ns", "--work-tree=w", "diff"}, true, {}, {}, "w", "git diff"},
        OptionCase{"configEnvJoined", S{"git", "--config-env=a.b=B", "--git-dir=g", "push"}, true, {}, "g", {},
                   "git push"},
        OptionCase{"configEnvApart", S{"git", "--config-env", "a.b=B", "--work-tree", "/w", "gc"}, true, {}, {}, "/w",
                   "git gc"},
        OptionCase{"changeDirsInOrder", S{"git", "-C", "/a", "-C", "b", "--git-dir", "c", "status"}, true, S{"/a", "b"},
                   "c", {}, "git status"},
        OptionCase{"execPathBare", S{"git", "--exec-path", "--git-dir=/g", "status"}, true, {}, "/g", {},
                   "git status"},
        OptionCase{"execPathJoined", S{"git", "--exec-path=/x", "status"}, true, {}, {}, {}, "git status"},
        OptionCase{"superPrefixApart", S{"git", "--super-prefix", "sub/", "--git-dir", "/g", "read-tree"}, true, {},
                   "/g", {}, "git read-tree"},
        OptionCase{"listCmdsJoined", S{"git", "--list-cmds=main"}, true, {}, {}, {}, "git"},
        OptionCase{"flags", S{"git", "-p", "-P", "--bare", "--no-pager", "--literal-pathspecs", "--no-replace-objects",
                              "--no-optional-locks", "--glob-pathspecs", "--icase-pathspecs", "commit"},
                   true, {}, {}, {}, "git commit"},
        OptionCase{"lastGitDirWins", S{"git", "--git-dir=/a", "--git-dir", "/b", "status"}, true, {}, "/b", {},
                   "git status"},
        OptionCase{"versionFlagIsTheVersionCommand", S{"git", "--version"}, true, {}, {}, {}, "git version"},
        OptionCase{"helpFlagIsTheHelpCommand", S{"git", "-h"}, true, {}, {}, {}, "git help"},
        OptionCase{"onlyOptions", S{"git", "--no-pager"}, true, {}, {}, {}, "git"},
        OptionCase{"subcommandThatIsNoCommandNameIsNotShown", S{"git", "https://user:tok@h/r"}, true, {}, {}, {}, "git"},
        OptionCase{"subcommandWithCapitalsIsNotShown", S{"git", "GhpTokenLike123"}, true, {}, {}, {}, "git"},
        OptionCase{"unknownOption", S{"git", "--frobnicate", "--git-dir=/g", "status"}, false, {}, {}, {}, "git"},
        OptionCase{"unknownJoinedOption", S{"git", "--no-pager=x", "status"}, false, {}, {}, {}, "git"},
        OptionCase{"configJoinedIsNoOption", S{"git", "-cx.y=z", "status"}, false, {}, {}, {}, "git"},
        OptionCase{"doubleDash", S{"git", "--", "status"}, false, {}, {}, {}, "git"},
        OptionCase{"valueMissingAtTheEnd", S{"git", "--git-dir"}, false, {}, {}, {}, "git"},
        OptionCase{"configValueMissingAtTheEnd", S{"git", "-c"}, false, {}, {}, {}, "git"},
        OptionCase{"listCmdsApartIsNoOption", S{"git", "--list-cmds", "main"}, false, {}, {}, {}, "git"}),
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

// A git the program's git started (a status refreshing a submodule, a
// fetch packing) is the program's read as much as its parent.
TEST_F(ProcessesFixture, GitStartedByTheProgramsOwnChildrenDoesNotCount) {
  ChildProcess shell = start("/bin/sh", {"-c", "git cat-file --batch; true"}, repo.path());
  const RepositoryProcess* seen = nullptr;
  std::vector<RepositoryProcess> found;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    found = git_processes_in(repo.path() / ".git", repo.path(), "/proc", -1);
    for (const auto& p : found) {
      if (p.command == "git cat-file" && p.pid != shell.pid()) seen = &p;
    }
    if (!seen) std::this_thread::yield();
  }
  ASSERT_NE(seen, nullptr) << "the shell's git never started";
  const int grandchild = seen->pid;
  EXPECT_EQ(find(git_processes_in(repo.path() / ".git", repo.path()), grandchild), nullptr);
  { auto input = shell.take_stdin(); }
  (void)shell.kill_and_reap();
}

// A git that ended and is not reaped yet has no folder to read; it holds
// nothing, and a git in that state anywhere on the computer must not keep a
// stale lock from being cleared.
TEST_F(ProcessesFixture, AGitWaitingToBeReapedDoesNotCount) {
  char arg0[] = "git";
  char arg1[] = "--version";
  char* argv[] = {arg0, arg1, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "git", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Until it has ended: waitid with WNOWAIT waits without reaping it.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(find(git_processes_in(repo.path() / ".git", repo.path(), "/proc", -1), pid), nullptr);
  int status = 0;
  (void)waitpid(pid, &status, 0);
}

TEST(RepositoryProcessTable, UnreadableTableFindsNothing) {
  kovra_testing::TempDir empty;
  EXPECT_TRUE(git_processes_in(empty / "repo/.git", empty / "repo", empty / "no-proc").empty());
}

}  // namespace
