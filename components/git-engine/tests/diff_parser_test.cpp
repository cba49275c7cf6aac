/*
 * Checks the diff parser at two levels: tables of small inputs for hunk ranges and quoted paths,
 * then whole diffs. Handwritten diffs pin down odd or malformed lines, while diffs made by running
 * git in a temporary repository check that real output is understood. The real cases go through
 * one helper that fixes the diff options; the rename case spells out its own command because it
 * needs two paths.
 */
#include <gtest/gtest.h>

#include <string>

#include "git_engine/diff_parser.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

using namespace std::string_literals;
using git_domain::ChangeKind;
using git_domain::DiffLine;
using git_domain::DiffLineKind;
using kovra_testing::GitRepo;

// The prefixes are set explicitly because a user's git configuration can change or drop them, and
// an external diff tool could replace the output altogether.
const std::vector<std::string> kDiffArgs = {"diff", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/"};

// The "--" makes git take the argument as a path even when the file is gone from the working tree,
// as with the deleted file below.
std::string worktree_diff(GitRepo& repo, const std::string& path, bool staged = false) {
  std::vector<std::string> args = kDiffArgs;
  if (staged) args.push_back("--cached");
  args.push_back("--");
  args.push_back(path);
  return repo.git(args);
}

struct RangeCase {
  const char* text;
  std::uint64_t start, count;
};

TEST(ParseRange, Table) {
  // A missing count means 1, but an unreadable one means 0: "1,2,3" splits at the first comma and
  // leaves "2,3", which is no number. An unreadable start is 0 as well; 18446744073709551616 is
  // 2^64, one more than 64 bits can hold.
  const RangeCase cases[] = {{"10,7", 10, 7}, {"1", 1, 1},  {"0,0", 0, 0},     {"x,3", 0, 3},
                             {"+5,+2", 5, 2}, {"", 0, 1},   {"4,", 4, 0},      {"18446744073709551616", 0, 1},
                             {"1,2,3", 1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(parsers::parse_range(c.text), std::make_pair(c.start, c.count)) << c.text;
  }
}

TEST(ParseGitDiffPath, Table) {
  // Octal escapes stand for bytes and take at most three digits: \303\274 is the UTF-8 form of ü,
  // and \1234 is 0123 (83, "S") followed by a plain "4". \777 is 511, too big for a byte, and
  // gives "?". An unknown escape loses its backslash, while a lone backslash at the end stays.
  // Without quotes, the tab that git puts after a name with blanks is cut.
  const std::pair<std::string, std::string> cases[] = {
      {"a/plain.txt", "a/plain.txt"},
      {"a/with blank.txt\t", "a/with blank.txt"},
      {"\"a/\\303\\274ber.txt\"", "a/über.txt"},
      {"\"a/tab\\there\\nnl\\\"q\\\\b\"", "a/tab\there\nnl\"q\\b"},
      {"\"\\a\\b\\f\\r\\v\"", "\a\b\f\r\v"},
      {"\"\\777x\"", "?x"},
      {"\"\\1\\12z\"", "\x01\nz"},
      {"\"\\1234\"", "S4"},
      {"\"a\\q\"", "aq"},
      {"\"unterminated\\", "unterminated\\"},
      {"\"after\" quote ignored", "after"},
      {"\"\\377\"", "\xEF\xBF\xBD"},  // a lone byte 0xFF is not UTF-8
      {"\"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parsers::parse_git_diff_path(in), out) << in;
}

TEST(DiffUnified, HunkHeadersAndLineNumbers) {
  const std::string text =
      "diff --git a/f.c b/f.c\n"
      "index 1..2 100644\n"
      "--- a/f.c\n"
      "+++ b/f.c\n"
      "@@ -10,7 +10,8 @@ int main(-1, +2)\n"
      " ctx\n"
      "-old\n"
      "+new\n"
      "\\ No newline at end of file\n"
      "\n"
      "@@ -1 +1 @@\n"
      "+x\n"
      "@@ -0,0 @@\n"
      "@@ no ranges @@\n";
  // The path passed in differs from the one in the headers on purpose, to show that the headers
  // win.
  const auto d = parsers::diff_unified(text, "ignored", true);
  EXPECT_EQ(d.path, "f.c");
  EXPECT_EQ(d.kind, ChangeKind::Modified);
  EXPECT_FALSE(d.old_path);
  EXPECT_EQ(d.language, "c");
  EXPECT_TRUE(d.state_token.empty());
  EXPECT_FALSE(d.full_hunks || d.display_hunks || d.too_large);
  ASSERT_EQ(d.hunks.size(), 4U);
  const auto& h = d.hunks[0];
  EXPECT_EQ(h.id, "h0");
  EXPECT_EQ(h.header, "@@ -10,7 +10,8 @@ int main(-1, +2)");
  EXPECT_EQ(std::tie(h.old_start, h.old_lines, h.new_start, h.new_lines), std::make_tuple(10, 7, 10, 8));
  EXPECT_TRUE(h.staged);
  const std::vector<DiffLine> want = {
      {DiffLineKind::Context, "ctx", 10, 10, std::nullopt},
      {DiffLineKind::Del, "old", 11, std::nullopt, std::nullopt},
      {DiffLineKind::Add, "new", std::nullopt, 11, std::nullopt},
      {DiffLineKind::Meta, " No newline at end of file", std::nullopt, std::nullopt, std::nullopt},
      {DiffLineKind::Context, "", 12, 12, std::nullopt},
  };
  EXPECT_EQ(h.lines, want);
  EXPECT_EQ(std::tie(d.hunks[1].old_start, d.hunks[1].old_lines, d.hunks[1].new_start, d.hunks[1].new_lines),
            std::make_tuple(1, 1, 1, 1));
  // With the new range missing, its start and count are both 0, unlike a range that is there but
  // lacks a count, which gets 1.
  EXPECT_EQ(d.hunks[2].id, "h2");
  EXPECT_EQ(std::tie(d.hunks[2].old_start, d.hunks[2].old_lines, d.hunks[2].new_start, d.hunks[2].new_lines),
            std::make_tuple(0, 0, 0, 0));
  EXPECT_EQ(std::tie(d.hunks[3].old_start, d.hunks[3].new_start), std::make_tuple(0, 0));

  const auto shown = parsers::display_hunks(d.hunks);
  ASSERT_EQ(shown.size(), 4U);
  EXPECT_EQ(shown[0].id, "display-h0");
  EXPECT_EQ(shown[3].id, "display-h3");
  EXPECT_EQ(shown[0].lines, d.hunks[0].lines);
}

TEST(DiffUnified, EmptyTextHasNoHunks) {
  // Without headers, the path passed in is used, and the language follows from its extension.
  const auto d = parsers::diff_unified("", "dir/x.py", false);
  EXPECT_EQ(d.path, "dir/x.py");
  EXPECT_EQ(d.language, "python");
  EXPECT_TRUE(d.hunks.empty());
  EXPECT_FALSE(d.is_binary);
}

TEST(DiffUnified, RealWorktreeDiffWithSeveralHunks) {
  GitRepo repo;
  std::string before;
  for (int i = 1; i <= 40; ++i) before += "line " + std::to_string(i) + "\n";
  repo.commit_file("src/app.ts", before, "base");
  std::string after = before;
  after.replace(after.find("line 3\n"), 7, "line three\n");
  after.replace(after.find("line 30\n"), 8, "");
  after += "tail";  // no newline at the end
  repo.write("src/app.ts", after);

  const auto d = parsers::diff_unified(worktree_diff(repo, "src/app.ts"), "src/app.ts", false);
  EXPECT_EQ(d.kind, ChangeKind::Modified);
  EXPECT_EQ(d.language, "typescript");
  ASSERT_EQ(d.hunks.size(), 3U);
  EXPECT_EQ(d.hunks[0].header, "@@ -1,6 +1,6 @@");
  EXPECT_FALSE(d.hunks[0].staged);
  // Every hunk's lines agree with its header's counts.
  for (const auto& h : d.hunks) {
    // Counts the numbered lines on each side, so each number must be the hunk's start plus the
    // lines already seen there; a gap or repeat fails at once.
    std::uint64_t old_seen = 0, new_seen = 0;
    for (const auto& l : h.lines) {
      if (l.old_line_no) {
        EXPECT_EQ(*l.old_line_no, h.old_start + old_seen);
        ++old_seen;
      }
      if (l.new_line_no) {
        EXPECT_EQ(*l.new_line_no, h.new_start + new_seen);
        ++new_seen;
      }
    }
    EXPECT_EQ(old_seen, h.old_lines) << h.header;
    EXPECT_EQ(new_seen, h.new_lines) << h.header;
  }
  // The appended text has no newline, so git ends the diff with its backslash note.
  EXPECT_EQ(d.hunks[2].lines.back().kind, DiffLineKind::Meta);
}

TEST(DiffUnified, RealNewDeletedRenamedAndBinary) {
  GitRepo repo;
  repo.write("doomed.md", "bye\n");
  repo.write("from dir/ünï cödé.rs", "fn a() {}\nfn b() {}\nfn c() {}\nfn d() {}\n");
  // The s suffix keeps the NUL bytes; as a plain C string the content would stop at the first one.
  // Those bytes also make git treat the file as binary.
  repo.write("img.png", "\x89PNG\r\n\x1a\n\0\0\0"s);
  repo.commit("base");
  // The tab here and the double quote in the renamed file force git to quote these paths in its
  // headers, so unquoting is tested on real output.
  repo.write("brand\tnew.go", "package x\n");
  repo.git({"add", "brand\tnew.go"});
  repo.git({"rm", "-q", "doomed.md"});
  repo.git({"mv", "from dir/ünï cödé.rs", "to\"dir.rs"});
  // Four of the five lines are unchanged, about 80% similarity, which is above git's default 50%
  // threshold for a rename.
  repo.write("to\"dir.rs", "fn a() {}\nfn b() {}\nfn c() {}\nfn d() {}\nfn e() {}\n");
  repo.git({"add", "to\"dir.rs"});
  repo.write("img.png", "\x89PNG\r\n\x1a\n\0\0\1"s);
  repo.git({"add", "img.png"});

  auto d = parsers::diff_unified(worktree_diff(repo, "brand\tnew.go", true), "brand\tnew.go", true);
  EXPECT_EQ(d.kind, ChangeKind::Added);
  EXPECT_EQ(d.path, "brand\tnew.go");
  EXPECT_FALSE(d.old_path);
  EXPECT_EQ(d.language, "go");
  ASSERT_EQ(d.hunks.size(), 1U);
  EXPECT_EQ(d.hunks[0].header, "@@ -0,0 +1 @@");

  d = parsers::diff_unified(worktree_diff(repo, "doomed.md", true), "doomed.md", true);
  EXPECT_EQ(d.kind, ChangeKind::Deleted);
  EXPECT_EQ(d.path, "doomed.md");
  EXPECT_FALSE(d.old_path);

  // Both paths are needed: limited to the new one, git would see no source to pair it with and
  // report an added file.
  const std::string rename =
      repo.git({"diff", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", "--cached", "-M", "--",
                "from dir/ünï cödé.rs", "to\"dir.rs"});
  d = parsers::diff_unified(rename, "to\"dir.rs", true);
  EXPECT_EQ(d.kind, ChangeKind::Renamed);
  EXPECT_EQ(d.path, "to\"dir.rs");
  EXPECT_EQ(d.old_path, "from dir/ünï cödé.rs");
  EXPECT_EQ(d.language, "rust");

  d = parsers::diff_unified(worktree_diff(repo, "img.png", true), "img.png", true);
  EXPECT_TRUE(d.is_binary);
  EXPECT_TRUE(d.is_image);
  EXPECT_EQ(d.path, "img.png");
  EXPECT_TRUE(d.hunks.empty());
}

TEST(DiffUnified, CarriageReturnsAndStrayLines) {
  const std::string text =
      "--- a/old.txt\r\n"
      "+++ b/new.txt\r\n"
      "rename from r1\n"
      "rename to r2\n"
      "--- a/late\n"
      "@@ -1,2 +1,2 @@\r\n"
      "-a\r\n"
      "+a\r\r\n"
      "?odd marker\n"
      "\xC3\xA9multi byte marker\n"
      "diff --git a/x b/x\n"
      "+++ /dev/null\n"
      "@@";
  // The second "diff --git" line ends the hunk instead of becoming context, and the bare "@@"
  // opens no new one, so one hunk with four lines remains.
  const auto d = parsers::diff_unified(text, "asked", false);
  // "rename to" and the later "+++" combine; the kind of the last header wins.
  EXPECT_EQ(d.kind, ChangeKind::Deleted);
  EXPECT_FALSE(d.old_path);
  EXPECT_EQ(d.path, "r2");
  ASSERT_EQ(d.hunks.size(), 1U);
  const auto& l = d.hunks[0].lines;
  ASSERT_EQ(l.size(), 4U);
  EXPECT_EQ(l[0].content, "a");
  // Just one carriage return is stripped from the line end; a second belongs to the content.
  EXPECT_EQ(l[1].content, "a\r");
  EXPECT_EQ(l[2].kind, DiffLineKind::Context);
  // An unknown marker makes a context line and is dropped as a whole character, so the two bytes
  // of "é" below go together.
  EXPECT_EQ(l[2].content, "odd marker");
  EXPECT_EQ(l[3].content, "multi byte marker");
}

TEST(DiffUnified, RenameKeepsItsFromPathOverLaterMinusLines) {
  // The "---" line names c.txt after the rename source is already known, and must not replace
  // a.txt.
  const auto d = parsers::diff_unified("rename from a.txt\nrename to b.txt\n--- a/c.txt\n+++ b/b.txt\n", "b.txt",
                                       false);
  EXPECT_EQ(d.kind, ChangeKind::Renamed);
  EXPECT_EQ(d.old_path, "a.txt");
  EXPECT_EQ(d.path, "b.txt");
}

}  // namespace
