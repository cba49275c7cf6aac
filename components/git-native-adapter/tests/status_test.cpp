// The working-tree status on real repositories: the four change lists with
// their line counts, the consistent double read under index changes, the
// count threshold, upstreams and the repository facts.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "worktree_fixture.hpp"

namespace {

using git_domain::ChangeKind;
using git_domain::FileChange;
using git_domain::RepositoryStatus;
using git_native_adapter::GitCli;
using worktree_test::GitWrapper;
using worktree_test::RepoTest;
using worktree_test::numbered_lines;
namespace fs = std::filesystem;
namespace ops = git_native_adapter::ops;

const FileChange* find(const std::vector<FileChange>& list, const std::string& path) {
  for (const auto& c : list) {
    if (c.path == path) return &c;
  }
  return nullptr;
}

// Makes "f.txt" conflict between main and "other" and leaves the merge open.
void make_conflict(kovra_testing::GitRepo& repo, const std::string& path = "f.txt") {
  repo.commit_file(path, "base\n", "base");
  repo.branch("other");
  repo.commit_file(path, "ours\n", "ours");
  repo.checkout("other");
  repo.commit_file(path, "theirs\n", "theirs");
  repo.checkout("main");
  EXPECT_NE(repo.git_result({"merge", "other"}).exit_code, 0);
}

class StatusTest : public RepoTest {};

TEST_F(StatusTest, ListsStagedUnstagedUntrackedWithLineCountsAndTheIndexTree) {
  repo.write("a.txt", numbered_lines(3));
  repo.write("b.txt", "one\ntwo\n");
  repo.write("bin.dat", std::string("\0\1\2binary", 9));
  repo.commit("initial");

  repo.write("a.txt", numbered_lines(5));  // +2, staged
  repo.git({"add", "a.txt"});
  repo.write("a.txt", numbered_lines(4));  // -1 against the index
  repo.write("b.txt", "one\nTWO\n");       // +1 -1
  repo.write("bin.dat", std::string("\0\3\4other", 9));
  repo.write("new/u.txt", "untracked\n");

  auto status = cli().status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(status->head, git_domain::HeadState(git_domain::BranchHead{"refs/heads/main"}));
  EXPECT_EQ(status->head_oid, repo.head());

  ASSERT_EQ(status->staged.size(), 1U);
  EXPECT_EQ(status->staged[0].path, "a.txt");
  EXPECT_TRUE(status->staged[0].staged);
  EXPECT_EQ(status->staged[0].additions, 2U);
  EXPECT_EQ(status->staged[0].deletions, 0U);

  const FileChange* a = find(status->unstaged, "a.txt");
  const FileChange* b = find(status->unstaged, "b.txt");
  const FileChange* bin = find(status->unstaged, "bin.dat");
  ASSERT_TRUE(a && b && bin);
  EXPECT_EQ(a->additions, 0U);
  EXPECT_EQ(a->deletions, 1U);
  EXPECT_EQ(b->additions, 1U);
  EXPECT_EQ(b->deletions, 1U);
  EXPECT_FALSE(b->is_binary);
  EXPECT_TRUE(bin->is_binary);
  EXPECT_EQ(bin->additions + bin->deletions, 0U);

  ASSERT_EQ(status->untracked.size(), 1U);
  EXPECT_EQ(status->untracked[0].path, "new/u.txt");
  EXPECT_EQ(status->untracked[0].kind, ChangeKind::Untracked);
  EXPECT_EQ(status->untracked[0].additions, 0U);
  EXPECT_TRUE(status->conflicted.empty());
  EXPECT_FALSE(status->diffstat_omitted);

  // The index tree is exactly what `write-tree` names for the staged content.
  std::string tree = repo.git({"write-tree"});
  tree.pop_back();
  EXPECT_EQ(status->index_tree_oid, tree);
  // Nothing beside the change lists is filled by this read.
  EXPECT_TRUE(status->stashes.empty() && status->worktrees.empty() && status->submodules.empty());
  EXPECT_FALSE(status->in_progress.has_value());
}

// The counts are asked for the listed paths alone, each taken literally: a
// name git would read as a pattern or as magic is counted, and a staged
// rename keeps its pairing.
// A few changed paths are counted by naming them to git, many by a read of
// the whole tree: both give the same counts, a rename's and those of names
// git would read as patterns among them.
class LineCounts : public StatusTest, public ::testing::WithParamInterface<int> {};

TEST_P(LineCounts, OfNamesGitWouldReadAsPatternsAndOfARename) {
  const int others = GetParam();
  repo.write("[ab].txt", "1\n");
  repo.write("a.txt", numbered_lines(3));
  repo.write(":(top)colon.txt", "x\n");
  repo.write("old name.txt", numbered_lines(10));
  for (int i = 0; i < others; ++i) repo.write("more/" + std::to_string(i) + ".txt", "a\n");
  repo.commit("initial");
  for (int i = 0; i < others; ++i) repo.write("more/" + std::to_string(i) + ".txt", "a\nb\nc\n");

  repo.write("[ab].txt", "");              // -1
  repo.write(":(top)colon.txt", "y\nz\n");  // +2 -1
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.write("new name.txt", numbered_lines(11));
  repo.git({"add", "new name.txt"});  // renamed, +1

  auto status = cli().status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  using Counts = std::pair<std::uint64_t, std::uint64_t>;
  const FileChange* brackets = find(status->unstaged, "[ab].txt");
  const FileChange* colon = find(status->unstaged, ":(top)colon.txt");
  ASSERT_TRUE(brackets && colon);
  EXPECT_EQ(find(status->unstaged, "a.txt"), nullptr);
  EXPECT_EQ(Counts(brackets->additions, brackets->deletions), Counts(0, 1));
  EXPECT_EQ(Counts(colon->additions, colon->deletions), Counts(2, 1));
  ASSERT_EQ(status->staged.size(), 1U);
  EXPECT_EQ(status->staged[0].path, "new name.txt");
  EXPECT_EQ(status->staged[0].old_path, std::optional<std::string>("old name.txt"));
  EXPECT_EQ(Counts(status->staged[0].additions, status->staged[0].deletions), Counts(1, 0));
  ASSERT_EQ(status->unstaged.size(), static_cast<std::size_t>(2 + others));
  for (int i = 0; i < others; ++i) {
    const FileChange* more = find(status->unstaged, "more/" + std::to_string(i) + ".txt");
    ASSERT_TRUE(more);
    EXPECT_EQ(Counts(more->additions, more->deletions), Counts(2, 0));
  }
}

// Below and above the number of paths worth naming to git.
INSTANTIATE_TEST_SUITE_P(NamedOrWhole, LineCounts, ::testing::Values(0, 30));

// The index tree is taken from the index's own cached trees whenever they
// are valid, in every index layout git writes (v4 compresses the paths,
// a skip-worktree entry carries the extended flags of v3); git runs
// write-tree only when a staged change invalidated them.
class IndexLayout : public RepoTest, public ::testing::WithParamInterface<int> {};

TEST_P(IndexLayout, TheIndexTreeIsGitsWithWriteTreeOnlyWhenTheCachedTreesAreStale) {
  for (int i = 0; i < 40; ++i) repo.write("dir" + std::to_string(i % 4) + "/file " + std::to_string(i) + ".txt", "x\n");
  repo.write("a-very-long-folder-name-to-make-entries-of-different-lengths/and-a-file.txt", "long\n");
  repo.commit("files");
  repo.git({"update-index", "--skip-worktree", "dir0/file 0.txt"});
  repo.git({"update-index", "--index-version", std::to_string(GetParam())});
  // git's own write-tree records every folder's tree in the index again.
  const auto tree_from_git = [&] {
    std::string tree = repo.git({"write-tree"});
    tree.pop_back();
    return tree;
  };
  const std::string committed = tree_from_git();
  GitWrapper git;
  auto status = git.cli(repo.path()).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(git.count("write-tree"), 0U);
  EXPECT_EQ(status->index_tree_oid, committed);

  repo.write("dir1/file 1.txt", "staged\n");
  repo.git({"add", "dir1/file 1.txt"});
  git.clear();
  status = git.cli(repo.path()).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(status->index_tree_oid, tree_from_git());
  EXPECT_EQ(git.count("write-tree"), 1U) << "a staged change leaves the cached root tree stale";

  // git's write-tree above refreshed the cached trees in the index.
  git.clear();
  status = git.cli(repo.path()).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(status->index_tree_oid, tree_from_git());
  EXPECT_EQ(git.count("write-tree"), 0U);
}

INSTANTIATE_TEST_SUITE_P(Versions, IndexLayout, ::testing::Values(2, 3, 4));

TEST_F(StatusTest, AConflictIsAcceptedFromTheFirstReadWithoutAnIndexTree) {
  make_conflict(repo);
  repo.write("g.txt", "staged\n");
  repo.git({"add", "g.txt"});
  GitWrapper git;
  auto status = git.cli(repo.path()).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  ASSERT_EQ(status->conflicted.size(), 1U);
  EXPECT_EQ(status->conflicted[0].path, "f.txt");
  EXPECT_EQ(status->conflicted[0].conflict_kind, git_domain::ConflictKind::Content);
  EXPECT_FALSE(status->index_tree_oid.has_value());
  EXPECT_EQ(git.count("write-tree"), 0U);
  EXPECT_EQ(git.count("status"), 1U);
  // Counts are still merged into the other lists.
  const FileChange* g = find(status->staged, "g.txt");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->additions, 1U);
}

TEST_F(StatusTest, AnIndexThatChangesBetweenEveryPairOfReadsFailsAfterThreeAttempts) {
  repo.commit_file("base.txt", "base\n", "base");
  const std::string root = repo.path().string();
  GitWrapper git("case \"$*\" in status*) n=$(cat \"$W/n\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$W/n\";"
                 " echo \"churn $n\" > '" + root + "/churn.txt';"
                 " env -u GIT_INDEX_FILE -u GIT_OPTIONAL_LOCKS \"$G\" -C '" + root + "' add churn.txt >/dev/null 2>&1;; esac");
  auto status = git.cli(repo.path()).status_with_numstat();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code(), "KVR-OPERATION-0001");
  EXPECT_NE(status.error().what_happened().find(
                "The index or HEAD changed repeatedly while Git was capturing status; refresh once repository activity "
                "settles."),
            std::string::npos);
  EXPECT_EQ(git.count("status"), 6U);
  // The index tree is read alongside each first read: whether git's write
  // of the index lands before or after it decides whether the tree can be
  // written at all.
  EXPECT_GE(git.count("write-tree"), 3U);
  EXPECT_LE(git.count("write-tree"), 6U);
}

TEST_F(StatusTest, AChangeThatSettlesGivesAStatusOnTheNextAttempt) {
  repo.commit_file("base.txt", "base\n", "base");
  const std::string root = repo.path().string();
  // The change lands right after the first read, before its index tree is
  // taken: that read and the next disagree, the attempt after them agrees.
  GitWrapper git("case \"$*\" in status*) if [ ! -e \"$W/done\" ]; then touch \"$W/done\"; \"$G\" \"$@\"; rc=$?;"
                 " echo churn > '" + root + "/churn.txt';"
                 " env -u GIT_INDEX_FILE -u GIT_OPTIONAL_LOCKS \"$G\" -C '" + root + "' add churn.txt >/dev/null 2>&1;"
                 " exit $rc; fi;; esac");
  auto status = git.cli(repo.path()).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(git.count("status"), 3U);
  ASSERT_EQ(status->staged.size(), 1U);
  EXPECT_EQ(status->staged[0].path, "churn.txt");
  std::string tree = repo.git({"write-tree"});
  tree.pop_back();
  EXPECT_EQ(status->index_tree_oid, tree);
}

TEST_F(StatusTest, AConflictOnlyInTheSecondReadIsAcceptedByTheNextAttempt) {
  make_conflict(repo);
  repo.git({"merge", "--abort"});
  const std::string root = repo.path().string();
  // The merge stops with a conflict right after the first (clean) read, so
  // its index tree cannot be written; the next attempt sees the conflict.
  GitWrapper git("case \"$*\" in status*) if [ ! -e \"$W/done\" ]; then touch \"$W/done\"; \"$G\" \"$@\"; rc=$?;"
                 " env -u GIT_INDEX_FILE -u GIT_OPTIONAL_LOCKS \"$G\" -C '" + root + "' merge other >/dev/null 2>&1;"
                 " exit $rc; fi;; esac");
  auto status = git.cli(repo.path()).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  ASSERT_EQ(status->conflicted.size(), 1U);
  EXPECT_FALSE(status->index_tree_oid.has_value());
  EXPECT_EQ(git.count("status"), 2U);
  // Read alongside the first read, before or after the merge began.
  EXPECT_LE(git.count("write-tree"), 1U);
}

// Another thread keeps switching the staged content between two versions
// while statuses are read: every accepted status names one of the two
// index trees, and every refusal is the status error.
TEST_F(StatusTest, ConcurrentIndexChangesConvergeOrFailCleanly) {
  repo.commit_file("base.txt", "base\n", "base");
  std::vector<std::string> trees;
  for (const std::string content : {"one\n", "two\n"}) {
    repo.write("churn.txt", content);
    repo.git({"add", "churn.txt"});
    std::string tree = repo.git({"write-tree"});
    tree.pop_back();
    trees.push_back(tree);
  }
  const auto env = repo.env();
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; !stop.load(); ++i) {
      kovra_testing::write_file(repo.path() / "churn.txt", i % 2 == 0 ? "one\n" : "two\n");
      kovra_testing::run_command({"git", "add", "churn.txt"}, repo.path(), env);
    }
  });
  int accepted = 0;
  for (int i = 0; i < 15; ++i) {
    auto status = cli().status_with_numstat();
    if (status) {
      ++accepted;
      ASSERT_TRUE(status->index_tree_oid.has_value());
      EXPECT_TRUE(*status->index_tree_oid == trees[0] || *status->index_tree_oid == trees[1]);
    } else {
      EXPECT_EQ(status.error().code(), "KVR-OPERATION-0001") << status.error().debug_string();
    }
  }
  stop = true;
  churn.join();
  auto settled = cli().status_with_numstat();
  ASSERT_TRUE(settled) << settled.error().debug_string();
  RecordProperty("accepted_under_churn", accepted);
}

// git maps a staged file's working-tree copy during `diff --cached`; an
// editor truncating it at that moment kills git with SIGBUS. One such death
// is a race with the user and is read again; a second one is reported.
TEST_F(StatusTest, ACountReadKilledBySignalIsReadOnceMore) {
  repo.commit_file("base.txt", "base\n", "base");
  repo.write("base.txt", "base\nmore\n");
  repo.git({"add", "base.txt"});
  struct Case {
    std::string hook;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"case \"$*\" in *--cached*numstat*) if [ ! -e \"$W/died\" ]; then touch \"$W/died\"; kill -BUS $$; fi;; esac",
       true},
      {"case \"$*\" in *--cached*numstat*) kill -BUS $$;; esac", false},
  };
  for (const auto& c : cases) {
    GitWrapper git(c.hook);
    auto status = git.cli(repo.path()).status_with_numstat();
    EXPECT_EQ(git.count("diff --cached") + git.count("diff --no-textconv --no-ext-diff --cached"), 2U) << c.hook;
    if (c.succeeds) {
      ASSERT_TRUE(status) << status.error().debug_string();
      ASSERT_EQ(status->staged.size(), 1U);
      EXPECT_EQ(status->staged[0].additions, 1U);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().code(), "KVR-GIT-RUNTIME-0003");
    }
  }
}

TEST_F(StatusTest, ARepositoryWithoutCommitsListsStagedFilesWithCounts) {
  repo.write("first.txt", "one\ntwo\n");
  repo.git({"add", "first.txt"});
  auto status = cli().status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(status->head, git_domain::HeadState(git_domain::BranchHead{"refs/heads/main"}));
  EXPECT_FALSE(status->head_oid.has_value());
  ASSERT_EQ(status->staged.size(), 1U);
  EXPECT_EQ(status->staged[0].kind, ChangeKind::Added);
  EXPECT_EQ(status->staged[0].additions, 2U);
  EXPECT_TRUE(status->index_tree_oid.has_value());
}

class CountThreshold : public StatusTest, public ::testing::WithParamInterface<int> {};

TEST_P(CountThreshold, CountsAreComputedUpToAThousandEntries) {
  const int total = GetParam();
  for (int i = 0; i < total; ++i) repo.write("f/" + std::to_string(i) + ".txt", "a\n");
  repo.commit("files");
  for (int i = 0; i < total; ++i) repo.write("f/" + std::to_string(i) + ".txt", "a\nb\n");
  repo.git({"add", "f/0.txt", "f/1.txt", "f/2.txt"});

  auto status = cli().status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  ASSERT_EQ(status->staged.size() + status->unstaged.size(), static_cast<std::size_t>(total));
  const bool omitted = total > 1000;
  EXPECT_EQ(status->diffstat_omitted, omitted);
  EXPECT_EQ(status->staged[0].additions, omitted ? 0U : 1U);
  EXPECT_EQ(status->unstaged.back().additions, omitted ? 0U : 1U);
}

INSTANTIATE_TEST_SUITE_P(Threshold, CountThreshold, ::testing::Values(1000, 1001));

TEST_F(StatusTest, AnUpstreamReportsAheadAndBehind) {
  repo.commit_file("f.txt", "1\n", "first");
  kovra_testing::TempDir parent("kovra-clone");
  const fs::path dest = parent.path() / "clone";
  ASSERT_EQ(kovra_testing::run_command({"git", "clone", "-q", repo.path().string(), dest.string()}, {}, repo.env())
                .exit_code,
            0);
  kovra_testing::GitRepo clone(dest, repo.shared_home());
  clone.commit_file("local.txt", "mine\n", "local");
  repo.commit_file("f.txt", "2\n", "upstream");
  clone.git({"fetch", "-q"});

  auto status = GitCli("git", dest).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  ASSERT_TRUE(status->upstream.has_value());
  EXPECT_EQ(status->upstream->ref, "refs/remotes/origin/main");
  EXPECT_EQ(status->upstream->ahead, 1U);
  EXPECT_EQ(status->upstream->behind, 1U);
  EXPECT_TRUE(status->upstream->diverged);
}

TEST_F(StatusTest, ABranchTrackingALocalBranchNamesItUnderRefsHeads) {
  repo.commit_file("f.txt", "1\n", "first");
  repo.git({"branch", "--track", "feature", "main"});
  repo.checkout("feature");
  repo.commit_file("f.txt", "2\n", "second");
  auto status = cli().status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  ASSERT_TRUE(status->upstream.has_value());
  EXPECT_EQ(status->upstream->ref, "refs/heads/main");
  EXPECT_EQ(status->upstream->ahead, 1U);
}

TEST_F(StatusTest, ADetachedHeadSkipsTheUpstreamLookupAndACleanTreeStartsNoCountRun) {
  repo.commit_file("f.txt", "1\n", "first");
  repo.git({"checkout", "-q", "--detach"});
  GitWrapper git;
  auto status = git.cli(repo.path()).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(status->head, git_domain::HeadState(git_domain::DetachedHead{repo.head()}));
  EXPECT_EQ(git.count("config"), 0U);
  EXPECT_EQ(git.count("diff"), 0U);
}

TEST_F(StatusTest, TheRawReadWithoutBranchHeadersPassesFourArguments) {
  repo.commit_file("f.txt", "1\n", "first");
  GitWrapper git;
  auto raw = git.cli(repo.path()).status_porcelain_v2_read_only(false);
  ASSERT_TRUE(raw) << raw.error().debug_string();
  EXPECT_EQ(git.calls(), std::vector<std::string>{"status --porcelain=v2 --untracked-files=all -z"});
}

// 100,000 untracked paths print well over the runner's default 8 MiB; a
// status must not fail on a working tree of that size.
TEST_F(StatusTest, AStatusLargerThanEightMebibytesIsRead) {
  repo.commit_file("f.txt", "1\n", "first");
  GitWrapper git(
      "case \"$*\" in status*) printf '# branch.oid %s\\0# branch.head main\\0' $(\"$G\" rev-parse HEAD);"
      " awk 'BEGIN { for (i = 0; i < 430000; i++) printf \"? u/file-%07d.txt%c\", i, 0 }'; exit 0;; esac");
  auto status = git.cli(repo.path()).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(status->untracked.size(), 430000U);
  EXPECT_EQ(status->untracked.back().path, "u/file-0429999.txt");
}

TEST(MergeNumstat, MatchesByPathOrFormerPathWithoutConsumingRows) {
  std::vector<FileChange> changes(3);
  changes[0].path = "renamed-new.txt";
  changes[0].old_path = "old.txt";
  changes[1].path = "same.txt";
  changes[2].path = "image.png";
  const std::vector<parsers::NumstatEntry> rows = {
      {std::uint64_t{4}, std::uint64_t{5}, "elsewhere.txt", std::string("old.txt")},
      {std::uint64_t{1}, std::uint64_t{2}, "same.txt", std::nullopt},
      {std::uint64_t{9}, std::uint64_t{9}, "same.txt", std::nullopt},
      {std::nullopt, std::nullopt, "image.png", std::nullopt},
  };
  ops::merge_numstat(changes, rows);
  EXPECT_EQ(changes[0].additions, 4U);  // matched by its former path
  EXPECT_EQ(changes[0].deletions, 5U);
  EXPECT_EQ(changes[1].additions, 1U);  // the first row of a path wins
  EXPECT_TRUE(changes[2].is_binary);
  EXPECT_EQ(changes[2].additions, 0U);
}

// The tracked paths' records a screen's status hands on are exactly what a
// status of tracked paths alone prints: staged, unstaged, a staged rename,
// one in the working tree of a file added with its intent only, conflicts,
// with untracked and ignored files around them.
TEST_F(StatusTest, TheTrackedRecordsAreWhatAStatusOfTrackedPathsAlonePrints) {
  repo.write("renamed-from.txt", numbered_lines(40));
  repo.write("long.txt", numbered_lines(60));
  repo.write("staged.txt", "one\n");
  repo.write("dir/unstaged.txt", "one\n");
  repo.git({"add", "renamed-from.txt", "long.txt", "staged.txt", "dir/unstaged.txt"});
  repo.git({"commit", "-q", "-m", "more"});
  make_conflict(repo, "conflicted.txt");
  repo.git({"mv", "renamed-from.txt", "renamed-to.txt"});
  repo.write("staged.txt", "two\n");
  repo.git({"add", "staged.txt"});
  repo.write("dir/unstaged.txt", "two\n");
  repo.write("long-copy.txt", numbered_lines(60));
  repo.git({"add", "-N", "long-copy.txt"});
  repo.remove("long.txt");
  repo.write("untracked/u.txt", "untracked\n");
  repo.write(".gitignore", "*.log\n");
  repo.write("ignored.log", "ignored\n");

  auto located = cli().located_status_with_parts();
  ASSERT_TRUE(located) << located.error().debug_string();
  const std::string alone =
      repo.git({"--no-optional-locks", "status", "--porcelain=v2", "--untracked-files=no", "-z"});
  ASSERT_NE(alone.find("2 R."), std::string::npos) << "a staged rename";
  ASSERT_NE(alone.find("2 .R"), std::string::npos) << "a rename in the working tree";
  ASSERT_NE(alone.find("u UU"), std::string::npos) << "a conflict";
  EXPECT_EQ(located->tracked_records, alone);
  EXPECT_EQ(located->status.head_oid, repo.rev_parse("HEAD"));
}

class FullStatusTest : public RepoTest {};

TEST_F(FullStatusTest, AnOpenMergeIsReportedWithItsConflictedPaths) {
  make_conflict(repo);
  auto status = cli().status_with_numstat();
  ASSERT_TRUE(status);
  ASSERT_TRUE(cli().full_status_parts(*status));
  ASSERT_TRUE(status->in_progress.has_value());
  EXPECT_EQ(status->in_progress->kind, git_domain::OperationInProgressKind::Merge);
  EXPECT_EQ(status->in_progress->conflicted_paths, std::vector<std::string>{"f.txt"});
  EXPECT_TRUE(status->in_progress->can_continue);
  ASSERT_EQ(status->worktrees.size(), 1U);
  EXPECT_TRUE(status->worktrees[0].is_main);
  EXPECT_EQ(status->worktrees[0].dirty_files, 1U);
  EXPECT_FALSE(status->is_shallow);
  EXPECT_FALSE(status->is_partial_clone);
  EXPECT_FALSE(status->sparse_checkout);
}

TEST_F(FullStatusTest, ShallowFollowsGitsAnswerAndFallsBackToTheFileOnlyWhenGitCannotAnswer) {
  repo.commit_file("f.txt", "1\n", "first");
  kovra_testing::write_file(repo.path() / ".git" / "shallow", "");
  {
    GitWrapper says_false(
        "case \"$*\" in *--is-shallow-repository*) \"$G\" \"$@\" | sed 's/^true$/false/'; exit 0;; esac");
    RepositoryStatus status;
    ASSERT_TRUE(says_false.cli(repo.path()).full_status_parts(status));
    EXPECT_FALSE(status.is_shallow);
  }
  {
    // A git that does not know the query echoes it instead of answering.
    GitWrapper cannot("case \"$*\" in *--is-shallow-repository*) \"$G\" \"$@\" |"
                      " sed 's/^true$/--is-shallow-repository/; s/^false$/--is-shallow-repository/'; exit 0;; esac");
    RepositoryStatus status;
    ASSERT_TRUE(cannot.cli(repo.path()).full_status_parts(status));
    EXPECT_TRUE(status.is_shallow);
  }
}

TEST_F(FullStatusTest, PartialCloneAndSparseCheckoutFlags) {
  repo.commit_file("f.txt", "1\n", "first");
  RepositoryStatus plain;
  ASSERT_TRUE(cli().full_status_parts(plain));
  EXPECT_FALSE(plain.is_partial_clone);

  repo.git({"config", "remote.origin.promisor", "true"});
  RepositoryStatus promisor;
  ASSERT_TRUE(cli().full_status_parts(promisor));
  EXPECT_TRUE(promisor.is_partial_clone);

  repo.git({"config", "remote.origin.promisor", "false"});
  repo.git({"config", "extensions.partialClone", "anything"});
  RepositoryStatus extension;
  ASSERT_TRUE(cli().full_status_parts(extension));
  EXPECT_TRUE(extension.is_partial_clone);

  repo.git({"config", "core.sparseCheckout", "false"});
  kovra_testing::write_file(repo.path() / ".git" / "info" / "sparse-checkout", "/*\n");
  RepositoryStatus sparse;
  ASSERT_TRUE(cli().full_status_parts(sparse));
  EXPECT_TRUE(sparse.sparse_checkout);
}

}  // namespace
