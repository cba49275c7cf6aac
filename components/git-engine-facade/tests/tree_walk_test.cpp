/*
 * Runs `GitEngine::walk_tree` and `GitEngine::ls_files_matching` against real temporary
 * repositories. A test builds a tree object, hands its id and the repository's runner to the
 * engine, and compares what comes back: the walk passes records one at a time to a visitor whose
 * status can end it, while the search returns a list with its limit and a truncation flag. The
 * fixture puts a leak check around each test body.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facade_test_support.hpp"
#include "git_engine_facade/git_engine.hpp"

namespace {

using facade_test::Repo;
using kovra_testing::LeakCheck;
using git_engine::GitEngine;
using git_engine::TreeEntryKind;
using git_engine::TreeLimits;
using git_engine::TreeWalkRecord;

using facade_test::kPinned;

// README, Readme.txt, docs/readme.md, src/a.c, src/lib/b.c, link -> src/a.c,
// a submodule entry "vendor" and a file named "--".
struct SampleTree {
  Repo repo;
  std::string tree;
  // Set before the constructor body uses it. The repository holds no such commit; mktree accepts a
  // missing object for a submodule entry.
  std::string submodule_commit = std::string(40, 'c');

  SampleTree() {
    const std::string a = repo.blob("int a;\n");
    const std::string b = repo.blob("int bb;\n");
    const std::string readme = repo.blob("# Readme\n");
    const std::string target = repo.blob("src/a.c");
    const std::string lib = repo.tree({"100644 blob " + b + "\tb.c"});
    const std::string src = repo.tree({"100644 blob " + a + "\ta.c", "040000 tree " + lib + "\tlib"});
    const std::string docs = repo.tree({"100644 blob " + readme + "\treadme.md"});
    // The lines are not in Git's order; mktree sorts them, so a walk meets "link" before "src".
    tree = repo.tree({"100644 blob " + a + "\t--", "100644 blob " + readme + "\tREADME", "100644 blob " + readme + "\tReadme.txt",
                      "040000 tree " + docs + "\tdocs", "040000 tree " + src + "\tsrc",
                      "120000 blob " + target + "\tlink", "160000 commit " + submodule_commit + "\tvendor"});
  }
};

std::vector<std::string> paths(const std::vector<TreeWalkRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.path);
  return out;
}

class TreeWalkTest : public ::testing::Test {
 protected:
  // Built before the test body runs and checked in TearDown, when the body's local repository and
  // runner are already destroyed.
  LeakCheck leaks_;
  void TearDown() override { leaks_.expect_clean(); }
};

TEST_F(TreeWalkTest, WalksEveryEntryWithFoldersFirstAndBlobSizes) {
  SampleTree sample;
  std::vector<TreeWalkRecord> seen;
  auto walked = GitEngine::walk_tree(sample.repo.cli, TreeLimits{}, sample.tree, {},
                                     [&](const TreeWalkRecord& r) -> git_domain::Status {
                                       seen.push_back(r);
                                       return {};
                                     });
  ASSERT_TRUE(walked) << walked.error().debug_string();
  // Names come in byte order, so "--" precedes "README", and "README" precedes "Readme.txt"
  // because "E" sorts before "e". Each folder comes right before its contents.
  EXPECT_EQ(paths(seen), (std::vector<std::string>{"--", "README", "Readme.txt", "docs", "docs/readme.md", "link", "src",
                                                   "src/a.c", "src/lib", "src/lib/b.c", "vendor"}));
  auto find = [&](const std::string& path) {
    return *std::find_if(seen.begin(), seen.end(), [&](const auto& r) { return r.path == path; });
  };
  EXPECT_EQ(find("src/a.c").size, 7u);
  EXPECT_EQ(find("src/a.c").kind, TreeEntryKind::File);
  EXPECT_EQ(find("src/lib/b.c").size, 8u);
  EXPECT_EQ(find("src").kind, TreeEntryKind::Dir);
  EXPECT_FALSE(find("src").size);
  EXPECT_EQ(find("link").kind, TreeEntryKind::Symlink);
  // A symlink's blob holds its target, and "src/a.c" is seven bytes long.
  EXPECT_EQ(find("link").size, 7u);
  EXPECT_EQ(find("vendor").kind, TreeEntryKind::Gitlink);
  // For a submodule entry the id is that of the pinned commit, which is no blob and so has no
  // size.
  EXPECT_EQ(find("vendor").oid, sample.submodule_commit);
  EXPECT_FALSE(find("vendor").size);
}

TEST_F(TreeWalkTest, WalksOnlyTheChosenFolders) {
  SampleTree sample;
  std::vector<TreeWalkRecord> seen;
  auto walked = GitEngine::walk_tree(sample.repo.cli, TreeLimits{}, sample.tree, {"src/lib", "docs"},
                                     [&](const TreeWalkRecord& r) -> git_domain::Status {
                                       seen.push_back(r);
                                       return {};
                                     });
  ASSERT_TRUE(walked) << walked.error().debug_string();
  // The parent "src" is reported on the way to "src/lib", but its file "src/a.c" is not. The order
  // is the tree's, not that of the request.
  EXPECT_EQ(paths(seen), (std::vector<std::string>{"docs", "docs/readme.md", "src", "src/lib", "src/lib/b.c"}));
}

TEST_F(TreeWalkTest, RefusesBadInputBeforeRunningGit) {
  SampleTree sample;
  // Fails the test if a record arrives, so the refusals below have to come before anything is
  // listed.
  auto never = [](const TreeWalkRecord&) -> git_domain::Status {
    ADD_FAILURE() << "git was run";
    return {};
  };
  auto not_pinned = GitEngine::walk_tree(sample.repo.cli, TreeLimits{}, "main", {}, never);
  ASSERT_FALSE(not_pinned);
  EXPECT_EQ(not_pinned.error().what_happened(), kPinned);
  auto bad_folder = GitEngine::walk_tree(sample.repo.cli, TreeLimits{}, sample.tree, {"src", "docs/"}, never);
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error().what_happened(), "name the folder without a trailing slash");
}

TEST_F(TreeWalkTest, AVisitorErrorEndsTheWalk) {
  Repo repo;
  // At 59 bytes or more a record, 2000 records come to some 118,000 bytes, more than a Linux pipe
  // holds by default, so git can still be writing when the visitor stops the walk.
  const std::string tree = repo.flat_tree(2000);
  int calls = 0;
  auto walked = GitEngine::walk_tree(repo.cli, TreeLimits{}, tree, {}, [&](const TreeWalkRecord&) -> git_domain::Status {
    if (++calls == 3) return git_domain::fail(git_domain::KvrError::invalid_input("manifest is full"));
    return {};
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().what_happened(), "manifest is full");
  EXPECT_EQ(calls, 3);
}

TEST_F(TreeWalkTest, AWalkOfAMissingTreeReportsGitsFailure) {
  Repo repo;
  repo.git.commit_file("a", "a", "first");
  // Forty "d" digits form a well-formed id, so the call gets past the pinned-id check and fails at
  // the listing instead.
  auto walked = GitEngine::walk_tree(repo.cli, TreeLimits{}, std::string(40, 'd'), {},
                                     [](const TreeWalkRecord&) -> git_domain::Status { return {}; });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_NE(walked.error().what_happened().find("the tree listing ended before Git finished writing it"),
            std::string::npos)
      << walked.error().what_happened();
}

TEST_F(TreeWalkTest, SearchMatchesWholePathsIgnoringAsciiCase) {
  SampleTree sample;
  auto readme = GitEngine::ls_files_matching(sample.repo.cli, TreeLimits{}, sample.tree, "README", 200);
  ASSERT_TRUE(readme) << readme.error().debug_string();
  EXPECT_EQ(paths(readme->matches), (std::vector<std::string>{"README", "Readme.txt", "docs/readme.md"}));
  EXPECT_FALSE(readme->truncated);
  EXPECT_EQ(readme->limit, 200u);
  for (const auto& m : readme->matches) EXPECT_FALSE(m.size) << "a search lists no sizes";

  auto src = GitEngine::ls_files_matching(sample.repo.cli, TreeLimits{}, sample.tree, "src", 200);
  ASSERT_TRUE(src);
  // The query is looked for in the whole path, so "src/lib/b.c" matches through its folder; "link"
  // does not, as its target "src/a.c" is content, not path.
  EXPECT_EQ(paths(src->matches), (std::vector<std::string>{"src", "src/a.c", "src/lib", "src/lib/b.c"}));

  auto none = GitEngine::ls_files_matching(sample.repo.cli, TreeLimits{}, sample.tree, "zzz", 200);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->matches.empty());

  auto empty = GitEngine::ls_files_matching(sample.repo.cli, TreeLimits{}, sample.tree, "", 200);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().what_happened(), "a search needs something to look for");
  auto not_pinned = GitEngine::ls_files_matching(sample.repo.cli, TreeLimits{}, "HEAD", "a", 200);
  ASSERT_FALSE(not_pinned);
  EXPECT_EQ(not_pinned.error().what_happened(), kPinned);
}

TEST_F(TreeWalkTest, SearchHoldsItsLimitAndSaysWhenMoreExisted) {
  Repo repo;
  const std::string tree = repo.flat_tree(250);
  struct Case {
    std::uint32_t requested;
    std::string query;
    std::size_t matches;
    std::uint32_t limit;
    bool truncated;
  };
  // With files f0000 to f0249, "f" matches 250 times, more than the cap of 200. Ten names contain
  // "f000": a limit of 10 returns them without the flag and a limit of 9 sets it, so truncation
  // means that a further match exists, not that the limit was reached.
  const std::vector<Case> cases = {
      {0, "f", 1, 1, true},          // 0 counts as 1
      {1000, "f", 200, 200, true},   // held to the registry's cap
      {10, "f000", 10, 10, false},   // f0000..f0009: exactly the limit
      {9, "f000", 9, 9, true},       // one more than the limit
      {200, "F02", 50, 200, false},  // f0200..f0249
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + std::to_string(c.requested));
    auto found = GitEngine::ls_files_matching(repo.cli, TreeLimits{}, tree, c.query, c.requested);
    ASSERT_TRUE(found) << found.error().debug_string();
    EXPECT_EQ(found->matches.size(), c.matches);
    EXPECT_EQ(found->limit, c.limit);
    EXPECT_EQ(found->truncated, c.truncated);
  }
}

}  // namespace
