// A request delivered twice has its effect once: plan requests replay their
// preview, commit requests name the operation that already ran.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "journal_test_support.hpp"

namespace {

using namespace journal_test;
using ::testing::StartsWith;

// A request id is tied to the first operation journaled under it, and these tests follow that tie
// through retries, clashes and damage. For plans, insert_planned_operation stores the operation,
// its preview and the reservation together, and a repeat with the same payload text gets the
// stored preview back as a success. For commits, insert_operation fails on a repeat, and the
// caller takes the first operation's id from the error or looks it up by request. Payload text,
// repository and operation type decide whether two deliveries count as the same request.
constexpr std::string_view kPayload = R"({"kind":"merge","ref":"feature"})";

TEST_F(JournalTest, TheSamePlanRequestIsJournaledOnceAndReplaysItsPreview) {
  OperationTransaction first = planned("op-1");
  const OperationPreview preview = preview_of(first);
  auto stored = journal().insert_planned_operation(first, preview, "req-1", kPayload);
  ASSERT_TRUE(stored.has_value()) << stored.error().what_happened();
  EXPECT_EQ(*stored, preview);

  // The retry planned again under a new id; it gets the first preview back.
  OperationTransaction retry = planned("op-2");
  // The retry succeeds although op-2 is never stored. A caller must therefore go on with the
  // operation id in the returned preview and not with the id it planned under.
  auto replay = journal().insert_planned_operation(retry, preview_of(retry), "req-1", kPayload);
  ASSERT_TRUE(replay.has_value()) << replay.error().what_happened();
  EXPECT_EQ(replay->operation_id, "op-1");
  EXPECT_EQ(*replay, preview);
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_plan_request_reservations"), 1);
  EXPECT_EQ(journal().get_plan_by_request("repo-1", "req-1", kPayload).value(), preview);
  // A request id that was never used is an empty optional inside a successful result, which keeps
  // "not planned yet" apart from a failed lookup.
  EXPECT_EQ(journal().get_plan_by_request("repo-1", "req-2", kPayload).value(), std::nullopt);

  // Whatever became of the operation, the same request replays.
  ASSERT_TRUE(journal().claim_for_execution("op-1", "2024-05-01T11:00:00Z").has_value());
  // Claiming op-1 moves it past the planning state, but the lookup goes by the reservation and
  // stored preview, so its answer does not change.
  EXPECT_EQ(journal().get_plan_by_request("repo-1", "req-1", kPayload).value(), preview);
}

TEST_F(JournalTest, AChangedPayloadUnderTheSameRequestIdIsRefused) {
  OperationTransaction first = planned("op-1");
  ASSERT_TRUE(journal().insert_planned_operation(first, preview_of(first), "req-1", kPayload).has_value());
  // Payloads are compared as text, not as parsed JSON. The second differs from kPayload by one
  // blank and the third by key order, so both mean the same and are still refused. A client has to
  // resend exactly the same bytes.
  for (std::string changed : {std::string(R"({"kind":"merge","ref":"feature2"})"),
                              std::string(R"({"kind":"merge", "ref":"feature"})"),
                              std::string(R"({"ref":"feature","kind":"merge"})")}) {
    SCOPED_TRACE(changed);
    OperationTransaction other = planned("op-2");
    auto refused = journal().insert_planned_operation(other, preview_of(other), "req-1", changed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(refused.error().what_happened(), "requestId was already used for a different operation plan payload");
    // The details name op-1, the operation that holds the request id, and not the refused op-2.
    // They also say that no authorization was created, so a client can tell that nothing new may
    // be run.
    EXPECT_EQ(refused.error().details(),
              nlohmann::json::parse(R"({"authorizationCreated":false,"kind":"operation-plan-request-payload-mismatch",)"
                                    R"("lifecyclePhase":"planning","operationId":"op-1","requestId":"req-1"})"));
    // The lookup checks the payload too. Without that, a changed request could get the preview of
    // a different plan.
    auto lookup = journal().get_plan_by_request("repo-1", "req-1", changed);
    ASSERT_FALSE(lookup.has_value());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 1);
}

TEST_F(JournalTest, PlanRequestIdsAreKeptPerRepository) {
  OperationTransaction a = planned("op-a", "repo-a");
  OperationTransaction b = planned("op-b", "repo-b");
  EXPECT_EQ(journal().insert_planned_operation(a, preview_of(a), "req-1", kPayload).value().operation_id, "op-a");
  // The payload "{}" would be refused as a mismatch if both repositories shared one set of request
  // ids, so success here shows that the repository is part of the key.
  EXPECT_EQ(journal().insert_planned_operation(b, preview_of(b), "req-1", "{}").value().operation_id, "op-b");
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_plan_request_reservations"), 2);
}

TEST_F(JournalTest, APlanIsRefusedBeforeTheDatabaseWhenItCannotAuthorizeItself) {
  sql("DROP TABLE operation_plan_request_reservations");  // any database access would now fail differently
  // With the reservation table gone, getting exactly this message shows that the check ran before
  // any reservation was tried.
  OperationTransaction no_repo = planned("op-1", std::nullopt);
  auto a = journal().insert_planned_operation(no_repo, preview_of(no_repo), "req-1", kPayload);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().what_happened(), "a planned operation must have a repository");

  OperationTransaction t = planned("op-1");
  // The preview's operation id must be present and equal to the transaction's own. The two cases
  // are no id at all and the id of another operation; both give the same error.
  for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>("op-other")}) {
    OperationPreview preview = preview_of(t);
    preview.operation_id = id;
    auto b = journal().insert_planned_operation(t, preview, "req-1", kPayload);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(b.error().what_happened(), "the persisted preview must authorize its own operation id");
  }
}

TEST_F(JournalTest, AnUnacceptableRequestIdLeavesNoOperationBehind) {
  // The ids are too long, hold a slash, or are empty. The limits are kept by a CHECK constraint in
  // the table, so the refusal comes from the database while the plan is being stored.
  for (std::string request_id : {std::string(129, 'r'), std::string("a/b"), std::string()}) {
    SCOPED_TRACE(request_id);
    OperationTransaction t = planned("op-1");
    auto refused = journal().insert_planned_operation(t, preview_of(t), request_id, kPayload);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().what_happened(),
                StartsWith("cannot reserve operation plan request " + request_id + " for repo-1: CHECK constraint"));
    // Operation, steps and reservation stand or fall together. Each round also uses op-1 again, so
    // a row left over from the round before would show up here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM operation_steps"), 0);
  }
}

TEST_F(JournalTest, DamagedReservationsAreReportedNotRepaired) {
  OperationTransaction t = planned("op-1");
  ASSERT_TRUE(journal().insert_planned_operation(t, preview_of(t), "req-1", kPayload).has_value());
  // The reservation stays while its preview is taken away. The lookup must report this and not
  // answer that the request is unknown, which would invite a second plan.
  sql("UPDATE operations SET plan_json = NULL");
  auto missing = journal().get_plan_by_request("repo-1", "req-1", kPayload);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().what_happened(), "operation plan reservation references missing preview op-1");

  OperationPreview foreign = preview_of(t);
  foreign.operation_id = "op-9";
  // This preview is well formed and parses, but it names op-9 while the reservation points to
  // op-1. Returning it would hand out the id of another operation.
  sql_with("UPDATE operations SET plan_json = ?1", {git_domain::json::write_text(foreign)});
  auto mismatched = journal().get_plan_by_request("repo-1", "req-1", kPayload);
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().what_happened(), "operation plan reservation req-1 references a mismatched preview id");

  // An array is valid JSON but no preview, so this case fails while the plan is being parsed,
  // before any ids can be compared.
  sql("UPDATE operations SET plan_json = '[]'");
  auto corrupt = journal().get_plan_by_request("repo-1", "req-1", kPayload);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_THAT(corrupt.error().what_happened(), StartsWith("corrupt plan row op-1: "));
}

TEST_F(JournalTest, ConcurrentDeliveriesOfOnePlanRequestAgreeOnOneOperation) {
  constexpr int kThreads = 8;
  std::vector<std::optional<std::string>> answers(kThreads);
  {
    // The inner block ends the life of the jthreads, which joins them, so the answers are read
    // only after every thread has finished. Each thread writes just its own slot, and the vector
    // never grows, so no lock is needed.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Each thread works through a journal of its own on a cloned store, so the deliveries meet
        // in the database and not in one shared object.
        Journal own(store().clone());
        OperationTransaction t = planned("op-" + std::to_string(i));
        auto got = own.insert_planned_operation(t, preview_of(t), "req-1", kPayload);
        // A failed insert leaves its slot empty. As the first answer must have a value and the
        // others must equal it, one failed thread is enough to fail the test.
        if (got) answers[i] = got->operation_id;
      });
    }
  }
  ASSERT_TRUE(answers[0].has_value());
  for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 1);
}

// ---- commit requests ------------------------------------------------------------------

TEST_F(JournalTest, ACommitRequestReplaysTheOperationItFirstProduced) {
  OperationTransaction first = commit_request("op-1", "repo-1", "req-1");
  ASSERT_TRUE(journal().insert_operation(first, std::nullopt).has_value());
  EXPECT_EQ(text("SELECT operation_id || ' ' || created_at FROM commit_request_reservations WHERE "
                 "repository_id = 'repo-1' AND request_id = 'req-1'"),
            "op-1 2024-05-01T10:00:00Z");

  // The retry, journaled under a new id, is refused and names the first.
  auto retry = journal().insert_operation(commit_request("op-2", "repo-1", "req-1"), std::nullopt);
  // Unlike a plan request, a repeated commit request is an error. The caller has to recognise the
  // conflict and fetch the first operation itself, as the next lines do.
  ASSERT_FALSE(retry.has_value());
  EXPECT_EQ(retry.error().what_happened(), "this commit request is already reserved by operation op-1");
  EXPECT_EQ(retry.error().details(),
            nlohmann::json::parse(R"({"kind":"commit-request-reservation-conflict","operationId":"op-1"})"));
  const auto conflicting = Journal::commit_request_conflict_operation_id(retry.error());
  // This must be an assertion that stops the test, because the optional is dereferenced below.
  ASSERT_EQ(conflicting, "op-1");
  auto replayed = journal().get_by_commit_request("repo-1", "req-1");
  ASSERT_TRUE(replayed.has_value() && replayed->has_value());
  EXPECT_EQ((*replayed)->id, *conflicting);
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 1);

  // Even the same operation cannot reserve its request a second time.
  sql("DELETE FROM operations");
  // The insert succeeds only because deleting the operation also released its reservation.
  ASSERT_TRUE(journal().insert_operation(first, std::nullopt).has_value());
  auto self = journal().insert_operation(first, std::nullopt);
  ASSERT_FALSE(self.has_value());
  EXPECT_EQ(self.error().what_happened(), "this commit request is already reserved by operation op-1");
}

TEST_F(JournalTest, OnlyCommitsAndAmendsOfARepositoryWithARequestIdAreReserved) {
  // One condition is missing in each of the first three inserts: a has no request id, b has no
  // repository, and c is a push. Only d, an amend with both, reserves its request.
  ASSERT_TRUE(journal().insert_operation(commit_request("a", "repo-1", std::nullopt), std::nullopt).has_value());
  ASSERT_TRUE(journal().insert_operation(commit_request("b", std::nullopt, "req-b", OperationType::Amend), std::nullopt)
                  .has_value());
  ASSERT_TRUE(journal().insert_operation(commit_request("c", "repo-1", "req-c", OperationType::Push), std::nullopt)
                  .has_value());
  ASSERT_TRUE(journal().insert_operation(commit_request("d", "repo-1", "req-d", OperationType::Amend), std::nullopt)
                  .has_value());
  EXPECT_EQ(text("SELECT group_concat(operation_id) FROM commit_request_reservations"), "d");
  // The push may use its request id again; it reserved nothing.
  EXPECT_TRUE(journal().insert_operation(commit_request("e", "repo-1", "req-c", OperationType::Push), std::nullopt)
                  .has_value());
}

TEST_F(JournalTest, CommitRequestLookupsOfUnknownOrDanglingReservations) {
  auto unknown = journal().get_by_commit_request("repo-1", "req-1");
  // An unknown request is a success holding nothing, while a reservation whose operation is gone
  // is an error.
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());

  // Foreign keys are switched off for this one insert because they would reject a reservation for
  // an operation that does not exist. They are switched on again so that the connection goes on as
  // before.
  sql("PRAGMA foreign_keys = OFF; INSERT INTO commit_request_reservations VALUES ('repo-1', 'req-1', 'gone', 'now'); "
      "PRAGMA foreign_keys = ON;");
  auto dangling = journal().get_by_commit_request("repo-1", "req-1");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().what_happened(), "commit request reservation references missing operation gone");
}

TEST(JournalConflictId, IsReadOnlyFromACommitReservationConflict) {
  using git_domain::KvrError;
  // The function needs only an error and no journal, so no database is set up here. Every error
  // that is not a well-formed commit reservation conflict must give nullopt and must not throw.
  const auto id = [](KvrError e) { return Journal::commit_request_conflict_operation_id(e); };
  EXPECT_EQ(id(KvrError::store("x").with_details(
                nlohmann::json::parse(R"({"kind":"commit-request-reservation-conflict","operationId":"op-1"})"))),
            "op-1");
  EXPECT_EQ(id(KvrError::store("x")), std::nullopt);
  // Details may be any JSON value. An array has no keys to look up, so the shape has to be checked
  // before kind is read.
  EXPECT_EQ(id(KvrError::store("x").with_details(nlohmann::json::parse(R"(["op-1"])"))), std::nullopt);
  // The kind is matched exactly, including case.
  EXPECT_EQ(id(KvrError::store("x").with_details(
                nlohmann::json::parse(R"({"kind":"Commit-Request-Reservation-Conflict","operationId":"op-1"})"))),
            std::nullopt);
  // The kind is right, but the id is a number, which is neither converted to text nor allowed to
  // throw.
  EXPECT_EQ(id(KvrError::store("x").with_details(
                nlohmann::json::parse(R"({"kind":"commit-request-reservation-conflict","operationId":7})"))),
            std::nullopt);
  // A plan mismatch also carries an operationId. Without the check on kind, that plan would be
  // taken for the commit that already ran.
  EXPECT_EQ(id(KvrError::invalid_input("x").with_details(
                nlohmann::json::parse(R"({"kind":"operation-plan-request-payload-mismatch","operationId":"op-1"})"))),
            std::nullopt);
}

}  // namespace
