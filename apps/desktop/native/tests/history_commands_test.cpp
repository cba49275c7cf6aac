/*
 * Runs the history commands, from refs, logs and diffs to comparisons, snapshots, blame and
 * search, over a small repository whose two branches have diverged. The fixture keeps the three
 * commit ids, and the expected counts follow from that shape: the branches share "first", then
 * main has "second" and feature has "on feature". Tests that need more change the repository
 * themselves, and each test gets a new one.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

class HistoryCommandsTest : public CoreCommandsTest {
 protected:
  // feature is created after the first commit and before the second, which makes first_ the merge
  // base. main is checked out at the end, so HEAD is second_ and f.txt is not in the working tree.
  HistoryCommandsTest() {
    first_ = repo_.commit_file("a.txt", "one\n", "first");
    repo_.branch("feature");
    repo_.checkout("feature");
    feature_ = repo_.commit_file("f.txt", "feature\n", "on feature");
    repo_.checkout("main");
    second_ = repo_.commit_file("a.txt", "one\ntwo\n", "second");
    repo_id_ = add(repo_);
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_, first_, feature_, second_;
};

TEST_F(HistoryCommandsTest, RefsLogReflogAndFileHistory) {
  const Json refs = ok("repository_refs", {{"repoId", repo_id_}});
  EXPECT_EQ(refs.size(), 2u) << refs;
  const Json names = ok("repository_ref_names", {{"repoId", repo_id_}});
  // Names and ids come as two parallel arrays in the order of repository_refs, so entry i of one
  // belongs to entry i of the other.
  ASSERT_EQ(names["names"].size(), refs.size()) << names;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(names["names"][i], refs[i]["name"]);
    EXPECT_EQ(names["oids"][i], refs[i]["oid"]);
  }
  // Neither branch has an upstream, so there is no tracking to report.
  EXPECT_EQ(ok("repository_branch_tracking", {{"repoId", repo_id_}}), Json::array());
  EXPECT_FALSE(call("repository_ref_names", Json::object()).success) << "repoId is required";

  // A limit of 0 means no limit. The three commits include the one on feature, so the log covers
  // both branches; main alone has two.
  const Json all = ok("repository_log", {{"repoId", repo_id_}, {"offset", 0}, {"limit", 0}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(ok("repository_log_count", {{"repoId", repo_id_}}), all.size());
  const Json page = ok("repository_log", {{"repoId", repo_id_}, {"offset", 1}, {"limit", 1}});
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]["oid"], all[1]["oid"]);  // lanes are drawn per page
  // An offset past the end gives an empty page here, unlike a snapshot page, which refuses it.
  EXPECT_EQ(ok("repository_log", {{"repoId", repo_id_}, {"offset", 9}, {"limit", 5}}), Json::array());
  EXPECT_FALSE(call("repository_log", {{"repoId", repo_id_}, {"offset", -1}, {"limit", 5}}).success);
  EXPECT_FALSE(call("repository_log", {{"repoId", repo_id_}, {"limit", 5}}).success) << "offset is required";

  EXPECT_FALSE(ok("repository_reflog", {{"repoId", repo_id_}, {"limit", 5}}).empty());
  const Json history = ok("repository_file_history", {{"repoId", repo_id_}, {"path", "a.txt"}, {"limit", 10}});
  // Only "first" and "second" touched a.txt; the commit on feature added another file.
  EXPECT_EQ(history.size(), 2u);
  const Answer outside = call("repository_file_history", {{"repoId", repo_id_}, {"path", "../x"}, {"limit", 10}});
  ASSERT_FALSE(outside.success);
  EXPECT_EQ(Json::parse(outside.json)["code"], "KVR-OPERATION-0002");
}

// Blame's file picker: every file the index tracks (staged new ones too),
// none that is untracked, each once.
TEST_F(HistoryCommandsTest, TrackedFilesListTheIndexNotTheUntracked) {
  repo_.write("untracked.txt", "u\n");
  repo_.write("dir/new file.txt", "n\n");
  // Staged but not committed, which is enough to be in the index. f.txt is missing from the list
  // because main's index does not have it.
  repo_.git({"add", "dir/new file.txt"});
  const Json files = ok("repository_tracked_files", {{"repoId", repo_id_}});
  EXPECT_EQ(files["paths"], (Json{"a.txt", "dir/new file.txt"}));
  EXPECT_EQ(files["truncated"], false);
  EXPECT_FALSE(call("repository_tracked_files", Json::object()).success) << "repoId is required";
}

// The names are written into the answer's text directly; any that is not
// plain ASCII must read back as the JSON layer writes it.
TEST_F(HistoryCommandsTest, RefNamesNeedingEscapesReadBackAsWritten) {
  // The byte 0xff cannot occur in UTF-8, so the answer carries the replacement character U+FFFD in
  // its place, the bytes ef bf bd below.
  const std::string ill_formed = "refs/heads/bad\xff";
  repo_.branch("quo\"te");
  repo_.branch("gr\xc3\xbcn");
  repo_.git({"update-ref", ill_formed, "HEAD"});
  const Json names = ok("repository_ref_names", {{"repoId", repo_id_}});
  std::vector<std::string> listed;
  for (const auto& name : names["names"]) listed.push_back(name.get<std::string>());
  const std::vector<std::string> expected = {"refs/heads/bad\xef\xbf\xbd", "refs/heads/feature", "refs/heads/gr\xc3\xbcn",
                                             "refs/heads/main", "refs/heads/quo\"te"};
  EXPECT_EQ(listed, expected) << names;
  ASSERT_EQ(names["oids"].size(), expected.size());
  // The ill-formed ref sorts first and was set from HEAD, which is main's second commit. This
  // shows that the ids still line up with names that had to be altered.
  EXPECT_EQ(names["oids"][0], second_);
}

TEST_F(HistoryCommandsTest, CommitDetailsAndTheirFileDiffs) {
  const Json detail = ok("repository_show", {{"repoId", repo_id_}, {"oid", second_}});
  ASSERT_EQ(detail["changedFiles"].size(), 1u);
  EXPECT_EQ(detail["changedFiles"][0]["path"], "a.txt");
  // The commit has no notes, and the key is then left out.
  EXPECT_FALSE(detail.contains("notes"));
  const Answer bad = call("repository_show", {{"repoId", repo_id_}, {"oid", "xyz"}});
  ASSERT_FALSE(bad.success);
  EXPECT_EQ(Json::parse(bad.json)["whatHappened"], "\"xyz\" is not a commit id.");

  const Json args{{"repoId", repo_id_}, {"oid", second_}, {"path", "a.txt"}};
  Json with_null = args;
  // A null displayOptions must give the same diff as leaving it out.
  with_null["displayOptions"] = nullptr;
  const Json diff = ok("repository_commit_file_diff", args);
  EXPECT_EQ(diff, ok("repository_commit_file_diff", with_null));
  EXPECT_FALSE(diff["hunks"].empty());
}

TEST_F(HistoryCommandsTest, ComparisonOfTwoRefsAndOneOfItsFiles) {
  const Json comparison = ok("repository_compare", {{"repoId", repo_id_}, {"baseRef", "main"}, {"headRef", "feature"}});
  EXPECT_EQ(comparison["baseOid"], second_);
  EXPECT_EQ(comparison["headOid"], feature_);
  EXPECT_EQ(comparison["mergeBaseOid"], first_);
  // Counts what feature has beyond the merge base: "on feature" alone, not main's "second".
  EXPECT_EQ(comparison["commitCount"], 1);
  EXPECT_EQ(comparison["commitsTruncated"], false);
  // The files are compared from the merge base as well, which leaves f.txt. Comparing the two tips
  // directly would also list a.txt, since main has changed it.
  ASSERT_EQ(comparison["changedFiles"].size(), 1u);

  const Json diff = ok("repository_compare_diff",
                       {{"repoId", repo_id_}, {"baseRef", "main"}, {"headRef", "feature"}, {"path", "f.txt"}});
  EXPECT_EQ(diff["path"], "f.txt");
  EXPECT_FALSE(call("repository_compare", {{"repoId", repo_id_}, {"baseRef", "main"}}).success);
}

// A commit against the working tree: the tracked files that differ now,
// whether staged or not (an untracked file is in no commit), and one file's
// diff from the commit's content to the file on disk.
TEST_F(HistoryCommandsTest, ComparisonOfACommitWithTheWorkingTree) {
  repo_.write("a.txt", "one\nthree\n");
  repo_.write("new.txt", "not tracked\n");
  const Json comparison = ok("repository_compare_worktree", {{"repoId", repo_id_}, {"ref", first_}});
  EXPECT_EQ(comparison["baseOid"], first_);
  // The working tree is not a commit, so its side has an empty id and there are no commits to
  // list.
  EXPECT_EQ(comparison["headOid"], "");
  EXPECT_EQ(comparison["commits"], Json::array());
  ASSERT_EQ(comparison["changedFiles"].size(), 1u) << comparison;
  EXPECT_EQ(comparison["changedFiles"][0]["path"], "a.txt");
  // From "one" to "one, three" is one added line and none removed. Against the second commit,
  // "two" would also count as a deletion.
  EXPECT_EQ(comparison["additions"], 1);
  EXPECT_EQ(comparison["deletions"], 0);

  const Json diff = ok("repository_compare_worktree_diff", {{"repoId", repo_id_}, {"ref", first_}, {"path", "a.txt"}});
  EXPECT_EQ(diff["path"], "a.txt");
  EXPECT_NE(diff.dump().find("three"), std::string::npos) << diff;
  EXPECT_EQ(diff.dump().find("two"), std::string::npos) << "the file on disk, not the second commit, is the other side";

  // The commit the working tree was checked out from, unchanged, differs in nothing.
  repo_.write("a.txt", "one\ntwo\n");
  EXPECT_EQ(ok("repository_compare_worktree", {{"repoId", repo_id_}, {"ref", second_}})["changedFiles"], Json::array());
  EXPECT_FALSE(call("repository_compare_worktree", {{"repoId", repo_id_}, {"ref", "no-such-ref"}}).success);
  // A path that leads out of the repository is refused, as it is for the file history.
  EXPECT_FALSE(call("repository_compare_worktree_diff", {{"repoId", repo_id_}, {"ref", first_}, {"path", "../x"}}).success);
}

TEST_F(HistoryCommandsTest, SnapshotPagesAreStableUntilDisposed) {
  // Two of the three commits fit on the first page, so nextOffset is 2, the offset to ask for
  // next.
  const Json first = ok("repository_history_snapshot_start", {{"repoId", repo_id_}, {"limit", 2}});
  const std::string id = first["snapshotId"];
  EXPECT_EQ(first["totalCommits"], 3);
  EXPECT_EQ(first["commits"].size(), 2u);
  EXPECT_EQ(first["nextOffset"], 2);

  const Json rest = ok("repository_history_snapshot_page",
                       {{"repoId", repo_id_}, {"snapshotId", id}, {"offset", 2}, {"limit", 0}});
  EXPECT_EQ(rest["commits"].size(), 1u);
  // With offset 2 and no limit the page reaches the end, and a missing nextOffset is what tells
  // the caller so.
  EXPECT_FALSE(rest.contains("nextOffset"));
  // Offset 4 lies beyond the 3 commits and is an error, not an empty page.
  const Answer past = call("repository_history_snapshot_page",
                           {{"repoId", repo_id_}, {"snapshotId", id}, {"offset", 4}, {"limit", 1}});
  EXPECT_EQ(Json::parse(past.json)["code"], "KVR-HISTORY-0005");

  // The new commit moves main, so the snapshot no longer matches the repository. Even a page that
  // was available before is then refused, so a caller cannot mix old and new history.
  repo_.commit_file("b.txt", "b\n", "moved on");
  const Answer moved = call("repository_history_snapshot_page",
                            {{"repoId", repo_id_}, {"snapshotId", id}, {"offset", 0}, {"limit", 1}});
  EXPECT_EQ(Json::parse(moved.json)["code"], "KVR-HISTORY-0003");

  EXPECT_EQ(call("repository_history_snapshot_dispose", {{"repoId", repo_id_}, {"snapshotId", id}}), Answer::null());
  // Disposing of an unknown id succeeds as well, so a caller need not know whether the snapshot
  // still exists.
  EXPECT_EQ(call("repository_history_snapshot_dispose", {{"repoId", repo_id_}, {"snapshotId", "unknown"}}),
            Answer::null());
  const Answer gone = call("repository_history_snapshot_page",
                           {{"repoId", repo_id_}, {"snapshotId", id}, {"offset", 0}, {"limit", 1}});
  // The repository has still moved on, yet the code is now that of an unknown snapshot: the id is
  // looked up before the state of the repository is compared.
  EXPECT_EQ(Json::parse(gone.json)["code"], "KVR-HISTORY-0001");
  // Too large a limit is refused, not cut down to a permitted one.
  EXPECT_FALSE(call("repository_history_snapshot_start", {{"repoId", repo_id_}, {"limit", 1001}}).success);
}

}  // namespace
}  // namespace kovra_desktop_lib::testing

namespace kovra_desktop_lib::testing {
namespace {

// Reopening the unnamed namespace in the same source file continues the earlier one, so the
// fixture is still visible here.
TEST_F(HistoryCommandsTest, BlameNeedsBothEndsOfARangeAndSearchFindsBySubject) {
  const Json whole = ok("history_blame", {{"repoId", repo_id_}, {"path", "a.txt"}});
  // a.txt has two lines, "one" from the first commit and "two" from the second.
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(ok("history_blame", {{"repoId", repo_id_}, {"path", "a.txt"}, {"startLine", 2}}), whole)
      << "one end alone blames the whole file";
  EXPECT_EQ(ok("history_blame", {{"repoId", repo_id_}, {"path", "a.txt"}, {"startLine", 2}, {"endLine", 2}}).size(),
            1u);
  // A range wholly past the last line is empty, not an error; a negative line, further down, is
  // refused.
  EXPECT_EQ(ok("history_blame", {{"repoId", repo_id_}, {"path", "a.txt"}, {"startLine", 9}, {"endLine", 12}}),
            Json::array());
  // At the first commit the file had only its first line.
  EXPECT_EQ(ok("history_blame", {{"repoId", repo_id_}, {"path", "a.txt"}, {"revision", first_}}).size(), 1u);
  const Answer unknown = call("history_blame", {{"repoId", repo_id_}, {"path", "a.txt"}, {"revision", "no-such"}});
  ASSERT_FALSE(unknown.success);
  EXPECT_EQ(Json::parse(unknown.json)["whatHappened"], "Git could not resolve the blame revision to a commit.");
  EXPECT_FALSE(call("history_blame", {{"repoId", repo_id_}, {"path", "a.txt"}, {"startLine", -1}}).success);

  const Json found = ok("history_search", {{"repoId", repo_id_}, {"query", "feature"}});
  ASSERT_EQ(found.size(), 1u) << found;
  // "feature" occurs in the subject "on feature" and in neither of the other two, so exactly one
  // commit is found.
  EXPECT_EQ(found[0]["oid"], feature_);
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
