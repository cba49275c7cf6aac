/*
 * Drives commit requests through a real core and checks when git runs, when an earlier answer is
 * given again and when a request is refused. A request carries the index tree, staged paths and
 * HEAD it was prepared against, and the core compares them with the repository before committing.
 * The fixture leaves two files staged and builds a request that matches them; the tests then
 * repeat it, spoil it or block it. The last test needs no repository: it turns hand-made
 * transactions into commit results.
 */
#include <gtest/gtest.h>

#include "app_core_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using git_domain::CommitOutcome;
using git_domain::CommitRequest;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationTransaction;
using testing::CoreTest;

using testing::trimmed;

// The order of the constructor matters: the first commit gives the requests a HEAD to expect, and
// the two files are staged but left uncommitted, so every test of this fixture starts with
// something to commit.
class CommitRequestTest : public CoreTest {
 protected:
  CommitRequestTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    start();
    repository_ = add(repo_);
    repo_.write("b.txt", "two\n");
    repo_.write("c.txt", "three\n");
    repo_.git({"add", "b.txt", "c.txt"});
  }

  // Reads the tree, HEAD and oid from the repository at the moment of the call, so a request goes
  // stale once a commit is made after it.
  CommitRequest request(std::string id = "req-1") {
    CommitRequest r;
    r.request_id = std::move(id);
    r.message = "  Add b and c  ";
    r.profile_id = "repository-git-config";
    // write-tree stores the index as a tree object and prints its id; HEAD and the branch do not
    // move.
    r.expected_index_tree_oid = trimmed(repo_.git({"write-tree"}));
    // Listed out of order on purpose of the check: the commit still goes through, so the order of
    // the paths does not count.
    r.expected_staged_paths = {"c.txt", "b.txt"};
    r.expected_head_ref = "refs/heads/main";
    r.expected_head_oid = repo_.head();
    return r;
  }

  std::size_t journaled() { return core_->operation_list_page(repository_.id, std::nullopt, 0)->size(); }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  git_domain::Repository repository_;
};

TEST_F(CommitRequestTest, CommitsOnceAndReplaysARepeatedDelivery) {
  const auto before = repo_.head();
  const auto r = request();
  auto first = core_->repository_commit(repository_.id, r);
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  EXPECT_EQ(first->outcome, CommitOutcome::Committed);
  EXPECT_EQ(first->status, OperationStatus::Succeeded);
  EXPECT_TRUE(first->verified);
  EXPECT_EQ(first->oid, repo_.head());
  EXPECT_NE(repo_.head(), before);
  // The two leading spaces of the message reach the commit as given.
  EXPECT_EQ(trimmed(repo_.git({"log", "-1", "--format=%B"})), "  Add b and c");

  // HEAD has already moved past the oid that r expects. The request id must therefore be
  // recognised before the request is compared with the repository, or the repeat would be refused
  // as stale.
  auto again = core_->repository_commit(repository_.id, r);
  ASSERT_TRUE(again.has_value()) << again.error().debug_string();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(journaled(), 1u) << "git ran once";

  auto other = r;
  // Only the outer spaces differ from r, and that is enough to make it another payload under the
  // same id.
  other.message = "Add b and c";
  auto mismatch = core_->repository_commit(repository_.id, other);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().what_happened(), "requestId was already used for a different commit payload");
}

// Each case starts from a valid request and spoils one field. The error code is the same for all
// of them, so the message is what tells which check refused.
TEST_F(CommitRequestTest, RequestsAreValidatedInOrder) {
  struct Case {
    std::function<void(CommitRequest&)> change;
    std::string message;
  };
  const std::string id_message = "requestId must be 1-128 ASCII letters, digits, hyphens, or underscores";
  const std::string basis =
      "the staged index or HEAD changed after this commit draft was prepared; refresh the repository status and "
      "review the staged diff before submitting a new request";
  // The ids cover the limits: 129 characters is one over the maximum of 128, and a dot, a space
  // and non-ASCII letters are outside the allowed set. Malformed fields get a message of their
  // own, while well-formed fields that do not match the repository get the shared basis message.
  // "refs/heads/" belongs to the second kind: it has the right prefix but is not the current
  // branch.
  const std::vector<Case> cases{
      {[](CommitRequest& r) { r.request_id = std::string(129, 'a'); }, id_message},
      {[](CommitRequest& r) { r.request_id = "a.b"; }, id_message},
      {[](CommitRequest& r) { r.request_id = "a b"; }, id_message},
      {[](CommitRequest& r) { r.request_id = "\xc3\xa9t\xc3\xa9"; }, id_message},
      {[](CommitRequest& r) { r.message = "   "; }, "commit message must not be empty"},
      {[](CommitRequest& r) { r.profile_id = "repository-git-config "; },
       "native commit profiles are not wired yet; profileId must be repository-git-config"},
      {[](CommitRequest& r) { r.new_branch_name = " "; }, "newBranchName must not be empty when provided"},
      {[](CommitRequest& r) { r.expected_index_tree_oid = "abc"; },
       "expectedIndexTreeOid must be a full Git tree object id"},
      {[](CommitRequest& r) { r.expected_head_oid = "xyz"; },
       "expectedHeadOid must be a full Git commit object id when provided"},
      {[](CommitRequest& r) { r.expected_head_ref = "main"; },
       "expectedHeadRef must be a full refs/heads/* name or HEAD when detached"},
      {[](CommitRequest& r) { r.expected_head_ref = "refs/tags/v1"; },
       "expectedHeadRef must be a full refs/heads/* name or HEAD when detached"},
      {[](CommitRequest& r) { r.expected_head_ref = "refs/heads/"; }, basis},
      {[](CommitRequest& r) {
         // In upper case the id still passes as an object id and fails only when compared with the
         // index tree, so that comparison is exact to the letter case.
         for (auto& c : r.expected_index_tree_oid) c = static_cast<char>(std::toupper(c));
       },
       basis},
      {[](CommitRequest& r) { r.expected_staged_paths = {"b.txt", "c.txt", "c.txt"}; }, basis},
      {[](CommitRequest& r) { r.expected_head_oid.reset(); }, basis},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A separate id for each case keeps one from being taken as a reuse of another.
    auto r = request("case-" + std::to_string(i));
    cases[i].change(r);
    auto refused = core_->repository_commit(repository_.id, r);
    ASSERT_FALSE(refused.has_value()) << i;
    EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0002") << i;
    EXPECT_EQ(refused.error().what_happened(), cases[i].message) << i;
  }
  // A refused request leaves no entry in the journal.
  EXPECT_EQ(journaled(), 0u);
  EXPECT_EQ(core_->repository_commit("nope", request()).error().code(), "KVR-REPO-DISCOVERY-0001");
}

TEST_F(CommitRequestTest, ABusyLeaseRefusesEvenARepeatedDelivery) {
  // The lease stays in scope while the commit is tried, and the refusal has its own code,
  // different from that of an invalid request.
  auto lease = core_->orchestrator().acquire_lease(repository_.id);
  ASSERT_TRUE(lease.has_value());
  auto refused = core_->repository_commit(repository_.id, request());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0001");
}

// One transaction is changed step by step, so each block depends on what the block before it left
// in place.
TEST(CommitResultTest, OutcomeFromTheTransaction) {
  OperationTransaction t;
  t.id = "op-1";
  t.status = OperationStatus::Succeeded;
  // The ref moved from "a" to "b", so the commit's oid is the new value, "b".
  t.affected_refs.push_back({"refs/heads/main", "a", "b"});
  auto committed = commit_result_from_transaction(t);
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(committed->oid, "b");
  EXPECT_EQ(committed->outcome, CommitOutcome::Committed);
  EXPECT_TRUE(committed->verified);

  // A success without a moved ref is not a commit when a passed check says that the destination is
  // unchanged.
  t.affected_refs.clear();
  t.validation_results.push_back({"compare-and-swap destination ref refs/heads/main unchanged", true});
  EXPECT_EQ(commit_result_from_transaction(t)->outcome, CommitOutcome::NotCommitted);

  // With the check cleared as well, only the status is left to decide: needing intervention leaves
  // the outcome unknown, while cancelled means not committed.
  t.validation_results.clear();
  t.status = OperationStatus::RequiresIntervention;
  EXPECT_EQ(commit_result_from_transaction(t)->outcome, CommitOutcome::Unknown);
  t.status = OperationStatus::Cancelled;
  EXPECT_EQ(commit_result_from_transaction(t)->outcome, CommitOutcome::NotCommitted);
  EXPECT_FALSE(commit_result_from_transaction(t)->verified);

  // An operation still running gives an error, not an Unknown outcome.
  t.status = OperationStatus::Executing;
  auto early = commit_result_from_transaction(t);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().what_happened(), "the commit operation has not reached a terminal state");

  // The paths are sorted but repeats are kept. That is why listing c.txt twice, in the cases
  // above, does not match an index that holds it once.
  EXPECT_EQ(encoded_staged_paths({"b", "a", "a"}), R"(["a","a","b"])");
}

}  // namespace
}  // namespace app_core
