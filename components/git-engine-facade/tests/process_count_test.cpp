// How many git processes the reads the interface waits on start, counted by
// a `git` that logs every run before handing it to the real git. Each read
// costs about what git itself costs only while it starts no process beyond
// the ones listed here; a change that adds one fails below.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "facade_test_support.hpp"
#include "git_engine_facade/git_engine.hpp"

namespace {

using git_engine::GitEngine;
using git_native_adapter::GitCli;

std::string joined(const std::vector<std::string>& runs) {
  std::string out;
  for (const auto& run : runs) out += (out.empty() ? "" : " ") + run;
  return out;
}

enum class Read { status, unstaged_diff, staged_diff };

struct Case {
  const char* name;
  Read read;
  bool staged_change;    // a.txt changed and staged
  bool unstaged_change;  // b.txt changed in the working tree
  std::vector<std::string> expected;
};

class ProcessCount : public ::testing::TestWithParam<Case> {};

TEST_P(ProcessCount, IsPinned) {
  const Case& c = GetParam();
  facade_test::Repo repo;
  repo.git.commit_file("a.txt", "one\n", "first");
  repo.git.commit_file("b.txt", "two\n", "second");
  if (c.staged_change) {
    repo.git.write("a.txt", "one\nmore\n");
    repo.git.git({"add", "a.txt"});
  }
  if (c.unstaged_change) repo.git.write("b.txt", "two\nmore\n");
  // Racily clean entries would make git re-read file contents; let the
  // index settle as it does in a repository open for more than a second.
  repo.git.git({"status", "--porcelain"});

  kovra_testing::LoggingGit git;
  const GitCli cli(git.program(), repo.git.path());
  std::vector<std::string> runs;
  switch (c.read) {
    case Read::status: {
      auto status = GitEngine::status_with_numstat(cli);
      runs = git.subcommands();
      ASSERT_TRUE(status) << status.error().debug_string();
      EXPECT_EQ(status->staged.size(), c.staged_change ? 1U : 0U);
      EXPECT_EQ(status->unstaged.size(), c.unstaged_change ? 1U : 0U);
      ASSERT_EQ(status->worktrees.size(), 1U);
      EXPECT_EQ(status->worktrees[0].dirty_files, (c.staged_change ? 1U : 0U) + (c.unstaged_change ? 1U : 0U));
      std::string tree = repo.git.git({"write-tree"});
      tree.pop_back();
      EXPECT_EQ(status->index_tree_oid, tree);
      break;
    }
    case Read::unstaged_diff:
    case Read::staged_diff: {
      const bool staged = c.read == Read::staged_diff;
      const std::string path = staged ? "a.txt" : "b.txt";
      auto diff = GitEngine::file_diff(cli, path, staged);
      runs = git.subcommands();
      ASSERT_TRUE(diff) << diff.error().debug_string();
      EXPECT_EQ(diff->hunks.size(), 1U);
      // The token taken once still matches one computed on its own.
      auto again = cli.diff_state_token(path, staged);
      ASSERT_TRUE(again) << again.error().debug_string();
      EXPECT_EQ(diff->state_token, *again);
      break;
    }
  }
  // The file diff takes its token while git runs the diff, so only which
  // runs happen is pinned, not their order.
  const std::string ran = joined(runs);
  std::vector<std::string> expected = c.expected;
  std::sort(runs.begin(), runs.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(runs, expected) << "git ran: " << ran;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ProcessCount,
    ::testing::Values(
        // rev-parse answers every repository fact at once; the index tree
        // comes from the index's own cached trees; a repository with no
        // linked worktree takes its one worktree from the status.
        Case{"clean_status", Read::status, false, false, {"rev-parse", "status", "config", "stash"}},
        // A staged change invalidates the cached root tree: one write-tree
        // on a private copy, then one count read per changed side.
        Case{"dirty_status",
             Read::status,
             true,
             true,
             {"rev-parse", "status", "write-tree", "config", "diff", "diff", "stash"}},
        // The token is read from files and hashed here; git runs the diff.
        Case{"unstaged_diff", Read::unstaged_diff, false, true, {"rev-parse", "diff"}},
        Case{"staged_diff", Read::staged_diff, true, false, {"rev-parse", "write-tree", "diff"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
