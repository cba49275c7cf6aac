/*
 * Checks two parsers, worktree_list for the NUL-separated output of git worktree list and
 * submodule_status_line for single lines of git submodule status. Each is run on output from real
 * repositories, with paths containing blanks or newlines, and on hand-written text that covers
 * defaults, repeated attributes and malformed input. The worktree parser takes the whole output at
 * once, while the submodule parser takes one line, so its caller does the splitting.
 */
#include <gtest/gtest.h>

#include <string>

#include "git_engine/submodule_status.hpp"
#include "git_engine/worktree_list.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

using namespace std::string_literals;
using git_domain::PrunableReason;
using kovra_testing::GitRepo;

TEST(WorktreeList, RealWorktreesWithHostilePaths) {
  GitRepo repo;
  repo.commit_file("a.txt", "1\n", "base");
  kovra_testing::TempDir dir("kovra-wt");
  const std::string feature = (dir.path() / "feature tree").string();
  const std::string detached = (dir.path() / "new\nline\ttab").string();
  const std::string locked = (dir.path() / "locked").string();
  const std::string gone = (dir.path() / "gone").string();
  repo.git({"worktree", "add", "-q", "-b", "feature", feature});
  repo.git({"worktree", "add", "-q", "--detach", detached});
  repo.git({"worktree", "add", "-q", "--lock", "--reason", "on a usb disk", "-b", "l", locked});
  repo.git({"worktree", "add", "-q", "-b", "g", gone});
  // Deleting the directory without telling git leaves the worktree registered, and git then lists
  // it as prunable.
  std::filesystem::remove_all(gone);

  const auto trees = parsers::worktree_list(repo.git({"worktree", "list", "--porcelain", "-z"}));
  ASSERT_EQ(trees.size(), 5U);
  // Git prints resolved paths, so the expected path is resolved as well; a temporary directory can
  // sit behind a symbolic link.
  EXPECT_EQ(trees[0].path, std::filesystem::canonical(repo.path()).string());
  EXPECT_TRUE(trees[0].is_main);
  EXPECT_EQ(trees[0].branch_ref, "refs/heads/main");
  EXPECT_EQ(trees[0].head_oid, repo.head());
  EXPECT_EQ(trees[0].id, trees[0].path);

  const auto by_path = [&](const std::string& p) -> const git_domain::WorktreeInfo& {
    // The worktree at gone no longer exists, and plain canonical would throw for it;
    // weakly_canonical resolves only the part that is there.
    const std::string want = std::filesystem::weakly_canonical(p).string();
    for (const auto& t : trees) {
      if (t.path == want) return t;
    }
    // Records the failure and still returns a valid reference, which is possible because the size
    // check above guarantees an element.
    ADD_FAILURE() << "no worktree at " << want;
    return trees[0];
  };
  EXPECT_EQ(by_path(feature).branch_ref, "refs/heads/feature");
  EXPECT_FALSE(by_path(feature).is_main);
  EXPECT_FALSE(by_path(detached).branch_ref);
  EXPECT_EQ(by_path(detached).head_oid, repo.head());
  EXPECT_TRUE(by_path(locked).locked);
  EXPECT_FALSE(by_path(locked).prunable_reason);
  EXPECT_EQ(by_path(gone).prunable_reason, PrunableReason::Missing);
  // The list output says nothing about these two fields, so they must keep their initial values.
  for (const auto& t : trees) {
    EXPECT_EQ(t.dirty_files, 0U);
    EXPECT_FALSE(t.is_agent_session);
  }
}

TEST(WorktreeList, BareMainRepository) {
  // For a bare repository git prints neither a HEAD nor a branch line, yet the entry must still be
  // returned and marked as main.
  GitRepo bare(GitRepo::Options{.bare = true, .object_format = ""});
  const auto trees = parsers::worktree_list(bare.git({"worktree", "list", "--porcelain", "-z"}));
  ASSERT_EQ(trees.size(), 1U);
  EXPECT_TRUE(trees[0].is_main);
  EXPECT_EQ(trees[0].head_oid, "");
  EXPECT_FALSE(trees[0].branch_ref);
}

TEST(WorktreeList, SyntheticBlocks) {
  const std::string text =
      "HEAD abc\0branch refs/heads/x\0\0"s                                                 // no path: nothing
      "worktree /first\0HEAD 1\0branch refs/heads/a\0detached\0locked\0prunable\0\0"s     //
      "worktree /second\0HEAD 2\0locked reason\0prunable gitdir file points to non-existent location\0\0"s
      "worktree /third\0prunable stale lock\0worktree /third-renamed\0\0"s                //
      "worktree /fourth\0prunable moved away\0prunablex stale\0\0"s                       //
      "worktree \0HEAD 5\0\0"s                                                            // empty path
      "worktree /last\0HEAD 6"s;                                                          // no final NULs
  const auto t = parsers::worktree_list(text);
  // Seven blocks give five worktrees, because the one without a path and the one with an empty
  // path are dropped.
  ASSERT_EQ(t.size(), 5U);
  EXPECT_EQ(t[0].path, "/first");
  // Main is the first worktree kept, not the first block, since the block before it was dropped.
  EXPECT_TRUE(t[0].is_main);
  // The detached line comes after the branch line in the same block and clears it.
  EXPECT_FALSE(t[0].branch_ref);
  EXPECT_TRUE(t[0].locked);
  // A prunable line without a reason counts as Missing.
  EXPECT_EQ(t[0].prunable_reason, PrunableReason::Missing);
  EXPECT_FALSE(t[1].is_main);
  EXPECT_TRUE(t[1].locked);
  EXPECT_EQ(t[1].prunable_reason, PrunableReason::Missing);
  // A second worktree line inside a block replaces the path and does not start a new entry.
  EXPECT_EQ(t[2].path, "/third-renamed");
  EXPECT_EQ(t[2].prunable_reason, PrunableReason::Stale);
  EXPECT_EQ(t[3].prunable_reason, PrunableReason::Missing);  // the later line replaces "moved"
  // The last block is kept although the input ends without the closing NULs.
  EXPECT_EQ(t[4].path, "/last");
  EXPECT_EQ(t[4].head_oid, "6");
  EXPECT_TRUE(parsers::worktree_list("").empty());
}

// An entry that is not set means the parser must refuse the line.
struct LineCase {
  std::string line;
  std::optional<parsers::SubmoduleStatusEntry> entry;
};

TEST(SubmoduleStatusLine, Table) {
  // For ' ' and '+' a bracketed group at the very end is a description and is cut off: "a (b)
  // (heads/main)" gives "a (b)", while "a (b) tail" stays whole. For '-' and 'U' nothing is cut,
  // so "path (x)" is the path. Lines are refused when the state letter is unknown or when the id
  // or the path is missing, including a path that is empty once the description is removed.
  const LineCase cases[] = {
      {" 1a2b3c path/to/sub (v1.2-3-g1a2b3c)", parsers::SubmoduleStatusEntry{' ', "1a2b3c", "path/to/sub"}},
      {"-1a2b3c path/to/sub", parsers::SubmoduleStatusEntry{'-', "1a2b3c", "path/to/sub"}},
      {"-1a2b3c path (x)", parsers::SubmoduleStatusEntry{'-', "1a2b3c", "path (x)"}},
      {"+1a2b3c no description", parsers::SubmoduleStatusEntry{'+', "1a2b3c", "no description"}},
      {"+1a2b3c a (b) (heads/main)", parsers::SubmoduleStatusEntry{'+', "1a2b3c", "a (b)"}},
      {"+1a2b3c a (b) tail", parsers::SubmoduleStatusEntry{'+', "1a2b3c", "a (b) tail"}},
      {"U1a2b3c conflicted (x)", parsers::SubmoduleStatusEntry{'U', "1a2b3c", "conflicted (x)"}},
      {" 1a2b3c  (desc)", std::nullopt},
      {"", std::nullopt},
      {"x1a2b3c p", std::nullopt},
      {" 1a2b3c", std::nullopt},
      {"  p", std::nullopt},
      {"+1a2b3c ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsers::submodule_status_line(c.line), c.entry) << c.line;
}

TEST(SubmoduleStatusLine, RealStatesFromGit) {
  GitRepo sub;
  const std::string s1 = sub.commit_file("s.txt", "1\n", "s1");
  const std::string s2 = sub.commit_file("s.txt", "2\n", "s2");
  GitRepo repo;
  repo.git({"submodule", "add", "-q", sub.path().string(), "at recorded"});
  repo.git({"submodule", "add", "-q", sub.path().string(), "moved"});
  repo.git({"submodule", "add", "-q", sub.path().string(), "never init"});
  repo.commit("add submodules");
  // Gives the '-' state: the submodule stays recorded in the commit but is no longer checked out.
  repo.git({"submodule", "deinit", "-q", "never init"});
  // Moves the checkout to s1 while the superproject still records s2, which gives the '+' state.
  repo.git({"-C", "moved", "checkout", "-q", s1});

  std::vector<parsers::SubmoduleStatusEntry> got;
  const std::string out = repo.git({"submodule", "status", "--recursive"});
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    // If there is no final newline, end is npos and the length becomes very large; substr then
    // stops at the end of the text.
    if (auto e = parsers::submodule_status_line(out.substr(start, end - start))) got.push_back(*e);
    start = end == std::string::npos ? out.size() : end + 1;
  }
  // The id shown depends on the state: '+' carries the commit checked out (s1), while '-' carries
  // the recorded one (s2).
  EXPECT_EQ(got, (std::vector<parsers::SubmoduleStatusEntry>{
                     {' ', s2, "at recorded"}, {'+', s1, "moved"}, {'-', s2, "never init"}}));
}

}  // namespace
