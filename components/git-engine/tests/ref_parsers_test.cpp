/*
 * Checks the parsers for git's ref listing, reflog, stash list and stash file counts. Each is run
 * on output from real repositories and then on handwritten text holding the odd cases. For stashes
 * the data passes through two commands: the ids parsed from the list become arguments of a log
 * call, whose output gives the counts keyed by the same ids. The real reflog and stash tests also
 * run on a sha256 repository, where ids have 64 digits.
 */
#include <gtest/gtest.h>

#include <string>

#include "git_engine/ref_parsers.hpp"
#include "git_engine/stash_parsers.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

using namespace std::string_literals;
using git_domain::AheadBehind;
using git_domain::GitRef;
using git_domain::RefType;
using kovra_testing::GitRepo;

// One line per ref with four NUL-separated fields. A ref name cannot contain NUL, so the split is
// unambiguous.
const std::vector<std::string> kRefArgs = {
    "for-each-ref", "--format=%(refname)%00%(objectname)%00%(upstream)%00%(upstream:track)", "refs/heads",
    "refs/remotes", "refs/tags"};

// Returns a pointer into the given vector, valid only while that vector lives unchanged, or null
// when the name is absent. Callers assert on null before reading fields.
const GitRef* find(const std::vector<GitRef>& refs, std::string_view name) {
  for (const auto& r : refs) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

TEST(ForEachRef, RealBranchesWithUpstreams) {
  GitRepo origin;
  origin.commit_file("a.txt", "1\n", "one");
  origin.branch("doomed");
  origin.branch("level");
  kovra_testing::TempDir dir("kovra-clone");
  origin.git({"clone", "-q", origin.path().string(), (dir.path() / "c").string()});
  GitRepo clone(dir.path() / "c", origin.shared_home());
  for (const char* b : {"doomed", "level"}) clone.git({"branch", "-q", "--track", b, "origin/"s + b});
  // Created before the clone's two commits, so it stays behind and ends up 0 ahead and 2 behind
  // its local upstream.
  clone.git({"branch", "-q", "--track", "follows-main", "main"});  // a local upstream
  clone.commit_file("mine.txt", "1\n", "mine 1");
  clone.commit_file("mine.txt", "2\n", "mine 2");
  for (int i = 0; i < 3; ++i) origin.commit_file("theirs.txt", std::to_string(i), "theirs");
  origin.git({"branch", "-D", "doomed"});
  // Has to follow the changes in origin: it brings in the three new commits and prunes the
  // tracking ref of the deleted branch, whose upstream setting remains.
  clone.git({"fetch", "-q", "--prune"});
  clone.tag("v1.0");
  clone.git({"branch", "-q", "solo"});

  const auto refs = parsers::for_each_ref(clone.git(kRefArgs));
  const GitRef* main = find(refs, "refs/heads/main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->short_name, "main");
  EXPECT_EQ(main->type, RefType::LocalBranch);
  EXPECT_EQ(main->oid, clone.head());
  EXPECT_EQ(main->upstream, "origin/main");
  // Two commits of its own and three fetched ones; the last field is true when both counts are
  // above zero.
  EXPECT_EQ(main->ahead_behind, (AheadBehind{2, 3, true}));

  const GitRef* level = find(refs, "refs/heads/level");
  ASSERT_NE(level, nullptr);
  // An upstream at the same commit gives zero counts, not an absent value.
  EXPECT_EQ(level->ahead_behind, (AheadBehind{0, 0, false}));

  const GitRef* doomed = find(refs, "refs/heads/doomed");
  ASSERT_NE(doomed, nullptr);
  EXPECT_EQ(doomed->upstream, "origin/doomed");
  // The upstream is configured but its ref is gone, so the name is kept and there are no counts to
  // report.
  EXPECT_FALSE(doomed->ahead_behind);

  const GitRef* local = find(refs, "refs/heads/follows-main");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->upstream, "main");
  EXPECT_EQ(local->ahead_behind, (AheadBehind{0, 2, false}));

  const GitRef* solo = find(refs, "refs/heads/solo");
  ASSERT_NE(solo, nullptr);
  EXPECT_FALSE(solo->upstream);
  EXPECT_FALSE(solo->ahead_behind);

  const GitRef* remote = find(refs, "refs/remotes/origin/main");
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->type, RefType::RemoteBranch);
  EXPECT_EQ(remote->short_name, "origin/main");
  ASSERT_NE(find(refs, "refs/remotes/origin/HEAD"), nullptr);
  EXPECT_EQ(find(refs, "refs/remotes/origin/HEAD")->short_name, "origin/HEAD");

  const GitRef* tag = find(refs, "refs/tags/v1.0");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->type, RefType::Tag);
  EXPECT_EQ(tag->short_name, "v1.0");
  // The listing carries none of this information, so the parser has to leave these fields unset.
  for (const auto& r : refs) {
    EXPECT_FALSE(r.checked_out_worktree_id || r.is_protected || r.is_archived || r.lease_id) << r.name;
  }
}

TEST(ForEachRef, SyntheticLines) {
  const std::string text =
      "refs/heads/a\0" "o1\0refs/remotes/origin/a\0[ahead 1]\n"s
      "refs/heads/b\0" "o2\0refs/remotes/origin/b\0  [behind 4, ahead +2]  \r\n"s
      "refs/heads/c\0" "o3\0other/up\0[[ahead x, behind 3, ahead 5]]\n"s
      "refs/pull/1/head\0" "o4\0\0\n"s
      "refs/stash\0" "o5\0\0\n"s
      "refs/notes/commits\0" "o6\0\0\n"s
      "refs/heads/short\0" "o7\0\n"s
      "\n"
      "refs/heads/d\0" "o8\0refs/remotes/o/d\0[gone]"s;
  const auto refs = parsers::for_each_ref(text);
  // Nine lines give six refs: the pull ref, the line with too few fields and the blank line are
  // dropped.
  ASSERT_EQ(refs.size(), 6U);
  EXPECT_EQ(refs[0].ahead_behind, (AheadBehind{1, 0, false}));
  // Blanks and the CR around the brackets are ignored, and "+2" reads as 2.
  EXPECT_EQ(refs[1].ahead_behind, (AheadBehind{2, 4, true}));
  EXPECT_EQ(refs[2].upstream, "other/up");
  // The unreadable "ahead x" is passed over and the later "ahead 5" is used; doubled brackets do
  // no harm.
  EXPECT_EQ(refs[2].ahead_behind, (AheadBehind{5, 3, true}));
  EXPECT_EQ(refs[3].type, RefType::Stash);
  EXPECT_EQ(refs[3].short_name, "stash");
  EXPECT_EQ(refs[4].type, RefType::Note);
  EXPECT_EQ(refs[4].short_name, "commits");
  EXPECT_EQ(refs[5].upstream, "o/d");
  EXPECT_FALSE(refs[5].ahead_behind);
}

TEST(ReflogRecords, RealReflogInBothObjectFormats) {
  for (const char* format : {"", "sha256"}) {
    GitRepo repo(GitRepo::Options{.object_format = format});
    repo.commit_file("a.txt", "1\n", "first");
    repo.commit_file("a.txt", "2\n", "second: with colon");
    repo.branch("other");
    repo.checkout("other");
    const std::string out =
        repo.git({"reflog", "show", "--date=iso-strict", "-z", std::string(parsers::kReflogRecordFormat), "-n",
                  "10", "HEAD"});
    const auto entries = parsers::reflog_records(out);
    ASSERT_EQ(entries.size(), 3U) << format;
    EXPECT_EQ(entries[0].action, "checkout");
    EXPECT_EQ(entries[0].message, "moving from main to other");
    EXPECT_EQ(entries[1].action, "commit");
    // Action and message are split at the first ": " after the action, so a colon in the commit
    // subject survives.
    EXPECT_EQ(entries[1].message, "second: with colon");
    EXPECT_EQ(entries[2].action, "commit (initial)");
    EXPECT_EQ(entries[0].oid, repo.head());
    // With --date set, git puts the date in the selector instead of an index, and occurred_at is
    // the text between the braces.
    EXPECT_EQ(entries[1].selector, "HEAD@{" + entries[1].occurred_at + "}");
    EXPECT_EQ(entries[1].occurred_at, "2024-01-01T00:02:00+00:00");
  }
}

TEST(ReflogRecords, SyntheticRecords) {
  const std::string oid(40, 'a');
  const std::string nul(1, '\0');
  const std::string text = oid + "\nHEAD@{3}\nupdate by push" + nul +                // no ": "
                           oid.substr(1) + "\nHEAD@{1}\ncommit: x" + nul +           // 39 digits
                           oid + "\nHEAD@{1}" + nul +                                // two fields
                           oid + "\nHEAD@{1}\na: b\nextra" + nul +                   // a line end in the message
                           oid + "\nHEAD\ncommit: x" + nul +                         // no "@{"
                           oid + "\nHEAD@{1\ncommit: x" + nul +                      // no "}"
                           " " + std::string(64, 'F') + " \n HEAD@{\x1b" "2}\r \n reset: moving to \x1b[1m x\n" + nul;
  const auto entries = parsers::reflog_records(text);
  // Only the first and last records survive; those between each break one rule, as noted beside
  // them.
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].occurred_at, "3");
  EXPECT_EQ(entries[0].action, "update");
  // Without ": " the action is the first word and the message keeps the full text.
  EXPECT_EQ(entries[0].message, "update by push");
  EXPECT_EQ(entries[1].oid, std::string(64, 'F'));
  // The escape byte is removed and the blanks around each field are trimmed. The literal above is
  // split after \x1b because the "2" would otherwise be read as another hex digit.
  EXPECT_EQ(entries[1].selector, "HEAD@{2}");
  EXPECT_EQ(entries[1].action, "reset");
  // Only the escape byte itself goes; the printable rest of the colour sequence stays.
  EXPECT_EQ(entries[1].message, "moving to [1m x");
  EXPECT_FALSE(parsers::reflog_record(""));
}

const std::string kStashFormat(parsers::kStashRecordFormat);

// Prints a NUL, the id with its parents, and then the file names for each stash. A stash is a
// merge commit, so first-parent is needed to list its changes against the base, and --no-walk
// keeps ancestors out. Pass at least one stash, as git log without a revision falls back to HEAD.
std::string stash_counts_output(GitRepo& repo, const std::vector<git_domain::StashEntry>& stashes) {
  std::vector<std::string> args = {"log", "--no-walk", "--diff-merges=first-parent", "--name-only",
                                   "--format=%x00%H %P"};
  for (const auto& s : stashes) args.push_back(s.oid);
  return repo.git(args);
}

TEST(StashParsers, RealStashesWithUntrackedFilesInBothObjectFormats) {
  for (const char* format : {"", "sha256"}) {
    GitRepo repo(GitRepo::Options{.object_format = format});
    repo.write("a.txt", "1\n");
    repo.write("b.txt", "1\n");
    const std::string base = repo.commit("base");
    repo.write("a.txt", "2\n");
    repo.write("b.txt", "2\n");
    repo.write("new file.txt", "u\n");
    // With -u, git stores untracked files in a third parent commit, which is what the parser
    // detects. The push also restores the tracked files, so the checkout below starts from a tidy
    // tree.
    repo.git({"stash", "push", "-q", "-u", "-m", "with untracked: and colon"});
    repo.branch("feature/x");
    repo.checkout("feature/x");
    repo.write("a.txt", "3\n");
    repo.git({"stash", "push", "-q"});

    const auto stashes = parsers::stash_list(repo.git({"stash", "list", "-z", kStashFormat}));
    ASSERT_EQ(stashes.size(), 2U) << format;
    EXPECT_EQ(stashes[0].index, 0U);
    EXPECT_EQ(stashes[0].branch, "feature/x");
    // Git's default stash message is "WIP on branch: id subject". With the branch part removed it
    // begins with the 7-digit short id and a space.
    EXPECT_EQ(stashes[0].message.substr(0, 8), base.substr(0, 8).substr(0, 7) + " ");
    EXPECT_FALSE(stashes[0].includes_untracked);
    EXPECT_EQ(stashes[0].base_oid, base);
    // The list has no file data, so the count stays 0 until the second command's output is parsed.
    EXPECT_EQ(stashes[0].changed_files, 0U);
    EXPECT_EQ(stashes[0].created_at, "2024-01-01T00:01:00+00:00");
    EXPECT_EQ(stashes[1].index, 1U);
    EXPECT_EQ(stashes[1].branch, "main");
    EXPECT_EQ(stashes[1].message, "with untracked: and colon");
    EXPECT_TRUE(stashes[1].includes_untracked);
    EXPECT_EQ(stashes[1].oid, repo.rev_parse("stash@{1}"));

    const auto counts = parsers::stash_file_counts(stash_counts_output(repo, stashes));
    ASSERT_EQ(counts.size(), 2U) << format;
    EXPECT_EQ(counts.at(stashes[0].oid).changed_files, 1U);
    EXPECT_FALSE(counts.at(stashes[0].oid).untracked_oid);
    // Only a.txt and b.txt: the untracked file is absent from the first-parent diff and is reached
    // through the third parent's id instead.
    EXPECT_EQ(counts.at(stashes[1].oid).changed_files, 2U);
    EXPECT_EQ(counts.at(stashes[1].oid).untracked_oid, repo.rev_parse("stash@{1}^3"));
  }
}

TEST(StashParsers, SyntheticStashLines) {
  const std::string o1(40, '1'), o2(40, '2'), o3(64, '3'), o4(40, '4'), nul(1, '\0');
  const std::string text = "stash@{2}\n" + o1 + "\np1\n2024\nOn main: wip" + nul +
                           "stash@{0}\n" + o2 + "\np1 p2 p3\n2024\nWIP on feature/x: abc1234 subject\n" + nul +
                           "stash@{x}\n" + o3 + "\n\n2024\ncustom message" + nul +
                           "stash@{stash@{7}}}\n" + o4 + "\np\n\nOn : empty branch" + nul +
                           "too\nfew\nfields" + nul +
                           "stash@{5}\nnot-an-id\np\n2024\nOn main: forged" + nul;
  const auto s = parsers::stash_list(text);
  // Six records give four: one has too few fields and one has an invalid id.
  ASSERT_EQ(s.size(), 4U);
  EXPECT_EQ(s[0].index, 2U);
  EXPECT_EQ(s[0].branch, "main");
  EXPECT_EQ(s[0].message, "wip");
  EXPECT_EQ(s[0].base_oid, "p1");
  EXPECT_EQ(s[1].branch, "feature/x");
  EXPECT_EQ(s[1].message, "abc1234 subject");
  EXPECT_TRUE(s[1].includes_untracked);
  EXPECT_EQ(s[1].created_at, "2024");
  // An index that is not a number becomes 0, and the record is kept.
  EXPECT_EQ(s[2].index, 0U);
  EXPECT_FALSE(s[2].branch);
  EXPECT_EQ(s[2].message, "custom message");
  EXPECT_FALSE(s[2].base_oid);
  // The nested selector text is stripped down to its number.
  EXPECT_EQ(s[3].index, 7U);
  // "On : " names an empty branch, which differs from the absent branch of a custom message.
  EXPECT_EQ(s[3].branch, "");
  EXPECT_EQ(s[3].created_at, "");
}

TEST(StashParsers, SyntheticFileCounts) {
  const std::string a(40, 'a'), b(64, 'b'), c(40, 'c');
  const std::string text = "\0"s + a + " p1 p2 " + c + "\n\nx.txt\n  \ny.txt\n" +  //
                           "\0"s + b + " p1 p2 short\n\nz\n" +                         //
                           "\0"s + "not-an-id p1\n\nz\n" +                             //
                           "\0\n\n"s +                                                 //
                           "\0"s + a + "\n\nonly\n";
  const auto counts = parsers::stash_file_counts(text);
  // Five blocks give two entries: two have no valid id, and two share the id a.
  ASSERT_EQ(counts.size(), 2U);
  EXPECT_EQ(counts.at(a).changed_files, 1U);  // the later block with the same id wins
  EXPECT_FALSE(counts.at(a).untracked_oid);
  EXPECT_EQ(counts.at(b).changed_files, 1U);
  // The third parent is not a full id, so it is not reported.
  EXPECT_FALSE(counts.at(b).untracked_oid);
  // Parsed alone, the first form of the block keeps its third parent, which shows that the later
  // block above replaced the whole entry and not just its count.
  const auto first = parsers::stash_file_counts("\0"s + a + " p1 p2 " + c + "\n\nx\ny\n");
  EXPECT_EQ(first.at(a).untracked_oid, c);
  EXPECT_EQ(first.at(a).changed_files, 2U);
}

}  // namespace
