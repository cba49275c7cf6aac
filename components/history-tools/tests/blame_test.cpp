// Blame on real repositories (several authors, a rename, uncommitted lines,
// an ignore-revs file, SHA-256) and the porcelain reader on crafted output.

#include <gtest/gtest.h>

#include <string>

#include "history_fixture.hpp"
#include "history_tools/blame.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace {

using git_domain::intelligence::BlameLine;
using git_native_adapter::GitCli;
using history_test::FakeCommit;
using history_tools::blame;
using history_tools::LineRange;
using history_tools::parse_porcelain;
using kovra_testing::GitRepo;

constexpr std::int64_t kT0 = 1704067200;  // 2024-01-01T00:00:00Z

// old.txt by Ann, line 2 changed by Bob, renamed to new.txt by Cy, line 4
// changed by Ann again.
class BlameTest : public ::testing::Test {
 protected:
  GitRepo repo;
  // Members are built in declaration order, so repo has to stay above home, whose initializer
  // reads repo.home().
  kovra_testing::ScopedHome home{repo.home()};
  std::string a, b, c, d;

  // The four commits are one hour apart, and the line texts differ only where an author is meant
  // to own a line. Changing a text here therefore moves ownership in the tests below.
  void SetUp() override {
    repo.fast_import(history_test::import_stream({
        FakeCommit{.author = "Ann Lee <ann@example.com>", .time = kT0, .message = "Write the poem",
                   .changes = {{"old.txt", "one\ntwo\nthree\nfour\nfive\n"}}, .deletions = {}},
        FakeCommit{.author = "Bob Day <bob@example.com>", .time = kT0 + 3600, .message = "Improve line two",
                   .changes = {{"old.txt", "one\nTWO\nthree\nfour\nfive\n"}}, .deletions = {}},
        FakeCommit{.author = "Cy Ng <cy@example.com>", .time = kT0 + 7200, .message = "Rename the poem",
                   .changes = {{"new.txt", "one\nTWO\nthree\nfour\nfive\n"}}, .deletions = {"old.txt"}},
        FakeCommit{.author = "Ann Lee <ann@example.com>", .time = kT0 + 10800, .message = "Tune line four",
                   .changes = {{"new.txt", "one\nTWO\nthree\nFOUR\nfive\n"}}, .deletions = {}},
    }));
    // fast-import writes objects and refs but leaves the index and working tree alone. The hard
    // reset puts new.txt on disk, which the tests that blame without a revision depend on.
    repo.git({"reset", "-q", "--hard", "main"});
    a = repo.rev_parse("main~3");
    b = repo.rev_parse("main~2");
    c = repo.rev_parse("main~1");
    d = repo.rev_parse("main");
  }
  GitCli git() const { return GitCli(kovra_testing::real_git(), repo.path()); }
};

TEST_F(BlameTest, EveryLineNamesItsCommitAcrossTheRename) {
  auto lines = blame(git(), "new.txt", std::nullopt, std::nullopt);
  ASSERT_TRUE(lines) << lines.error().debug_string();
  ASSERT_EQ(lines->size(), 5u);
  const std::vector<std::string> oids{a, b, a, d, a};
  const std::vector<std::string> authors{"Ann Lee", "Bob Day", "Ann Lee", "Ann Lee", "Ann Lee"};
  const std::vector<std::string> contents{"one", "TWO", "three", "FOUR", "five"};
  for (std::size_t i = 0; i < 5; ++i) {
    const BlameLine& line = (*lines)[i];
    EXPECT_EQ(line.line_no, i + 1);
    EXPECT_EQ(line.oid, oids[i]) << i;
    EXPECT_EQ(line.short_oid, oids[i].substr(0, 7));
    EXPECT_EQ(line.author, authors[i]) << i;
    EXPECT_EQ(line.content, contents[i]);
    EXPECT_FALSE(line.uncommitted);
  }
  // git prints the first commit's author lines only before line 1; lines 3
  // and 5 still carry them.
  EXPECT_EQ((*lines)[2].summary, "Write the poem");
  EXPECT_EQ((*lines)[2].author_time, "2024-01-01T00:00:00Z");
  EXPECT_EQ((*lines)[4].author_time, "2024-01-01T00:00:00Z");
  // Bob's commit is 3600 seconds after kT0, so his line reads one hour past midnight in UTC.
  EXPECT_EQ((*lines)[1].author_time, "2024-01-01T01:00:00Z");
  EXPECT_EQ((*lines)[3].summary, "Tune line four");
}

// A repository that replaces the newest commit with a forged root commit by
// someone else (same tree) would make plain git's blame give every line to
// the forger; blame names the commits that really wrote each line.
TEST_F(BlameTest, AReplacementRefDoesNotChangeWhoWroteALine) {
  const std::string tree = repo.rev_parse("main^{tree}");
  // With no parent line in its text the commit is a root, so history ends there and it has to own
  // the whole file. The -w option stores the object, which the replace command needs.
  std::string forged = repo.git({"hash-object", "-t", "commit", "-w", "--stdin"},
                                "tree " + tree +
                                    "\nauthor Mallory <mallory@example.net> 1700000000 +0000\n"
                                    "committer Mallory <mallory@example.net> 1700000000 +0000\n\nforged\n");
  // hash-object prints the id followed by a newline, which has to go before the id can serve as an
  // argument.
  forged.pop_back();
  repo.git({"replace", d, forged});
  // This is the control: plain git must really show the forged author here. If it did not, the
  // checks below would pass even when blame did nothing about replacements.
  ASSERT_NE(repo.git({"blame", "--porcelain", "--", "new.txt"}).find("author Mallory"), std::string::npos)
      << "plain git does not follow the replacement: the route is not real";

  auto lines = blame(git(), "new.txt", std::nullopt, std::nullopt);
  ASSERT_TRUE(lines) << lines.error().debug_string();
  ASSERT_EQ(lines->size(), 5u);
  const std::vector<std::string> oids{a, b, a, d, a};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*lines)[i].oid, oids[i]) << i;
    EXPECT_NE((*lines)[i].author, "Mallory") << i;
  }
}

TEST_F(BlameTest, LineRangeIsNumberedFromOne) {
  auto lines = blame(git(), "new.txt", LineRange{2, 4}, std::nullopt);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*lines)[i].line_no, i + 1);
  EXPECT_EQ((*lines)[0].content, "TWO");
  EXPECT_EQ((*lines)[2].content, "FOUR");

  // The file has five lines. A range wholly beyond them is a success with an empty list, not an
  // error.
  auto past_end = blame(git(), "new.txt", LineRange{40, 42}, std::nullopt);
  ASSERT_TRUE(past_end);
  EXPECT_TRUE(past_end->empty());
}

TEST_F(BlameTest, AtARevisionAndRevisionsThatAreNotCommits) {
  auto at_b = blame(git(), "old.txt", std::nullopt, b);
  ASSERT_TRUE(at_b) << at_b.error().debug_string();
  ASSERT_EQ(at_b->size(), 5u);
  EXPECT_EQ((*at_b)[1].oid, b);
  EXPECT_EQ((*at_b)[3].content, "four");

  // A path the revision does not have: git fails, the list is empty.
  auto missing = blame(git(), "new.txt", std::nullopt, b);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // The candidates are a tree, a blob, an unknown name and a text shaped like a git option. The
  // first two do resolve to objects, so checking that the name exists is not enough; it has to
  // lead to a commit. Unlike the missing path above, these are errors rather than empty lists.
  for (const std::string& revision : std::vector<std::string>{"HEAD^{tree}", repo.rev_parse("HEAD:new.txt"), std::string("no-such-ref"),
                                     std::string("--output=/tmp/x")}) {
    auto refused = blame(git(), "new.txt", std::nullopt, revision);
    ASSERT_FALSE(refused) << revision;
    EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0002");
    // Refused paths share the same error code, so the text is what shows that the revision was the
    // cause.
    EXPECT_EQ(refused.error().what_happened(), "Git could not resolve the blame revision to a commit.");
  }
}

TEST_F(BlameTest, UncommittedLines) {
  // The sixth line is only written to disk, never committed. With no revision given, blame covers
  // the working tree, and git reports such a line under an all-zero id.
  repo.write("new.txt", "one\nTWO\nthree\nFOUR\nfive\nsix (draft)\n");
  auto lines = blame(git(), "new.txt", std::nullopt, std::nullopt);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 6u);
  const BlameLine& draft = lines->back();
  EXPECT_TRUE(draft.uncommitted);
  EXPECT_EQ(draft.short_oid, "0000000");
  EXPECT_EQ(draft.content, "six (draft)");
  EXPECT_FALSE((*lines)[0].uncommitted);
}

TEST_F(BlameTest, PathsThatLeaveTheRepositoryAreRefusedBeforeGitRuns) {
  // The script logs its arguments before handing over to the real git, so any start of git would
  // leave a trace in "calls".
  kovra_testing::FakeGit fake("echo \"$*\" >> \"$W/calls\"\nexec \"$G\" \"$@\"");
  // The last path begins inside the repository but climbs out: a/.. cancels out, and the remaining
  // ../b points above the root. A check of the first component alone would miss it.
  for (const std::string& path : std::vector<std::string>{"../outside.txt", "/etc/passwd", "", "a/../../b"}) {
    auto lines = blame(GitCli(fake.program(), repo.path()), path, std::nullopt, std::nullopt);
    ASSERT_FALSE(lines) << path;
    EXPECT_EQ(lines.error().code(), "KVR-OPERATION-0002") << path;
  }
  EXPECT_EQ(fake.read_or_empty("calls"), "");
}

TEST_F(BlameTest, IgnoreRevsFileIsUsedExactlyWhenPresent) {
  kovra_testing::FakeGit fake("echo \"$*\" >> \"$W/calls\"\nexec \"$G\" \"$@\"");
  ASSERT_TRUE(blame(GitCli(fake.program(), repo.path()), "new.txt", std::nullopt, std::nullopt));
  // Git stops with an error when the named ignore file does not exist, so the option may be passed
  // only when the file is there.
  EXPECT_EQ(fake.read_or_empty("calls").find("--ignore-revs-file"), std::string::npos);
  // Clearing the log makes the next check see only the second blame's arguments.
  fake.remove("calls");

  repo.write(".git-blame-ignore-revs", d + "\n");
  auto lines = blame(GitCli(fake.program(), repo.path()), "new.txt", std::nullopt, std::nullopt);
  ASSERT_TRUE(lines);
  EXPECT_NE(fake.read_or_empty("calls").find("--ignore-revs-file .git-blame-ignore-revs"), std::string::npos);
  // The ignored commit's line goes to the commit before it.
  ASSERT_EQ(lines->size(), 5u);
  EXPECT_NE((*lines)[3].oid, d);
  // Ignoring a commit changes who is credited with a line, not its text, so the content is still
  // what d wrote.
  EXPECT_EQ((*lines)[3].content, "FOUR");
}

// SHA-256 ids have 64 hex digits instead of 40, so a header reader that expects a fixed 40 would
// fail here.
TEST(BlameSha256, LongObjectIds) {
  GitRepo repo(GitRepo::Options{.bare = false, .initial_branch = "main", .object_format = "sha256"});
  kovra_testing::ScopedHome home{repo.home()};
  const std::string oid = repo.commit_file("f.txt", "x\ny\n", "two lines");
  auto lines = blame(GitCli(kovra_testing::real_git(), repo.path()), "f.txt", std::nullopt, oid);
  ASSERT_TRUE(lines) << lines.error().debug_string();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[1].oid, oid);
  EXPECT_EQ(oid.size(), 64u);
  EXPECT_EQ((*lines)[1].summary, "two lines");
}

TEST(ParsePorcelain, CraftedOutput) {
  const std::string output =
      "\tbefore any header\n"
      "^abcdef1234567 1 1 2\n"
      "author Boundary Person\n"
      "author-time yesterday\n"
      "summary  spaced summary \n"
      "filename a.txt\n"
      "\tfirst\r\n"
      "^abcdef1234567 2 2\n"
      "\t\tindented\n"
      "author-mail <x@y>\n"
      "nothex1 1 1\n"
      "\tstill boundary\n"
      "0000000000000000000000000000000000000000 3 3 1\n"
      "author Not Committed Yet\n"
      "author-time +1704067200\n"
      "\tdraft";
  // A line starting with a tab closes an entry, and its text belongs to the last valid header.
  // Five tab lines therefore give five results, including the first, which has no header, and the
  // last, which has no final newline.
  const auto lines = parse_porcelain(output);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].oid, "");
  // An entry without any commit id counts as uncommitted, just like one with the all-zero id.
  EXPECT_TRUE(lines[0].uncommitted);
  EXPECT_EQ(lines[0].content, "before any header");
  EXPECT_EQ(lines[1].oid, "^abcdef1234567");
  // The boundary caret stays in oid but is left out before the seven characters of short_oid are
  // taken.
  EXPECT_EQ(lines[1].short_oid, "abcdef1");
  // A time that is not a number is passed through as it stands, while "+1704067200" further down
  // is accepted and formatted.
  EXPECT_EQ(lines[1].author_time, "yesterday");
  EXPECT_EQ(lines[1].summary, " spaced summary ");
  EXPECT_EQ(lines[1].content, "first\r");
  EXPECT_FALSE(lines[1].uncommitted);
  // Only the first tab is the marker; the second belongs to the file's own text. The author
  // checked next comes from the commit's first header block, since the second header does not
  // repeat it.
  EXPECT_EQ(lines[2].content, "\tindented");
  EXPECT_EQ(lines[2].author, "Boundary Person");
  EXPECT_EQ(lines[3].oid, "^abcdef1234567");  // "nothex1" is no header
  EXPECT_EQ(lines[4].author_time, "2024-01-01T00:00:00Z");
  EXPECT_TRUE(lines[4].uncommitted);
  EXPECT_EQ(lines[4].line_no, 5u);
  EXPECT_EQ(git_domain::json::write_text(lines[4]).substr(0, 11), "{\"lineNo\":5");
}

}  // namespace
