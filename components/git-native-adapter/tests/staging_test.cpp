// Partial staging: patches built from selected hunks and lines, checked
// against the reviewed state token and applied by real git, byte for byte,
// also for content that is not UTF-8 or has CRLF line ends.
#include <gtest/gtest.h>

#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "worktree_fixture.hpp"

namespace {

using git_domain::DiffHunk;
using git_domain::DiffLine;
using git_domain::DiffLineKind;
using git_domain::FileDiff;
using git_domain::PartialDiffMutationRequest;
using git_domain::PartialDiffSelection;
using git_native_adapter::GitCli;
using git_native_adapter::PartialDiffMode;
using worktree_test::GitWrapper;
using worktree_test::RepoTest;
namespace ops = git_native_adapter::ops;

// `content` is the text without the leading space, plus or minus and without the line end. The
// kind carries the sign.
DiffLine line(DiffLineKind kind, std::string content) {
  DiffLine l;
  l.kind = kind;
  l.content = std::move(content);
  return l;
}

// Sets the id, the old start and the lines and nothing else, so the line counts in the expected
// headers have to come from the lines themselves.
DiffHunk hunk(std::string id, std::uint64_t old_start, std::vector<DiffLine> lines) {
  DiffHunk h;
  h.id = std::move(id);
  h.old_start = old_start;
  h.lines = std::move(lines);
  return h;
}

// The hunk of the examples: context a, deleted b, added c, context d, from line 10.
FileDiff example_diff() {
  // Selections name lines by their index in `lines`, counted from 0: a is 0, b is 1, c is 2 and d
  // is 3. The examples and refusals below depend on these numbers.
  FileDiff diff;
  diff.path = "f.txt";
  diff.hunks.push_back(hunk("h0", 10,
                            {line(DiffLineKind::Context, "a"), line(DiffLineKind::Del, "b"),
                             line(DiffLineKind::Add, "c"), line(DiffLineKind::Context, "d")}));
  return diff;
}

// A fixed token is enough, because the diffs built by hand set none to compare it with. An empty
// line list in a selection means the whole hunk.
PartialDiffMutationRequest request_for(std::vector<PartialDiffSelection> selections, bool staged = false) {
  PartialDiffMutationRequest r;
  r.path = "f.txt";
  r.staged = staged;
  r.expected_state_token = "token";
  r.selections = std::move(selections);
  return r;
}

std::string lines_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

const std::vector<std::string> kBefore = {"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9"};
const std::vector<std::string> kAfter = {"t1", "t2"};

std::string file_with(const std::vector<std::string>& middle) {
  std::vector<std::string> all = kBefore;
  all.insert(all.end(), middle.begin(), middle.end());
  all.insert(all.end(), kAfter.begin(), kAfter.end());
  return lines_text(all);
}

// One mode with one selected line of example_diff(): the exact hunk to be printed, and the file's
// middle lines before and after git applies it.
struct PatchExample {
  std::string name;
  PartialDiffMode mode;
  // Index into the hunk's lines: 1 is the deletion of b, 2 the addition of c.
  std::uint32_t selected;
  std::string body;                  // expected hunk, header included
  std::vector<std::string> start;    // lines 10.. of the side git applies to
  std::vector<std::string> result;   // those lines afterwards
};

class PatchExamples : public RepoTest, public ::testing::WithParamInterface<PatchExample> {};

// Checks the patch twice: its text byte by byte, and its effect when real git applies it to a file
// in the state that the mode starts from.
TEST_P(PatchExamples, ArePrintedExactlyAndAppliedByGit) {
  const PatchExample& e = GetParam();
  // The request must say whether the diff is a staged one, which is the case for unstage alone.
  auto patch = ops::partial_patch_from_diff(example_diff(), request_for({{"h0", {e.selected}}}, e.mode == PartialDiffMode::Unstage),
                                            e.mode);
  ASSERT_TRUE(patch) << patch.error().debug_string();
  EXPECT_EQ(patch->patch, "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n" + e.body);

  // The side the patch is applied to: the index for stage and unstage, the
  // working tree for discard.
  repo.commit_file("f.txt", file_with({"a", "b", "d"}), "base");
  // Stage and unstage patch the index, so the starting content is added there as well. Discard
  // leaves the index at the base and has the starting content in the working tree alone.
  repo.write("f.txt", file_with(e.start));
  if (e.mode != PartialDiffMode::Discard) repo.git({"add", "f.txt"});
  auto applied = cli().run_with_input_allow_failure(ops::partial_apply_args(e.mode, false), patch->patch);
  ASSERT_TRUE(applied) << applied.error().debug_string();
  ASSERT_TRUE(applied->success()) << applied->stderr;
  // `:f.txt` names the copy in the index, the side that stage and unstage change.
  const std::string now = e.mode == PartialDiffMode::Discard ? repo.read("f.txt") : repo.git({"show", ":f.txt"});
  EXPECT_EQ(now, file_with(e.result));
}

// Stage applies forwards: with c selected, the unselected "-b" becomes context, giving 3 old and 4
// new lines. Unstage and discard apply in reverse, so the roles swap. With c selected for unstage,
// the unselected b is left out, since the index does not have it. With b selected for discard, the
// unselected "+c" becomes context, since the working tree does have it.
INSTANTIATE_TEST_SUITE_P(
    FourModes, PatchExamples,
    ::testing::Values(
        PatchExample{"StageOnlyTheDeletion", PartialDiffMode::Stage, 1, "@@ -10,3 +10,2 @@\n a\n-b\n d\n",
                     {"a", "b", "d"}, {"a", "d"}},
        PatchExample{"StageOnlyTheAddition", PartialDiffMode::Stage, 2, "@@ -10,3 +10,4 @@\n a\n b\n+c\n d\n",
                     {"a", "b", "d"}, {"a", "b", "c", "d"}},
        PatchExample{"UnstageOnlyTheAddition", PartialDiffMode::Unstage, 2, "@@ -10,2 +10,3 @@\n a\n+c\n d\n",
                     {"a", "c", "d"}, {"a", "d"}},
        PatchExample{"DiscardOnlyTheDeletion", PartialDiffMode::Discard, 1, "@@ -10,4 +10,3 @@\n a\n-b\n c\n d\n",
                     {"a", "c", "d"}, {"a", "b", "c", "d"}}),
    [](const auto& info) { return info.param.name; });

// The new start of a hunk is its old start plus the lines added by the selected hunks before it.
// h0 adds two lines and h1 is not selected, so h2 moves from 40 to 42, less one because its new
// side is empty: 41. Counting h1 as well would give 42.
TEST(PartialPatch, LaterHunksMoveByTheSelectedChangesOnly) {
  FileDiff diff;
  diff.path = "f.txt";
  diff.hunks.push_back(hunk("h0", 3, {line(DiffLineKind::Context, "x"), line(DiffLineKind::Add, "n1"),
                                      line(DiffLineKind::Add, "n2")}));
  diff.hunks.push_back(hunk("h1", 20, {line(DiffLineKind::Context, "y"), line(DiffLineKind::Add, "n3")}));
  diff.hunks.push_back(hunk("h2", 40, {line(DiffLineKind::Del, "gone")}));
  // Selections in any order; hunks are written in the diff's order.
  auto patch = ops::partial_patch_from_diff(diff, request_for({{"h2", {}}, {"h0", {}}}), PartialDiffMode::Stage);
  ASSERT_TRUE(patch) << patch.error().debug_string();
  const std::string& text = patch->patch;
  // A count of one is left out of the header, hence "-3" for the single context line against
  // "+3,3".
  EXPECT_NE(text.find("@@ -3 +3,3 @@\n x\n+n1\n+n2\n"), std::string::npos) << text;
  // A hunk with nothing left on its new side starts one line before.
  EXPECT_NE(text.find("@@ -40 +41,0 @@\n-gone\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("n3"), std::string::npos);
}

// `text` is looked for inside the error's what_happened(). The code is the same for the whole
// table and is checked in the test.
struct Refusal {
  std::string name;
  std::vector<PartialDiffSelection> selections;
  std::string text;
};

class PartialPatchRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(PartialPatchRefusals, AreInvalidInput) {
  FileDiff diff = example_diff();
  diff.hunks.push_back(hunk("h1", 30, {line(DiffLineKind::Add, "last"), line(DiffLineKind::Meta, " No newline at end of file")}));
  // Gives the case in which a whole hunk is selected and there is still nothing to apply.
  diff.hunks.push_back(hunk("h2", 50, {line(DiffLineKind::Context, "only context")}));
  auto patch = ops::partial_patch_from_diff(diff, request_for(GetParam().selections), PartialDiffMode::Stage);
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().code(), "KVR-OPERATION-0002");
  EXPECT_NE(patch.error().what_happened().find(GetParam().text), std::string::npos) << patch.error().debug_string();
}

// The 50'001 lines repeat index 1, a valid deletion, so the length of the list is refused before
// repeats are merged. SameHunkTwice picks different lines and is refused all the same: they belong
// in one selection. Index 4 is one past the last line of h0, and index 0 is its context line a.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartialPatchRefusals,
    ::testing::Values(
        Refusal{"EmptyHunkId", {{"", {}}}, "a partial diff hunk id is invalid"},
        Refusal{"LongHunkId", {{std::string(129, 'h'), {}}}, "a partial diff hunk id is invalid"},
        Refusal{"SameHunkTwice", {{"h0", {1}}, {"h0", {2}}}, "each partial diff hunk may be selected only once"},
        Refusal{"TooManyLines", {{"h0", std::vector<std::uint32_t>(50'001, 1)}},
                "too many lines were selected from one diff hunk"},
        Refusal{"MissingHunk", {{"h9", {}}}, "the selected hunk is no longer present"},
        Refusal{"NoFinalNewline", {{"h1", {0}}},
                "partial changes are unavailable for a hunk without a final newline; use the whole-file action"},
        Refusal{"LineOutOfRange", {{"h0", {4}}}, "a selected line is no longer present in this hunk"},
        Refusal{"ContextLine", {{"h0", {0}}}, "only added or deleted diff lines can be selected"},
        Refusal{"NothingToApply", {{"h2", {}}}, "the selected hunk does not contain a change that Git can apply"}),
    [](const auto& info) { return info.param.name; });

// Index 2 given three times must print the same patch as index 2 given once. A second "+c" would
// also make the header's counts wrong.
TEST(PartialPatch, ARepeatedLineCountsOnceAndTheSizeLimitIsInclusive) {
  auto once = ops::partial_patch_from_diff(example_diff(), request_for({{"h0", {2, 2, 2}}}), PartialDiffMode::Stage);
  auto plain = ops::partial_patch_from_diff(example_diff(), request_for({{"h0", {2}}}), PartialDiffMode::Stage);
  ASSERT_TRUE(once && plain);
  EXPECT_EQ(once->patch, plain->patch);

  FileDiff big;
  big.path = "p";
  big.hunks.push_back(hunk("h0", 1, {line(DiffLineKind::Add, "")}));
  auto base = ops::partial_patch_from_diff(big, request_for({{"h0", {}}}), PartialDiffMode::Stage);
  ASSERT_TRUE(base);
  // The base patch already holds the "+" and the line end of an empty added line. Each byte of
  // content adds one byte to the patch and the line count in the header stays 1, so this fills it
  // to exactly 1'048'576 bytes.
  big.hunks[0].lines[0].content.assign(1'048'576 - base->patch.size(), 'x');
  auto exact = ops::partial_patch_from_diff(big, request_for({{"h0", {}}}), PartialDiffMode::Stage);
  ASSERT_TRUE(exact) << exact.error().debug_string();
  EXPECT_EQ(exact->patch.size(), 1'048'576U);
  // One byte more takes the patch past the limit.
  big.hunks[0].lines[0].content.push_back('x');
  auto over = ops::partial_patch_from_diff(big, request_for({{"h0", {}}}), PartialDiffMode::Stage);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().what_happened().find("exceeds the 1 MiB partial-change limit"), std::string::npos);
}

TEST(PartialPatch, BytesThatDoNotMatchTheReviewedHunkAreRefused) {
  // The raw lines carry their leading sign and no line end. The third one differs from the "c" of
  // the reviewed hunk, so the patch would apply something the user did not see.
  const ops::RawHunkLines raw = {{" a", "-b", "+something else", " d"}};
  auto patch = ops::partial_patch_from_diff(example_diff(), request_for({{"h0", {}}}), PartialDiffMode::Stage, &raw);
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().code(), "KVR-OPERATION-0001");
  // A carriage return at the end is accepted as matching "c". The patch is then written from the
  // raw bytes and keeps the carriage return, which a file with CRLF line ends needs.
  const ops::RawHunkLines matching = {{" a", "-b", "+c\r", " d"}};
  auto exact = ops::partial_patch_from_diff(example_diff(), request_for({{"h0", {}}}), PartialDiffMode::Stage, &matching);
  ASSERT_TRUE(exact) << exact.error().debug_string();
  EXPECT_NE(exact->patch.find("+c\r\n"), std::string::npos);
}

TEST(PartialPatch, ImpossibleHunksFailInsteadOfWritingABrokenPatch) {
  FileDiff nested = example_diff();
  // The inserted header takes index 1 and moves the deletion of b to index 2. The selection below
  // therefore names a valid line, and the header is what gets refused.
  nested.hunks[0].lines.insert(nested.hunks[0].lines.begin() + 1, line(DiffLineKind::HunkHeader, "@@ -1 +1 @@"));
  auto with_header = ops::partial_patch_from_diff(nested, request_for({{"h0", {2}}}), PartialDiffMode::Stage);
  ASSERT_FALSE(with_header);
  EXPECT_EQ(with_header.error().code(), "KVR-OPERATION-0001");
  EXPECT_NE(with_header.error().what_happened().find("Git returned an invalid nested hunk header."), std::string::npos);

  // Nothing left on the new side of a hunk that starts at line 0.
  FileDiff before_first_line;
  before_first_line.path = "f.txt";
  // The new start would be 0 less one for the empty new side, which is -1 and not a line number.
  before_first_line.hunks.push_back(hunk("h0", 0, {line(DiffLineKind::Del, "x")}));
  auto negative = ops::partial_patch_from_diff(before_first_line, request_for({{"h0", {}}}), PartialDiffMode::Stage);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().code(), "KVR-OPERATION-0001");
  EXPECT_NE(negative.error().what_happened().find("Git produced an invalid line range for the selected change."),
            std::string::npos);

  // Without any hunk only the id and the line count are checked.
  FileDiff empty;
  empty.path = "f.txt";
  auto missing = ops::partial_patch_from_diff(empty, request_for({{"h0", {7}}}), PartialDiffMode::Stage);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().what_happened().find("the selected hunk is no longer present"), std::string::npos);
}

// A path with a space, a quote, a backslash, a tab or a byte outside ASCII is put in double quotes
// together with its "a/" or "b/" prefix. Bytes without a short escape become three octal digits: a
// space, 0x20, is \040, and the two UTF-8 bytes 0xc3 0xa9 are \303\251.
TEST(PartialPatch, PatchPathsAreQuotedLikeGitDoes) {
  EXPECT_EQ(ops::git_patch_path("a/", "src/main.cpp"), "a/src/main.cpp");
  EXPECT_EQ(ops::git_patch_path("b/", "my file.txt"), "\"b/my\\040file.txt\"");
  EXPECT_EQ(ops::git_patch_path("a/", "q\"\\\t"), "\"a/q\\\"\\\\\\t\"");
  EXPECT_EQ(ops::git_patch_path("a/", "caf\xc3\xa9"), "\"a/caf\\303\\251\"");
}

class PartialStaging : public RepoTest {
 protected:
  // Thirty numbered lines with lines 5 and 25 changed: two hunks.
  void two_hunks(const std::string& newline = "\n", const std::string& accent = "e") {
    std::string base, changed;
    for (int i = 1; i <= 30; ++i) {
      const std::string text = "line " + std::to_string(i) + " caf" + accent;
      base += text + newline;
      changed += (i == 5 || i == 25 ? "CHANGED " + text : text) + newline;
    }
    // Kept so that tests can compute the expected bytes from the exact content written here.
    base_ = base;
    changed_ = changed;
    repo.commit_file("f.txt", base, "base");
    repo.write("f.txt", changed);
  }

  // Reads the diff anew on each call. A test that has changed the index or the file needs a new
  // one, because its token and its hunk ids belong to the state it was read from.
  git_domain::Result<git_domain::FileDiff> diff(bool staged = false) { return cli().file_diff("f.txt", staged); }

  // Takes nothing but the token from `d`, which lets a test pass a made-up diff with a token of
  // its choice.
  PartialDiffMutationRequest request(const git_domain::FileDiff& d, std::vector<PartialDiffSelection> selections,
                                     bool staged = false) {
    PartialDiffMutationRequest r;
    r.path = "f.txt";
    r.staged = staged;
    r.expected_state_token = d.state_token;
    r.selections = std::move(selections);
    return r;
  }

  // Carries out what prepare_partial_diff has only tried. A fatal assertion here ends this helper
  // and not the calling test, which then fails at its own comparison too.
  void apply(PartialDiffMode mode, const std::string& patch) {
    auto applied = cli().run_with_input_allow_failure(ops::partial_apply_args(mode, false), patch);
    ASSERT_TRUE(applied);
    ASSERT_TRUE(applied->success()) << applied->stderr;
  }

  std::string base_, changed_;
};

// The line end and the last character of each line. The accent is given as raw bytes and may be
// invalid as UTF-8.
struct Encoding {
  std::string name;
  std::string newline;
  std::string accent;
};

class PartialStagingBytes : public PartialStaging, public ::testing::WithParamInterface<Encoding> {};

// Staging the first hunk leaves the index holding the base with exactly that
// change, byte for byte, whatever the file's encoding and line ends.
TEST_P(PartialStagingBytes, StagesOneHunkByteExact) {
  two_hunks(GetParam().newline, GetParam().accent);
  auto d = diff();
  ASSERT_TRUE(d) << d.error().debug_string();
  ASSERT_EQ(d->hunks.size(), 2U);
  auto prepared = cli().prepare_partial_diff(request(*d, {{"h0", {}}}), PartialDiffMode::Stage);
  ASSERT_TRUE(prepared) << prepared.error().debug_string();
  apply(PartialDiffMode::Stage, prepared->patch);

  std::string expected = base_;
  const std::string line5 = "line 5 caf" + GetParam().accent;
  expected.replace(expected.find(line5), line5.size(), "CHANGED " + line5);
  EXPECT_EQ(repo.git({"show", ":f.txt"}), expected);
  EXPECT_EQ(repo.read("f.txt"), changed_);  // the working tree is untouched
}

// The single byte 0xe9 before a line end is not valid UTF-8, so these cases pass only if the patch
// carries the file's own bytes and not text that was decoded and encoded again.
INSTANTIATE_TEST_SUITE_P(Files, PartialStagingBytes,
                         ::testing::Values(Encoding{"Utf8", "\n", "\xc3\xa9"}, Encoding{"Latin1", "\n", "\xe9"},
                                           Encoding{"Crlf", "\r\n", "e"}, Encoding{"Latin1Crlf", "\r\n", "\xe9"}),
                         [](const auto& info) { return info.param.name; });

// Takes one file through the steps in sequence, each starting from the state the last one left:
// both changes staged, the second unstaged, then that change discarded in two parts.
TEST_F(PartialStaging, UnstagesAndDiscardsSelectedLines) {
  two_hunks();
  repo.git({"add", "f.txt"});
  auto staged = diff(true);
  ASSERT_TRUE(staged) << staged.error().debug_string();
  ASSERT_EQ(staged->hunks.size(), 2U);
  // Unstage the second hunk: the index keeps only the first change.
  auto unstage = cli().prepare_partial_diff(request(*staged, {{"h1", {}}}, true), PartialDiffMode::Unstage);
  ASSERT_TRUE(unstage) << unstage.error().debug_string();
  apply(PartialDiffMode::Unstage, unstage->patch);
  const std::string index = repo.git({"show", ":f.txt"});
  EXPECT_NE(index.find("CHANGED line 5 "), std::string::npos);
  EXPECT_EQ(index.find("CHANGED line 25 "), std::string::npos);

  // Discard only the added line of the unstaged hunk: the addition goes,
  // the unselected deletion is not brought back.
  auto unstaged = diff();
  ASSERT_TRUE(unstaged) << unstaged.error().debug_string();
  ASSERT_EQ(unstaged->hunks.size(), 1U);
  // Finds the index of the added line instead of fixing it, as it depends on how many context
  // lines come before. The hunk has a single added line.
  std::uint32_t added = 0;
  for (std::uint32_t i = 0; i < unstaged->hunks[0].lines.size(); ++i) {
    if (unstaged->hunks[0].lines[i].kind == DiffLineKind::Add) added = i;
  }
  auto discard = cli().prepare_partial_diff(request(*unstaged, {{"h0", {added}}}), PartialDiffMode::Discard);
  ASSERT_TRUE(discard) << discard.error().debug_string();
  // Only the dry run ran: nothing changed yet.
  EXPECT_NE(repo.read("f.txt").find("CHANGED line 25 "), std::string::npos);
  apply(PartialDiffMode::Discard, discard->patch);
  std::string expected = index;
  expected.erase(expected.find("line 25 cafe\n"), std::string("line 25 cafe\n").size());
  EXPECT_EQ(repo.read("f.txt"), expected);

  // Discarding the rest of the hunk restores the deleted line.
  auto rest = diff();
  // The discard changed the file, so the earlier token is stale and the rest needs a diff of its
  // own.
  ASSERT_TRUE(rest) << rest.error().debug_string();
  auto restore = cli().prepare_partial_diff(request(*rest, {{"h0", {}}}), PartialDiffMode::Discard);
  ASSERT_TRUE(restore) << restore.error().debug_string();
  apply(PartialDiffMode::Discard, restore->patch);
  EXPECT_EQ(repo.read("f.txt"), index);
}

// A change made after the diff was read must stop the request before git is asked to apply
// anything.
TEST_F(PartialStaging, AStaleTokenIsRefusedAndNothingChanges) {
  two_hunks();
  auto d = diff();
  ASSERT_TRUE(d);
  // The new line is at the end of the file, far from the selected h0. The request is refused all
  // the same, because the token stands for the state of the diff and not for one hunk.
  repo.write("f.txt", changed_ + "one more line\n");
  GitWrapper git;
  auto prepared = git.cli(repo.path()).prepare_partial_diff(request(*d, {{"h0", {}}}), PartialDiffMode::Stage);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().code(), "KVR-OPERATION-0413");
  EXPECT_EQ(prepared.error().summary(), "The diff changed after it was opened.");
  EXPECT_EQ(prepared.error().what_remains_safe(), "Nothing was staged, unstaged, or discarded.");
  // Not even the dry run was started.
  EXPECT_EQ(git.count("apply"), 0U);

  // The same comparison as a plain question: a stale token is a successful answer of true here,
  // not an error.
  auto changed = cli().partial_diff_state_changed(request(*d, {{"h0", {}}}));
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  auto fresh = diff();
  ASSERT_TRUE(fresh);
  auto unchanged = cli().partial_diff_state_changed(request(*fresh, {{"h0", {}}}));
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(*unchanged);
}

// The wrapper records the git calls, so an empty record after the refusals proves that they came
// from the request alone.
TEST_F(PartialStaging, RequestLimitsAreCheckedBeforeGitRuns) {
  two_hunks();
  GitWrapper git;
  const GitCli wrapped = git.cli(repo.path());
  // The assertion inside returns from the lambda alone, so one failing case does not keep the
  // others from running.
  auto expect_refused = [&](const PartialDiffMutationRequest& r, PartialDiffMode mode, const std::string& text) {
    auto prepared = wrapped.prepare_partial_diff(r, mode);
    ASSERT_FALSE(prepared);
    EXPECT_NE(prepared.error().what_happened().find(text), std::string::npos) << prepared.error().debug_string();
  };
  // Needs no hunks or path, since request() copies just the token.
  git_domain::FileDiff fake;
  fake.state_token = "";
  expect_refused(request(fake, {{"h0", {}}}), PartialDiffMode::Stage,
                 "expectedStateToken must be the short-lived token returned with the displayed diff");
  fake.state_token = std::string(513, 't');
  expect_refused(request(fake, {{"h0", {}}}), PartialDiffMode::Stage, "expectedStateToken must be");
  fake.state_token = "t";
  // The 257 selections also repeat one hunk, but the error is about their number, so the count is
  // checked first.
  expect_refused(request(fake, std::vector<PartialDiffSelection>(257, {"h0", {}})), PartialDiffMode::Stage,
                 "select between one and 256 diff hunks before applying a partial change");
  expect_refused(request(fake, {}), PartialDiffMode::Stage, "select between one and 256");
  // The staged flag must agree with the mode: stage and discard work on the unstaged diff, unstage
  // on the staged one.
  expect_refused(request(fake, {{"h0", {}}}, true), PartialDiffMode::Stage, "partial stage requires an unstaged diff");
  expect_refused(request(fake, {{"h0", {}}}, false), PartialDiffMode::Unstage, "partial unstage requires a staged diff");
  expect_refused(request(fake, {{"h0", {}}}, true), PartialDiffMode::Discard,
                 "partial discard requires an unstaged diff");
  EXPECT_TRUE(git.calls().empty());

  // 512 bytes and 256 selections pass the limits and reach the token check.
  fake.state_token = std::string(512, 't');
  // The 256 selections name the same hunk, yet the answer is the stale token and not the
  // duplicate, so repeated hunks are looked at after the token is compared.
  auto at_limit = wrapped.prepare_partial_diff(request(fake, std::vector<PartialDiffSelection>(256, {"h0", {}})),
                                               PartialDiffMode::Stage);
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().code(), "KVR-OPERATION-0413");
}

TEST_F(PartialStaging, OnlyOrdinaryTextModificationsArePartial) {
  repo.commit_file("base.txt", "base\n", "base");
  repo.write("new.txt", "untracked\n");
  auto d = cli().file_diff("new.txt", false);
  ASSERT_TRUE(d);
  PartialDiffMutationRequest r;
  r.path = "new.txt";
  // The token is current, which leaves the kind of change as the reason for the refusal: an
  // untracked file has no earlier version to take a part of.
  r.expected_state_token = d->state_token;
  r.selections = {{"h0", {}}};
  auto prepared = cli().prepare_partial_diff(r, PartialDiffMode::Stage);
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().what_happened().find("partial changes are available only for ordinary text modifications"),
            std::string::npos);
}

TEST_F(PartialStaging, ADryRunGitRefusesIsReportedAndChangesNothing) {
  two_hunks();
  auto d = diff();
  ASSERT_TRUE(d);
  // Fails the calls whose arguments start with "apply". The diff still has to be read through the
  // same wrapper, or the token check could not pass and the dry run would not be reached.
  GitWrapper git("case \"$*\" in apply*) exit 1;; esac");
  auto prepared = git.cli(repo.path()).prepare_partial_diff(request(*d, {{"h0", {}}}), PartialDiffMode::Stage);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().code(), "KVR-OPERATION-0001");
  EXPECT_NE(prepared.error().what_happened().find(
                "Git could not apply the reviewed selection exactly. Refresh the diff and review the current file "
                "before trying again."),
            std::string::npos);
  // `--check` tries the patch without writing and `--cached` tries it against the index.
  // `--unidiff-zero` lets git accept hunks without context lines. A count of one shows that the
  // refused run is not repeated.
  EXPECT_EQ(git.count("apply --check --cached --unidiff-zero"), 1U);
  EXPECT_EQ(repo.git({"show", ":f.txt"}), base_);
}

TEST_F(PartialStaging, StageChecksPathsAndCommitPathsCommits) {
  GitWrapper git;
  auto empty = git.cli(repo.path()).stage({});
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().what_happened().find("stage needs at least one path"), std::string::npos);
  // One path outside the repository refuses the whole call, "ok.txt" included, and no git command
  // runs.
  auto escaping = git.cli(repo.path()).stage({"ok.txt", "../outside"});
  ASSERT_FALSE(escaping);
  EXPECT_TRUE(git.calls().empty());

  repo.write("README.md", "hello\n");
  repo.write("[ab].txt", "literal\n");
  repo.write("a.txt", "not matched by the pattern\n");
  // As a pattern, "[ab].txt" would match a.txt. The name must be taken literally, with the leading
  // "./" dropped, so a.txt stays out of the index.
  ASSERT_TRUE(cli().stage({"./[ab].txt"}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "[ab].txt\n");
  // README.md has not been staged by this test, so commit_paths has to take in a new file as well.
  ASSERT_TRUE(cli().commit_paths({"README.md"}, "Initial commit"));
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "Initial commit\n");
  // The listing comes from the index: README.md got there through the commit, "[ab].txt" is there
  // from the earlier stage, and a.txt was not picked up by either call.
  EXPECT_EQ(repo.git({"ls-files"}), "README.md\n[ab].txt\n");
}

}  // namespace
