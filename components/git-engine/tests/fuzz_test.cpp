// Every parser is fed git's output for repositories the user does not
// control: it must give a record for any bytes, never throw, never crash,
// and never hand on text that is not UTF-8 (the JSON writer would refuse it).

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_engine/diff_parser.hpp"
#include "git_engine/log_parser.hpp"
#include "git_engine/media.hpp"
#include "git_engine/numstat.hpp"
#include "git_engine/path_language.hpp"
#include "git_engine/ref_parsers.hpp"
#include "git_engine/stash_parsers.hpp"
#include "git_engine/status_parser.hpp"
#include "git_engine/submodule_status.hpp"
#include "git_engine/worktree_list.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "lane_reference.hpp"

namespace {

using namespace std::string_literals;
using kovra_testing::GitRepo;

// A failed check prints the string and lets the run go on, so one bad input does not hide the ones
// after it.
void expect_utf8(std::string_view s) { EXPECT_TRUE(git_domain::text::is_valid_utf8(s)) << s; }

// Writing the whole value out checks its text fields in one go, since the writer throws on text
// that is not UTF-8. The text written is not looked at.
template <class T>
void expect_json(const T& value) {
  EXPECT_NO_THROW((void)git_domain::json::write_text(value));
}

// Every parser, run on one input and checked.
const std::vector<std::pair<std::string, std::function<void(std::string_view)>>>& parsers_under_test() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // name of each entry is what the tests put in their failure traces.
  static const std::vector<std::pair<std::string, std::function<void(std::string_view)>>> all = {
      {"status", [](std::string_view in) { expect_json(parsers::status_porcelain_v2(in)); }},
      {"numstat",
       [](std::string_view in) {
         // Both parsers give the same row type, so one loop body checks the two listings. Each
         // input is read as both, whichever command it came from.
         for (const auto& rows : {parsers::numstat_z(in), parsers::name_status_z(in)}) {
           for (const auto& r : rows) {
             expect_utf8(r.path);
             if (r.old_path) expect_utf8(*r.old_path);
           }
           // The totals are passed by reference and start from zero for each listing. Their values
           // are not checked here.
           std::uint64_t a = 0, d = 0;
           for (const auto& f : parsers::changed_file_for_compare(rows, a, d)) expect_json(f);
           for (const auto& f : parsers::changed_file_for_commit(rows, rows, false)) expect_json(f);
         }
       }},
      {"diff",
       [](std::string_view in) {
         // The path handed in ends in a byte that is not UTF-8, so the JSON check below covers the
         // caller's path as well as the text of the diff.
         auto diff = parsers::diff_unified(in, "asked\xff", true);
         parsers::mark_moved_blocks(diff);
         // Built after the moved blocks are marked, from the hunks as they then stand.
         diff.display_hunks = parsers::display_hunks(diff.hunks);
         expect_json(diff);
         expect_utf8(parsers::parse_git_diff_path(in));
         (void)parsers::parse_range(in);
       }},
      {"log",
       [](std::string_view in) {
         for (const auto& c : parsers::log_records(in)) expect_json(c);
       }},
      {"refs",
       [](std::string_view in) {
         for (const auto& r : parsers::for_each_ref(in)) expect_json(r);
         for (const auto& r : parsers::reflog_records(in)) expect_json(r);
         // The one-record parser gets the whole input without any splitting, and may answer with
         // no record.
         if (auto r = parsers::reflog_record(in)) expect_json(*r);
       }},
      {"stash",
       [](std::string_view in) {
         for (const auto& s : parsers::stash_list(in)) expect_json(s);
         for (const auto& [key, summary] : parsers::stash_file_counts(in)) {
           expect_utf8(key);
           if (summary.untracked_oid) expect_utf8(*summary.untracked_oid);
         }
       }},
      {"worktree",
       [](std::string_view in) {
         for (const auto& w : parsers::worktree_list(in)) expect_json(w);
         if (auto s = parsers::submodule_status_line(in)) {
           expect_utf8(s->oid);
           expect_utf8(s->path);
         }
       }},
      {"media",
       [](std::string_view in) {
         (void)media::sniff_mime(in);
         (void)media::is_lfs_pointer(in);
         if (auto d = media::image_dimensions(in)) expect_json(*d);
         if (auto oid = media::lfs_pointer_oid(in)) {
           EXPECT_EQ(oid->size(), 64U);
         }
         // Base64 writes four characters for each started group of three bytes: 0 bytes give 0, 1
         // gives 4, and 4 give (4 + 2) / 3 * 4 = 8.
         EXPECT_EQ(media::base64_encode(in).size(), (in.size() + 2) / 3 * 4);
         if (auto lang = parsers::language_for_path(in)) expect_utf8(*lang);
         (void)parsers::is_image_path(in);
       }},
  };
  return all;
}

// Real output of every listing the parsers read, from one small repository
// with a rename, a conflict, a stash, a worktree, a submodule and hostile names.
const std::vector<std::string>& corpus() {
  // Git runs only on the first call. The repositories are gone when the lambda returns, and the
  // strings are shared by the tests that cut or mutate them.
  static const std::vector<std::string> samples = [] {
    std::vector<std::string> out;
    GitRepo sub;
    sub.commit_file("s.txt", "s\n", "s");
    GitRepo repo;
    repo.write("a b.txt", "one\ntwo\nthree\nfour\n");
    repo.write("move.txt", "alpha\nbeta\ngamma\ndelta\nepsilon\n");
    // The s suffix keeps the NUL bytes; as a plain literal the content would end at the first of
    // them.
    repo.write("img.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10"s);
    repo.commit("base");
    repo.git({"submodule", "add", "-q", sub.path().string(), "mod"});
    // The branch starts at the base commit, before line two of "a b.txt" is changed. Each side
    // then changes that line in its own way, which makes the merge below conflict.
    repo.branch("theirs");
    repo.write("a b.txt", "one\nTWO\nthree\nfour\n");
    repo.git({"mv", "move.txt", "moved\t\"name\".txt"});
    repo.commit("ours");
    repo.checkout("theirs");
    repo.write("a b.txt", "one\n2\nthree\nfour\n");
    repo.commit("theirs \x1b[1m\r");
    repo.checkout("main");
    // The merge stops at the conflict without a commit, so the status and plain diff below see
    // unmerged entries, and HEAD is still "ours" with "base" as HEAD~1.
    repo.git_result({"merge", "-q", "theirs"});
    repo.write("untracked\n\xff.txt", "x\n");
    out.push_back(repo.git({"status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"}));
    out.push_back(repo.git({"diff", "--numstat", "-z", "HEAD~1", "HEAD"}));
    out.push_back(repo.git({"show", "--name-status", "-z", "--format=", "HEAD"}));
    out.push_back(repo.git({"diff", "HEAD~1", "HEAD"}));
    out.push_back(repo.git({"diff"}));
    out.push_back(repo.git({"log", "--all", "--decorate=short",
                            "--format=%x1e%H%x1f%h%x1f%s%x1f%b%x1f%an%x1f%ae%x1f%cn%x1f%ce%x1f%aI%x1f%cI%x1f%P%x1f%D%x1f%G?"}));
    out.push_back(repo.git({"for-each-ref", "--format=%(refname)%00%(objectname)%00%(upstream)%00%(upstream:track)"}));
    out.push_back(repo.git({"reflog", "show", "--date=iso-strict", "--format=%x1e%H%x1f%gD%x1f%gs", "HEAD"}));
    // Git refuses to stash while the index holds unmerged entries, so the merge has to be dropped
    // first.
    repo.git({"merge", "--abort"});
    repo.write("a b.txt", "stashed\n");
    // With -u the untracked file is stashed too, in a third parent commit of the stash.
    repo.git({"stash", "push", "-q", "-u"});
    out.push_back(repo.git({"stash", "list", "--format=%gd%x1f%H%x1f%P%x1f%gs%x1f%cI"}));
    out.push_back(repo.git({"log", "--no-walk", "--name-only", "--format=%x00%H %P", "stash@{0}"}));
    kovra_testing::TempDir wt("kovra-wt");
    repo.git({"worktree", "add", "-q", "--lock", "--detach", (wt.path() / "w\nt").string()});
    out.push_back(repo.git({"worktree", "list", "--porcelain", "-z"}));
    out.push_back(repo.git({"submodule", "status", "--recursive"}));
    out.push_back("version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') + "\nsize 1\n");
    out.push_back("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\xFF\xC0\x00\x11\x08\x01\x20\x03\x40"s);
    out.push_back("RIFF\0\0\0\0WEBPVP8X\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s);
    return out;
  }();
  return samples;
}

TEST(ParserFuzz, EveryTruncationOfRealOutput) {
  for (const auto& [name, run] : parsers_under_test()) {
    SCOPED_TRACE(name);
    for (const auto& sample : corpus()) {
      // Limits a long sample to about 400 cuts: 10,000 bytes give a step of 25, while anything
      // under 800 bytes is cut at every position.
      const std::size_t step = std::max<std::size_t>(1, sample.size() / 400);
      for (std::size_t n = 0; n <= sample.size(); n += step) {
        // The two halves of a cut fail differently: the first ends in the middle of a record, the
        // second starts in the middle of one. At n = 0 they are the empty input and the whole
        // sample.
        run(std::string_view(sample).substr(0, n));
        run(std::string_view(sample).substr(n));
      }
    }
  }
}

TEST(ParserFuzz, MutatedRealOutput) {
  // The seed is fixed, so a failure comes back on the next run. One generator serves all the
  // loops, so adding a parser or a sample changes the mutations that follow it.
  std::mt19937 rng(7);
  static constexpr char kInteresting[] = {'\0', '\x1e', '\x1f', '\n', '\r', '\t', ' ', '"', '\\', '@', '{', '}',
                                          '-',  '+',    '#',    '1',  '2',  'u',  '?', ',', ':', '\xff', '\xc3', '\x80'};
  for (const auto& [name, run] : parsers_under_test()) {
    SCOPED_TRACE(name);
    for (const auto& sample : corpus()) {
      for (int round = 0; round < 300; ++round) {
        std::string s = sample;
        const int edits = 1 + static_cast<int>(rng() % 8);
        // Erasing can empty the string, and the next position would then be taken modulo zero, so
        // the loop stops there.
        for (int e = 0; e < edits && !s.empty(); ++e) {
          const std::size_t at = rng() % s.size();
          const char c = kInteresting[rng() % sizeof kInteresting];
          switch (rng() % 3) {
            case 0: s[at] = c; break;
            case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            // Takes out 1 to 16 bytes; erase stops at the end of the string when fewer are left.
            default: s.erase(at, 1 + rng() % 16); break;
          }
        }
        run(s);
      }
    }
  }
}

TEST(ParserFuzz, RandomBytes) {
  std::mt19937 rng(11);
  for (const auto& [name, run] : parsers_under_test()) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 2000; ++round) {
      std::string s(rng() % 300, '\0');
      const bool text_like = round % 2 == 0;
      for (char& c : s) {
        // Even rounds draw from characters the formats give a meaning to, so that parsers get past
        // their first checks; odd rounds use the full byte range.
        c = text_like ? "\0\x1e\x1f\n\t \"\\@{}-+,:#12uRCM.ab/\xff"[rng() % 26] : static_cast<char>(rng() % 256);
      }
      run(s);
    }
  }
}

// Places each graph three ways, by the plain reference, row by row into compact rows, and by
// assign_lanes on the whole list, and expects the same lanes and edges from all.
TEST(ParserFuzz, LanesOnRandomGraphs) {
  std::mt19937 rng(13);
  // The last rounds are graphs of thousands of rows, so the table of the
  // ids seen grows several times while they are placed.
  for (int round = 0; round < 304; ++round) {
    const bool large = round >= 300;
    std::vector<git_domain::CommitSummary> commits(large ? 2000 + rng() % 3000 : rng() % 60);
    const std::uint32_t ids = large ? static_cast<std::uint32_t>(commits.size()) : 40;
    for (auto& c : commits) {
      // Ids are drawn with repeats, so two rows can share one.
      c.oid = std::to_string(rng() % ids);
      const int parents = static_cast<int>(rng() % 4);
      // The range is an eighth wider than that of the rows: with 40 ids, parents run from 0 to 44,
      // and 40 to 44 are never listed. A parent can also be the row itself, an earlier row or a
      // repeat.
      for (int k = 0; k < parents; ++k) c.parents.push_back(std::to_string(rng() % (ids + ids / 8)));
    }
    // Every other round has a head row, whose first-parent line keeps its lane.
    std::optional<std::uint32_t> head;
    if (round % 2 == 1 && !commits.empty()) head = static_cast<std::uint32_t>(rng() % commits.size());
    // Copied before any lanes are set, so the reference result and the one assign_lanes writes
    // into commits stay apart.
    auto want = commits;
    testing_support::reference_lanes(want, head);
    // The same graph in compact rows, placed one row at a time.
    git_domain::CommitRows rows;
    parsers::LaneAssigner compact(rows);
    for (const auto& c : commits) {
      // These views point into the commit's own strings, which do not change while the row is
      // appended.
      const std::vector<std::string_view> parents(c.parents.begin(), c.parents.end());
      git_domain::CommitRows::RowText text;
      text.oid = c.oid;
      text.short_oid = c.oid;
      text.parents = parents;
      const auto row = rows.append(text, {});
      compact.place(row, head && *head == row);
    }
    // A row is placed before the later ones are appended, so the final row count, which edges to
    // unlisted parents point at, is known only now. The lanes are read after this.
    compact.finish();
    rows.set_lanes_placed(true);
    parsers::assign_lanes(commits, head);
    for (std::uint32_t r = 0; r < commits.size(); ++r) {
      EXPECT_EQ(rows.at(r).lane, want[r].lane);
      EXPECT_EQ(rows.at(r).lane_edges, want[r].lane_edges);
    }
    for (std::uint32_t r = 0; r < commits.size(); ++r) {
      EXPECT_EQ(commits[r].lane, want[r].lane);
      EXPECT_EQ(commits[r].lane_edges, want[r].lane_edges);
      // One edge for each parent, repeated and unlisted ones included.
      ASSERT_EQ(commits[r].lane_edges.size(), commits[r].parents.size());
      for (const auto& e : commits[r].lane_edges) {
        EXPECT_EQ(e.from_row, r);
        // Equal to the row count when the parent is not listed. It may also be at or above the
        // edge's own row, as these graphs are in no topological order.
        EXPECT_LE(e.to_row, commits.size());
      }
    }
  }
}

}  // namespace
