// Objects the program writes itself, checked by git and read back by the
// program's own object reader, in both object formats.

#include "git_native_adapter/loose_object.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "git_native_adapter/commit_tree.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

namespace loose_object = git_native_adapter::loose_object;

// Git ends a printed id with a newline, which has to go before the id is measured, compared or put
// into another argument. Every trailing newline is dropped, and empty text stays empty.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class LooseObject : public testing::TestWithParam<std::string> {};

TEST_P(LooseObject, WritesATreeAndACommitGitTakesAsItsOwn) {
  kovra_testing::GitRepo repo(kovra_testing::GitRepo::Options{.object_format = GetParam()});
  const std::string parent = repo.commit_file("base.txt", "base\n", "base");
  std::vector<std::string> blobs = {trimmed(repo.git({"hash-object", "-w", "--stdin"}, "one\n")),
                                    trimmed(repo.git({"hash-object", "-w", "--stdin"}, "two\n"))};
  // Each entry is named after its own blob id, so sorting the ids puts the entries in name order,
  // the order git keeps inside a tree. mktree sorts its input itself, so entries in another order
  // could give a different tree id.
  std::ranges::sort(blobs);
  // Two hex digits stand for one byte: a 40-digit SHA-1 id gives 20, a 64-digit SHA-256 id gives
  // 32.
  const std::size_t hash_bytes = blobs.front().size() / 2;
  const auto objects = repo.path() / ".git" / "objects";

  std::vector<loose_object::TreeEntry> entries;
  std::string listing;
  for (const auto& blob : blobs) {
    entries.push_back({"100644", blob, blob});
    listing += "100644 blob " + blob + "\t" + blob + "\n";
  }
  const auto tree = loose_object::write(objects, "tree", loose_object::tree_body(entries), hash_bytes);
  ASSERT_TRUE(tree);
  // An id is the hash of the object's type, size and body, so equal ids mean the body matches
  // git's byte for byte.
  EXPECT_EQ(tree->id, trimmed(repo.git({"mktree", "--missing"}, listing)));

  const std::string who = "Someone <someone@example.com> 1700000000 +0000";
  const auto commit = loose_object::write(
      objects, "commit", loose_object::commit_body(tree->id, {parent}, who, who, "kept\n\nwith a body\n"), hash_bytes);
  ASSERT_TRUE(commit);
  EXPECT_EQ(trimmed(repo.git({"rev-parse", commit->id + "^{tree}"})), tree->id);
  EXPECT_EQ(trimmed(repo.git({"rev-parse", commit->id + "^1"})), parent);
  // The message's own final newline comes with %B and log adds another, hence the two at the end.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%an|%ae|%at|%B", commit->id}),
            "Someone|someone@example.com|1700000000|kept\n\nwith a body\n\n");
  // No ref points at the new commit, so --no-dangling keeps fsck from reporting it as dangling.
  EXPECT_EQ(repo.git_result({"fsck", "--strict", "--no-dangling"}).exit_code, 0);

  // The reader inflates what the writer stored.
  EXPECT_EQ(git_native_adapter::commit_tree::tree_of(objects, commit->id), tree->id);

  // Written again, the object is the one already there.
  const auto again = loose_object::write(objects, "tree", loose_object::tree_body(entries), hash_bytes);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->file, tree->file);
}

INSTANTIATE_TEST_SUITE_P(Formats, LooseObject, testing::Values(std::string(), std::string("sha256")),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Test names cannot be empty, so the empty parameter gets a name here.
                           return info.param.empty() ? std::string("sha1") : info.param;
                         });

}  // namespace
