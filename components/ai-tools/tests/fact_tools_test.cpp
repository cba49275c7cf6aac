/*
 * Runs the commit, diff and branch fact tools against Git repositories that the tests build, and
 * checks the JSON facts and the truncated flag that come back. The FactTools fixture gives each of
 * its tests a new repository and runs it once per object format, so ids of both lengths are
 * covered. A test builds its history first, then calls a tool with the ids or ref names it kept.
 * get_commit_metadata can answer with an error, while the other two show what they could not find
 * out as null facts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fact_tools.hpp"
#include "git_domain/text.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "repo_options.hpp"

namespace {

using git_native_adapter::GitCli;
using kovra_testing::GitRepo;

using ai_tools_test::with_format;

class FactTools : public ::testing::TestWithParam<std::string> {
 protected:
  GitRepo repo{with_format(GetParam())};
  [[nodiscard]] GitCli git() const { return GitCli("git", repo.path()); }
};

TEST_P(FactTools, CommitMetadataOfARootAndAMergeCommit) {
  const std::string root = repo.commit_file("a.txt", "a\n", "first subject\n\nbody stays out");
  repo.tag("v1");
  repo.branch("side");
  repo.checkout("side");
  const std::string side = repo.commit_file("b.txt", "b\n", "side work");
  repo.checkout("main");
  repo.commit_file("c.txt", "c\n", "main work");
  // main has a commit of its own by now, so the merge has two parents: main's tip first, then the
  // tip of side.
  repo.git({"merge", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = repo.head();

  auto root_facts = ai_tools::get_commit_metadata(git(), root);
  ASSERT_TRUE(root_facts) << root_facts.error().debug_string();
  EXPECT_EQ(root_facts->tool, "get_commit_metadata");
  EXPECT_FALSE(root_facts->truncated);
  const auto& f = root_facts->facts;
  EXPECT_EQ(f["oid"], root);
  EXPECT_EQ(f["subject"], "first subject");
  EXPECT_EQ(f["parents"], nlohmann::json::array());
  EXPECT_EQ(f["isMerge"], false);
  EXPECT_EQ(f["changedFiles"], 1);
  // Both branches have moved on, so v1 is the one ref still pointing at the root.
  EXPECT_EQ(f["refs"], nlohmann::json::array({"v1"}));
  EXPECT_TRUE(root.starts_with(f["shortOid"].get<std::string>()));
  EXPECT_FALSE(f.dump().find("body stays out") != std::string::npos);
  std::vector<std::string> keys;
  for (const auto& [key, value] : f.items()) keys.push_back(key);
  // nlohmann::json iterates keys in sorted order, hence the alphabetical list. It is exact: a fact
  // added to the tool must be added here.
  EXPECT_EQ(keys, (std::vector<std::string>{"authorName", "authoredAt", "changedFiles", "committedAt", "isMerge", "oid",
                                            "parents", "refs", "shortOid", "subject"}));

  auto merge_facts = ai_tools::get_commit_metadata(git(), merge);
  ASSERT_TRUE(merge_facts);
  EXPECT_EQ(merge_facts->facts["isMerge"], true);
  EXPECT_EQ(merge_facts->facts["parents"].size(), 2u);
  EXPECT_EQ(merge_facts->facts["parents"][1], side);
}

TEST_P(FactTools, UnknownCommitIsTheReadersError) {
  repo.commit_file("a.txt", "a\n", "one");
  // The id has the full length for its format, 64 or 40 hex digits, so what fails is finding the
  // commit, not reading the id.
  auto missing = ai_tools::get_commit_metadata(git(), std::string(GetParam() == "sha256" ? 64 : 40, 'e'));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().code().empty());
}

TEST_P(FactTools, DiffSummaryCountsCapsAndBinaryFiles) {
  const std::string base = repo.commit_file("keep.txt", "k\n", "base");
  for (int i = 0; i < 10; ++i) repo.write("f" + std::to_string(i) + ".txt", "one\ntwo\n");
  // The length is passed because the text starts with a zero byte, which would otherwise end it at
  // once. That byte also makes git treat the file as binary.
  repo.write("blob.bin", std::string("\0\1\2\3binary", 10));
  const std::string head = repo.commit("eleven files");

  auto summary = ai_tools::get_diff_summary(git(), base, head);
  EXPECT_EQ(summary.tool, "get_diff_summary");
  // Eleven files changed and topFiles holds ten, hence the flag. The totals still cover the whole
  // diff: ten files of 2 lines give 20, and the binary file adds 0.
  EXPECT_TRUE(summary.truncated);
  EXPECT_EQ(summary.facts["filesChanged"], 11);
  EXPECT_EQ(summary.facts["topFiles"].size(), 10u);
  EXPECT_EQ(summary.facts["additions"], 20);
  EXPECT_EQ(summary.facts["deletions"], 0);
  EXPECT_EQ(summary.facts["base"], base);
  // blob.bin comes first although it has no counted lines, so the list is not ordered by size of
  // change.
  EXPECT_EQ(summary.facts["topFiles"][0], (nlohmann::json{{"additions", 0}, {"deletions", 0}, {"path", "blob.bin"}}));

  repo.remove("blob.bin");
  const std::string ten = repo.commit("drop the blob");
  auto exact = ai_tools::get_diff_summary(git(), base, ten);
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.facts["filesChanged"], 10);
}

// A base git cannot resolve ("root^" of a commit without parents) gives
// unknown counts, not "nothing changed"; the root itself is compared with
// the empty tree of its object format.
TEST_P(FactTools, DiffSummaryOfARootCommitIsUnknownUntilComparedWithTheEmptyTree) {
  const std::string root = repo.commit_file("a.txt", "a\nb\n", "root");
  auto summary = ai_tools::get_diff_summary(git(), root + "^", root);
  EXPECT_EQ(summary.facts["filesChanged"], nullptr);
  EXPECT_EQ(summary.facts["additions"], nullptr);
  EXPECT_EQ(summary.facts["deletions"], nullptr);
  EXPECT_EQ(summary.facts["topFiles"], nlohmann::json::array());
  // The flag is set although no list was cut, because the empty topFiles does not stand for the
  // whole diff.
  EXPECT_TRUE(summary.truncated);

  const std::string empty(ai_tools::empty_tree_id(root));
  // Hashing empty input as a tree gives the empty tree's id in this repository's format. substr
  // leaves out a line end after the id.
  EXPECT_EQ(empty, repo.git({"hash-object", "-t", "tree", "/dev/null"}).substr(0, empty.size()));
  auto against_empty = ai_tools::get_diff_summary(git(), empty, root);
  EXPECT_EQ(against_empty.facts["filesChanged"], 1);
  EXPECT_EQ(against_empty.facts["additions"], 2);
  EXPECT_EQ(against_empty.facts["base"], empty);
  EXPECT_EQ(against_empty.facts["topFiles"],
            nlohmann::json::array({{{"additions", 2}, {"deletions", 0}, {"path", "a.txt"}}}));
  EXPECT_FALSE(against_empty.truncated);
}

// Paths come through exactly (no quoting of tabs or non-ASCII letters) and
// a rename shows both names.
TEST_P(FactTools, DiffSummaryKeepsOddPathsAndRenames) {
  const std::string base = repo.commit_file("old name.txt", "one\ntwo\nthree\n", "base");
  // The content stays the same, so git pairs the two names as a rename and the diff counts 2
  // files, not 3.
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.write("tab\there \xc3\xa9.txt", "x\n");
  const std::string head = repo.commit("rename and add");
  auto summary = ai_tools::get_diff_summary(git(), base, head);
  EXPECT_EQ(summary.facts["filesChanged"], 2);
  std::vector<std::string> paths;
  for (const auto& file : summary.facts["topFiles"]) paths.push_back(file["path"]);
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"old name.txt => new name.txt", "tab\there \xc3\xa9.txt"}));
}

// A listing longer than the runner's 8 MiB output cap is still counted in
// full instead of being read as empty.
TEST(DiffSummaryLarge, AListingPastTheOutputCapIsCountedInFull) {
  GitRepo repo;
  const std::string base = repo.commit_file("keep.txt", "k\n", "base");
  // Long paths keep the file count (and git's work per file) small: about
  // 9 MB of listing from 4,500 files.
  constexpr int kFiles = 4'500;
  std::string folder;
  // Eight names of 250 letters, each within the usual 255-byte limit for a file name, make a
  // prefix of 2,008 characters. About 2,025 bytes per listing line times 4,500 is over 9 million,
  // above 8 MiB (8,388,608).
  for (int depth = 0; depth < 8; ++depth) folder += std::string(250, static_cast<char>('a' + depth)) + "/";
  // One blob is stored once and shared by every path. The "from" line builds on the base commit,
  // so keep.txt is unchanged and not counted. Each "data" number must equal the bytes that follow:
  // "x" and its line break are 2.
  std::string stream = "blob\nmark :1\ndata 2\nx\n\ncommit refs/heads/main\n"
                       "committer A <a@example.org> 1700000000 +0000\ndata 4\nmany\nfrom " + base + "\n";
  for (int i = 0; i < kFiles; ++i) stream += "M 100644 :1 " + folder + "file-" + std::to_string(i) + ".txt\n";
  stream += "\n";
  repo.fast_import(stream);
  const std::string head = repo.rev_parse("main");

  auto summary = ai_tools::get_diff_summary(GitCli("git", repo.path()), base, head);
  EXPECT_EQ(summary.facts["filesChanged"], kFiles);
  EXPECT_EQ(summary.facts["additions"], kFiles);
  EXPECT_EQ(summary.facts["topFiles"].size(), 10u);
  EXPECT_TRUE(summary.truncated);
}

TEST_P(FactTools, BranchRelationship) {
  const std::string first = repo.commit_file("a.txt", "1\n", "one");
  repo.commit_file("a.txt", "2\n", "two");
  repo.commit_file("a.txt", "3\n", "three");

  auto same = ai_tools::get_branch_relationship(git(), "HEAD", "HEAD");
  EXPECT_EQ(same.tool, "get_branch_relationship");
  EXPECT_EQ(same.facts["mergeBase"], repo.head().substr(0, 8));
  EXPECT_EQ(same.facts["baseIsAncestor"], true);
  EXPECT_EQ(same.facts["ahead"], 0);
  EXPECT_EQ(same.facts["behind"], 0);

  auto older = ai_tools::get_branch_relationship(git(), first, "HEAD");
  // Counted from the branch's side: "two" and "three" are reachable from HEAD but not from first.
  EXPECT_EQ(older.facts["ahead"], 2);
  EXPECT_EQ(older.facts["behind"], 0);
  EXPECT_EQ(older.facts["baseIsAncestor"], true);
  EXPECT_EQ(older.facts["base"], first);
  EXPECT_EQ(older.facts["branch"], "HEAD");

  // An unknown name gives 0 and 0, just as two equal refs do; the null mergeBase and the false
  // baseIsAncestor tell the cases apart.
  auto unknown = ai_tools::get_branch_relationship(git(), first, "no-such-branch");
  EXPECT_EQ(unknown.facts["mergeBase"], nullptr);
  EXPECT_EQ(unknown.facts["baseIsAncestor"], false);
  EXPECT_EQ(unknown.facts["ahead"], 0);
  EXPECT_EQ(unknown.facts["behind"], 0);

  // A name that looks like a git option must be handled as a ref that does not resolve; as an
  // option, --all would select every ref.
  auto option_like = ai_tools::get_branch_relationship(git(), "--all", "HEAD");
  EXPECT_EQ(option_like.facts["mergeBase"], nullptr);
  EXPECT_EQ(option_like.facts["ahead"], 0);
}

TEST_P(FactTools, UnrelatedHistoriesHaveNoMergeBase) {
  repo.commit_file("a.txt", "a\n", "main root");
  // An orphan branch starts without a parent. mergeBase is null here too, but the counts are real:
  // one commit on each side.
  repo.git({"checkout", "--orphan", "island"});
  repo.commit_file("z.txt", "z\n", "island root");
  auto rel = ai_tools::get_branch_relationship(git(), "main", "island");
  EXPECT_EQ(rel.facts["mergeBase"], nullptr);
  EXPECT_EQ(rel.facts["baseIsAncestor"], false);
  EXPECT_EQ(rel.facts["ahead"], 1);
  EXPECT_EQ(rel.facts["behind"], 1);
}

// gtest does not accept an empty name suffix, so the generator turns "" into sha1.
INSTANTIATE_TEST_SUITE_P(ObjectFormats, FactTools, ::testing::Values("", "sha256"),
                         [](const auto& info) { return info.param.empty() ? std::string("sha1") : info.param; });

TEST(CapStr, CountsCharactersNotBytes) {
  struct Case {
    std::string input;
    std::size_t chars;
    bool truncated;
  };
  const std::string e_acute = "\xc3\xa9";
  std::string multi;
  for (int i = 0; i < 300; ++i) multi += e_acute;
  for (const auto& c : std::vector<Case>{{std::string(300, 'x'), 300, false},
                                         {std::string(301, 'x'), 301, true},
                                         {multi, 300, false},
                                         {multi + e_acute, 301, true},
                                         {"", 0, false}}) {
    bool truncated = false;
    const std::string out = ai_tools::cap_str(c.input, truncated);
    EXPECT_EQ(truncated, c.truncated);
    // A cut text counts 301: the 300 characters kept and the ellipsis.
    EXPECT_EQ(git_domain::text::char_count(out), c.chars);
    if (c.truncated) {
      EXPECT_TRUE(out.ends_with("\u2026"));
    } else {
      EXPECT_EQ(out, c.input);
    }
  }
  // A text that fits must leave an earlier true in place, so one flag can be passed along for
  // several fields.
  bool already = true;
  (void)ai_tools::cap_str("short", already);
  EXPECT_TRUE(already);
}

// A long subject is cut at 300 characters; a word the cut would split is
// left out whole, so no fragment of a token or URL is sent.
TEST(CommitMetadataCap, LongSubjectIsCutAndFlagged) {
  struct Case {
    std::string subject;
    std::string expected;
  };
  std::string words;
  for (int i = 0; i < 150; ++i) words += "w ";  // 300 characters ending in a blank
  const std::string token = "ghp_" + std::string(36, 'T');
  const std::string nbsp = "\xc2\xa0";
  std::string wide_words;
  for (int i = 0; i < 149; ++i) wide_words += "w ";
  // In the first case the 300th character is a blank, so all 150 words stay and just x goes. In
  // the second the cut falls 10 characters into the 40-character token, so the text goes back to
  // 290. One unbroken word of 301 leaves the ellipsis alone. In the last, 298 characters, w and a
  // no-break space make 300; the space stays and the token goes, so it counts as a word boundary.
  const std::vector<Case> cases{
      {words + "x", words + "\u2026"},
      {words.substr(0, 290) + token, words.substr(0, 290) + "\u2026"},
      {"fix " + std::string(297, 's'), "fix \u2026"},
      {std::string(301, 's'), "\u2026"},
      {wide_words + "w" + nbsp + token, wide_words + "w" + nbsp + "\u2026"},
  };
  GitRepo repo;
  for (const auto& c : cases) {
    // The subject is also the file's content. As the subjects differ, each commit changes a.txt,
    // and git does not stop with nothing to commit.
    const std::string id = repo.commit_file("a.txt", c.subject, c.subject);
    auto facts = ai_tools::get_commit_metadata(GitCli("git", repo.path()), id);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->truncated);
    EXPECT_EQ(facts->facts["subject"], c.expected) << c.subject;
  }
}

}  // namespace
