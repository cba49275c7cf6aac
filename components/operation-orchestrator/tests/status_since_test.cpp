// The tracked-only status worked out from a status a witness vouched for and
// git asked about what may read differently since: after each kind of change
// made between the two, it is exactly what git prints for the whole tree, or
// none (git is then asked for the whole tree). Never a stale record.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repo_reads/status_since.hpp"
#include "repo_reads/tree_witness.hpp"
#include "kovra_testing/command.hpp"
#include "orchestrator/known_readings.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace status_since_test {
namespace {

namespace fs = std::filesystem;
using repo_reads::StatusBasis;
using repo_reads::TreeWitness;
using repo_reads::tracked_status_since;

// A repository with two commits and, in its working tree, a change of each
// kind a tracked-only status shows: staged, unstaged, both, a staged rename
// and a file added with its intent only. A branch "other" changes some
// files and conflicts with "main" on one.
// git's own tracked-only status of the whole tree, read without a refresh
// written back.
std::string whole_status(kovra_testing::GitRepo& repo) {
  return repo.git({"--no-optional-locks", "status", "--porcelain=v2", "--untracked-files=no", "-z"});
}

// Two commits on "main", the second changing "dir/b.txt", and a working
// tree as the second left it.
void two_commits(kovra_testing::GitRepo& repo) {
  repo.write("top.txt", "top\n");
  repo.write("dir/b.txt", "bravo\n");
  repo.write("dir/d.txt", "delta\n");
  repo.write("dir/sub/deep/c.txt", "charlie\n");
  repo.write("other/e.txt", "echo\n");
  repo.write("other/f.txt", "foxtrot\n");
  repo.write("moved/g.txt", "golf, long enough to be found again when renamed\n");
  repo.write("keep/long.txt", "lima, long enough to be found again when renamed in the working tree\n");
  repo.write("keep/solo.txt", "sierra, a file deleted alone, long enough to be paired once a copy is added\n");
  repo.git({"add", "-A"});
  repo.commit("c1");
  repo.write("dir/b.txt", "bravo 2\n");
  repo.git({"add", "-A"});
  repo.commit("c2");
  repo.git({"branch", "-M", "main"});
}

struct Tree {
  kovra_testing::GitRepo repo;
  Tree() {
    two_commits(repo);
    repo.git({"switch", "-q", "-c", "other"});
    repo.write("other/f.txt", "foxtrot on other\n");
    repo.write("dir/d.txt", "delta on other\n");
    repo.write("fresh/h.txt", "hotel\n");
    repo.git({"add", "-A"});
    repo.commit("o1");
    repo.git({"switch", "-q", "main"});
    repo.write("other/e.txt", "echo staged\n");
    repo.git({"add", "other/e.txt"});
    repo.write("dir/sub/deep/c.txt", "charlie unstaged\n");
    repo.write("top.txt", "top staged\n");
    repo.git({"add", "top.txt"});
    repo.write("top.txt", "top staged and more\n");
    repo.git({"mv", "moved/g.txt", "moved/g-renamed.txt"});
    repo.write("dir/intent.txt", "intent\n");
    repo.git({"add", "-N", "dir/intent.txt"});
    // Renamed in the working tree: a copy added with its intent only, the
    // file itself deleted. And a file deleted with nothing to pair it yet.
    repo.write("keep/long2.txt", repo.read("keep/long.txt"));
    repo.git({"add", "-N", "keep/long2.txt"});
    repo.remove("keep/long.txt");
    repo.remove("keep/solo.txt");
  }
  [[nodiscard]] fs::path top() const { return repo.path(); }
  [[nodiscard]] std::string status() { return whole_status(repo); }
  [[nodiscard]] std::string head() { return repo.rev_parse("HEAD"); }
  [[nodiscard]] std::string configuration() const { return git_native_adapter::configuration_identity_at(top()); }
};

struct Change {
  std::string name;
  std::string script;  // run at the top between the two statuses
  bool worked_out;     // whether the status can be worked out, or git must walk the tree
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class StatusSince : public testing::TestWithParam<Change> {};

TEST_P(StatusSince, IsWhatGitPrintsForTheWholeTree) {
  Tree t;
  auto witness = TreeWitness::arm(t.top(), t.top() / ".git", 20);
  ASSERT_TRUE(witness);
  const std::string before = t.status();
  ASSERT_NE(before.find("moved/g-renamed.txt"), std::string::npos) << "the rename is staged";
  ASSERT_NE(before.find("2 .R"), std::string::npos) << "a rename in the working tree";
  ASSERT_TRUE(witness->seal(std::make_shared<const StatusBasis>(StatusBasis{before, t.head(), t.configuration()})));

  const auto ran = kovra_testing::run_shell(GetParam().script, t.top());
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  ASSERT_TRUE(witness->rearm());
  const auto since = witness->since_basis();
  ASSERT_TRUE(since) << "the basis and what changed since are kept";
  const auto worked_out = tracked_status_since(git_native_adapter::GitCli("git", t.top()), *since, t.head(),
                                               t.configuration(), 20);
  const std::string now = t.status();
  if (!GetParam().worked_out) {
    EXPECT_FALSE(worked_out) << "git is to walk the whole tree";
    return;
  }
  ASSERT_TRUE(worked_out);
  EXPECT_EQ(*worked_out, now);
  EXPECT_FALSE(witness->since_basis()) << "a basis is handed out once";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StatusSince,
    testing::Values(
        Change{"Nothing", "true", true},
        Change{"AnEdit", "printf 'x\\n' >> dir/b.txt", true},
        Change{"AnEditStaged", "printf 'x\\n' >> other/f.txt && git add other/f.txt", true},
        Change{"AStagedChangeTakenBack", "git restore --staged other/e.txt", true},
        Change{"ACommitOfWhatIsStaged", "git commit -qm staged", true},
        Change{"ACommitOfEverything", "git commit -qam all", true},
        Change{"ASoftResetBack", "git reset -q --soft HEAD~1", true},
        Change{"AMixedResetBack", "git reset -q HEAD~1", true},
        Change{"AHardResetBack", "git reset -q --hard HEAD~1", true},
        Change{"ASwitchToABranchCarryingTheChanges", "git switch -q other", true},
        Change{"ARenameTakenBack", "git mv moved/g-renamed.txt moved/g.txt", true},
        Change{"AWorktreeRenameUndone", "git checkout -- keep/long.txt", true},
        Change{"AWorktreeRenamePairedAnew", "git show HEAD:keep/solo.txt > keep/solo2.txt && git add -N keep/solo2.txt",
               true},
        Change{"RemovedFromTheIndexOnly", "git rm -q --cached dir/b.txt", true},
        Change{"AFileDeleted", "rm dir/b.txt", true},
        Change{"AFolderDeleted", "rm -r dir/sub", true},
        Change{"AFolderDeletedAndMadeAgainWithOtherContent",
               "rm -r dir/sub && mkdir -p dir/sub/deep && printf 'other\\n' > dir/sub/deep/c.txt", true},
        Change{"OnlyTheFileTimesChanged", "touch -d '2001-01-01' other/f.txt", true},
        Change{"ModeChangedOnDisk", "chmod +x other/f.txt", true},
        Change{"ModeChangedInTheIndexOnly", "git update-index --chmod=+x dir/d.txt", true},
        Change{"TheIntentAddedForReal", "git add dir/intent.txt", true},
        Change{"AConflict",
               "git reset -q --hard && printf 'main side\\n' > dir/d.txt && git commit -qam m && "
               "(git merge -q other 2>/dev/null || true) && git ls-files -u | grep -q dir/d.txt",
               true},
        Change{"AttributesOfAFolder", "printf '*.txt -text\\n' > dir/.gitattributes", true},
        Change{"AttributesOfTheWholeTree", "printf '*.txt -text\\n' > .gitattributes", false},
        Change{"AttributesOutsideTheTree", "mkdir -p .git/info && printf '*.txt -text\\n' > .git/info/attributes",
               false},
        Change{"TheConfiguration", "git config core.filemode false", false}),
    [](const testing::TestParamInfo<Change>& info) { return info.param.name; });

// A tree whose status lists nothing: most changes made to it leave every
// path clean, and those are told without git's status of the whole index;
// the others are asked of git. Either way the status is git's own.
struct CleanTree {
  kovra_testing::GitRepo repo;
  CleanTree() { two_commits(repo); }
  [[nodiscard]] std::string status() { return whole_status(repo); }
};

struct CleanChange {
  std::string name;
  std::string script;  // run at the top between the two statuses
  bool asks_git;       // whether git's status of the changed paths is needed
};

void PrintTo(const CleanChange& c, std::ostream* os) { *os << c.name; }

class StatusSinceOfACleanTree : public testing::TestWithParam<CleanChange> {};

TEST_P(StatusSinceOfACleanTree, IsToldWithoutGitOnlyWhereEveryPathIsClean) {
  CleanTree t;
  const kovra_testing::LoggingGit logged;
  auto witness = TreeWitness::arm(t.repo.path(), t.repo.path() / ".git", 20);
  ASSERT_TRUE(witness);
  ASSERT_EQ(t.status(), "");
  const auto configuration = [&] { return git_native_adapter::configuration_identity_at(t.repo.path()); };
  ASSERT_TRUE(witness->seal(
      std::make_shared<const StatusBasis>(StatusBasis{"", t.repo.rev_parse("HEAD"), configuration()})));

  const auto ran = kovra_testing::run_shell(GetParam().script, t.repo.path());
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  ASSERT_TRUE(witness->rearm());
  const auto since = witness->since_basis();
  ASSERT_TRUE(since);
  logged.clear();
  const auto worked_out = tracked_status_since(git_native_adapter::GitCli(logged.program(), t.repo.path()), *since,
                                               t.repo.rev_parse("HEAD"), configuration(), 20);
  const std::size_t statuses = logged.count("status");
  const std::string now = t.status();
  ASSERT_TRUE(worked_out);
  EXPECT_EQ(*worked_out, now);
  EXPECT_EQ(statuses != 0, GetParam().asks_git) << testing::PrintToString(logged.runs());
  if (!GetParam().asks_git) {
    EXPECT_EQ(now, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StatusSinceOfACleanTree,
    testing::Values(
        CleanChange{"AHardResetBackAndForth", "git reset -q --hard HEAD~1 && git reset -q --hard ORIG_HEAD", false},
        CleanChange{"AHardResetBack", "git reset -q --hard HEAD~1", false},
        CleanChange{"ACommitOfAnEdit", "printf 'x\\n' >> other/f.txt && git commit -qam edit", false},
        // A file written after the index looks edited: git is asked.
        CleanChange{"AnEditTakenBackAtTheSameSize",
                    "printf 'FOXTROT\\n' > other/f.txt && printf 'foxtrot\\n' > other/f.txt", true},
        // Written by git in the index's own instant: its content tells.
        CleanChange{"AFileWrittenWithTheIndex",
                    "printf 'FOXTROT\\n' > other/f.txt && touch -d '2030-01-01' other/f.txt .git/index && "
                    "printf 'foxtrot\\n' > other/f.txt && touch -d '2030-01-01' other/f.txt",
                    false},
        CleanChange{"AnUntrackedFileAdded", "printf 'x\\n' > new.txt", false},
        CleanChange{"AnUntrackedFolderAdded", "mkdir -p fresh/deep && printf 'x\\n' > fresh/deep/n.txt", false},
        CleanChange{"AnEditOfTheSameSize", "printf 'FOXTROT\\n' > other/f.txt", true},
        CleanChange{"AnEditOfTheSameSizeAndTimes",
                    "t=$(stat -c %y other/f.txt) && printf 'FOXTROT\\n' > other/f.txt && touch -d \"$t\" other/f.txt",
                    true},
        CleanChange{"AnEdit", "printf 'x\\n' >> other/f.txt", true},
        CleanChange{"AStagedEdit", "printf 'x\\n' >> other/f.txt && git add other/f.txt", true},
        CleanChange{"AStagedEditTakenBackOnDisk",
                    "printf 'x\\n' >> other/f.txt && git add other/f.txt && git checkout HEAD -- other/f.txt && "
                    "git update-index --add --cacheinfo 100644,$(printf 'foxtrot\\nx\\n' | git hash-object -w "
                    "--stdin),other/f.txt",
                    true},
        CleanChange{"OnlyHeadMoved", "git update-ref refs/heads/main HEAD~1", true},
        CleanChange{"ASoftResetBack", "git reset -q --soft HEAD~1", true},
        CleanChange{"ModeChangedOnDisk", "chmod +x other/f.txt", true},
        CleanChange{"ModeChangedInTheIndexOnly", "git update-index --chmod=+x other/f.txt", true},
        CleanChange{"AFileDeleted", "rm other/f.txt", true},
        CleanChange{"AFileMadeALink", "rm other/f.txt && ln -s e.txt other/f.txt", true},
        CleanChange{"AFolderMadeAFile", "rm -r other && printf 'x\\n' > other", true},
        CleanChange{"RemovedFromTheIndexOnly", "git rm -q --cached other/f.txt", true},
        CleanChange{"AddedWithItsIntentOnly", "printf 'x\\n' > new.txt && git add -N new.txt", true},
        CleanChange{"AddedToTheIndex", "printf 'x\\n' > new.txt && git add new.txt", true}),
    [](const testing::TestParamInfo<CleanChange>& info) { return info.param.name; });

// A rename git pairs from a path the witness saw touched and one only HEAD's
// move names: both are asked of git together.
TEST(StatusSince, PairsARenameAcrossWhatWasTouchedAndWhatHeadsMoveNamed) {
  kovra_testing::GitRepo repo;
  repo.write("old.txt", "a file long enough for git to find it again once renamed\n");
  repo.write("keep.txt", "kept\n");
  repo.git({"add", "-A"});
  repo.commit("c1");
  repo.git({"mv", "old.txt", "new.txt"});
  repo.commit("renamed");
  const auto status = [&] { return whole_status(repo); };
  const auto configuration = [&] { return git_native_adapter::configuration_identity_at(repo.path()); };
  auto witness = TreeWitness::arm(repo.path(), repo.path() / ".git", 20);
  ASSERT_TRUE(witness);
  ASSERT_TRUE(witness->seal(
      std::make_shared<const StatusBasis>(StatusBasis{status(), repo.rev_parse("HEAD"), configuration()})));
  repo.write("old.txt", "for a moment\n");
  repo.remove("old.txt");
  repo.git({"reset", "-q", "--soft", "HEAD~1"});
  ASSERT_TRUE(witness->rearm());
  const auto since = witness->since_basis();
  ASSERT_TRUE(since);
  ASSERT_EQ(since->touched, std::vector<std::string>{"old.txt"});
  const auto worked_out = tracked_status_since(git_native_adapter::GitCli("git", repo.path()), *since,
                                               repo.rev_parse("HEAD"), configuration(), 20);
  const std::string now = status();
  ASSERT_TRUE(now.starts_with("2 R.")) << now;
  ASSERT_TRUE(worked_out);
  EXPECT_EQ(*worked_out, now);
}

TEST(StatusSince, IsNotWorkedOutAgainstAnotherCommitThanItWasReadAgainst) {
  Tree t;
  auto witness = TreeWitness::arm(t.top(), t.top() / ".git", 20);
  ASSERT_TRUE(witness);
  ASSERT_TRUE(witness->seal(std::make_shared<const StatusBasis>(StatusBasis{t.status(), "", t.configuration()})));
  ASSERT_TRUE(witness->rearm());
  const auto since = witness->since_basis();
  ASSERT_TRUE(since);
  EXPECT_FALSE(tracked_status_since(git_native_adapter::GitCli("git", t.top()), *since, t.head(), t.configuration(), 20))
      << "a basis without its commit";
}

TEST(StatusSince, NoBasisIsKeptFromAReadSomethingChangedDuring) {
  Tree t;
  auto witness = TreeWitness::arm(t.top(), t.top() / ".git", 20);
  ASSERT_TRUE(witness);
  const std::string before = t.status();
  t.repo.write("dir/b.txt", "changed while the status ran\n");
  EXPECT_FALSE(witness->seal(std::make_shared<const StatusBasis>(StatusBasis{before, t.head(), t.configuration()})));
  ASSERT_TRUE(witness->rearm());
  EXPECT_FALSE(witness->since_basis());
}

TEST(StatusSince, TooManyNamesChangedLeaveTheWholeTreeToGit) {
  Tree t;
  auto witness = TreeWitness::arm(t.top(), t.top() / ".git", 20);
  ASSERT_TRUE(witness);
  ASSERT_TRUE(witness->seal(std::make_shared<const StatusBasis>(StatusBasis{t.status(), t.head(), t.configuration()})));
  ASSERT_EQ(kovra_testing::run_shell("for i in $(seq 1 4200); do : > dir/n$i; done", t.top()).exit_code, 0);
  // Where the kernel queues fewer events than these make, some are lost and
  // the witness cannot be brought up to date at all: git walks the tree then
  // too.
  if (witness->rearm()) {
    EXPECT_FALSE(witness->since_basis());
  }
}

TEST(HeadFilesIdentity, ChangesWhenHeadOrItsBranchMoves) {
  Tree t;
  const fs::path git_dir = t.top() / ".git";
  const std::string first = operation_orchestrator::head_files_identity(git_dir, git_dir);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(operation_orchestrator::head_files_identity(git_dir, git_dir), first);
  t.repo.git({"update-ref", "refs/heads/main", "HEAD~1"});
  const std::string moved = operation_orchestrator::head_files_identity(git_dir, git_dir);
  EXPECT_NE(moved, first) << "the branch moved";
  t.repo.git({"pack-refs", "--all"});
  const std::string packed = operation_orchestrator::head_files_identity(git_dir, git_dir);
  EXPECT_NE(packed, moved) << "the branch is now in the packed refs";
  t.repo.git({"switch", "-q", "--detach", "other"});
  EXPECT_NE(operation_orchestrator::head_files_identity(git_dir, git_dir), packed) << "detached";
}

}  // namespace
}  // namespace status_since_test
