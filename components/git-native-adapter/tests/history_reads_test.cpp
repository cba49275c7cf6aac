// History reads against real repositories: pages of the graph, file history,
// the reflog, the ref list with upstreams and the history identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "history_test_support.hpp"

namespace {

using git_domain::CommitSummary;
using git_domain::GraphEdgeKind;
using git_domain::RefType;
using history_test::RecordingGit;
using history_test::HistoryRepoTest;
using history_test::contains_sequence;

// Keeps the rows' order, so comparing two of these lists checks the order of the commits as well
// as which ones are there.
std::vector<std::string> oids(const std::vector<CommitSummary>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.oid);
  return out;
}

class HistoryReads : public HistoryRepoTest {
 protected:
  // main: base - m2 - m3 - merge(feature);  feature: f1 - f2 from base;
  // tag v1 on m2.
  void build_merged_history() {
    // The branch is cut before m2 so that the two lines part at base. They change different files
    // (a.txt and c.txt against f.txt), so the merge below cannot stop on a conflict.
    base_ = repo_.commit_file("a.txt", "a\n", "base");
    repo_.branch("feature");
    m2_ = repo_.commit_file("a.txt", "a\nb\n", "m2");
    repo_.tag("v1");
    m3_ = repo_.commit_file("c.txt", "c\n", "m3");
    repo_.checkout("feature");
    f1_ = repo_.commit_file("f.txt", "1\n", "f1");
    f2_ = repo_.commit_file("f.txt", "2\n", "f2");
    repo_.checkout("main");
    repo_.git({"merge", "-q", "--no-ff", "-m", "merge feature", "feature"});
    merge_ = repo_.head();
  }
  // Commit ids, empty until build_merged_history has run; a test that needs them has to call it
  // first.
  std::string base_, m2_, m3_, f1_, f2_, merge_;
};

// Plain "git log" fails on a branch with no commits. The reads have to turn that state into a
// successful empty answer, so callers need no special case for a new repository.
TEST_F(HistoryReads, FreshRepositoryHasNoHistoryAndAnUnbornIdentity) {
  const auto git = cli();
  HISTORY_ASSERT_OK_AND_ASSIGN(auto page, git.log_page(0, 50));
  EXPECT_TRUE(page.empty());
  HISTORY_ASSERT_OK_AND_ASSIGN(auto file_history, git.file_log("a.txt", 10));
  EXPECT_TRUE(file_history.empty());
  HISTORY_ASSERT_OK_AND_ASSIGN(auto reflog, git.reflog(10));
  EXPECT_TRUE(reflog.empty());
  HISTORY_ASSERT_OK_AND_ASSIGN(auto identity, git.history_snapshot_identity());
  EXPECT_EQ(identity, "HEAD=(unborn)\n");
  HISTORY_ASSERT_OK_AND_ASSIGN(auto refs, git.refs());
  EXPECT_TRUE(refs.empty());
}

TEST_F(HistoryReads, PageListsChildrenBeforeParentsWithLanesAndDecorations) {
  build_merged_history();
  // A limit of 0 means no limit, so the page holds the whole graph: base, m2, m3, f1, f2 and the
  // merge.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto page, cli().log_page(0, 0));
  ASSERT_EQ(page.size(), 6u);

  // Maps a commit id to its row, with a smaller number nearer the top. As the page is the whole
  // history, each parent has a row too, and at() would throw if one were missing.
  std::map<std::string, std::size_t> row;
  for (std::size_t i = 0; i < page.size(); ++i) row[page[i].oid] = i;
  for (const auto& c : page) {
    for (const auto& parent : c.parents) EXPECT_LT(row.at(c.oid), row.at(parent)) << c.subject;
  }
  // These two places are forced: the merge descends from everything and base is an ancestor of
  // everything. The four rows between may interleave in more than one valid way, so no fixed order
  // is asked of them.
  EXPECT_EQ(page.front().oid, merge_);
  EXPECT_EQ(page.back().oid, base_);
  EXPECT_TRUE(page.back().parents.empty());

  // The merge joins two lanes: one edge per parent, the second a merge edge
  // into another lane, where the feature commits are drawn.
  const CommitSummary& merge = page.front();
  ASSERT_EQ(merge.parents.size(), 2u);
  // An ASSERT, because the next line indexes the second edge and would read past the end of a
  // shorter list.
  ASSERT_EQ(merge.lane_edges.size(), 2u);
  EXPECT_EQ(merge.lane_edges[1].kind, GraphEdgeKind::Merge);
  EXPECT_NE(page[row.at(f2_)].lane, page[row.at(m3_)].lane);

  // Sets of name and type, so that the order of a commit's decorations does not matter and further
  // ones do no harm.
  std::set<std::pair<std::string, RefType>> merge_refs, m2_refs;
  for (const auto& r : merge.refs) merge_refs.emplace(r.name, r.type);
  for (const auto& r : page[row.at(m2_)].refs) m2_refs.emplace(r.name, r.type);
  EXPECT_TRUE(merge_refs.contains({"refs/heads/main", RefType::LocalBranch}));
  EXPECT_TRUE(m2_refs.contains({"refs/tags/v1", RefType::Tag}));
  EXPECT_EQ(merge.subject, "merge feature");
  EXPECT_EQ(merge.author.email, "tester@example.com");
}

TEST_F(HistoryReads, PagesAreSlicesOfTheWholeHistory) {
  build_merged_history();
  const auto git = cli();
  HISTORY_ASSERT_OK_AND_ASSIGN(auto all, git.log_page(0, 0));
  HISTORY_ASSERT_OK_AND_ASSIGN(auto middle, git.log_page(2, 3));
  // The offset equals the number of rows, which is the first one past the end: an empty page, not
  // an error.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto past_end, git.log_page(6, 3));
  const auto all_ids = oids(all);
  // Offset 2 and limit 3 give rows 2, 3 and 4, which is the half-open range from begin + 2 to
  // begin + 5.
  EXPECT_EQ(oids(middle), std::vector<std::string>(all_ids.begin() + 2, all_ids.begin() + 5));
  EXPECT_TRUE(past_end.empty());
}

// The count stands for the whole listing: a scroll bar sized by it ends on
// the last row the pages hold, whichever refs lead there.
TEST_F(HistoryReads, CountIsTheNumberOfRowsTheListingHolds) {
  HISTORY_ASSERT_OK_AND_ASSIGN(auto none, cli().log_count());
  EXPECT_EQ(none, 0u) << "unborn";
  build_merged_history();
  // A commit only a remote-tracking branch reaches, and one only a detached
  // HEAD reaches (which the listing leaves out).
  repo_.checkout("feature");
  const std::string remote_only = repo_.commit_file("r.txt", "r\n", "remote only");
  // The ref has to be written before the reset below takes the commit off feature. From then on
  // the remote-tracking ref alone leads to it.
  repo_.git({"update-ref", "refs/remotes/origin/gone", remote_only});
  repo_.git({"reset", "-q", "--hard", f2_});
  repo_.git({"checkout", "-q", "--detach", merge_});
  repo_.commit_file("d.txt", "d\n", "detached only");
  const auto git = cli();
  HISTORY_ASSERT_OK_AND_ASSIGN(auto all, git.log_page(0, 0));
  // The six commits of the merged history and the remote-only one; the commit made on the detached
  // HEAD is not among them.
  ASSERT_EQ(all.size(), 7u);
  HISTORY_ASSERT_OK_AND_ASSIGN(auto count, git.log_count());
  EXPECT_EQ(count, all.size());
  // The argument caps the count: 3 of 7 rows gives 3, while 100 is above the total and gives all
  // 7.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto bounded, git.log_count(3));
  EXPECT_EQ(bounded, 3u);
  HISTORY_ASSERT_OK_AND_ASSIGN(auto above, git.log_count(100));
  EXPECT_EQ(above, all.size());
  // An unborn branch checked out lists nothing, however many branches exist.
  repo_.git({"checkout", "-q", "--orphan", "fresh"});
  HISTORY_ASSERT_OK_AND_ASSIGN(auto orphan_page, git.log_page(0, 0));
  HISTORY_ASSERT_OK_AND_ASSIGN(auto orphan_count, git.log_count());
  // The count is held to the page itself, so the two have to agree for an unborn HEAD as well.
  EXPECT_EQ(orphan_count, orphan_page.size());
}

TEST_F(HistoryReads, LimitsAreBoundedBeforeGitRuns) {
  build_merged_history();
  // The adapter is given the recorder as its git program, so the arguments of each run can be read
  // back. The limits are judged by what git was asked for, which the small history could not show
  // from its rows alone.
  RecordingGit recording;
  const auto git = cli(recording.program());

  ASSERT_TRUE(git.log_page(0, 0).has_value());
  auto logs = recording.runs_with("log");
  ASSERT_EQ(logs.size(), 1u);
  // Limit 0 and offset 0 are expressed by leaving the options out. Passing "-n 0" would make git
  // list nothing.
  EXPECT_EQ(std::count(logs[0].begin(), logs[0].end(), "-n"), 0);
  EXPECT_TRUE(std::none_of(logs[0].begin(), logs[0].end(), [](auto& a) { return a.starts_with("--skip"); }));

  // Drops the earlier runs; without this the check for exactly one log run below would count the
  // previous page too.
  recording.clear();
  // The limit is cut from 250000 to 100000. Skipping one of the six commits leaves five rows.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto capped, git.log_page(1, 250000));
  EXPECT_EQ(capped.size(), 5u);
  logs = recording.runs_with("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(contains_sequence(logs[0], {"-n", "100000", "--skip=1"}));

  struct Case {
    std::uint32_t limit;
    std::string expected;
  };
  // For a file's history the limit is held between 1 and 1000: 0 becomes 1, 5000 becomes 1000 and
  // 7 stays. Unlike in log_page, 0 does not mean unlimited here.
  for (const Case& c : {Case{0, "1"}, Case{5000, "1000"}, Case{7, "7"}}) {
    recording.clear();
    ASSERT_TRUE(git.file_log("a.txt", c.limit).has_value());
    logs = recording.runs_with("log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(contains_sequence(logs[0], {"--follow", "-n", c.expected})) << c.limit;
  }
  // The reflog raises 0 to 1 as well. Building the history moved HEAD many times, so the single
  // entry comes from the limit and not from a short log.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto one, git.reflog(0));
  EXPECT_EQ(one.size(), 1u);
}

TEST_F(HistoryReads, FileHistoryFollowsARename) {
  const auto first = repo_.commit_file("old name.txt", "line one\nline two\nline three\n", "create");
  // The rename is committed without any change to the content, so git's rename detection finds an
  // exact match. The edit follows in a commit of its own.
  repo_.git({"mv", "old name.txt", "new name.txt"});
  const auto renamed = repo_.commit("rename");
  const auto edited = repo_.commit_file("new name.txt", "line one\nline two\nline three\nfour\n", "edit");
  repo_.commit_file("other.txt", "x\n", "unrelated");
  // The leading "./" and the blank in the name must both be accepted. The list goes past the
  // rename to the commit that created the file under its old name, and omits the unrelated commit.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto history, cli().file_log("./new name.txt", 50));
  EXPECT_EQ(oids(history), (std::vector<std::string>{edited, renamed, first}));

  // A path that climbs out of the repository is refused with an error, not answered with an empty
  // history.
  auto escaping = cli().file_log("../outside.txt", 5);
  ASSERT_FALSE(escaping.has_value());
  EXPECT_EQ(escaping.error().code(), "KVR-OPERATION-0002");
}

TEST_F(HistoryReads, ReflogIsNewestFirstWithActions) {
  const auto one = repo_.commit_file("a", "1", "first");
  const auto two = repo_.commit_file("a", "2", "second");
  repo_.git({"reset", "-q", "--hard", one});
  HISTORY_ASSERT_OK_AND_ASSIGN(auto reflog, cli().reflog(10));
  ASSERT_EQ(reflog.size(), 3u);
  // An entry holds the commit HEAD moved to, so the reset, though newest, carries the id of the
  // first commit.
  EXPECT_EQ(reflog[0].oid, one);
  EXPECT_EQ(reflog[0].action, "reset");
  EXPECT_EQ(reflog[1].oid, two);
  // Git records this entry as "commit: second"; the reader splits it into the action "commit" and
  // the message "second". For the first commit the action keeps its suffix, "commit (initial)".
  EXPECT_EQ(reflog[1].action, "commit");
  EXPECT_EQ(reflog[1].message, "second");
  EXPECT_EQ(reflog[2].action, "commit (initial)");
  EXPECT_TRUE(reflog[0].selector.starts_with("HEAD@{")) << reflog[0].selector;
}

TEST_F(HistoryReads, RefsCarryUpstreamsAndAheadBehind) {
  kovra_testing::GitRepo remote(kovra_testing::GitRepo::Options{.bare = true, .initial_branch = "main", .object_format = ""});
  repo_.commit_file("a", "1", "one");
  repo_.git({"remote", "add", "origin", remote.path().string()});
  // With -u the push also sets main's upstream. The commit made after it stays local, which gives
  // the counts of 1 ahead and 0 behind checked below.
  repo_.git({"push", "-q", "-u", "origin", "main"});
  repo_.commit_file("a", "2", "ahead");
  repo_.tag("v1");
  // Writes a commit that has no parent and that no ref points to, and returns its id. Git prints
  // the id with a newline, which pop_back removes so that the id can be an argument.
  auto dangling = [&](const std::string& message) {
    std::string id = repo_.git({"commit-tree", "HEAD^{tree}", "-m", message});
    id.pop_back();
    return id;
  };
  repo_.git({"replace", dangling("replaced"), dangling("replacement")});

  HISTORY_ASSERT_OK_AND_ASSIGN(auto refs, cli().refs());
  std::map<std::string, git_domain::GitRef> by_name;
  for (auto& r : refs) by_name[r.name] = r;
  // Looked up with contains first, because operator[] would quietly insert an empty ref for a
  // missing name.
  ASSERT_TRUE(by_name.contains("refs/heads/main"));
  const auto& main = by_name["refs/heads/main"];
  EXPECT_EQ(main.type, RefType::LocalBranch);
  EXPECT_EQ(main.upstream, "origin/main");
  ASSERT_TRUE(main.ahead_behind.has_value());
  EXPECT_EQ(main.ahead_behind->ahead, 1u);
  EXPECT_EQ(main.ahead_behind->behind, 0u);
  EXPECT_EQ(by_name["refs/remotes/origin/main"].type, RefType::RemoteBranch);
  EXPECT_EQ(by_name["refs/tags/v1"].type, RefType::Tag);
  // A replacement ref is not a branch or tag.
  EXPECT_TRUE(std::none_of(refs.begin(), refs.end(), [](auto& r) { return r.name.starts_with("refs/replace/"); }));
}

// The two quick reads together say what the full one says: the names and
// ids of every ref, and the upstream and counts of each branch that has one
// (ahead, level, or with its upstream gone).
TEST_F(HistoryReads, RefNamesAndBranchTrackingTogetherGiveTheRefs) {
  kovra_testing::GitRepo remote(kovra_testing::GitRepo::Options{.bare = true, .initial_branch = "main", .object_format = ""});
  repo_.commit_file("a", "1", "one");
  repo_.git({"remote", "add", "origin", remote.path().string()});
  repo_.git({"push", "-q", "-u", "origin", "main"});
  // Made while main and origin/main are still the same commit. The later commit moves main only,
  // so this branch stays level with its upstream.
  repo_.git({"branch", "-q", "level", "--track", "origin/main"});
  // The push also creates refs/remotes/origin/gone, which --track needs on the next line. Deleting
  // that ref afterwards leaves the branch's configuration in place, so it still names an upstream
  // that no longer exists.
  repo_.git({"push", "-q", "origin", "main:gone"});
  repo_.git({"branch", "-q", "gone", "--track", "origin/gone"});
  repo_.git({"update-ref", "-d", "refs/remotes/origin/gone"});
  repo_.commit_file("a", "2", "ahead");
  repo_.branch("plain");
  repo_.tag("v1");

  HISTORY_ASSERT_OK_AND_ASSIGN(auto refs, cli().refs());
  HISTORY_ASSERT_OK_AND_ASSIGN(auto names, cli().ref_names());
  HISTORY_ASSERT_OK_AND_ASSIGN(auto tracking, cli().branch_tracking());
  // The full answer is split into the two quick ones. A ref with an upstream is copied whole to
  // tracked before the resets strip it; the other way round, its upstream and counts would be
  // lost.
  std::vector<git_domain::GitRef> bare = refs, tracked;
  for (auto& ref : bare) {
    if (ref.upstream) tracked.push_back(ref);
    ref.upstream.reset();
    ref.ahead_behind.reset();
  }
  EXPECT_EQ(names, bare);
  EXPECT_EQ(tracking, tracked);
  std::vector<std::string> tracked_names;
  for (const auto& ref : tracking) tracked_names.push_back(ref.short_name);
  // The order by name fixes the indexes used below: 0 is gone and 2 is main.
  EXPECT_EQ(tracked_names, (std::vector<std::string>{"gone", "level", "main"}));
  EXPECT_FALSE(tracking[0].ahead_behind.has_value()) << "a gone upstream has no counts";
  ASSERT_TRUE(tracking[2].ahead_behind.has_value());
  EXPECT_EQ(tracking[2].ahead_behind->ahead, 1u);
}

// Without an upstream set for any branch no branch is tracked, however the
// branches were made; one set only for a branch that no longer exists
// tracks nothing either.
TEST_F(HistoryReads, BranchTrackingWithoutUpstreamsListsNone) {
  repo_.commit_file("a", "1", "one");
  repo_.branch("plain");
  // A remote-tracking ref of the same branch name, with no remote configured, must not be taken
  // for an upstream.
  repo_.git({"update-ref", "refs/remotes/origin/main", repo_.head()});
  HISTORY_ASSERT_OK_AND_ASSIGN(auto none, cli().branch_tracking());
  EXPECT_TRUE(none.empty());
  repo_.git({"config", "branch.deleted.merge", "refs/heads/main"});
  repo_.git({"config", "branch.deleted.remote", "origin"});
  HISTORY_ASSERT_OK_AND_ASSIGN(auto stale, cli().branch_tracking());
  EXPECT_TRUE(stale.empty());
  // An upstream set by hand counts as one set by git.
  repo_.git({"remote", "add", "origin", repo_.path().string()});
  // Both keys are needed. The remote added above supplies the fetch rule that maps refs/heads/main
  // to refs/remotes/origin/main, and so the upstream reads "origin/main".
  repo_.git({"config", "branch.plain.remote", "origin"});
  repo_.git({"config", "branch.plain.merge", "refs/heads/main"});
  HISTORY_ASSERT_OK_AND_ASSIGN(auto tracked, cli().branch_tracking());
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].short_name, "plain");
  EXPECT_EQ(tracked[0].upstream, "origin/main");
}

TEST_F(HistoryReads, IdentityChangesWithRefsButNotWithTheWorkingTree) {
  // This keeps the id of the first commit, although HEAD moves on to the second; the replacement
  // below uses it as the substitute.
  const auto head = repo_.commit_file("a", "1", "one");
  repo_.commit_file("a", "2", "two");
  const auto git = cli();
  HISTORY_ASSERT_OK_AND_ASSIGN(auto before, git.history_snapshot_identity());
  EXPECT_TRUE(before.starts_with("HEAD=" + repo_.head() + "\nrefs/heads/main")) << before;

  repo_.write("a", "dirty");
  HISTORY_ASSERT_OK_AND_ASSIGN(auto dirty, git.history_snapshot_identity());
  EXPECT_EQ(dirty, before);

  repo_.tag("t");
  HISTORY_ASSERT_OK_AND_ASSIGN(auto tagged, git.history_snapshot_identity());
  EXPECT_NE(tagged, before);

  // Replacing the tip by the first commit changes the history git shows while HEAD and main keep
  // their ids. The identity can notice it only by covering the replacement refs too.
  repo_.git({"replace", "-f", repo_.head(), head});
  HISTORY_ASSERT_OK_AND_ASSIGN(auto replaced, git.history_snapshot_identity());
  EXPECT_NE(replaced, tagged);
  EXPECT_NE(replaced.find("refs/replace/"), std::string::npos);
}

TEST_F(HistoryReads, HundredThousandTagsDoNotOverflowTheRefReads) {
  const auto head = repo_.commit_file("a", "1", "one");
  // Written as packed refs: 100,000 tags with names long enough that both
  // listings are larger than the runner's default 8 MiB.
  {
    // The block closes the stream, which flushes it, before git reads the file. The header
    // promises sorted names, and the zero-padded number keeps that promise: 000009 comes before
    // 000010 byte by byte.
    std::ofstream packed(repo_.path() / ".git" / "packed-refs");
    packed << "# pack-refs with: peeled fully-peeled sorted \n";
    // A name takes 71 characters and its terminator, so it fits the buffer without being cut; a
    // cut one could lose what sets the tags apart.
    char name[96];
    for (int i = 0; i < 100000; ++i) {
      std::snprintf(name, sizeof name, "refs/tags/release/candidate-build-%06d-of-the-nightly-pipeline-x86_64", i);
      packed << head << ' ' << name << '\n';
    }
  }
  const auto git = cli();
  HISTORY_ASSERT_OK_AND_ASSIGN(auto identity, git.history_snapshot_identity());
  // The names alone come to about 7.1 million bytes, below the 8,388,608 compared with here; the
  // ids listed with them carry the text over it.
  EXPECT_GT(identity.size(), 8u * 1024 * 1024);
  HISTORY_ASSERT_OK_AND_ASSIGN(auto refs, git.refs());
  // The 100,000 tags and the branch main.
  EXPECT_EQ(refs.size(), 100001u);
  HISTORY_ASSERT_OK_AND_ASSIGN(auto names, git.ref_names());
  EXPECT_EQ(names.size(), 100001u);
}

// A signed commit whose verification would run the program that the
// repository's own configuration names.
struct SignatureCase {
  std::string armor;  // the signature's armor line
  std::string key;    // the configuration key naming the verifier
};

// Takes the repository helpers from HistoryReads and adds the parameter, so that one body runs for
// each pairing of armor line and configuration key.
class HistorySignaturePrograms : public HistoryReads, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(HistorySignaturePrograms, ReadsNeverRunTheRepositorysOwnVerifier) {
  const auto parent = repo_.commit_file("a", "1", "one");
  const std::string tree = repo_.rev_parse("HEAD^{tree}");
  // The commit is written out by hand, so no signing program is needed. Git picks the kind of
  // verifier from the armor line, and the lines after gpgsig start with a blank because they
  // continue that header. The signature's content need not be valid, as only the launch of the
  // verifier matters.
  const std::string object = "tree " + tree + "\nparent " + parent +
                             "\nauthor A <a@x> 1704067200 +0000\ncommitter A <a@x> 1704067200 +0000\n"
                             "gpgsig -----BEGIN " + GetParam().armor + "-----\n U1NIU0lH\n -----END " +
                             GetParam().armor + "-----\n\nsigned\n";
  std::string signed_commit = repo_.git({"hash-object", "-t", "commit", "-w", "--stdin"}, object);
  signed_commit.pop_back();
  repo_.git({"update-ref", "HEAD", signed_commit});

  kovra_testing::TempDir tools("kovra-verifier");
  const auto marker = tools.path() / "ran";
  const auto verifier = tools.path() / "verifier";
  // The script leaves the marker as proof that it ran. It reads its input to the end so that git
  // is not writing into a closed pipe, and its exit code reports no valid signature.
  kovra_testing::write_file(verifier, "#!/bin/sh\ntouch '" + marker.string() + "'\ncat >/dev/null\nexit 1\n");
  std::filesystem::permissions(verifier, std::filesystem::perms::owner_all);
  // Git wants an allowed-signers file configured and present before it starts the verifier for an
  // SSH signature. An empty one is enough to get that far.
  kovra_testing::write_file(tools.path() / "allowed_signers", "");
  // The user's own verifiers (global configuration) read everything and
  // find no valid signature; the repository names another one.
  const auto own = tools.path() / "own-verifier";
  kovra_testing::write_file(own, "#!/bin/sh\ncat >/dev/null\nexit 1\n");
  std::filesystem::permissions(own, std::filesystem::perms::owner_all);
  for (const char* key : {"gpg.program", "gpg.x509.program", "gpg.ssh.program"}) {
    repo_.git({"config", "--global", key, own.string()});
  }
  // Git lets the repository's configuration override the global one, so plain git would choose
  // this verifier over the user's.
  repo_.git({"config", GetParam().key, verifier.string()});
  repo_.git({"config", "gpg.ssh.allowedSignersFile", (tools.path() / "allowed_signers").string()});

  // Plain git does run it: the fixture is able to show the fault.
  repo_.git({"log", "-1", "--format=%G?"});
  ASSERT_TRUE(std::filesystem::exists(marker));
  // Removed so that a marker found at the end can come only from the adapter's reads below.
  std::filesystem::remove(marker);

  const auto git = cli();
  HISTORY_ASSERT_OK_AND_ASSIGN(auto page, git.log_page(0, 10));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].oid, signed_commit);
  // The commit's detail, the file history and the comparison are read as well as the page, since
  // each could ask git about signatures on its own. The marker is checked once, after all of them.
  HISTORY_ASSERT_OK_AND_ASSIGN(auto detail, git.show_commit(signed_commit));
  HISTORY_ASSERT_OK_AND_ASSIGN(auto file_history, git.file_log("a", 10));
  HISTORY_ASSERT_OK_AND_ASSIGN(auto comparison, git.compare_refs(parent, signed_commit));
  EXPECT_EQ(comparison.commits.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HistorySignaturePrograms,
                         ::testing::Values(SignatureCase{"PGP SIGNATURE", "gpg.program"},
                                           SignatureCase{"PGP SIGNATURE", "gpg.openpgp.program"},
                                           SignatureCase{"SIGNED MESSAGE", "gpg.x509.program"},
                                           SignatureCase{"SSH SIGNATURE", "gpg.ssh.program"}));

TEST_F(HistoryReads, TheUsersOwnVerifierIsStillHonoured) {
  const auto parent = repo_.commit_file("a", "1", "one");
  const std::string object = "tree " + repo_.rev_parse("HEAD^{tree}") + "\nparent " + parent +
                             "\nauthor A <a@x> 1704067200 +0000\ncommitter A <a@x> 1704067200 +0000\n"
                             "gpgsig -----BEGIN PGP SIGNATURE-----\n U1NIU0lH\n -----END PGP SIGNATURE-----\n\ns\n";
  std::string signed_commit = repo_.git({"hash-object", "-t", "commit", "-w", "--stdin"}, object);
  signed_commit.pop_back();
  repo_.git({"update-ref", "HEAD", signed_commit});

  kovra_testing::TempDir tools("kovra-verifier");
  // Each script leaves a file named after itself, so it can be told afterwards which of the two
  // ran.
  auto make = [&](const std::string& name) {
    const auto path = tools.path() / name;
    kovra_testing::write_file(path, "#!/bin/sh\ntouch '" + (tools.path() / (name + ".ran")).string() +
                                        "'\ncat >/dev/null\nexit 1\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  // The same key is set in both places, and plain git would take the repository's value. The
  // adapter has to put the user's value back in force.
  repo_.git({"config", "--global", "gpg.program", make("mine")});
  repo_.git({"config", "gpg.program", make("theirs")});

  HISTORY_ASSERT_OK_AND_ASSIGN(auto page, cli().log_page(0, 10));
  // This shows that a page does have signatures verified: the absence of the repository's marker
  // comes from choosing the other program, not from skipping the check.
  EXPECT_TRUE(std::filesystem::exists(tools.path() / "mine.ran"));
  EXPECT_FALSE(std::filesystem::exists(tools.path() / "theirs.ran"));
}

}  // namespace
