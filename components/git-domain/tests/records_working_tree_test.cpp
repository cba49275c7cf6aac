/*
 * Pins the JSON of the records that describe a working tree: changed files, hunks, file diffs, the
 * repository status and the diff display options. Most tests give expect_golden a value and its
 * exact text, so key order and left-out keys count as much as values. Two builders supply a
 * renamed file and a hunk that several tests share. The status is also written by two routes whose
 * texts must agree byte for byte. The display options are read from text and from an in-memory
 * value, then checked for allowed context sizes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "git_domain/diff.hpp"
#include "git_domain/file_change.hpp"
#include "git_domain/file_diff.hpp"
#include "git_domain/repository_status.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain;
using git_domain::json::read_text;
using git_domain::json::read_value;
using git_domain::json::Value;
using git_domain::json::write_text;
using records_test::expect_golden;
using records_test::read_message;
using records_test::read_value_message;

// The members are set by position, and neighbours of the same type (12 and 3, false and true)
// could be swapped without a compile error. Giving them different values lets the expected text
// catch that. It is shared with the full status test, so a change here affects both.
FileChange renamed_change() {
  return FileChange{"src/new.c", "src/new.c", "src/old.c", ChangeKind::Renamed, true, ConflictKind::DeleteModify,
                    12, 3, false, true, "sub-1"};
}

// One line of each kind found inside a hunk: context has both line numbers, a deletion only the
// old one, an addition only the new one, and the meta line neither. The counts match the header:
// context plus deletion gives 2 old lines, context plus addition gives 2 new ones. The shared 7
// marks the deletion and the addition as one moved block.
DiffHunk sample_hunk() {
  return DiffHunk{"h0",
                  "@@ -1,2 +1,2 @@ fn main",
                  1,
                  2,
                  1,
                  2,
                  false,
                  {DiffLine{DiffLineKind::Context, "a", 1, 1, std::nullopt},
                   DiffLine{DiffLineKind::Del, "b", 2, std::nullopt, 7},
                   DiffLine{DiffLineKind::Add, "c", std::nullopt, 2, 7},
                   DiffLine{DiffLineKind::Meta, " No newline at end of file", std::nullopt, std::nullopt, std::nullopt}}};
}

// The text of sample_hunk. FileDiffJson reuses its tail from "newStart" onwards, so the keys
// before that point are repeated there and must be changed in both places.
constexpr std::string_view kSampleHunkJson =
    R"({"id":"h0","header":"@@ -1,2 +1,2 @@ fn main","oldStart":1,"oldLines":2,"newStart":1,"newLines":2,)"
    R"("staged":false,"lines":[{"kind":"context","content":"a","oldLineNo":1,"newLineNo":1},)"
    R"({"kind":"del","content":"b","oldLineNo":2,"movedBlockId":7},)"
    R"({"kind":"add","content":"c","newLineNo":2,"movedBlockId":7},)"
    R"({"kind":"meta","content":" No newline at end of file"}]})";

TEST(FileChangeJson, FullAndMinimal) {
  expect_golden(renamed_change(),
                R"({"id":"src/new.c","path":"src/new.c","oldPath":"src/old.c","kind":"renamed","staged":true,)"
                R"("conflictKind":"delete-modify","additions":12,"deletions":3,"isBinary":false,"isLfs":true,)"
                R"("submoduleRepoId":"sub-1"})");
  // No former path, conflict or submodule: those keys are left out, while
  // the counts are always written.
  FileChange untracked{"a b.txt", "a b.txt", std::nullopt, ChangeKind::Untracked, false, std::nullopt, 0, 0,
                       false, false, std::nullopt};
  expect_golden(untracked,
                R"({"id":"a b.txt","path":"a b.txt","kind":"untracked","staged":false,"additions":0,)"
                R"("deletions":0,"isBinary":false,"isLfs":false})");
}

TEST(FileChangeJson, EveryKindTextAndConflictCodes) {
  const std::vector<std::pair<ChangeKind, std::string>> kinds{
      {ChangeKind::Modified, "modified"},     {ChangeKind::Added, "added"},
      {ChangeKind::Deleted, "deleted"},       {ChangeKind::Renamed, "renamed"},
      {ChangeKind::Copied, "copied"},         {ChangeKind::Typechange, "typechange"},
      {ChangeKind::Untracked, "untracked"},   {ChangeKind::Ignored, "ignored"},
      {ChangeKind::Conflicted, "conflicted"}, {ChangeKind::Submodule, "submodule"}};
  // An enum is written as a JSON string, hence the quotes added around the expected text. Only
  // writing is checked here.
  for (const auto& [kind, text] : kinds) EXPECT_EQ(write_text(kind), "\"" + text + "\"");

  struct Code {
    const char* xy;
    bool submodule;
    std::optional<ConflictKind> expected;
  };
  // UU appears twice: it is a content conflict for a file, but the submodule flag turns the same
  // code into a submodule conflict. Codes with a deletion, or with an addition on one side only,
  // fall under DeleteModify, and only AA is AddAdd. MM and an empty code aren't conflicts and give
  // nullopt.
  for (const auto& c : std::vector<Code>{{"UU", false, ConflictKind::Content},
                                         {"AA", false, ConflictKind::AddAdd},
                                         {"DD", false, ConflictKind::DeleteModify},
                                         {"AU", false, ConflictKind::DeleteModify},
                                         {"UD", false, ConflictKind::DeleteModify},
                                         {"UA", false, ConflictKind::DeleteModify},
                                         {"DU", false, ConflictKind::DeleteModify},
                                         {"UU", true, ConflictKind::Submodule},
                                         {"MM", false, std::nullopt},
                                         {"", false, std::nullopt}}) {
    EXPECT_EQ(conflict_kind_for_code(c.xy, c.submodule), c.expected) << c.xy;
  }
}

TEST(ChangedFileJson, TextAndBinaryFiles) {
  // isBinary is optional in this record, so an unset value leaves the key out; FileChange, by
  // contrast, writes it even when false.
  expect_golden(ChangedFile{"a.txt", std::nullopt, 1, 2, std::nullopt, std::nullopt},
                R"({"path":"a.txt","additions":1,"deletions":2})");
  expect_golden(ChangedFile{"b.png", "a.png", 0, 0, true, "rust"},
                R"({"path":"b.png","oldPath":"a.png","additions":0,"deletions":0,"isBinary":true,"language":"rust"})");
}

TEST(DiffJson, LinesCarryOnlyTheirLineNumbers) {
  expect_golden(sample_hunk(), kSampleHunkJson);
  expect_golden(DiffLine{DiffLineKind::HunkHeader, "@@ -1 +1 @@", std::nullopt, std::nullopt, std::nullopt},
                R"({"kind":"hunk-header","content":"@@ -1 +1 @@"})");
  // Line numbers are full 64-bit values.
  const auto big = std::numeric_limits<std::uint64_t>::max();
  // 18446744073709551615 is 2^64 - 1, which a double can't hold exactly, so the digits survive
  // only if the number stays an integer throughout. The moved block id stops at the 32-bit
  // maximum. Empty content is still written.
  expect_golden(DiffLine{DiffLineKind::Context, "", big, big, std::numeric_limits<std::uint32_t>::max()},
                R"({"kind":"context","content":"","oldLineNo":18446744073709551615,)"
                R"("newLineNo":18446744073709551615,"movedBlockId":4294967295})");
  // A hunk without lines keeps its `lines` key as an empty list, and zero positions are written
  // too.
  expect_golden(DiffHunk{"display-h3", "@@ -0,0 +0,0 @@", 0, 0, 0, 0, true, {}},
                R"({"id":"display-h3","header":"@@ -0,0 +0,0 @@","oldStart":0,"oldLines":0,"newStart":0,)"
                R"("newLines":0,"staged":true,"lines":[]})");
  expect_golden(ImageDimensions{640, 480}, R"({"width":640,"height":480})");
  expect_golden(ImageDimensions{}, R"({"width":0,"height":0})");
}

TEST(FileDiffJson, FullAndMinimal) {
  // Differs from the plain hunk only in its id, so the expected text shows which list each copy
  // ended up in.
  auto display = sample_hunk();
  display.id = "display-h0";
  // The two optional lists are set differently on purpose: fullHunks holds one hunk and
  // displayHunks is present but empty. A present empty list is written as `[]`, whereas an unset
  // one, as in the minimal diff below, has no key.
  FileDiff full{"src/new.c", "src/old.c", ChangeKind::Renamed, {sample_hunk()}, std::vector<DiffHunk>{display},
                std::vector<DiffHunk>{}, "v1:staged:unborn:4b825dc642cb6eb9a060e54bf8d69288fbee4904", false, false,
                false, "c", 8388000, 20971520};
  // The display hunk's text is joined from a new beginning with the other id and the tail of
  // kSampleHunkJson. `substr` would throw if "newStart" were no longer found there.
  expect_golden(full, std::string(R"({"path":"src/new.c","oldPath":"src/old.c","kind":"renamed","hunks":[)") +
                          std::string(kSampleHunkJson) + R"(],"fullHunks":[)" +
                          R"({"id":"display-h0","header":"@@ -1,2 +1,2 @@ fn main","oldStart":1,"oldLines":2,)" +
                          std::string(kSampleHunkJson.substr(kSampleHunkJson.find("\"newStart\""))) +
                          R"(],"displayHunks":[],)"
                          R"("stateToken":"v1:staged:unborn:4b825dc642cb6eb9a060e54bf8d69288fbee4904",)"
                          R"("isBinary":false,"isImage":false,"tooLarge":false,"language":"c",)"
                          R"("shownBytes":8388000,"totalBytes":20971520})");
  // A diff straight from the unified-diff reader: no display lists, no
  // size verdict, no language, an empty token.
  FileDiff minimal{};
  minimal.path = "logo.png";
  minimal.kind = ChangeKind::Added;
  minimal.is_binary = true;
  minimal.is_image = true;
  // `hunks` and `stateToken` are written even when empty, unlike the optional members, which
  // disappear.
  expect_golden(minimal,
                R"({"path":"logo.png","kind":"added","hunks":[],"stateToken":"","isBinary":true,"isImage":true})");
}

TEST(RepositoryStatusJson, FullStatus) {
  RepositoryStatus status;
  status.head = BranchHead{"refs/heads/main"};
  status.head_oid = "1111111111111111111111111111111111111111";
  // Ahead and behind get different numbers so that a swap would show up in the text.
  status.upstream = UpstreamInfo{2, 1, true, "refs/remotes/origin/main", "2024-05-01T10:00:00Z"};
  status.index_tree_oid = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  status.staged = {renamed_change()};
  status.unstaged = {FileChange{"m", "m", std::nullopt, ChangeKind::Modified, false, std::nullopt, 1, 1, false,
                                false, std::nullopt}};
  status.untracked = {FileChange{"u", "u", std::nullopt, ChangeKind::Untracked, false, std::nullopt, 0, 0, false,
                                 false, std::nullopt}};
  // The only entry with a conflict kind besides the renamed one; the modified and untracked
  // entries have no conflictKind key.
  status.conflicted = {FileChange{"c", "c", std::nullopt, ChangeKind::Conflicted, false, ConflictKind::Content, 0,
                                  0, false, false, std::nullopt}};
  // The two nullopt members have no keys in the expected text, while the false flag and the count
  // are written.
  status.stashes = {StashEntry{0, "s1", "WIP on main: x", std::nullopt, "2024-05-01T09:00:00+02:00", false, 2,
                               std::nullopt}};
  status.diffstat_omitted = true;
  status.worktrees = {WorktreeInfo{"main", "/w", "refs/heads/main", "h1", true, false, std::nullopt, false, 0}};
  status.submodules = {SubmoduleInfo{"lib", "", "r1", std::nullopt, false, false, std::nullopt}};
  // Continuing is false and aborting true, so the two flags can't be mixed up unnoticed. The unset
  // optional members leave no trace in the text.
  status.in_progress =
      OperationInProgress{OperationInProgressKind::Merge, std::nullopt, std::nullopt, {"c"}, false, true, std::nullopt,
                          std::nullopt};
  // These flags default to false and are set to true here, so a writer that ignored the members
  // would fail.
  status.is_shallow = true;
  status.is_partial_clone = true;
  status.sparse_checkout = true;
  // Every list has at least one entry, which fixes the nested records together with the order of
  // the outer keys. diffstatOmitted stands between stashes and worktrees.
  expect_golden(
      status,
      R"({"head":{"kind":"branch","ref":"refs/heads/main"},"headOid":"1111111111111111111111111111111111111111",)"
      R"("upstream":{"ahead":2,"behind":1,"diverged":true,"ref":"refs/remotes/origin/main",)"
      R"("lastFetchedAt":"2024-05-01T10:00:00Z"},"indexTreeOid":"4b825dc642cb6eb9a060e54bf8d69288fbee4904",)"
      R"("staged":[{"id":"src/new.c","path":"src/new.c","oldPath":"src/old.c","kind":"renamed","staged":true,)"
      R"("conflictKind":"delete-modify","additions":12,"deletions":3,"isBinary":false,"isLfs":true,)"
      R"("submoduleRepoId":"sub-1"}],)"
      R"("unstaged":[{"id":"m","path":"m","kind":"modified","staged":false,"additions":1,"deletions":1,)"
      R"("isBinary":false,"isLfs":false}],)"
      R"("untracked":[{"id":"u","path":"u","kind":"untracked","staged":false,"additions":0,"deletions":0,)"
      R"("isBinary":false,"isLfs":false}],)"
      R"("conflicted":[{"id":"c","path":"c","kind":"conflicted","staged":false,"conflictKind":"content",)"
      R"("additions":0,"deletions":0,"isBinary":false,"isLfs":false}],)"
      R"("stashes":[{"index":0,"oid":"s1","message":"WIP on main: x","createdAt":"2024-05-01T09:00:00+02:00",)"
      R"("includesUntracked":false,"changedFiles":2}],"diffstatOmitted":true,)"
      R"("worktrees":[{"id":"main","path":"/w","branchRef":"refs/heads/main","headOid":"h1","isMain":true,)"
      R"("locked":false,"isAgentSession":false,"dirtyFiles":0}],)"
      R"("submodules":[{"path":"lib","url":"","recordedOid":"r1","initialized":false,"dirty":false}],)"
      R"("inProgress":{"kind":"merge","conflictedPaths":["c"],"canContinue":false,"canAbort":true},)"
      R"("isShallow":true,"isPartialClone":true,"sparseCheckout":true})");
}

// The empty lists and the three closing flags are written out, but headOid, upstream, indexTreeOid
// and inProgress have no keys while unset.
TEST(RepositoryStatusJson, MinimalStatusIsDetachedWithoutCounts) {
  // What the status reader gives for empty input: detached at no commit.
  // "diffstatOmitted" is written only when true.
  expect_golden(RepositoryStatus{},
                R"({"head":{"kind":"detached","oid":""},"staged":[],"unstaged":[],"untracked":[],"conflicted":[],)"
                R"("stashes":[],"worktrees":[],"submodules":[],"isShallow":false,"isPartialClone":false,)"
                R"("sparseCheckout":false})");
}

// The status the changes list receives is written straight to text; it must
// be the tree's text to the byte, whatever bytes a path holds.
TEST(RepositoryStatusJson, CompactTextIsTheTreesTextToTheByte) {
  // Each entry stresses a different part of string escaping: quotes and backslashes, a NUL, tab
  // and newline, DEL, multi-byte UTF-8 with a bidirectional control, bytes that aren't valid
  // UTF-8, an empty string and an escape character. The explicit length 10 is needed because a
  // string built from the bare literal would end at the NUL after three characters.
  const std::vector<std::string> paths = {
      "plain/file.txt", "with \"quotes\" and \\ slashes", std::string("nul\0inside", 10), "tab\tand\nnewline",
      "del\x7f", "caf\xc3\xa9 \xe2\x80\xae bidi", "broken \xff\xfe utf-8", "", "\x1b[31mred"};
  RepositoryStatus status;
  status.head = BranchHead{"refs/heads/caf\xc3\xa9"};
  status.head_oid = "1111111111111111111111111111111111111111";
  status.upstream = UpstreamInfo{2, 1, true, "refs/remotes/origin/main", ""};
  for (const auto& path : paths) {
    // Puts the path into the id, the path and, with `~` added, the former path, so these string
    // members all meet the difficult bytes. The largest 64-bit count checks the number output as
    // well.
    status.staged.push_back(FileChange{path, path, path + "~", ChangeKind::Renamed, true, ConflictKind::AddAdd,
                                       std::numeric_limits<std::uint64_t>::max(), 0, true, false, "sub"});
    // The same path again, this time with the optional members unset, so both shapes of a change
    // are compared.
    status.untracked.push_back(
        FileChange{path, path, std::nullopt, ChangeKind::Untracked, false, std::nullopt, 0, 0, false, false,
                   std::nullopt});
  }
  status.stashes = {StashEntry{3, "s1", "WIP \"x\"", std::nullopt, "2024-05-01T09:00:00+02:00", true, 2, "u1"}};
  status.worktrees = {WorktreeInfo{"main", "/w\nx", std::nullopt, "h1", true, true, std::nullopt, false, 7}};
  status.in_progress =
      OperationInProgress{OperationInProgressKind::Rebase, "onto", std::nullopt, {"a", "b\x01"}, true, true, true,
                          std::nullopt};
  status.diffstat_omitted = true;
  // Compares a crowded status and a default one, as the left-out keys and empty lists of the
  // latter take other paths through the writer.
  for (const RepositoryStatus& each : {status, RepositoryStatus{}}) {
    // Neither side is a fixed text: this checks only that the direct writer and the tree writer
    // agree. A change to escaping or key order must therefore be made in both.
    EXPECT_EQ(git_domain::json::compact_text(each), git_domain::json::dump_compact(git_domain::json::to_json(each)));
  }
}

// ---- display options: the one record of these that the interface sends -------

struct OptionsCase {
  // The same text is read by both routes, so it must be valid JSON even in cases that are to be
  // refused.
  const char* text;
  const char* from_text;   // message when read from JSON text, or "ok"
  const char* from_value;  // message when read from an in-memory value, or "ok"
};

class DiffDisplayOptionsReader : public ::testing::TestWithParam<OptionsCase> {};

// Errors read from text end with a line and column, which an in-memory value doesn't have. That is
// why each case needs two expected messages.
TEST_P(DiffDisplayOptionsReader, ExactMessages) {
  EXPECT_EQ(read_message<DiffDisplayOptions>(GetParam().text), GetParam().from_text);
  EXPECT_EQ(read_value_message<DiffDisplayOptions>(GetParam().text), GetParam().from_value);
}

// Besides a string, the mode may be a map with one key and a null value, and the whole record may
// be a list in member order. `Whitespace` with a capital is just an unknown key. A null
// contextLines means unset, but a null whitespace is refused. The repeated key is reported at
// column 33, the end of its second occurrence, and goes unnoticed in memory. 255 is accepted
// because reading checks only the u8 range; the offered sizes are checked by `validated`. Without
// a name function gtest numbers the cases, so inserting one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffDisplayOptionsReader,
    ::testing::Values(
        OptionsCase{R"({})", "ok", "ok"}, OptionsCase{R"({"contextLines":null})", "ok", "ok"},
        OptionsCase{R"({"whitespace":"ignore-all","Whitespace":5,"other":[1]})", "ok", "ok"},
        OptionsCase{R"({"whitespace":{"ignore-space-change":null},"contextLines":255})", "ok", "ok"},
        OptionsCase{R"(["ignore-all",20])", "ok", "ok"},
        OptionsCase{R"({"whitespace":"IGNORE-ALL"})",
                    "unknown variant `IGNORE-ALL`, expected one of `show`, `ignore-space-change`, `ignore-all` at "
                    "line 1 column 26",
                    "unknown variant `IGNORE-ALL`, expected one of `show`, `ignore-space-change`, `ignore-all`"},
        OptionsCase{R"({"whitespace":"show","whitespace":"show"})", "duplicate field `whitespace` at line 1 column 33",
                    "ok"},
        OptionsCase{R"({"whitespace":null})", "invalid type: null, expected enum DiffWhitespaceMode at line 1 column 18",
                    "invalid type: null, expected string or map"},
        OptionsCase{R"({"whitespace":{"show":null,"ignore-all":null}})",
                    "invalid type: map, expected enum DiffWhitespaceMode at line 1 column 45",
                    "invalid value: map, expected map with a single key"},
        OptionsCase{R"({"whitespace":{"show":true}})",
                    "invalid type: boolean `true`, expected unit variant at line 1 column 26",
                    "invalid type: boolean `true`, expected unit variant"},
        OptionsCase{R"({"contextLines":256})", "invalid value: integer `256`, expected u8 at line 1 column 19",
                    "invalid value: integer `256`, expected u8"},
        OptionsCase{R"({"contextLines":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 18",
                    "invalid value: integer `-1`, expected u8"},
        OptionsCase{R"({"contextLines":"3"})", "invalid type: string \"3\", expected u8 at line 1 column 19",
                    "invalid type: string \"3\", expected u8"},
        OptionsCase{R"({"contextLines":3.5})", "invalid type: floating point `3.5`, expected u8 at line 1 column 19",
                    "invalid type: floating point `3.5`, expected u8"},
        OptionsCase{R"("show")", "invalid type: string \"show\", expected struct DiffDisplayOptions at line 1 column 6",
                    "invalid type: string \"show\", expected struct DiffDisplayOptions"}));

TEST(DiffDisplayOptions, MissingOrNullArgumentMeansDefaults) {
  // Two layers are involved: the read itself must succeed, and the optional it returns must be
  // empty. A JSON null is thus a valid way to pass no options.
  auto absent = read_value<std::optional<DiffDisplayOptions>>(Value(nullptr));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto empty = read_text<DiffDisplayOptions>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (DiffDisplayOptions{DiffWhitespaceMode::Show, std::nullopt}));
  EXPECT_FALSE(empty->is_non_default());
  // The list form fills the members by position, mode first and then context lines.
  auto array = read_text<DiffDisplayOptions>(R"(["ignore-all",20])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (DiffDisplayOptions{DiffWhitespaceMode::IgnoreAll, 20}));
  expect_golden(DiffDisplayOptions{DiffWhitespaceMode::IgnoreSpaceChange, 10},
                R"({"whitespace":"ignore-space-change","contextLines":10})");
  // Unlike the optional members of the other records here, an unset contextLines is written as
  // null and not left out.
  expect_golden(DiffDisplayOptions{}, R"({"whitespace":"show","contextLines":null})");
}

TEST(DiffDisplayOptions, ValidatedAcceptsOnlyTheOfferedContextSizes) {
  // An unset context size passes validation. The additional parentheses protect the comma in the
  // braces from the macro.
  EXPECT_TRUE((DiffDisplayOptions{DiffWhitespaceMode::IgnoreAll, std::nullopt}.validated()));
  // Covers each value a u8 can hold. The counter is an int because a std::uint8_t would wrap from
  // 255 to 0 and the loop would never end.
  for (int n = 0; n <= 255; ++n) {
    const DiffDisplayOptions options{DiffWhitespaceMode::Show, static_cast<std::uint8_t>(n)};
    auto checked = options.validated();
    if (n == 3 || n == 10 || n == 20) {
      ASSERT_TRUE(checked) << n;
      // Validation hands back the options unchanged; it doesn't round to a nearby offered size.
      EXPECT_EQ(*checked, options);
    } else {
      ASSERT_FALSE(checked) << n;
      EXPECT_EQ(checked.error().code(), "KVR-OPERATION-0002");
      EXPECT_EQ(checked.error().summary(), "The request was invalid.");
      // The message lists the offered sizes, so adding one means changing this text and the
      // condition above together.
      EXPECT_EQ(checked.error().what_happened(), "diff context must be 3, 10, or 20 lines");
    }
  }
}

TEST(DiffDisplayOptions, NonDefaultMeansAnotherWhitespaceModeOrContext) {
  // An explicit 3 counts as default, just like an unset size, so asking for 3 lines isn't treated
  // as a special view.
  EXPECT_FALSE((DiffDisplayOptions{DiffWhitespaceMode::Show, 3}.is_non_default()));
  EXPECT_TRUE((DiffDisplayOptions{DiffWhitespaceMode::Show, 10}.is_non_default()));
  EXPECT_TRUE((DiffDisplayOptions{DiffWhitespaceMode::IgnoreAll, std::nullopt}.is_non_default()));
  // One deviation is enough: the context is the default 3 here, yet the whitespace mode alone
  // makes the options non-default.
  EXPECT_TRUE((DiffDisplayOptions{DiffWhitespaceMode::IgnoreSpaceChange, 3}.is_non_default()));
}

}  // namespace
