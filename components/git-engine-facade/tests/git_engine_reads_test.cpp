/*
 * Checks the GitEngine reads of revisions, remote-tracking refs, history and status against
 * repositories that the tests build themselves. Each test creates its own Repo, shapes it through
 * repo.git and then passes repo.cli to the static GitEngine calls, so no state is shared between
 * tests. Expected values come from git's own answers, from literals, or from the same call made
 * directly on repo.cli. All writes a check depends on must come before the read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facade_test_support.hpp"
#include "git_engine_facade/git_engine.hpp"

namespace {

using facade_test::Repo;
using git_domain::CommitSummary;
using git_domain::GitRef;
using git_domain::RefType;
using git_engine::GitEngine;

using facade_test::kPinned;

std::string upper(std::string s) {
  // The unsigned char cast matters because std::toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Scans the rows in order and returns the first ref with this short name, or null if no row
// carries it. The pointer refers into commits, so it is valid only while that vector lives
// unchanged.
const GitRef* decoration(const std::vector<CommitSummary>& commits, std::string_view short_name) {
  for (const auto& c : commits) {
    for (const auto& r : c.refs) {
      if (r.short_name == short_name) return &r;
    }
  }
  return nullptr;
}

TEST(PeelObject, ResolvesRevisionsToTheirKind) {
  Repo repo;
  const std::string commit = repo.git.commit_file("a.txt", "a", "first");
  const std::string tree = repo.git.rev_parse("HEAD^{tree}");
  EXPECT_EQ(GitEngine::peel_object(repo.cli, "main", "commit").value(), commit);
  EXPECT_EQ(GitEngine::peel_object(repo.cli, "main", "tree").value(), tree);
  // A tree does not record which commits use it, so it cannot be peeled to a commit.
  auto not_commit = GitEngine::peel_object(repo.cli, tree, "commit");
  ASSERT_FALSE(not_commit);
  EXPECT_EQ(not_commit.error().what_happened(), "\"" + tree + "\" does not name a commit in this repository");
  // Git has an --all option, so this text must be refused as a name and not acted on as an option.
  auto option_like = GitEngine::peel_object(repo.cli, "--all", "tree");
  ASSERT_FALSE(option_like);
  EXPECT_EQ(option_like.error().what_happened(), "\"--all\" does not name a tree in this repository");
}

TEST(PinnedReads, AcceptOnlyObjectIdsAndReturnGitsOwnId) {
  Repo repo;
  const std::string commit = repo.git.commit_file("a.txt", "a", "first");
  const std::string tree = repo.git.rev_parse("HEAD^{tree}");
  // Names are refused even though git could resolve them. The two altered ids still hold only hex
  // digits, but one is a digit short and the other a digit too long.
  for (const std::string& bad : {std::string("main"), commit.substr(1), commit + "a", std::string("HEAD")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(GitEngine::resolve_tree(repo.cli, bad).error().what_happened(), kPinned);
    EXPECT_EQ(GitEngine::resolve_commit(repo.cli, bad).error().what_happened(), kPinned);
  }
  EXPECT_EQ(GitEngine::resolve_tree(repo.cli, upper(commit)).value(), tree);
  EXPECT_EQ(GitEngine::resolve_tree(repo.cli, tree).value(), tree);
  // The input is upper case and the expected id is not, so echoing the input back would fail.
  EXPECT_EQ(GitEngine::resolve_commit(repo.cli, upper(commit)).value(), commit);
  // A well-formed id of the wrong kind passes the format check and fails at the lookup, hence a
  // message other than kPinned.
  EXPECT_EQ(GitEngine::resolve_commit(repo.cli, tree).error().what_happened(),
            "\"" + tree + "\" does not name a commit in this repository");
  const std::string absent(40, '0');
  EXPECT_EQ(GitEngine::resolve_tree(repo.cli, absent).error().what_happened(),
            "\"" + absent + "\" does not name a tree in this repository");
}

TEST(PinnedReads, WorkInASha256Repository) {
  kovra_testing::GitRepo::Options options;
  options.object_format = "sha256";
  Repo repo(options);
  repo.git.commit_file("a.txt", "a", "first");
  const std::string tree = repo.git.rev_parse("HEAD^{tree}");
  // Proves the object format took effect; with 40-digit ids the next check would say nothing about
  // SHA-256.
  ASSERT_EQ(tree.size(), 64u);
  EXPECT_EQ(GitEngine::resolve_tree(repo.cli, repo.git.head()).value(), tree);
}

TEST(RemoteBranchCommit, FindsTheRemoteTrackingBranch) {
  Repo repo;
  const std::string commit = repo.git.commit_file("a.txt", "a", "first");
  // Writing the tracking ref directly stands in for a fetch, so no remote has to be configured.
  repo.git.git({"update-ref", "refs/remotes/origin/feature", commit});
  EXPECT_EQ(GitEngine::remote_branch_commit(repo.cli, "origin", "feature").value(), commit);
  EXPECT_EQ(GitEngine::remote_branch_commit(repo.cli, "origin", "refs/heads/feature").value(), commit);

  struct Case {
    std::string remote;
    std::string branch;
    std::string error;
  };
  // The first three rows are acceptable names whose tracking ref does not exist; "upstream" does
  // not fall back to origin's feature. The last three are refused for the name itself: for
  // "refs/heads/-x" the prefix is dropped first, which leaves a leading dash.
  const std::vector<Case> refused = {
      // Too short to carry the prefix: the whole text is the branch name.
      {"origin", "refs/heads",
       "\"refs/remotes/origin/refs/heads\" is not in this repository; fetch the remote before reviewing it"},
      {"origin", "missing",
       "\"refs/remotes/origin/missing\" is not in this repository; fetch the remote before reviewing it"},
      {"upstream", "feature",
       "\"refs/remotes/upstream/feature\" is not in this repository; fetch the remote before reviewing it"},
      {"-o", "feature", "that remote name is not usable"},
      {"origin", "bad..name", "\"bad..name\" is not a valid branch name"},
      {"origin", "refs/heads/-x", "that branch name is not usable"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.remote + " " + c.branch);
    auto result = GitEngine::remote_branch_commit(repo.cli, c.remote, c.branch);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(result.error().what_happened(), c.error);
  }
}

TEST(HistoryRefData, DecorationsCarryTheFullRefData) {
  Repo repo;
  repo.git.commit_file("a.txt", "1", "one");
  const std::string base = repo.git.head();
  // Adding the remote also writes its fetch refspec, which git needs to map the merge setting
  // refs/heads/main to refs/remotes/origin/main. The URL is never contacted.
  repo.git.git({"remote", "add", "origin", "https://example.invalid/repo.git"});
  repo.git.git({"update-ref", "refs/remotes/origin/main", base});
  repo.git.git({"config", "branch.main.remote", "origin"});
  repo.git.git({"config", "branch.main.merge", "refs/heads/main"});
  // Moves main one commit past base, where origin/main stays, which gives the ahead count of 1
  // below.
  repo.git.commit_file("a.txt", "2", "two");
  // A local branch whose name looks like a remote-tracking one.
  repo.git.branch("origin/topic", base);

  auto page = GitEngine::log_page(repo.cli, 0, 50);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(page) << page.error().debug_string();
  const GitRef* main = decoration(*page, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->type, RefType::LocalBranch);
  EXPECT_EQ(main->upstream, std::optional<std::string>("origin/main"));
  ASSERT_TRUE(main->ahead_behind);
  EXPECT_EQ(main->ahead_behind->ahead, 1u);
  const GitRef* remote = decoration(*page, "origin/main");
  ASSERT_NE(remote, nullptr);
  // The slash in a short name does not decide the type: origin/main is a remote branch, while
  // origin/topic is a local one.
  EXPECT_EQ(remote->type, RefType::RemoteBranch);
  EXPECT_EQ(remote->name, "refs/remotes/origin/main");

  // The local "origin/topic" is known from the full ref list either way.
  const GitRef* topic = decoration(*page, "origin/topic");
  ASSERT_NE(topic, nullptr);
  EXPECT_EQ(topic->type, RefType::LocalBranch);

  auto file_history = GitEngine::file_log(repo.cli, "a.txt", 10);
  ASSERT_TRUE(file_history) << file_history.error().debug_string();
  ASSERT_EQ(file_history->size(), 2u);
  const GitRef* main_in_file_log = decoration(*file_history, "main");
  ASSERT_NE(main_in_file_log, nullptr);
  EXPECT_EQ(main_in_file_log->upstream, std::optional<std::string>("origin/main"));
}

TEST(HistoryRefData, AnEmptyHistoryReadsNoRefs) {
  Repo repo;  // unborn HEAD
  // A branch without commits must give a successful, empty page, not an error.
  auto page = GitEngine::log_page(repo.cli, 0, 10);
  ASSERT_TRUE(page) << page.error().debug_string();
  EXPECT_TRUE(page->empty());
}

TEST(StatusWithNumstat, CompletesTheStatusWithTheRepositoryFacts) {
  Repo repo;
  repo.git.commit_file("a.txt", "one\n", "first");
  repo.git.write("a.txt", "one\ntwo\n");
  // The stash puts a.txt back to "one", so the next write is compared with the committed text. It
  // keeps that line and adds "three" and "four", hence two additions.
  repo.git.git({"stash", "push", "-q", "-m", "saved"});
  repo.git.write("a.txt", "one\nthree\nfour\n");
  repo.git.write("new.txt", "n\n");
  auto status = GitEngine::status_with_numstat(repo.cli);
  ASSERT_TRUE(status) << status.error().debug_string();
  ASSERT_EQ(status->unstaged.size(), 1u);
  EXPECT_EQ(status->unstaged[0].additions, 2u);
  ASSERT_EQ(status->untracked.size(), 1u);
  ASSERT_EQ(status->stashes.size(), 1u) << "the repository facts were not added";
  // The main working tree counts as a worktree itself, so the list has one entry although none was
  // added.
  EXPECT_EQ(status->worktrees.size(), 1u);
}

TEST(Forwarders, PassTheRunnersResultsThrough) {
  Repo repo;
  const std::string commit = repo.git.commit_file("a.txt", "one\n", "first");
  repo.git.write("a.txt", "one\ntwo\n");
  repo.git.tag("v1");
  // Both sides read the same unchanged repository, so any difference would come from the
  // forwarding.
  EXPECT_EQ(GitEngine::refs(repo.cli).value(), repo.cli.refs().value());
  EXPECT_EQ(GitEngine::reflog(repo.cli, 5).value(), repo.cli.reflog(5).value());
  EXPECT_EQ(GitEngine::history_snapshot_identity(repo.cli).value(), repo.cli.history_snapshot_identity().value());
  EXPECT_EQ(GitEngine::show_commit(repo.cli, commit).value(), repo.cli.show_commit(commit).value());
  EXPECT_EQ(GitEngine::file_diff(repo.cli, "a.txt", false).value(), repo.cli.file_diff("a.txt", false).value());
  EXPECT_EQ(GitEngine::submodules(repo.cli).value(), repo.cli.submodule_entries().value());
  // Errors pass through unchanged too.
  EXPECT_EQ(GitEngine::show_commit(repo.cli, "nope").error(), repo.cli.show_commit("nope").error());
}

}  // namespace
