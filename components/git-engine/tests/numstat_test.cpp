/*
 * Checks the parsers for git's NUL-separated numstat and name-status listings, and the step that
 * turns their rows into changed files. Both parsers return the same entry type, so they share one
 * case type; name-status rows simply carry no counts. Tables cover damaged and unusual input, and
 * a real commit is read through both parsers to show that they agree on paths and order. The last
 * tests take rows on to commit and compare results.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "git_engine/numstat.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

using namespace std::string_literals;
using kovra_testing::GitRepo;
using parsers::NumstatEntry;

// Takes the new path before the old one, the reverse of their order in a rename record.
NumstatEntry row(std::optional<std::uint64_t> a, std::optional<std::uint64_t> d, std::string path,
                 std::optional<std::string> old = std::nullopt) {
  return NumstatEntry{a, d, std::move(path), std::move(old)};
}

struct Case {
  const char* name;
  std::string input;
  std::vector<NumstatEntry> rows;
};

class NumstatZ : public ::testing::TestWithParam<Case> {};
TEST_P(NumstatZ, Rows) { EXPECT_EQ(parsers::numstat_z(GetParam().input), GetParam().rows); }

// An empty path after the second tab marks a rename, with old and new path in the next two pieces.
// A missing or empty new path drops the record, but its pieces are still consumed, so "next" is
// read properly. A count of 2^64 does not fit and becomes absent, while 2^64-1 is kept. Some
// literals are split after \0 because a following digit would join the octal escape.
INSTANTIATE_TEST_SUITE_P(
    Table, NumstatZ,
    ::testing::Values(
        Case{"empty", "", {}}, Case{"blank_kept", "12\t3\tsrc/a b.txt\0"s, {row(12, 3, "src/a b.txt")}},
        Case{"binary", "-\t-\timg.png\0"s, {row(std::nullopt, std::nullopt, "img.png")}},
        Case{"tab_in_path", "1\t2\ta\tb\0"s, {row(1, 2, "a\tb")}},
        Case{"rename", "5\t1\t\0old.txt\0new.txt\0"s, {row(5, 1, "new.txt", "old.txt")}},
        Case{"rename_last_piece", "5\t1\t\0"s, {}}, Case{"rename_cut_after_old", "5\t1\t\0old\0"s, {}},
        Case{"rename_empty_new", "5\t1\t\0old\0\0" "1\t1\tnext\0"s, {row(1, 1, "next")}},
        Case{"rename_empty_old", "5\t1\t\0\0new\0"s, {row(5, 1, "new")}},
        Case{"one_tab_skipped", "1\tx\0" "2\t2\ty\0"s, {row(2, 2, "y")}},
        Case{"overflow_is_absent", "18446744073709551616\t18446744073709551615\tp\0"s,
             {row(std::nullopt, std::numeric_limits<std::uint64_t>::max(), "p")}},
        Case{"plus_sign_and_junk", "+4\t4x\tp\0+\t-\tq\0"s, {row(4, std::nullopt, "p"), row(std::nullopt, std::nullopt, "q")}},
        Case{"empty_pieces_skipped", "\0\0" "1\t1\tp"s, {row(1, 1, "p")}}),
    [](const auto& info) { return std::string(info.param.name); });

class NameStatusZ : public ::testing::TestWithParam<Case> {};
TEST_P(NameStatusZ, Rows) { EXPECT_EQ(parsers::name_status_z(GetParam().input), GetParam().rows); }

// R and C records take two paths, old then new, and other statuses take one. A record cut short
// yields nothing, and an empty path drops only its own record.
INSTANTIATE_TEST_SUITE_P(
    Table, NameStatusZ,
    ::testing::Values(Case{"empty", "", {}},
                      Case{"rename_then_modify", "R100\0a.txt\0b.txt\0M\0c.txt\0"s,
                           {row(std::nullopt, std::nullopt, "b.txt", "a.txt"), row(std::nullopt, std::nullopt, "c.txt")}},
                      Case{"copy", "C75\0src\0dst\0"s, {row(std::nullopt, std::nullopt, "dst", "src")}},
                      Case{"status_last_piece", "M\0"s, {}}, Case{"rename_cut", "R100\0a\0"s, {}},
                      Case{"empty_path", "M\0\0A\0x\0"s, {row(std::nullopt, std::nullopt, "x")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A commit with a rename, a copy, a binary file and hostile names, read
// from both listings the way the commit details read them.
TEST(NumstatZ, RealCommitListings) {
  GitRepo repo;
  const std::string body = "line one\nline two\nline three\nline four\nline five\n";
  repo.write("keep.txt", body);
  repo.write("old name.txt", "alpha\nbeta\ngamma\ndelta\n");
  repo.write("gone.txt", "bye\n");
  repo.commit("base");
  repo.git({"mv", "old name.txt", "new\tname\n.txt"});
  repo.write("copy of keep.txt", body);
  repo.write("keep.txt", body + "line six\n");
  // The NUL byte makes git treat the file as binary, so numstat prints dashes instead of counts.
  repo.write("blob.bin", "\x01\x02\0\x03"s);
  repo.remove("gone.txt");
  repo.write("quote\"\\ü.txt", "q\n");
  const std::string commit = repo.commit("change");

  // The empty format removes the commit header and leaves only the listing. With -z, git writes
  // paths unquoted, so the tab, newline, quote and backslash in these names arrive as they are.
  const std::vector<std::string> common = {"show", "--diff-merges=first-parent", "-z", "--format=",
                                           "--find-copies-harder", commit};
  auto args = common;
  // Goes right after "show". The arguments are copied from the common list each time, so each run
  // has a single listing option.
  args.insert(args.begin() + 1, "--numstat");
  const auto numstat = parsers::numstat_z(repo.git(args));
  args = common;
  args.insert(args.begin() + 1, "--name-status");
  const auto names = parsers::name_status_z(repo.git(args));

  // In git's output order, sorted by new path. The name-status rows are compared by index below,
  // so both listings must keep this order.
  const std::vector<NumstatEntry> want = {
      row(std::nullopt, std::nullopt, "blob.bin"),
      row(0, 0, "copy of keep.txt", "keep.txt"),
      row(0, 1, "gone.txt"),
      row(1, 0, "keep.txt"),
      row(0, 0, "new\tname\n.txt", "old name.txt"),
      row(1, 0, "quote\"\\ü.txt"),
  };
  EXPECT_EQ(numstat, want);
  // Must stop the test on a mismatch, because the loop indexes both vectors by the size of want.
  ASSERT_EQ(names.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(names[i].path, want[i].path);
    EXPECT_EQ(names[i].old_path, want[i].old_path);
    EXPECT_FALSE(names[i].additions || names[i].deletions);
  }
}

TEST(ChangedFiles, CommitRowsThenUntrackedRows) {
  const std::vector<NumstatEntry> rows = {row(3, 1, "a", "z"), row(std::nullopt, std::nullopt, "b.png")};
  const std::vector<NumstatEntry> untracked = {row(std::nullopt, std::nullopt, "u")};

  // With the flag false, a row without counts becomes 0 and 0 and is marked binary, while a row
  // with counts leaves the binary field unset. Untracked rows follow the commit rows.
  auto files = parsers::changed_file_for_commit(rows, untracked, false);
  ASSERT_EQ(files.size(), 3U);
  EXPECT_EQ(files[0], (git_domain::ChangedFile{"a", "z", 3, 1, std::nullopt, std::nullopt}));
  EXPECT_EQ(files[1], (git_domain::ChangedFile{"b.png", std::nullopt, 0, 0, true, std::nullopt}));
  EXPECT_EQ(files[2].path, "u");
  EXPECT_EQ(files[2].is_binary, true);

  // Omitted counts say nothing about binary content.
  files = parsers::changed_file_for_commit(rows, untracked, true);
  for (const auto& f : files) EXPECT_FALSE(f.is_binary.has_value()) << f.path;
}

// The totals are added to, not overwritten: 10+3+5 is 18 and 20+1+0 is 21. Row b has no counts, so
// it adds nothing and is marked binary.
TEST(ChangedFiles, CompareAddsToTheRunningTotals) {
  std::uint64_t added = 10, deleted = 20;
  const auto files = parsers::changed_file_for_compare(
      {row(3, 1, "a"), row(std::nullopt, std::nullopt, "b"), row(5, 0, "c")}, added, deleted);
  EXPECT_EQ(added, 18U);
  EXPECT_EQ(deleted, 21U);
  ASSERT_EQ(files.size(), 3U);
  EXPECT_EQ(files[1].is_binary, true);
  EXPECT_FALSE(files[0].is_binary.has_value());
  EXPECT_FALSE(files[0].language.has_value());
}

}  // namespace
