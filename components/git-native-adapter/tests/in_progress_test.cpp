// The operation left in progress, for every state real git leaves behind:
// decided from the Git folder's markers and the index alone, with one
// rev-parse and no look at the working tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/in_progress.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace {

using git_domain::OperationInProgressKind;
using git_native_adapter::GitCli;
using kovra_testing::GitRepo;
using Kind = std::optional<OperationInProgressKind>;

// f.txt changed one way on "side" and another on "main"; main checked out.
void diverge(GitRepo& r) {
  r.branch("side");
  r.checkout("side");
  r.commit_file("f.txt", "side\n", "side");
  r.checkout("main");
  r.commit_file("f.txt", "main\n", "main");
}

// A stash whose changes to f.txt conflict with the commit made after it,
// popped: conflicts in the index and no marker file.
void conflicting_stash_pop(GitRepo& r) {
  r.write("f.txt", "stashed\n");
  r.git({"stash", "push", "-q"});
  r.commit_file("f.txt", "committed\n", "moved on");
  EXPECT_NE(r.git_result({"stash", "pop"}).exit_code, 0);
}

struct Case {
  const char* name;
  std::string object_format;
  std::function<void(GitRepo&)> make;
  Kind kind;
  std::vector<std::string> runs;  // subcommands, in order
};

class InProgress : public ::testing::TestWithParam<Case> {};

TEST_P(InProgress, IsDecidedFromTheGitFolderAndTheIndex) {
  const Case& c = GetParam();
  GitRepo::Options options;
  options.object_format = c.object_format;
  GitRepo repo(options);
  kovra_testing::ScopedHome home(repo.home());
  repo.commit_file("f.txt", "base\n", "base");
  c.make(repo);

  kovra_testing::LoggingGit git;
  auto kind = GitCli(git.program(), repo.path()).operation_in_progress_kind();
  ASSERT_TRUE(kind) << kind.error().debug_string();
  EXPECT_EQ(*kind, c.kind) << repo.git({"status"});
  EXPECT_EQ(git.subcommands(), c.runs);
}

const std::vector<std::string> kOneRevParse = {"rev-parse"};

INSTANTIATE_TEST_SUITE_P(
    RealGit, InProgress,
    ::testing::Values(
        Case{"Nothing", "", [](GitRepo&) {}, std::nullopt, kOneRevParse},
        Case{"Merge", "",
             [](GitRepo& r) {
               diverge(r);
               EXPECT_NE(r.git_result({"merge", "side"}).exit_code, 0);
             },
             OperationInProgressKind::Merge, kOneRevParse},
        Case{"CherryPick", "",
             [](GitRepo& r) {
               diverge(r);
               EXPECT_NE(r.git_result({"cherry-pick", "side"}).exit_code, 0);
             },
             OperationInProgressKind::CherryPick, kOneRevParse},
        Case{"Revert", "",
             [](GitRepo& r) {
               r.commit_file("f.txt", "a\n", "a");
               r.commit_file("f.txt", "b\n", "b");
               EXPECT_NE(r.git_result({"revert", "--no-edit", "HEAD~1"}).exit_code, 0);
             },
             OperationInProgressKind::Revert, kOneRevParse},
        Case{"RebaseMergeBackend", "",
             [](GitRepo& r) {
               diverge(r);
               r.checkout("side");
               EXPECT_NE(r.git_result({"rebase", "--merge", "main"}).exit_code, 0);
             },
             OperationInProgressKind::Rebase, kOneRevParse},
        Case{"RebaseApplyBackend", "",
             [](GitRepo& r) {
               diverge(r);
               r.checkout("side");
               EXPECT_NE(r.git_result({"rebase", "--apply", "main"}).exit_code, 0);
             },
             OperationInProgressKind::Rebase, kOneRevParse},
        Case{"Am", "",
             [](GitRepo& r) {
               diverge(r);
               const std::string patch = r.git({"format-patch", "-1", "side", "--stdout"});
               EXPECT_NE(r.git_result({"am"}, patch).exit_code, 0);
             },
             OperationInProgressKind::Am, kOneRevParse},
        Case{"Bisect", "", [](GitRepo& r) { r.git({"bisect", "start"}); }, OperationInProgressKind::Bisect,
             kOneRevParse},
        // The conflicted pick resolved and committed by hand: only the
        // sequencer's folder says the rest of the picks still waits.
        Case{"PickSequenceAfterTheStoppedPickWasCommitted", "",
             [](GitRepo& r) {
               diverge(r);
               r.checkout("side");
               r.commit_file("g.txt", "g\n", "second on side");
               r.checkout("main");
               EXPECT_NE(r.git_result({"cherry-pick", "main..side"}).exit_code, 0);
               r.write("f.txt", "resolved\n");
               r.git({"add", "f.txt"});
               r.git({"commit", "-q", "--no-edit"});
             },
             OperationInProgressKind::CherryPick, kOneRevParse},
        Case{"RevertSequenceAfterTheStoppedRevertWasCommitted", "",
             [](GitRepo& r) {
               r.commit_file("g.txt", "g\n", "g");
               r.commit_file("f.txt", "a\n", "a");
               r.commit_file("f.txt", "b\n", "b");
               EXPECT_NE(r.git_result({"revert", "--no-edit", "HEAD~1", "HEAD~2"}).exit_code, 0);
               r.write("f.txt", "resolved\n");
               r.git({"add", "f.txt"});
               r.git({"commit", "-q", "--no-edit"});
             },
             OperationInProgressKind::Revert, kOneRevParse},
        // Conflicts with no marker: the index holds them.
        Case{"ConflictedStashPop", "", conflicting_stash_pop, OperationInProgressKind::Apply, kOneRevParse},
        Case{"ConflictedStashPopResolved", "",
             [](GitRepo& r) {
               conflicting_stash_pop(r);
               r.git({"add", "f.txt"});
             },
             std::nullopt, kOneRevParse},
        Case{"ConflictInAnIndexOfVersion4", "",
             [](GitRepo& r) {
               r.commit_file("dir/long-enough-name-to-share-a-prefix.txt", "x\n", "more");
               conflicting_stash_pop(r);
               r.git({"update-index", "--index-version", "4"});
             },
             OperationInProgressKind::Apply, kOneRevParse},
        Case{"ConflictInASha256Repository", "sha256", conflicting_stash_pop, OperationInProgressKind::Apply,
             kOneRevParse},
        Case{"CleanSha256Repository", "sha256", [](GitRepo& r) { r.commit_file("g.txt", "g\n", "g"); },
             std::nullopt, kOneRevParse},
        // A split index keeps entries in a shared file: git's status decides.
        Case{"SplitIndexWithoutConflicts", "",
             [](GitRepo& r) {
               r.git({"update-index", "--split-index"});
               r.commit_file("g.txt", "g\n", "g");
             },
             std::nullopt, {"rev-parse", "status"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(InProgressOutsideAWorkTree, MarkersStillCountAndOtherwiseGitsStatusDecidesAsBefore) {
  GitRepo repo;
  kovra_testing::ScopedHome home(repo.home());
  repo.commit_file("f.txt", "base\n", "base");
  const GitCli inside_git_dir("git", repo.path() / ".git");
  // No working tree to read a status in: git's own refusal comes back.
  EXPECT_FALSE(inside_git_dir.operation_in_progress_kind());
  repo.git({"bisect", "start"});
  auto kind = inside_git_dir.operation_in_progress_kind();
  ASSERT_TRUE(kind) << kind.error().debug_string();
  EXPECT_EQ(*kind, Kind(OperationInProgressKind::Bisect));
}

// What a pending sequence's next command makes of it, as git reads it.
TEST(SequencerTodo, ItsFirstCommandNamesTheSequence) {
  std::string many;
  for (int i = 0; i < 400; ++i) {
    many += "pick 0123456789abcdef0123456789abcdef01234567 commit number " + std::to_string(i) + "\n";
  }
  const std::vector<std::pair<std::string, Kind>> cases{
      {"pick 0123456 subject\n", OperationInProgressKind::CherryPick},
      {"p 0123456 subject\n", OperationInProgressKind::CherryPick},
      {" \n\trevert 0123456 subject\n", OperationInProgressKind::Revert},
      {many, OperationInProgressKind::CherryPick},
      {"revert\n", std::nullopt},
      {"picking 0123456\n", std::nullopt},
      {"exec make\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [todo, kind] : cases) {
    kovra_testing::TempDir git_dir("kovra-sequencer");
    kovra_testing::write_file(git_dir.path() / "sequencer" / "todo", todo);
    EXPECT_EQ(git_native_adapter::ops::detect_operation_kind(git_dir.path()), kind) << todo.substr(0, 40);
  }
}

// The one reading of what is under way: which markers count, and the
// operation the first of them names.
TEST(InProgressMarkers, CountOnlyWhatSaysAnOperationIsUnderWay) {
  using git_native_adapter::ops::in_progress;
  const std::string id = "0123456789abcdef0123456789abcdef01234567\n";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> markers;
    Kind kind;
  };
  const std::vector<Case> cases{
      {"notes of earlier commands", {{"ORIG_HEAD", id}, {"FETCH_HEAD", id}, {"AUTO_MERGE", id}}, {}, std::nullopt},
      {"a rebase's head left after it", {{"REBASE_HEAD", id}, {"MERGE_MSG", "m\n"}}, {}, std::nullopt},
      {"a sequence with nothing left", {{"sequencer/todo", ""}, {"sequencer/head", id}}, {}, std::nullopt},
      {"a pick sequence after its stop was committed", {{"sequencer/todo", "pick 0123456 next\n"}}, {"sequencer"},
       OperationInProgressKind::CherryPick},
      {"a merge during a bisect", {{"BISECT_LOG", "git bisect start\n"}, {"MERGE_HEAD", id}},
       {"BISECT_LOG", "MERGE_HEAD"}, OperationInProgressKind::Merge},
      {"am", {{"rebase-apply/applying", ""}, {"rebase-apply/next", "1\n"}}, {"rebase-apply"},
       OperationInProgressKind::Am},
      {"a stopped rebase", {{"rebase-merge/onto", id}, {"REBASE_HEAD", id}}, {"rebase-merge"},
       OperationInProgressKind::Rebase},
  };
  for (const Case& c : cases) {
    kovra_testing::TempDir git_dir("kovra-markers");
    for (const auto& [name, text] : c.files) kovra_testing::write_file(git_dir.path() / name, text);
    const auto found = in_progress(git_dir.path());
    EXPECT_EQ(found.sorted_names(), c.markers) << c.name;
    EXPECT_EQ(found.kind, c.kind) << c.name;
    EXPECT_EQ(git_native_adapter::ops::detect_operation_kind(git_dir.path()), c.kind) << c.name;
  }
  // git's status takes a folder named MERGE_HEAD for a merge under way
  // ("still merging"), and a folder named CHERRY_PICK_HEAD, which it cannot
  // read as an id, for none.
  kovra_testing::TempDir odd("kovra-markers");
  std::filesystem::create_directories(odd.path() / "MERGE_HEAD");
  std::filesystem::create_directories(odd.path() / "CHERRY_PICK_HEAD");
  EXPECT_EQ(in_progress(odd.path()).sorted_names(), std::vector<std::string>{"MERGE_HEAD"});
  EXPECT_EQ(in_progress(odd.path()).kind, OperationInProgressKind::Merge);
}

// Asked again and again in one process, as a plan, a run and its checks
// ask, the answer follows the index each time it changes: a conflict that
// appears is seen, and so is its resolution, and an index rewritten with
// the same entries gives the same answer. The index is large enough for
// its reader to keep its bytes between readings.
TEST(InProgressAskedAgain, FollowsEachNewIndex) {
  GitRepo repo;
  kovra_testing::ScopedHome home(repo.home());
  for (int i = 0; i < 1500; ++i) repo.write("many/file-" + std::to_string(i) + ".txt", "x\n");
  repo.write("f.txt", "base\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "base"});
  ASSERT_GT(std::filesystem::file_size(repo.path() / ".git" / "index"), 64u * 1024u);
  const GitCli git("git", repo.path());
  const auto kind = [&] {
    auto found = git.operation_in_progress_kind();
    EXPECT_TRUE(found) << found.error().debug_string();
    return found ? *found : Kind(OperationInProgressKind::Merge);
  };
  EXPECT_EQ(kind(), std::nullopt);
  EXPECT_EQ(kind(), std::nullopt) << "the same index asked twice";
  conflicting_stash_pop(repo);
  EXPECT_EQ(kind(), Kind(OperationInProgressKind::Apply));
  repo.git({"update-index", "--index-version", "4"});
  EXPECT_EQ(kind(), Kind(OperationInProgressKind::Apply)) << "the same entries written again";
  repo.git({"add", "f.txt"});
  EXPECT_EQ(kind(), std::nullopt) << "the conflict resolved";
}

// An index this reader cannot make sense of is no proof that nothing is in
// progress: git's status decides, and its failure is the answer.
TEST(InProgressWithABrokenIndex, IsAnErrorNotNothing) {
  GitRepo repo;
  kovra_testing::ScopedHome home(repo.home());
  repo.commit_file("f.txt", "base\n", "base");
  kovra_testing::write_file(repo.path() / ".git" / "index", "DIRC but not an index");
  kovra_testing::LoggingGit git;
  EXPECT_FALSE(GitCli(git.program(), repo.path()).operation_in_progress_kind());
  EXPECT_EQ(git.subcommands(), (std::vector<std::string>{"rev-parse", "status"}));
}

}  // namespace

namespace {

// A rebase says which branch it replays, where it lands and at which step,
// for both of git's ways of keeping its state.
class RebaseFacts : public ::testing::TestWithParam<const char*> {};

TEST_P(RebaseFacts, NameTheReplayedBranchItsBaseAndTheStep) {
  GitRepo repo;
  kovra_testing::ScopedHome home(repo.home());
  repo.commit_file("f.txt", "base\n", "base");
  diverge(repo);
  repo.checkout("side");
  repo.commit_file("g.txt", "g\n", "second on side");
  EXPECT_NE(repo.git_result({"rebase", GetParam(), "main"}).exit_code, 0);
  const auto found = git_native_adapter::ops::detect_in_progress(repo.path() / ".git", {});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->kind, OperationInProgressKind::Rebase);
  EXPECT_EQ(found->head_name, "refs/heads/side");
  EXPECT_EQ(found->onto_ref, repo.rev_parse("main"));
  ASSERT_TRUE(found->step.has_value());
  EXPECT_EQ(found->step->current, 1U);
  EXPECT_EQ(found->step->total, 2U);
}

INSTANTIATE_TEST_SUITE_P(Backends, RebaseFacts, ::testing::Values("--merge", "--apply"));

TEST(RebaseFactsDetached, NoBranchNameWhenTheRebaseStartedDetached) {
  GitRepo repo;
  kovra_testing::ScopedHome home(repo.home());
  repo.commit_file("f.txt", "base\n", "base");
  diverge(repo);
  repo.git({"checkout", "-q", "--detach", "side"});
  EXPECT_NE(repo.git_result({"rebase", "main"}).exit_code, 0);
  const auto found = git_native_adapter::ops::detect_in_progress(repo.path() / ".git", {});
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->head_name.has_value());
  EXPECT_EQ(found->onto_ref, repo.rev_parse("main"));
}

}  // namespace
