// Immediate and direct execution: planned and run in one call.

#include <gtest/gtest.h>

#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

// The staged change gives each commit something to record. Tests that commit a second time must
// stage a new change first.
class Immediate : public testing::Test {
 protected:
  Harness h;

  void SetUp() override {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "two\n");
    h.repo.git({"add", "a.txt"});
  }

  // Counts at most 100 entries, and returns 0 as well when the journal cannot be listed.
  std::size_t journaled() {
    auto page = h.o().journal().list_page(std::string("repo-1"), 100, 0);
    return page ? page->size() : 0;
  }
};

TEST_F(Immediate, ALeaseForAnotherRepositoryIsRefusedBeforeAnythingIsJournaled) {
  // The lease itself is valid but names repo-2, while the call below works on repo-1. The mismatch
  // has to be found before planning, or the journal would hold an operation that can never run.
  auto lease = h.o().acquire_lease("repo-2");
  ASSERT_TRUE(lease);
  auto done = h.o().execute_immediate_safe_under_lease(*lease, h.git(), "repo-1", OperationType::Commit, "commit",
                                                       {{"message", "m"}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().what_happened(), "repository lease does not match the operation repository");
  EXPECT_EQ(journaled(), 0u);
}

TEST_F(Immediate, ABusyRepositoryLeavesTheOperationFailedNotAwaiting) {
  // The lease lives until the end of the test. execute_immediate wants a lease of its own, so it
  // finds the repository busy.
  auto lease = h.o().acquire_lease("repo-1");
  ASSERT_TRUE(lease);
  auto done = h.o().execute_immediate(h.git(), "repo-1", OperationType::Commit, "commit", {{"message", "m"}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-OPERATION-0001");
  // The plan is journaled before the lease is refused. It must be closed as Failed, because in a
  // single call nobody is left to confirm it later.
  auto page = h.o().journal().list_page(std::string("repo-1"), 10, 0);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(page->front().status, OperationStatus::Failed);
}

TEST_F(Immediate, UnderTheCallersLeaseARiskyPlanNeedsReviewWhileExecuteImmediateRunsIt) {
  {
    // The enclosing block ends this lease, so that execute_immediate further down can take its
    // own.
    auto lease = h.o().acquire_lease("repo-1");
    ASSERT_TRUE(lease);
    // newBranchName is what lifts the plan to caution risk; the same commit without it runs under
    // the caller's lease.
    auto refused = h.o().execute_immediate_safe_under_lease(*lease, h.git(), "repo-1", OperationType::Commit, "commit",
                                                            {{"message", "m"}, {"newBranchName", "topic"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0011");
    EXPECT_EQ(refused.error().what_happened(),
              "The plan is caution risk, so it cannot execute from a single click without confirmation.");
    // Taking the lease again must fail here, which shows that the refusal did not release a lease
    // the orchestrator was only lent.
    EXPECT_FALSE(h.o().acquire_lease("repo-1")) << "the caller still holds its lease";
  }
  auto page = h.o().journal().list_page(std::string("repo-1"), 10, 0);
  ASSERT_TRUE(page && page->size() == 1u);
  EXPECT_EQ(page->front().status, OperationStatus::Failed);

  // The same plan is accepted through this entry point, but as a caution plan it gets a safety
  // checkpoint, hence the id checked below.
  auto done = h.o().execute_immediate(h.git(), "repo-1", OperationType::Commit, "commit",
                                      {{"message", "m"}, {"newBranchName", "topic"}});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded);
  ASSERT_TRUE(done->checkpoint_id);
  EXPECT_TRUE(done->checkpoint_id->starts_with("chk-"));
}

TEST_F(Immediate, ASafePlanRunsUnderTheCallersLease) {
  auto lease = h.o().acquire_lease("repo-1");
  ASSERT_TRUE(lease);
  auto done = h.o().execute_immediate_safe_under_lease(*lease, h.git(), "repo-1", OperationType::Commit, "commit",
                                                       {{"message", "m"}});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded);
}

TEST_F(Immediate, ACommitWithAmendSetRunsAsAnAmendKeepingTheAuthor) {
  // Author and date differ from the fixture's own identity, so an amend that wrote a new author
  // would show up in the log.
  h.repo.git({"commit", "-q", "-m", "to amend", "--author", "Original Author <orig@example.com>",
              "--date", "2020-02-02T10:00:00Z"});
  h.repo.write("a.txt", "three\n");
  h.repo.git({"add", "a.txt"});
  auto done = h.o().execute_immediate(h.git(), "repo-1", OperationType::Commit, "amend it",
                                      {{"message", "amended"}, {"amend", "true"}});
  ASSERT_TRUE(done) << done.error().debug_string();
  // The request said Commit; the amend parameter turns it into an Amend, and that is the type the
  // journal keeps.
  EXPECT_EQ(done->type, OperationType::Amend);
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(trim_line(h.repo.git({"log", "-1", "--format=%an <%ae> %aI %s"})),
            "Original Author <orig@example.com> 2020-02-02T10:00:00+00:00 amended");
  // Only the author is carried over. The committer is whoever runs the amend.
  EXPECT_EQ(trim_line(h.repo.git({"log", "-1", "--format=%cn"})), "Kovra Tester");
}

TEST_F(Immediate, ADirectRequestSentTwiceRunsOnce) {
  // The same object is sent twice, so both calls carry the request id "direct-1", by which the
  // second is recognised.
  const PlanOperationRequest request = h.request(OperationType::Commit, {{"message", "m"}}, "direct-1");
  auto first = h.o().execute_direct_safe_request(h.git(), "repo-1", request);
  ASSERT_TRUE(first) << first.error().debug_string();
  EXPECT_EQ(first->status, OperationStatus::Succeeded);
  const std::string head = h.repo.head();

  auto second = h.o().execute_direct_safe_request(h.git(), "repo-1", request);
  ASSERT_TRUE(second) << second.error().debug_string();
  // The second call gives back the finished transaction and runs nothing: same id, same number of
  // commands, HEAD unmoved and still a single flight event.
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->status, OperationStatus::Succeeded);
  EXPECT_EQ(second->command_records.size(), first->command_records.size());
  EXPECT_EQ(h.repo.head(), head);
  EXPECT_EQ(h.flight->events().size(), 1u);
}

TEST_F(Immediate, ADirectRequestReplayedWhileItRunsIsConsumed) {
  const PlanOperationRequest request = h.request(OperationType::Commit, {{"message", "m"}}, "direct-2");
  // The outer optional tells whether the hook ran at all, the result inside what the replay
  // returned. They are asserted separately below for that reason.
  std::optional<git_domain::Result<OperationTransaction>> replay;
  // The hook runs inside the first call, so the replay arrives while the operation is executing.
  // Testing for an empty replay keeps a later event of the same phase from overwriting the answer.
  h.events->on_progress = [&](const OperationProgressEvent& e) {
    if (e.phase == "commit-object" && !replay) replay = h.o().execute_direct_safe_request(h.git(), "repo-1", request);
  };
  auto first = h.o().execute_direct_safe_request(h.git(), "repo-1", request);
  ASSERT_TRUE(first);
  ASSERT_TRUE(replay.has_value());
  ASSERT_FALSE(*replay);
  EXPECT_EQ(replay->error().code(), "KVR-OPERATION-0404");
  // An unknown operation has the same error code, so the details are what shows that this one
  // exists and is already claimed.
  EXPECT_EQ((*replay->error().details())["authorizationState"], "consumed");
  EXPECT_EQ((*replay->error().details())["operationStatus"], "executing");
}

// Sending a request directly does not loosen the risk limit: a caution plan is refused here just
// as under a caller's lease.
TEST_F(Immediate, ADirectRequestOfACautionPlanNeedsReview) {
  auto done = h.o().execute_direct_safe_request(
      h.git(), "repo-1", h.request(OperationType::Commit, {{"message", "m"}, {"newBranchName", "topic"}}, "direct-3"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-OPERATION-0011");
}

}  // namespace
}  // namespace orchestrator_test
