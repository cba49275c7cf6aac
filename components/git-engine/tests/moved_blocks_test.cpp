/*
 * Checks the marking of moved blocks, where a deleted run and the added run it matches get the
 * same moved_block_id. Small handmade diffs settle the matching rules, and a real git diff covers
 * the parser and the marker together. Random diffs are then compared with a slow reference search,
 * and a large diff limits the running time. Marking changes the diff in place, so each test reads
 * the ids back from the same object afterwards.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "git_domain/text.hpp"
#include "git_engine/diff_parser.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

using git_domain::DiffHunk;
using git_domain::DiffLine;
using git_domain::DiffLineKind;
using git_domain::FileDiff;

// The search as it reads plainly: every deleted run against every added run
// at every pair of offsets, the first strictly longest match winning. The
// indexed implementation must agree with it on every input.
void reference_mark(FileDiff& diff) {
  // An unbroken stretch of lines of one kind inside one hunk. A run never crosses a hunk border,
  // and a line of another kind ends it.
  struct Run {
    std::size_t hunk, first, length;
  };
  const auto runs = [&](DiffLineKind kind) {
    std::vector<Run> out;
    for (std::size_t h = 0; h < diff.hunks.size(); ++h) {
      const auto& lines = diff.hunks[h].lines;
      for (std::size_t i = 0; i < lines.size();) {
        if (lines[i].kind != kind) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < lines.size() && lines[j].kind == kind) ++j;
        // A run under three lines cannot hold a match of three, so it is dropped here.
        if (j - i >= 3) out.push_back({h, i, j - i});
        // j is past i here, because line i itself matched, so the loop moves on.
        i = j;
      }
    }
    return out;
  };
  const auto del = runs(DiffLineKind::Del);
  const auto add = runs(DiffLineKind::Add);
  if (del.empty() || add.empty()) return;
  // Returns a reference into the diff, so the ids assigned through it below land in the caller's
  // object.
  const auto at = [&](const Run& r, std::size_t k) -> DiffLine& { return diff.hunks[r.hunk].lines[r.first + k]; };
  std::uint32_t n = 1;
  for (const Run& d : del) {
    std::size_t best = 0, best_a = 0, best_j = 0, best_i = 0;
    for (std::size_t a = 0; a < add.size(); ++a) {
      for (std::size_t j = 0; j < d.length; ++j) {
        for (std::size_t i = 0; i < add[a].length; ++i) {
          std::size_t k = 0;
          while (j + k < d.length && i + k < add[a].length) {
            const auto x = git_domain::text::trim(at(d, j + k).content);
            const auto y = git_domain::text::trim(at(add[a], i + k).content);
            // A blank line ends a match even when both sides are blank, so blank lines never form
            // or extend a block.
            if (x.empty() || x != y) break;
            ++k;
          }
          // The strict comparison settles ties: the first match found stays, meaning the earliest
          // added run, then the lowest offset in the deleted run, then the lowest in the added
          // run.
          if (k >= 3 && k > best) {
            best = k;
            best_a = a;
            best_j = j;
            best_i = i;
          }
        }
      }
    }
    if (best == 0) continue;
    bool taken = false;
    for (std::size_t k = 0; k < best; ++k) {
      // One marked line on either side rejects the whole match. No shorter or second-best match is
      // tried for this deleted run.
      taken = taken || at(d, best_j + k).moved_block_id || at(add[best_a], best_i + k).moved_block_id;
    }
    if (taken) continue;
    for (std::size_t k = 0; k < best; ++k) {
      at(d, best_j + k).moved_block_id = n;
      at(add[best_a], best_i + k).moved_block_id = n;
    }
    // Advances only after a block was marked, so the ids given out here run 1, 2, 3 without gaps.
    ++n;
  }
}

DiffLine line(DiffLineKind kind, std::string content) {
  DiffLine l;
  l.kind = kind;
  l.content = std::move(content);
  return l;
}

// A diff built from hunks written as strings: "-x" del, "+x" add, " x" context.
FileDiff diff_of(const std::vector<std::vector<std::string>>& hunks) {
  FileDiff d;
  for (const auto& h : hunks) {
    DiffHunk hunk;
    for (const auto& s : h) {
      // A first character other than "-" or "+" makes a context line. Each string needs at least
      // its prefix, since substr(1) throws on an empty one.
      const DiffLineKind kind = s[0] == '-' ? DiffLineKind::Del : s[0] == '+' ? DiffLineKind::Add : DiffLineKind::Context;
      hunk.lines.push_back(line(kind, s.substr(1)));
    }
    d.hunks.push_back(std::move(hunk));
  }
  return d;
}

// Keeps the shape of hunks and lines, so a comparison also catches ids on lines that should have
// none.
std::vector<std::vector<std::optional<std::uint32_t>>> ids(const FileDiff& d) {
  std::vector<std::vector<std::optional<std::uint32_t>>> out;
  for (const auto& h : d.hunks) {
    out.emplace_back();
    for (const auto& l : h.lines) out.back().push_back(l.moved_block_id);
  }
  return out;
}

using Ids = std::vector<std::vector<std::optional<std::uint32_t>>>;
constexpr std::nullopt_t no = std::nullopt;

// Lines are compared after trimming, so spaces and tabs around the text do not prevent a match.
TEST(MovedBlocks, BlockMovedToALaterHunkDifferentlyIndented) {
  auto d = diff_of({{"-a();", "-b();", "-c();", " ctx"}, {" ctx", "+    a();", "+\tb();  ", "+  c();"}});
  parsers::mark_moved_blocks(d);
  EXPECT_EQ(ids(d), (Ids{{1, 1, 1, no}, {no, 1, 1, 1}}));
}

// Both deleted runs find the same added run as their best match. The first one marks it, and the
// second is then refused because those added lines already carry id 1.
TEST(MovedBlocks, SecondRunWithTheSameBestMatchGetsNothing) {
  auto d = diff_of({{"-x", "-y", "-z"}, {" c", "-x", "-y", "-z"}, {"+x", "+y", "+z"}});
  parsers::mark_moved_blocks(d);
  EXPECT_EQ(ids(d), (Ids{{1, 1, 1}, {no, no, no, no}, {1, 1, 1}}));
}

// The x, y pair matches for two lines only, one short of the minimum. The three blank lines on
// each side are long enough but never count as equal.
TEST(MovedBlocks, ShortRunsAndBlankLinesNeverMatch) {
  auto d = diff_of({{"-x", "-y", " c", "-  ", "-", "-\t"}, {"+x", "+y", "+q", "+  ", "+", "+ "}});
  parsers::mark_moved_blocks(d);
  EXPECT_EQ(ids(d), (Ids{{no, no, no, no, no, no}, {no, no, no, no, no, no}}));
}

TEST(MovedBlocks, FirstLongestMatchWins) {
  // Two added runs hold a match of length 3; the earlier run wins even though
  // its match starts later in the deleted run.
  auto d = diff_of({{"-p", "-q", "-a", "-b", "-c", "-r"}, {"+a", "+b", "+c"}, {"+p", "+q", "+a"}});
  parsers::mark_moved_blocks(d);
  EXPECT_EQ(ids(d), (Ids{{no, no, 1, 1, 1, no}, {1, 1, 1}, {no, no, no}}));
  // A strictly longer match in a later run beats it.
  d = diff_of({{"-p", "-q", "-a", "-b", "-c", "-r"}, {"+a", "+b", "+c"}, {"+p", "+q", "+a", "+b"}});
  parsers::mark_moved_blocks(d);
  EXPECT_EQ(ids(d), (Ids{{1, 1, 1, 1, no, no}, {no, no, no}, {1, 1, 1, 1}}));
}

TEST(MovedBlocks, MarksLinesOfARealDiff) {
  kovra_testing::GitRepo repo;
  repo.commit_file("m.txt", "head\nalpha\nbeta\ngamma\nmiddle 1\nmiddle 2\nmiddle 3\nmiddle 4\ntail\n", "base");
  repo.write("m.txt", "head\nmiddle 1\nmiddle 2\nmiddle 3\nmiddle 4\n  alpha\n  beta\n  gamma\ntail\n");
  // --no-ext-diff keeps a configured external diff tool from replacing the unified output that the
  // parser expects.
  auto d = parsers::diff_unified(repo.git({"diff", "--no-ext-diff", "--", "m.txt"}), "m.txt", false);
  parsers::mark_moved_blocks(d);
  std::size_t marked = 0;
  for (const auto& h : d.hunks) {
    for (const auto& l : h.lines) {
      if (l.moved_block_id) {
        EXPECT_EQ(*l.moved_block_id, 1U);
        // alpha, beta and gamma contain an "a" and the "middle" lines do not, so this fails if the
        // unmoved lines were marked.
        EXPECT_NE(l.content.find("a"), std::string::npos);
        ++marked;
      }
    }
  }
  // Three deleted lines and their three indented copies.
  EXPECT_EQ(marked, 6U);
}

TEST(MovedBlocks, AgreesWithTheExhaustiveSearchOnRandomDiffs) {
  // A fixed seed gives the same sequence on each run, so a reported round can be reproduced.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    // Only two to seven distinct values, so repeats, ties and overlapping matches are frequent.
    const int alphabet = 2 + static_cast<int>(rng() % 6);
    const int hunks = 1 + static_cast<int>(rng() % 4);
    FileDiff d;
    for (int h = 0; h < hunks; ++h) {
      DiffHunk hunk;
      const int n = static_cast<int>(rng() % 30);
      for (int i = 0; i < n; ++i) {
        const unsigned r = rng() % 10;
        const DiffLineKind kind = r < 4 ? DiffLineKind::Del : r < 8 ? DiffLineKind::Add : DiffLineKind::Context;
        const unsigned v = rng() % static_cast<unsigned>(alphabet);
        // Value 0 is blank after trimming; others vary their padding.
        std::string content = v == 0 ? "  " : std::string(rng() % 3, ' ') + std::to_string(v);
        hunk.lines.push_back(line(kind, content));
      }
      d.hunks.push_back(std::move(hunk));
    }
    // An id present before the call must block a match through that line just as one set during it
    // does. There is at least one hunk, so index 0 exists.
    if (rng() % 5 == 0 && !d.hunks[0].lines.empty()) d.hunks[0].lines[0].moved_block_id = 99;  // pre-marked
    // Copied before either search runs, since both write into the diff they are given.
    FileDiff want = d;
    reference_mark(want);
    parsers::mark_moved_blocks(d);
    ASSERT_EQ(ids(d), ids(want)) << "round " << round;
  }
}

TEST(MovedBlocks, TwoLargeRunsFinishQuickly) {
  // A full-file diff of two 10,000-line runs, most lines alike: the
  // exhaustive search would compare on the order of 10^12 line pairs.
  FileDiff d;
  DiffHunk hunk;
  // Each 50th line is a unique "x" marker, which leaves stretches of 49 equal lines; the added
  // side has "y" markers each 70 lines, so no match can cross a marker.
  for (int i = 0; i < 10000; ++i) hunk.lines.push_back(line(DiffLineKind::Del, i % 50 == 0 ? "x" + std::to_string(i) : "}"));
  for (int i = 0; i < 10000; ++i) hunk.lines.push_back(line(DiffLineKind::Add, i % 70 == 0 ? "y" + std::to_string(i) : "}"));
  d.hunks.push_back(std::move(hunk));
  const auto start = std::chrono::steady_clock::now();
  parsers::mark_moved_blocks(d);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The longest run of "}" among the added lines is 69; among the deleted 49.
  std::size_t marked = 0;
  for (const auto& l : d.hunks[0].lines) marked += l.moved_block_id.has_value();
  // The shorter stretch limits the match: 49 lines on each side. Later matches from this single
  // deleted run are not sought.
  EXPECT_EQ(marked, 2U * 49U);
}

}  // namespace
