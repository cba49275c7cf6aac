// Commit details, commit file diffs and comparisons of two refs against real
// repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "history_test_support.hpp"

namespace {

using git_domain::ChangedFile;
using git_domain::CommitDetail;
using git_domain::DiffDisplayOptions;
using git_domain::DiffLineKind;
using git_domain::DiffWhitespaceMode;
using history_test::RecordingGit;
using history_test::HistoryRepoTest;

// Indexes the files by path so a test can look one up whatever order the adapter lists them in.
// Two entries with one path collapse into the later one. Lookups with operator[] insert an empty
// ChangedFile when the path is absent, so the tests assert the size before they index.
std::map<std::string, ChangedFile> by_path(const std::vector<ChangedFile>& files) {
  std::map<std::string, ChangedFile> out;
  for (const auto& f : files) out[f.path] = f;
  return out;
}

// A fast-import stream of `count` commits on `branch`, each changing one
// line of "counter.txt", starting from `from` (empty for a new root).
std::string linear_commits(const std::string& branch, int count, const std::string& from = {}) {
  std::string stream;
  for (int i = 0; i < count; ++i) {
    const std::string content = "value " + std::to_string(i) + "\n";
    // The committer time grows by one second per commit, so date order agrees with parent order.
    // "data 4" is the byte length of "step"; fast-import reads exactly that many bytes.
    stream += "commit refs/heads/" + branch + "\ncommitter T <t@e> " + std::to_string(1704067200 + i) +
              " +0000\ndata 4\nstep\n";
    // Only the first commit names a parent. The later ones name none, and fast-import then
    // continues from the branch tip it has just built, which is what makes the history linear.
    if (i == 0 && !from.empty()) stream += "from " + from + "\n";
    // The length has to count the content's own newline: "value 0\n" is 8 bytes and "value 10\n"
    // is 9. A wrong count would make fast-import read the next command as file data.
    stream += "M 100644 inline counter.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  return stream;
}

class CommitDetails : public HistoryRepoTest {};

TEST_F(CommitDetails, RootCommitListsEveryFileAsAddedWithCounts) {
  repo_.write("src/main.cpp", "int main() {}\n");
  repo_.write("README", "one\ntwo\n");
  const auto root = repo_.commit("root");
  HISTORY_ASSERT_OK_AND_ASSIGN(CommitDetail d, cli().show_commit(root));
  EXPECT_EQ(d.oid, root);
  EXPECT_EQ(d.subject, "root");
  EXPECT_TRUE(d.parents.empty());
  EXPECT_FALSE(d.diffstat_omitted);
  EXPECT_TRUE(d.children.empty());
  EXPECT_FALSE(d.notes.has_value());
  auto files = by_path(d.changed_files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["README"].additions, 2u);
  EXPECT_EQ(files["src/main.cpp"].additions, 1u);
  // A text file leaves is_binary unset instead of false, so the field has a value here only for
  // files that need the mark.
  EXPECT_FALSE(files["README"].is_binary.has_value());
}

TEST_F(CommitDetails, RenameKeepsTheOldPathAndBinaryFilesAreMarked) {
  repo_.write("old.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
  repo_.commit("base");
  repo_.git({"mv", "old.txt", "new.txt"});
  // Adding one line to eight keeps the two files similar enough for Git to pair them as a rename.
  // The counts then cover just the edit, 1 added and 0 deleted, and not a whole file removed and
  // another added.
  repo_.write("new.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  // The explicit length of 8 is needed because the literal holds NUL bytes; without it the string
  // would end after "PNG". Those NULs are also what makes Git treat the file as binary.
  repo_.write("logo.bin", std::string("\x89PNG\0\0\x01\x02", 8));
  const auto commit = repo_.commit("rename and add binary");
  // A seven-digit prefix is enough to name the commit, and the result still carries the full id.
  HISTORY_ASSERT_OK_AND_ASSIGN(CommitDetail d, cli().show_commit(commit.substr(0, 7)));
  EXPECT_EQ(d.oid, commit);
  auto files = by_path(d.changed_files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["new.txt"].old_path, "old.txt");
  EXPECT_EQ(files["new.txt"].additions, 1u);
  EXPECT_EQ(files["new.txt"].deletions, 0u);
  EXPECT_EQ(files["logo.bin"].is_binary, true);
}

TEST_F(CommitDetails, MergeListsOnlyWhatChangedAgainstItsFirstParent) {
  repo_.commit_file("a", "a\n", "base");
  repo_.branch("side");
  repo_.commit_file("main-only", "m\n", "main work");
  repo_.checkout("side");
  repo_.commit_file("side-only", "s\n", "side work");
  repo_.checkout("main");
  repo_.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  HISTORY_ASSERT_OK_AND_ASSIGN(CommitDetail d, cli().show_commit("HEAD"));
  EXPECT_EQ(d.subject, "merge side");
  EXPECT_EQ(d.parents.size(), 2u);
  // "main-only" is already in the first parent and so is not a change of the merge; "side-only" is
  // the one path that the merge brings to main.
  ASSERT_EQ(d.changed_files.size(), 1u);
  EXPECT_EQ(d.changed_files[0].path, "side-only");
}

// A replacement ref chosen by the repository does not decide what a commit
// says: the details are the commit object's own.
TEST_F(CommitDetails, AReplacedCommitShowsItsOwnContent) {
  repo_.commit_file("a", "1\n", "one");
  const auto original = repo_.commit_file("a", "2\n", "original message");
  // Amending with just a new message keeps the same tree, so the subject is what tells the two
  // commits apart below.
  repo_.git({"commit", "-q", "--amend", "-m", "replacement message"});
  const auto replacement = repo_.head();
  // By default Git silently reads the replacement whenever the original id is asked for. If the
  // adapter let that happen, the id would still match and the subject would be "replacement
  // message".
  repo_.git({"replace", original, replacement});
  HISTORY_ASSERT_OK_AND_ASSIGN(CommitDetail d, cli().show_commit(original));
  EXPECT_EQ(d.oid, original);
  EXPECT_EQ(d.subject, "original message");
}

TEST_F(CommitDetails, StashWithUntrackedFilesListsThemAfterTheTrackedOnes) {
  repo_.commit_file("tracked.txt", "a\n", "base");
  repo_.write("tracked.txt", "a\nb\n");
  repo_.write("new/untracked.txt", "u1\nu2\nu3\n");
  repo_.git({"stash", "push", "-q", "--include-untracked", "-m", "wip"});
  const auto stash = repo_.rev_parse("refs/stash");

  const auto git = cli();
  HISTORY_ASSERT_OK_AND_ASSIGN(CommitDetail d, git.show_commit(stash));
  // A stash made with --include-untracked has three parents: the commit it was made on, the saved
  // index, and a root commit that holds the untracked files. A plain diff against the first parent
  // would miss that last group.
  ASSERT_EQ(d.parents.size(), 3u);
  ASSERT_EQ(d.changed_files.size(), 2u);
  // The list is read by position here, not through by_path, because the order is part of what is
  // tested.
  EXPECT_EQ(d.changed_files[0].path, "tracked.txt");
  EXPECT_EQ(d.changed_files[0].additions, 1u);
  EXPECT_EQ(d.changed_files[1].path, "new/untracked.txt");
  EXPECT_EQ(d.changed_files[1].additions, 3u);

  // The untracked file's diff comes from the third parent: the whole file added.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto diff, git.commit_file_diff_with_display(stash, "new/untracked.txt", std::nullopt));
  // The token is built from the stash commit's own id, even though the content comes from its
  // third parent.
  EXPECT_EQ(diff.state_token, "commit-v1:" + stash + ":new/untracked.txt");
  ASSERT_EQ(diff.hunks.size(), 1u);
  EXPECT_EQ(diff.hunks[0].new_lines, 3u);
  EXPECT_EQ(diff.hunks[0].old_lines, 0u);
}

TEST_F(CommitDetails, LineCountsStopAboveOneThousandFiles) {
  // Two commits through fast-import: 1000 new files, then 1001 changed ones.
  std::string stream = "commit refs/heads/main\ncommitter T <t@e> 1704067200 +0000\ndata 5\n1000\n";
  for (int i = 0; i < 1000; ++i) stream += "M 100644 inline many/f" + std::to_string(i) + "\ndata 2\nx\n";
  stream += "\ncommit refs/heads/main\ncommitter T <t@e> 1704067260 +0000\ndata 5\n1001\n";
  // The bound is inclusive, so this commit touches f0 to f1000: 1000 files modified and one added,
  // 1001 in total. With the 1000 files of the first commit this tests both sides of the limit.
  for (int i = 0; i <= 1000; ++i) stream += "M 100644 inline many/f" + std::to_string(i) + "\ndata 2\ny\n";
  repo_.fast_import(stream + "\n");
  const auto thousand = repo_.rev_parse("main~1");
  const auto thousand_and_one = repo_.rev_parse("main");

  const auto git = cli();
  HISTORY_ASSERT_OK_AND_ASSIGN(CommitDetail counted, git.show_commit(thousand));
  EXPECT_FALSE(counted.diffstat_omitted);
  ASSERT_EQ(counted.changed_files.size(), 1000u);
  EXPECT_EQ(counted.changed_files[0].additions, 1u);

  HISTORY_ASSERT_OK_AND_ASSIGN(CommitDetail omitted, git.show_commit(thousand_and_one));
  EXPECT_TRUE(omitted.diffstat_omitted);
  ASSERT_EQ(omitted.changed_files.size(), 1001u);
  // Past the limit the paths are still listed, but their counts stay at zero. A zero therefore
  // means "no lines changed" only while diffstat_omitted is false.
  EXPECT_TRUE(std::all_of(omitted.changed_files.begin(), omitted.changed_files.end(), [](const ChangedFile& f) {
    return f.additions == 0 && f.deletions == 0 && !f.is_binary.has_value();
  }));
  // An unset is_binary is left out of the JSON altogether, so a reader cannot take it for a known
  // "not binary".
  EXPECT_EQ(git_domain::json::write_text(omitted).find("isBinary"), std::string::npos);
}

TEST_F(CommitDetails, RefusedIdsAndMissingCommits) {
  repo_.commit_file("a", "1\n", "one");
  RecordingGit recording;
  const auto git = cli(recording.program());
  // These cover an id that is too short at three digits, a lower-case "head" although "HEAD"
  // itself is accepted, a revision expression, text that a command line would take for an option,
  // and 65 digits, one more than a SHA-256 id has.
  for (const std::string& bad : std::vector<std::string>{"abc", "head", "HEAD~1", "-p", std::string(65, 'a')}) {
    auto r = git.show_commit(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().code(), "KVR-OPERATION-0002") << bad;
    EXPECT_EQ(r.error().what_happened(), "\"" + bad + "\" is not a commit id.");
  }
  // This has to come before the calls below, which use the same recorder and do start Git. An
  // empty record shows that the ids were refused on their text alone.
  EXPECT_TRUE(recording.runs().empty());

  // A tree id is hexadecimal but names no commit: the file diff refuses it
  // before running `show`.
  const auto tree = repo_.rev_parse("HEAD^{tree}");
  auto diff = git.commit_file_diff_with_display(tree, "a", std::nullopt);
  ASSERT_FALSE(diff.has_value());
  EXPECT_EQ(diff.error().what_happened(), "Git could not resolve commit \"" + tree + "\".");
  EXPECT_TRUE(recording.runs_with("show").empty());

  // Eight hexadecimal digits pass the text check, so the failure is reported under a different
  // code from the malformed ids above.
  auto missing = git.show_commit("deadbeef");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "KVR-GIT-RUNTIME-0003");
}

TEST_F(CommitDetails, FileDiffOfACommitWithDisplayHunks) {
  repo_.commit_file("code.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n", "base");
  const auto change = repo_.commit_file("code.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\nEIGHT\n", "edit");
  DiffDisplayOptions options;
  // The edit changes letter case and not whitespace, so it survives this mode and there is still a
  // display hunk to look at.
  options.whitespace = DiffWhitespaceMode::IgnoreAll;
  // The leading "./" is dropped, and both the path and the token use the plain form.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto diff, cli().commit_file_diff_with_display(change, "./code.txt", options));
  EXPECT_EQ(diff.path, "code.txt");
  EXPECT_EQ(diff.state_token, "commit-v1:" + change + ":code.txt");
  ASSERT_EQ(diff.hunks.size(), 1u);
  ASSERT_TRUE(diff.full_hunks.has_value());
  EXPECT_EQ(diff.full_hunks->at(0).new_lines, 8u);  // the whole file as context
  ASSERT_TRUE(diff.display_hunks.has_value());
  EXPECT_EQ(diff.display_hunks->at(0).id, "display-h0");
}

class Comparisons : public HistoryRepoTest {};

TEST_F(Comparisons, ParentAndHeadDifferByOneCommit) {
  const auto parent = repo_.commit_file("a", "1\n", "one");
  const auto head = repo_.commit_file("a", "1\n2\n3\n", "two");
  HISTORY_ASSERT_OK_AND_ASSIGN(auto c, cli().compare_refs("HEAD~1", "HEAD"));
  EXPECT_EQ(c.base_ref, "HEAD~1");
  EXPECT_EQ(c.head_ref, "HEAD");
  EXPECT_EQ(c.base_oid, parent);
  EXPECT_EQ(c.head_oid, head);
  // HEAD~1 is an ancestor of HEAD, so the merge base is the base ref itself.
  EXPECT_EQ(c.merge_base_oid, parent);
  EXPECT_EQ(c.commit_count, 1u);
  EXPECT_FALSE(c.commits_truncated);
  ASSERT_EQ(c.commits.size(), 1u);
  EXPECT_EQ(c.commits[0].oid, head);
  ASSERT_EQ(c.changed_files.size(), 1u);
  EXPECT_EQ(c.additions, 2u);
  EXPECT_EQ(c.deletions, 0u);
}

TEST_F(Comparisons, DivergedBranchesCompareFromTheMergeBase) {
  const auto base = repo_.commit_file("shared", "s\n", "base");
  repo_.branch("topic");
  repo_.commit_file("main-only", "m\n", "main moves on");
  repo_.checkout("topic");
  repo_.commit_file("topic-only", "t\nt\n", "topic work");
  HISTORY_ASSERT_OK_AND_ASSIGN(auto c, cli().compare_refs("main", "topic"));
  EXPECT_EQ(c.merge_base_oid, base);
  // The count takes in commits reachable from topic but not from main, which leaves out both
  // "base" and "main moves on".
  EXPECT_EQ(c.commit_count, 1u);
  ASSERT_EQ(c.changed_files.size(), 1u);
  EXPECT_EQ(c.changed_files[0].path, "topic-only");  // main's own change is not listed
  HISTORY_ASSERT_OK_AND_ASSIGN(auto diff, cli().compare_file_diff_with_display("main", "topic", "topic-only", {}));
  // The token holds resolved commit ids and not the ref names, so it changes once either branch
  // moves.
  EXPECT_EQ(diff.state_token, "compare-v1:" + c.base_oid + ":" + c.head_oid + ":topic-only");
  ASSERT_EQ(diff.hunks.size(), 1u);
  EXPECT_EQ(diff.hunks[0].lines.size(), 2u);
  EXPECT_EQ(diff.hunks[0].lines[0].kind, DiffLineKind::Add);
}

TEST_F(Comparisons, CommitListStopsAtFiveHundredButCountsAll) {
  // With 502 commits, main~501 is the root. The range after it holds 501 commits, one over the
  // limit, and the range after main~500 holds exactly 500.
  repo_.fast_import(linear_commits("main", 502));
  const auto git = cli();
  HISTORY_ASSERT_OK_AND_ASSIGN(auto over, git.compare_refs("main~501", "main"));
  EXPECT_EQ(over.commit_count, 501u);
  EXPECT_EQ(over.commits.size(), 500u);
  EXPECT_TRUE(over.commits_truncated);
  // The list starts at the newest commit, so truncation drops the oldest.
  EXPECT_EQ(over.commits.front().oid, repo_.rev_parse("main"));
  HISTORY_ASSERT_OK_AND_ASSIGN(auto exact, git.compare_refs("main~500", "main"));
  EXPECT_EQ(exact.commit_count, 500u);
  EXPECT_EQ(exact.commits.size(), 500u);
  EXPECT_FALSE(exact.commits_truncated);
}

TEST_F(Comparisons, UnrelatedRefsCompareTipToTip) {
  repo_.commit_file("a", "main\n", "main root");
  repo_.git({"checkout", "-q", "--orphan", "other"});
  // An orphan branch starts with the old files still in the index and the working tree. Without
  // this removal "a" would be part of the new root and would not show up as deleted.
  repo_.git({"rm", "-q", "-rf", "."});
  repo_.write("b", "other\nline\n");
  const auto other = repo_.commit("other root");
  HISTORY_ASSERT_OK_AND_ASSIGN(auto c, cli().compare_refs("main", "other"));
  // With no common ancestor the merge base is unset instead of an error. The diff then runs from
  // one tip to the other, which is why main's "a" counts as a deletion, unlike main's own file in
  // the diverged case.
  EXPECT_FALSE(c.merge_base_oid.has_value());
  EXPECT_EQ(c.commit_count, 1u);
  EXPECT_EQ(c.commits.at(0).oid, other);
  auto files = by_path(c.changed_files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["a"].deletions, 1u);
  EXPECT_EQ(files["b"].additions, 2u);
  EXPECT_EQ(git_domain::json::write_text(c).find("mergeBaseOid"), std::string::npos);

  HISTORY_ASSERT_OK_AND_ASSIGN(auto diff, cli().compare_file_diff_with_display("main", "other", "b", {}));
  ASSERT_EQ(diff.hunks.size(), 1u);
  EXPECT_EQ(diff.hunks[0].new_lines, 2u);
}

TEST_F(Comparisons, RefTextsAreCheckedBeforeGitRuns) {
  repo_.commit_file("a", "1\n", "one");
  RecordingGit recording;
  const auto git = cli(recording.program());
  // The refused texts are an empty one, one of 1025 bytes, one with a tab, and one ending in
  // U+0085, a control character that takes two bytes in UTF-8 and that a check of ASCII controls
  // alone would let through.
  for (const std::string& bad : std::vector<std::string>{std::string(), std::string(1025, 'a'), "main\tx",
                                                        "main\xc2\x85"}) {
    auto r = git.compare_refs(bad, "main");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what_happened(), "A comparison ref must be a non-empty Git reference.");
  }
  EXPECT_TRUE(recording.runs().empty());

  // 1024 bytes is within the limit, so git is asked (and finds nothing).
  const std::string longest(1024, 'a');
  auto r = git.compare_refs(longest, "main");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what_happened(), "Git could not resolve comparison ref \"" + longest + "\" to a commit.");
  EXPECT_FALSE(recording.runs_with("rev-parse").empty());

  // The base resolves here, so the message has to name the head ref as the one that failed.
  auto head_missing = git.compare_refs("main", "no-such-branch");
  ASSERT_FALSE(head_missing.has_value());
  EXPECT_EQ(head_missing.error().what_happened(),
            "Git could not resolve comparison ref \"no-such-branch\" to a commit.");

  // A tree expression is refused even though HEAD exists, since a comparison needs a commit on
  // each side.
  auto tree = git.resolve_compare_ref("HEAD^{tree}");
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().code(), "KVR-OPERATION-0002");
}

}  // namespace
