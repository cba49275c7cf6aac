// Working-tree file diffs on real repositories: state tokens for every kind
// of path, untracked files read without git (and without following links or
// blocking on FIFOs), display passes and the token-consistent retry.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "worktree_fixture.hpp"

namespace {

using git_domain::DiffDisplayOptions;
using git_domain::DiffLineKind;
using git_domain::DiffWhitespaceMode;
using git_native_adapter::GitCli;
using worktree_test::GitWrapper;
using worktree_test::RepoTest;
using worktree_test::numbered_lines;
namespace fs = std::filesystem;
namespace ops = git_native_adapter::ops;

// Returns what follows the last colon, such as the blob id of a file token. With no colon, rfind
// gives npos, adding 1 wraps to 0, and the whole token comes back.
std::string last_part(const std::string& token) { return token.substr(token.rfind(':') + 1); }

class DiffTest : public RepoTest {
 protected:
  // Computes the id git would give the file's bytes exactly as they stand on disk. Without
  // --no-filters, line-ending or clean filters could change the id, and it would no longer match a
  // token made from the raw bytes. Nothing is written to the object store.
  std::string blob_of(const std::string& path) {
    std::string oid = repo.git({"hash-object", "--no-filters", "--", path});
    // git ends the id with a line feed, which would break the comparison with a token.
    oid.pop_back();
    return oid;
  }
};

TEST_F(DiffTest, StagedTokenOfARepositoryWithoutCommitsNamesAnUnbornHead) {
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  auto diff = cli().file_diff("a.txt", true);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  // With no commit there is no HEAD id to put in the token, so the word "unborn" stands in that
  // position.
  EXPECT_TRUE(diff->state_token.starts_with("v1:staged:unborn:")) << diff->state_token;
  EXPECT_EQ(diff->kind, git_domain::ChangeKind::Added);
  ASSERT_EQ(diff->hunks.size(), 1U);
  EXPECT_TRUE(diff->hunks[0].staged);
}

TEST_F(DiffTest, UnstagedTokensDescribeAFileAMissingPathASymlinkAndADirectory) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("a.txt", "changed\n");
  auto token = cli().diff_state_token("a.txt", false);
  ASSERT_TRUE(token) << token.error().debug_string();
  const std::string head = repo.head();
  // Only the working copy was changed, so the index still holds the first commit's content.
  // write-tree names that index content, the third part expected in the token.
  std::string tree = repo.git({"write-tree"});
  tree.pop_back();
  // The full layout of an unstaged token: version, side, HEAD commit, index tree, kind of path,
  // then the blob id of the working file. A change to any of them gives a different token.
  EXPECT_EQ(*token, "v1:unstaged:" + head + ":" + tree + ":file:" + blob_of("a.txt"));

  // The path is still in the index and in HEAD. Only the last part of the token tells that the
  // working file is gone.
  repo.remove("a.txt");
  auto missing = cli().diff_state_token("a.txt", false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(last_part(*missing), "missing");

  // Neither target exists, so the two tokens can differ only through the text of the link, not
  // through anything read behind it.
  fs::create_symlink("target-one", at("link"));
  auto link_one = cli().diff_state_token("link", false);
  fs::remove(at("link"));
  fs::create_symlink("target-two", at("link"));
  auto link_two = cli().diff_state_token("link", false);
  ASSERT_TRUE(link_one && link_two);
  EXPECT_NE(*link_one, *link_two);
  // The search includes the leading colon so that only a whole part matches, and the 1 added skips
  // it. If the part were absent, npos plus 1 would be 0 and the comparison below would fail on the
  // whole token.
  const std::string symlink_part = link_two->substr(link_two->find(":symlink:") + 1);
  EXPECT_EQ(symlink_part, "symlink:" + ops::hex16(ops::stable_hash("target-two")));
  // The hash has a fixed width: 8 characters of "symlink:" and 16 hex digits make 24.
  EXPECT_EQ(symlink_part.size(), std::string("symlink:").size() + 16);

  fs::create_directory(at("dir"));
  auto dir = cli().diff_state_token("dir", false);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->ends_with(":non-file")) << *dir;
}

TEST_F(DiffTest, ModifiedFileDiffHasHunksAndAMatchingToken) {
  repo.commit_file("a.txt", numbered_lines(30), "first");
  std::string changed = numbered_lines(30);
  // The search text includes the line feed, so it is 8 characters long and the replacement has the
  // same length. One changed line in the middle of 30 gives a single hunk.
  changed.replace(changed.find("line 15\n"), 8, "LINE 15\n");
  repo.write("a.txt", changed);
  auto diff = cli().file_diff("a.txt", false);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  EXPECT_EQ(diff->kind, git_domain::ChangeKind::Modified);
  ASSERT_EQ(diff->hunks.size(), 1U);
  // Hunk ids are what a partial stage or discard selects by; the later tests pass this same "h0".
  EXPECT_EQ(diff->hunks[0].id, "h0");
  // No display option shows the whole file, so git is not asked for it.
  EXPECT_FALSE(diff->full_hunks.has_value());
  EXPECT_FALSE(diff->display_hunks.has_value());
  // Nothing has changed since the diff, so a token asked for on its own must equal the one the
  // diff carried. Otherwise a caller would take an unchanged diff for a stale one.
  auto token = cli().diff_state_token("a.txt", false);
  ASSERT_TRUE(token);
  EXPECT_EQ(diff->state_token, *token);
}

// While one path is unmerged git cannot write the index's tree; the other
// files' diffs still open, and their tokens still notice an index change.
TEST_F(DiffTest, AnotherFilesDiffOpensWhileAPathIsUnmerged) {
  repo.commit_file("a.txt", numbered_lines(10), "first");
  repo.commit_file("c.txt", "base\n", "conflict base");
  repo.branch("other");
  repo.commit_file("c.txt", "ours\n", "ours");
  repo.checkout("other");
  repo.commit_file("c.txt", "theirs\n", "theirs");
  repo.checkout("main");
  // Both branches rewrote the one line of c.txt from the same base, so the merge has to stop on a
  // conflict.
  EXPECT_NE(repo.git_result({"merge", "-q", "other"}).exit_code, 0);
  // A non-zero exit could have other causes. This confirms that the index really holds unmerged
  // entries, the state the test is about.
  ASSERT_FALSE(repo.git({"ls-files", "--unmerged"}).empty());

  // a.txt is edited after the merge, so it has an ordinary unstaged change beside the conflict in
  // c.txt.
  std::string changed = numbered_lines(10);
  changed.replace(changed.find("line 5\n"), 7, "LINE 5\n");
  repo.write("a.txt", changed);
  auto diff = cli().file_diff("a.txt", false);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  ASSERT_EQ(diff->hunks.size(), 1U);
  auto token = cli().diff_state_token("a.txt", false);
  ASSERT_TRUE(token) << token.error().debug_string();
  EXPECT_EQ(diff->state_token, *token);

  // Staging b.txt leaves HEAD and a.txt as they were. If the token changes, it can only be because
  // it covers the index, even while write-tree cannot run.
  repo.write("b.txt", "new\n");
  repo.git({"add", "b.txt"});
  auto after = cli().diff_state_token("a.txt", false);
  ASSERT_TRUE(after) << after.error().debug_string();
  EXPECT_NE(*after, *token);
}

TEST_F(DiffTest, ATrackedUnchangedFileHasNoHunks) {
  repo.commit_file("a.txt", "a\n", "first");
  // The leading "./" is there to show that the path is normalized: the diff reports "a.txt".
  auto diff = cli().file_diff("./a.txt", false);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  EXPECT_EQ(diff->path, "a.txt");
  EXPECT_TRUE(diff->hunks.empty());
  // With no hunks to tell the kind from, a tracked file is still reported as Modified.
  EXPECT_EQ(diff->kind, git_domain::ChangeKind::Modified);
}

TEST_F(DiffTest, AnUntrackedTextFileIsOneAddedHunkWithAFileToken) {
  repo.commit_file("base.txt", "base\n", "first");
  // Only the first line ends in a carriage return and line feed, so the expected content shows how
  // each ending is treated.
  repo.write("notes.md", "one\r\ntwo\nthree\n");
  auto diff = cli().file_diff("notes.md", false);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  EXPECT_EQ(diff->kind, git_domain::ChangeKind::Added);
  ASSERT_EQ(diff->hunks.size(), 1U);
  const auto& hunk = diff->hunks[0];
  EXPECT_EQ(hunk.header, "@@ -0,0 +1,3 @@");
  EXPECT_EQ(hunk.new_start, 1U);
  EXPECT_EQ(hunk.new_lines, 3U);
  ASSERT_EQ(hunk.lines.size(), 3U);
  EXPECT_EQ(hunk.lines[0].content, "one");  // the carriage return before the line feed is dropped
  EXPECT_EQ(hunk.lines[2].new_line_no, 3U);
  EXPECT_FALSE(hunk.lines[2].old_line_no.has_value());
  // The added hunk already holds the whole file, so the full view is filled in without a display
  // option, unlike for the tracked file above. Its hunks have the same lines but a "display-"
  // prefix on the id, which keeps them apart from the hunks that can be selected.
  ASSERT_TRUE(diff->full_hunks.has_value());
  EXPECT_EQ((*diff->full_hunks)[0].id, "display-h0");
  EXPECT_EQ((*diff->full_hunks)[0].lines, hunk.lines);
  EXPECT_FALSE(diff->display_hunks.has_value());
  // The token names the raw bytes, including the carriage return that the displayed line leaves
  // out. A token built from the displayed text would not match here.
  EXPECT_EQ(last_part(diff->state_token), blob_of("notes.md"));
  EXPECT_NE(diff->state_token.find(":file:"), std::string::npos);
  EXPECT_EQ(diff->language, std::optional<std::string>("markdown"));
}

// One row of the limits table: the content to write, and the flags and number of hunks expected
// for it. The name becomes the suffix of the test's name, so it has to be unique and made of
// letters, digits or underscores.
struct UntrackedCase {
  std::string name;
  std::string content;
  bool too_large;
  bool binary;
  std::size_t hunks;
};

class UntrackedFiles : public DiffTest, public ::testing::WithParamInterface<UntrackedCase> {};

TEST_P(UntrackedFiles, SizeAndBinaryLimits) {
  const UntrackedCase& c = GetParam();
  repo.commit_file("base.txt", "base\n", "first");
  repo.write("u.bin", c.content);
  auto diff = cli().file_diff("u.bin", false);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  // The flag is optional, and a missing one counts as not too large.
  EXPECT_EQ(diff->too_large.value_or(false), c.too_large);
  EXPECT_EQ(diff->is_binary, c.binary);
  EXPECT_EQ(diff->hunks.size(), c.hunks);
}

// The position counts from 0, and nine more bytes follow the NUL, so the file never ends on it.
// For position 8,191 the NUL is the 8,192nd byte of an 8,201-byte file.
std::string with_nul_at(std::size_t position) {
  std::string s(position + 10, 'x');
  s[position] = '\0';
  return s;
}

// Each limit is tried on both sides. 262,144 bytes are still shown and one more is too large. A
// NUL at offset 8,191 marks the file as binary, while at 8,192 it lies past the bytes examined and
// the file is shown as text. An empty file has no hunk at all.
INSTANTIATE_TEST_SUITE_P(
    Limits, UntrackedFiles,
    ::testing::Values(UntrackedCase{"Empty", "", false, false, 0},
                      UntrackedCase{"ExactlyTheLimit", std::string(262'144, 'a'), false, false, 1},
                      UntrackedCase{"OneByteOver", std::string(262'145, 'a'), true, false, 0},
                      UntrackedCase{"NulInTheSniff", with_nul_at(8'191), false, true, 0},
                      UntrackedCase{"NulJustAfterTheSniff", with_nul_at(8'192), false, false, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(DiffTest, AnUntrackedFifoDoesNotHangTheDiff) {
  repo.commit_file("base.txt", "base\n", "first");
  // Opening a named pipe for reading normally waits for a writer, and this test never provides
  // one. A reader that opened it that way would hang instead of failing.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  auto diff = cli().untracked_diff_with_display("pipe", {});
  ASSERT_FALSE(diff);
  EXPECT_NE(diff.error().what_happened().find("Cannot read \"pipe\": not a regular file."), std::string::npos)
      << diff.error().debug_string();
}

TEST_F(DiffTest, SymbolicLinksNeverShowAFileFromOutsideTheRepository) {
  kovra_testing::TempDir outside("kovra-outside");
  kovra_testing::write_file(outside.path() / "secret.txt", "secret\n");
  repo.commit_file("base.txt", "base\n", "first");

  // Here the last part of the path is itself the link. The next case has a regular file behind a
  // linked parent folder.
  fs::create_symlink(outside.path() / "secret.txt", at("leak.txt"));
  auto leak = cli().file_diff("leak.txt", false);
  ASSERT_FALSE(leak);
  EXPECT_NE(leak.error().what_happened().find("\"leak.txt\" is a symbolic link that leaves this repository."),
            std::string::npos)
      << leak.error().debug_string();

  // Looking at secret.txt alone would find a regular file, so this case is caught only when the
  // whole path is resolved.
  fs::create_directory_symlink(outside.path(), at("out"));
  auto through_parent = cli().untracked_diff_with_display("out/secret.txt", {});
  ASSERT_FALSE(through_parent);
  EXPECT_NE(through_parent.error().what_happened().find("\"out/secret.txt\" resolves outside this repository."),
            std::string::npos);

  // A link inside the tree is not read through either: only regular files are.
  fs::create_symlink("base.txt", at("inner-link"));
  // The link's target is inside the repository, so the refusal comes from the kind of file, not
  // from where it leads.
  auto inner = cli().untracked_diff_with_display("inner-link", {});
  ASSERT_FALSE(inner);
  EXPECT_NE(inner.error().what_happened().find("not a regular file"), std::string::npos);
}

TEST_F(DiffTest, APathIsReadLiterallyNotAsAPattern) {
  // Read as a pattern, this name would match both files. Both are changed below, so a pattern
  // would bring the change to stars.txt into the diff as well.
  repo.write("star*.txt", "a\n");
  repo.write("stars.txt", "a\n");
  repo.commit("first");
  repo.write("star*.txt", "b\n");
  repo.write("stars.txt", "b\n");
  auto diff = cli().file_diff("star*.txt", false);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  EXPECT_EQ(diff->path, "star*.txt");
  ASSERT_EQ(diff->hunks.size(), 1U);
}

TEST_F(DiffTest, DisplayOptionsAddADisplayPassWithTheirArguments) {
  repo.commit_file("a.txt", "alpha\nbeta\n", "first");
  // The first line gains only a trailing space and the last line is new. Ignoring whitespace must
  // therefore leave exactly one change.
  repo.write("a.txt", "alpha \nbeta\ngamma\n");
  GitWrapper git;
  DiffDisplayOptions options;
  options.whitespace = DiffWhitespaceMode::IgnoreAll;
  auto diff = git.cli(repo.path()).file_diff_with_display("a.txt", true, options);
  // Nothing is staged: an empty staged diff has no display passes at all.
  ASSERT_TRUE(diff) << diff.error().debug_string();
  EXPECT_TRUE(diff->hunks.empty());
  EXPECT_EQ(git.count("diff --no-textconv --no-ext-diff --unified"), 0U);

  // Staging gives the same request something to show. The recorded calls are cleared so that the
  // counts below cover only the next diff.
  repo.git({"add", "a.txt"});
  git.clear();
  options.context_lines = 10;
  diff = git.cli(repo.path()).file_diff_with_display("a.txt", true, options);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  // The runner puts its own "--no-textconv --no-ext-diff" right after "diff".
  const std::string run = "diff --no-textconv --no-ext-diff ";
  // The huge context value would print the whole file. A request for 10 lines must not cause that
  // pass.
  EXPECT_EQ(git.count(run + "--unified=2000000 --cached --no-ext-diff --src-prefix=a/ --dst-prefix=b/ -- a.txt"), 0U);
  // Exactly one display pass runs, and it carries both the context and the whitespace option.
  EXPECT_EQ(git.count(run + "--unified=10 --ignore-all-space --cached --no-ext-diff --src-prefix=a/ --dst-prefix=b/ "
                      "-- a.txt"),
            1U);
  ASSERT_TRUE(diff->display_hunks.has_value());
  ASSERT_EQ(diff->display_hunks->size(), 1U);
  // Whitespace is ignored in the display pass: only "gamma" remains a change.
  std::size_t changes = 0;
  // Both alpha and beta count as context here, although the bytes of the alpha line differ.
  for (const auto& line : (*diff->display_hunks)[0].lines) changes += line.kind != DiffLineKind::Context ? 1 : 0;
  EXPECT_EQ(changes, 1U);

  git.clear();
  DiffDisplayOptions plain;
  // Three lines of context with whitespace shown is what the ordinary diff already gives, so no
  // second run of git is needed and no display hunks are returned.
  plain.context_lines = 3;
  diff = git.cli(repo.path()).file_diff_with_display("a.txt", true, plain);
  ASSERT_TRUE(diff);
  EXPECT_FALSE(diff->display_hunks.has_value());
  EXPECT_EQ(git.count("diff --no-textconv --no-ext-diff --unified=3"), 0U);
}

TEST_F(DiffTest, DisplayArgumentsFollowTheSubcommand) {
  DiffDisplayOptions options;
  options.whitespace = DiffWhitespaceMode::IgnoreSpaceChange;
  const std::vector<std::string> args = {"diff", "--cached", "--", "p"};
  // The options go directly after the subcommand, before the existing arguments. Appended at the
  // end they would come after "--", where git takes everything as a path.
  EXPECT_EQ(ops::display_git_args(args, options, "--unified=20"),
            (std::vector<std::string>{"diff", "--unified=20", "--ignore-space-change", "--cached", "--", "p"}));
  // Showing whitespace is git's normal behaviour, so this mode adds no option, only the context.
  options.whitespace = DiffWhitespaceMode::Show;
  EXPECT_EQ(ops::display_git_args(args, options, "--unified=3"),
            (std::vector<std::string>{"diff", "--unified=3", "--cached", "--", "p"}));
}

TEST_F(DiffTest, AFullContextPassOverTwoMebibytesIsLeftOut) {
  std::string big;
  // This makes about 5.3 MB: over two mebibytes if printed whole, but still below the 8 MiB cap on
  // output.
  for (int i = 0; i < 120'000; ++i) big += "a fairly ordinary line of text number " + std::to_string(i) + "\n";
  repo.commit_file("big.txt", big, "first");
  // One changed byte in the first line keeps the ordinary diff to a single small hunk, however
  // large the file is.
  big.replace(0, 1, "A");
  repo.write("big.txt", big);
  auto diff = cli().file_diff("big.txt", false);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  EXPECT_EQ(diff->hunks.size(), 1U);
  EXPECT_FALSE(diff->full_hunks.has_value());
}

// A diff over the 8 MiB output cap, read from the working tree, the index and
// a commit: each shows its first whole lines and both sizes instead of an
// error, and no part of it can be picked.
enum class BigDiffSource { WorkingTree, Index, Commit };

class BigDiffs : public DiffTest, public ::testing::WithParamInterface<BigDiffSource> {};

TEST_P(BigDiffs, ShowTheirBeginningAndSizesInsteadOfFailing) {
  const std::string row(99, 'x');
  std::string big;
  for (int i = 0; i < 90'000; ++i) big += std::to_string(i) + " " + row + "\n";  // about 9.2 MB
  repo.commit_file("big.txt", "start\n", "first");
  repo.write("big.txt", big);
  std::vector<std::string> plain_diff = {"diff", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/"};
  // Only a starting value; each case of the switch below assigns the real result.
  git_domain::Result<git_domain::FileDiff> diff = git_domain::FileDiff{};
  switch (GetParam()) {
    case BigDiffSource::WorkingTree:
      diff = cli().file_diff("big.txt", false);
      break;
    case BigDiffSource::Index:
      repo.git({"add", "big.txt"});
      // The reference command has to compare the same two sides as the diff under test, or the
      // sizes would not agree.
      plain_diff.push_back("--cached");
      diff = cli().file_diff("big.txt", true);
      break;
    case BigDiffSource::Commit: {
      repo.git({"commit", "-qam", "grow"});
      const std::string commit = repo.head();
      // The parent exists because "first" was committed before. The diff of the two commits is
      // what the commit view is measured against.
      plain_diff = {"diff", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", commit + "^", commit};
      diff = cli().commit_file_diff_with_display(commit, "big.txt", std::nullopt);
      break;
    }
  }
  ASSERT_TRUE(diff) << diff.error().debug_string();
  // The path is added after the switch so that options and revisions stay in front of "--".
  plain_diff.insert(plain_diff.end(), {"--", "big.txt"});
  const std::uint64_t git_size = repo.git(plain_diff).size();
  // Guards the test itself: below the cap nothing would be cut, and the checks that follow would
  // prove nothing.
  ASSERT_GT(git_size, git_native_adapter::kDefaultStdoutCap);

  ASSERT_TRUE(diff->total_bytes.has_value());
  // The total is the size of git's complete output, not of the part that was kept.
  EXPECT_EQ(*diff->total_bytes, git_size);
  ASSERT_TRUE(diff->shown_bytes.has_value());
  EXPECT_LE(*diff->shown_bytes, git_native_adapter::kDefaultStdoutCap);
  // Only the line broken by the cap may be lost. The longest line is 107 bytes: a plus sign, 5
  // digits, a space, 99 characters and a line feed. So at most 106 bytes are dropped, within the
  // 109 allowed here.
  EXPECT_GT(*diff->shown_bytes, git_native_adapter::kDefaultStdoutCap - row.size() - 10);
  EXPECT_FALSE(diff->too_large.value_or(false));
  EXPECT_FALSE(diff->full_hunks.has_value());
  EXPECT_FALSE(diff->display_hunks.has_value());
  ASSERT_EQ(diff->hunks.size(), 1U);
  const auto& lines = diff->hunks[0].lines;
  // At up to 107 bytes a line, 8,388,608 bytes hold more than 78,000 lines, so 75,000 leaves some
  // room.
  ASSERT_GT(lines.size(), 75'000U);
  EXPECT_EQ(lines[1].content, "0 " + row);
  // The kept part ends on a whole line: the last one shown is complete.
  const auto& last = lines.back();
  // The added line at index k carries the number k - 1. The last index is size - 1, so its number
  // is size - 2.
  EXPECT_EQ(last.content, std::to_string(lines.size() - 2) + " " + row);
  EXPECT_FALSE(diff->state_token.empty());

  if (GetParam() == BigDiffSource::WorkingTree) {
    git_domain::PartialDiffMutationRequest stage;
    stage.path = "big.txt";
    // The token is the diff's own and the file has not changed since, so the refusal cannot be put
    // down to a stale token.
    stage.expected_state_token = diff->state_token;
    stage.selections = {{"h0", {}}};
    auto prepared = cli().prepare_partial_diff(stage, git_native_adapter::PartialDiffMode::Stage);
    ASSERT_FALSE(prepared) << "a change was prepared from a diff the user only saw the beginning of";
    EXPECT_EQ(prepared.error().code(), "KVR-OPERATION-0002") << prepared.error().debug_string();
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, BigDiffs,
                         ::testing::Values(BigDiffSource::WorkingTree, BigDiffSource::Index, BigDiffSource::Commit));

TEST_F(DiffTest, ABinaryFileHasNoFullOrDisplayHunks) {
  // The length is given because the content starts with a NUL; built from the literal alone, the
  // string would be empty.
  repo.commit_file("b.bin", std::string("\0\1\2", 3), "first");
  repo.write("b.bin", std::string("\0\1\3", 3));
  DiffDisplayOptions options;
  // A context of 20 is an accepted value that differs from the default, so the missing display
  // hunks are due to the file being binary.
  options.context_lines = 20;
  auto diff = cli().file_diff_with_display("b.bin", false, options);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  EXPECT_TRUE(diff->is_binary);
  EXPECT_FALSE(diff->full_hunks.has_value());
  EXPECT_FALSE(diff->display_hunks.has_value());
}

TEST_F(DiffTest, ABadContextOrPathIsRefusedBeforeGitRuns) {
  GitWrapper git;
  DiffDisplayOptions options;
  // Only 3, 10 and 20 are accepted. a.txt is never created here, so the error has to come from
  // checking the option, not from the file.
  options.context_lines = 5;
  auto bad_context = git.cli(repo.path()).file_diff_with_display("a.txt", false, options);
  ASSERT_FALSE(bad_context);
  EXPECT_EQ(bad_context.error().code(), "KVR-OPERATION-0002");
  EXPECT_NE(bad_context.error().what_happened().find("diff context must be 3, 10, or 20 lines"), std::string::npos);
  auto escape = git.cli(repo.path()).file_diff("../x", false);
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().code(), "KVR-OPERATION-0002");
  // Covers both refused requests, since the wrapper records the calls of each.
  EXPECT_TRUE(git.calls().empty());
}

// The file changes while the first diff runs: that diff is not kept, and
// the one returned shows the same content its token names.
TEST_F(DiffTest, AFileChangedDuringTheFirstDiffIsReadAgainWithAMatchingToken) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("a.txt", "b\n");
  const std::string file = at("a.txt").string();
  // The script runs ahead of git and appends to the file on the first diff only; the "done" marker
  // stops it from doing so again. The first diff therefore sees a line its token does not cover,
  // and the second finds a file at rest.
  GitWrapper git("case \"$*\" in diff*) if [ ! -e \"$W/done\" ]; then touch \"$W/done\";"
                 " echo late >> '" + file + "'; fi;; esac");
  auto diff = git.cli(repo.path()).file_diff("a.txt", false);
  ASSERT_TRUE(diff) << diff.error().debug_string();
  // The first pair of options comes from the runner and the repeated one from the ordinary diff. A
  // display pass has --unified in that place, so this prefix counts ordinary diffs only.
  EXPECT_EQ(git.count("diff --no-textconv --no-ext-diff --no-ext-diff"), 2U);
  ASSERT_EQ(diff->hunks.size(), 1U);
  ASSERT_FALSE(diff->hunks[0].lines.empty());
  EXPECT_EQ(diff->hunks[0].lines.back().content, "late");
  auto token = cli().diff_state_token("a.txt", false);
  ASSERT_TRUE(token) << token.error().debug_string();
  EXPECT_EQ(diff->state_token, *token);
}

TEST_F(DiffTest, AFileThatKeepsChangingFailsAfterThreeAttempts) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("a.txt", "b\n");
  const std::string file = at("a.txt").string();
  // Every diff run finds the file grown since its token was taken.
  GitWrapper git("case \"$*\" in diff*) date +%s%N >> '" + file + "';; esac");
  // Each run appends a new line, so no attempt can end with the content it started from.
  auto diff = git.cli(repo.path()).file_diff("a.txt", false);
  ASSERT_FALSE(diff);
  EXPECT_NE(diff.error().what_happened().find(
                "The index or file changed while Git was preparing this diff. Refresh once repository activity "
                "settles."),
            std::string::npos)
      << diff.error().debug_string();
  // The retry is bounded: a file that never settles costs three diffs and then an error, not an
  // endless loop.
  EXPECT_EQ(git.count("diff --no-textconv --no-ext-diff --no-ext-diff"), 3U);
}

// A writer that, around the next `swaps` diff runs, rewrites a.txt to B
// just before git reads it and puts A back right after: the file is A
// whenever anything but git looks, and the diff git prints is B's.
class SwappingWriter {
 public:
  // The script takes one off the number in "swaps", puts B in place, runs the real git itself,
  // restores A and exits with git's own code. The exit matters, as otherwise git would run a
  // second time. Once the number is 0, or for commands other than diff, git runs with the file
  // untouched.
  SwappingWriter(const fs::path& file, const std::string& a, const std::string& b, int swaps)
      : git_("case \"$*\" in diff*)\n"
             "  n=$(cat \"$W/swaps\")\n"
             "  if [ \"$n\" -gt 0 ]; then\n"
             "    echo $((n - 1)) > \"$W/swaps\"\n"
             "    cat \"$W/b\" > '" + file.string() + "'\n"
             "    \"$G\" \"$@\"; rc=$?\n"
             "    cat \"$W/a\" > '" + file.string() + "'\n"
             "    exit $rc\n"
             "  fi;;\n"
             "esac") {
    // The script reads these three files from the wrapper's folder, so they must be there before
    // the first diff runs.
    kovra_testing::write_file(git_.dir() / "a", a);
    kovra_testing::write_file(git_.dir() / "b", b);
    kovra_testing::write_file(git_.dir() / "swaps", std::to_string(swaps) + "\n");
  }
  [[nodiscard]] GitCli cli(const fs::path& cwd) const { return git_.cli(cwd); }
  [[nodiscard]] std::size_t count(const std::string& prefix) const { return git_.count(prefix); }

 private:
  GitWrapper git_;
};

struct SwapCase {
  std::string name;
  int swapped_runs;
  bool read;  // false: refused as changing
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside SwapCase.
// Failures then print the case's name.
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class DiffTokenUnderRewrites : public RepoTest, public ::testing::WithParamInterface<SwapCase> {};

// However many of the diff's reads are swapped, a diff that comes back shows
// A and carries A's token; one whose every read saw B is refused.
TEST_P(DiffTokenUnderRewrites, NeverVouchesForContentTheDiffDidNotShow) {
  // A and B have the same length and differ in one letter, so neither the file's size nor the
  // shape of the hunk gives the swap away.
  const std::string a = numbered_lines(9) + "from A\n";
  const std::string b = numbered_lines(9) + "from B\n";
  repo.commit_file("a.txt", numbered_lines(9), "first");
  repo.write("a.txt", a);
  // Taken before the writer exists, so it certainly names A. Tokens read before and after a
  // swapped diff are both A's as well, so comparing those two alone would accept a diff that shows
  // B.
  auto token_of_a = cli().diff_state_token("a.txt", false);
  ASSERT_TRUE(token_of_a) << token_of_a.error().debug_string();

  SwappingWriter writer(at("a.txt"), a, b, GetParam().swapped_runs);
  auto diff = writer.cli(repo.path()).file_diff("a.txt", false);
  // Holds for both outcomes: the writer always puts A back, and reading a diff must not alter the
  // file.
  EXPECT_EQ(repo.read("a.txt"), a);
  if (!GetParam().read) {
    ASSERT_FALSE(diff) << "returned a diff with the token " << diff->state_token;
    EXPECT_NE(diff.error().what_happened().find("The index or file changed while Git was preparing this diff."),
              std::string::npos)
        << diff.error().debug_string();
    return;
  }
  ASSERT_TRUE(diff) << diff.error().debug_string();
  ASSERT_EQ(diff->hunks.size(), 1U);
  ASSERT_FALSE(diff->hunks[0].lines.empty());
  EXPECT_EQ(diff->hunks[0].lines.back().content, "from A");
  EXPECT_EQ(diff->state_token, *token_of_a);
}

// A diff is tried three times. One or two swapped runs leave an attempt that sees A, while three
// use up every attempt.
INSTANTIATE_TEST_SUITE_P(Interleavings, DiffTokenUnderRewrites,
                         ::testing::Values(SwapCase{"FirstReadSwapped", 1, true},
                                           SwapCase{"FirstTwoReadsSwapped", 2, true},
                                           SwapCase{"EveryReadSwapped", 3, false}),
                         [](const auto& info) { return info.param.name; });

// The user reviewed A's diff; while the discard reads it again, every read
// git makes sees B. The discard is refused before anything is applied, and
// the file keeps A's bytes.
TEST_F(DiffTest, APartialDiscardWhoseRereadSawOtherContentIsRefused) {
  const std::string a = numbered_lines(9) + "from A\n";
  repo.commit_file("a.txt", numbered_lines(9), "first");
  repo.write("a.txt", a);
  auto shown = cli().file_diff("a.txt", false);
  ASSERT_TRUE(shown) << shown.error().debug_string();
  ASSERT_EQ(shown->hunks.size(), 1U);

  // 100 is far more than the number of attempts, so no read during the discard gets to see A.
  SwappingWriter writer(at("a.txt"), a, numbered_lines(9) + "from B\n", 100);
  git_domain::PartialDiffMutationRequest discard;
  discard.path = "a.txt";
  // The file holds A whenever a token is taken, so this token still looks current. The discard has
  // to notice that the diff it read again is not the one the token stands for.
  discard.expected_state_token = shown->state_token;
  discard.selections = {{"h0", {}}};
  auto prepared =
      writer.cli(repo.path()).prepare_partial_diff(discard, git_native_adapter::PartialDiffMode::Discard);
  ASSERT_FALSE(prepared) << "prepared a discard of content the user did not review:\n" << prepared->patch;
  EXPECT_EQ(writer.count("apply"), 0U);
  EXPECT_EQ(repo.read("a.txt"), a);
}

TEST(StableHash, FingerprintsPathsByTheirComponents) {
  // The reference SipHash-2-4 vector (key 00..0f, empty message) checks the
  // round function shared with SipHash-1-3.
  EXPECT_EQ(ops::siphash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, "", 2, 4), 0x726fdb47dd0e0e31ULL);
  // Repeated separators and a "." inside the path do not count, nor does the trailing slash below,
  // so these spellings share one fingerprint.
  EXPECT_EQ(ops::stable_hash("a//./b"), ops::stable_hash("a/b"));
  EXPECT_EQ(ops::stable_hash("a/b/"), ops::stable_hash("a/b"));
  // The boundary between components is part of the hash; joining the names alone would make these
  // two equal.
  EXPECT_NE(ops::stable_hash("ab"), ops::stable_hash("a/b"));
  // A "." at the start does count, unlike one further in, and ".." below is kept as a component
  // instead of being resolved.
  EXPECT_NE(ops::stable_hash("./a"), ops::stable_hash("a"));
  EXPECT_NE(ops::stable_hash("a/.."), ops::stable_hash("a"));
  // Padded with zeros to 16 lower-case digits, which gives the symlink part of a token its fixed
  // length.
  EXPECT_EQ(ops::hex16(0xabc), "0000000000000abc");
}

}  // namespace
