// Cancellation requests, crash recovery, checkpoint references and the
// newest-first listing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "journal_test_support.hpp"
#include "kovra_testing/log_capture.hpp"

namespace {

using namespace journal_test;
using operation_journal::CancellationOutcome;
using operation_journal::kCrashRecoveryError;
using ::testing::ElementsAre;

// Puts a status on an otherwise planned operation, so a test can insert a row in any state without
// walking through the calls that lead there. The completion time stays empty even for finished
// states.
OperationTransaction with_status(std::string id, OperationStatus status, std::string started_at = "2024-05-01T10:00:00Z") {
  OperationTransaction t = planned(std::move(id), "repo-1", std::move(started_at));
  t.status = status;
  return t;
}

// One starting status with the outcome the call must report and the row it must leave behind.
struct CancelCase {
  std::string name;
  OperationStatus status;
  CancellationOutcome outcome;
  // For example "executing - 1": still running, no completion time, cancellation requested. The
  // dash stands for NULL.
  std::string stored_after;  // status, completed_at and flag
};

// Test names carry the case name; this keeps ctest listings readable.
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

// Joins the journal fixture with the parameter interface, so each case runs against its own
// fixture object.
class JournalCancellation : public JournalTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(JournalCancellation, ActsOnTheStatusItFinds) {
  ASSERT_TRUE(journal().insert_operation(with_status("op-1", GetParam().status), std::nullopt).has_value());
  auto outcome = journal().request_cancellation("op-1", "2024-05-01T12:00:00Z");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().what_happened();
  // Compares the whole outcome, including the final status that is reported for finished
  // operations.
  EXPECT_EQ(*outcome, GetParam().outcome);
  // Needs no WHERE, as the table holds just this one row.
  EXPECT_EQ(text("SELECT status || ' ' || COALESCE(completed_at, '-') || ' ' || cancellation_requested FROM operations"),
            GetParam().stored_after);
}

// An awaiting operation is cancelled at once and gets the call's time. One that is requested or
// executing only gets the flag. Finished and cancelled rows keep both columns, so the already
// cancelled row still shows no completion time. The last argument makes the test names, which
// GoogleTest requires to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalCancellation,
    ::testing::Values(
        CancelCase{"Awaiting", OperationStatus::AwaitingConfirmation, {CancellationOutcome::Kind::Cancelled, {}},
                   "cancelled 2024-05-01T12:00:00Z 1"},
        CancelCase{"Executing", OperationStatus::Executing, {CancellationOutcome::Kind::Requested, {}},
                   "executing - 1"},
        CancelCase{"Requested", OperationStatus::Requested, {CancellationOutcome::Kind::Requested, {}},
                   "requested - 1"},
        CancelCase{"Succeeded", OperationStatus::Succeeded,
                   {CancellationOutcome::Kind::AlreadyFinished, OperationStatus::Succeeded}, "succeeded - 0"},
        CancelCase{"RequiresIntervention", OperationStatus::RequiresIntervention,
                   {CancellationOutcome::Kind::AlreadyFinished, OperationStatus::RequiresIntervention},
                   "requires-intervention - 0"},
        CancelCase{"Cancelled", OperationStatus::Cancelled, {CancellationOutcome::Kind::AlreadyCancelled, {}},
                   "cancelled - 0"}),
    [](const auto& info) { return info.param.name; });

// The second call comes an hour later, so a completion time overwritten by it would read 13:00
// instead of 12:00.
TEST_F(JournalTest, CancellingTwiceIsAlreadyCancelledAndChangesNothing) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  ASSERT_EQ(journal().request_cancellation("op-1", "2024-05-01T12:00:00Z")->kind, CancellationOutcome::Kind::Cancelled);
  ASSERT_EQ(journal().request_cancellation("op-1", "2024-05-01T13:00:00Z")->kind,
            CancellationOutcome::Kind::AlreadyCancelled);
  EXPECT_EQ(text("SELECT completed_at FROM operations"), "2024-05-01T12:00:00Z");
}

// The flag is read twice after the request because reading must not use it up; only the explicit
// clear resets it.
TEST_F(JournalTest, TheFlagOfARunningOperationStaysUntilCleared) {
  ASSERT_TRUE(journal().insert_operation(with_status("op-1", OperationStatus::Executing), std::nullopt).has_value());
  EXPECT_FALSE(journal().cancellation_requested("op-1").value());
  // The time is a mere placeholder: a request against a running operation does not complete it,
  // and nothing here looks at the value.
  ASSERT_EQ(journal().request_cancellation("op-1", "t")->kind, CancellationOutcome::Kind::Requested);
  EXPECT_TRUE(journal().cancellation_requested("op-1").value());
  EXPECT_TRUE(journal().cancellation_requested("op-1").value());
  ASSERT_TRUE(journal().clear_cancellation_request("op-1").has_value());
  EXPECT_FALSE(journal().cancellation_requested("op-1").value());
}

// An unknown id is an ordinary outcome for a cancellation request, but an error with a fixed code
// for reading or clearing the flag, as those two have no outcome to report it in.
TEST_F(JournalTest, CancellationCallsOnAnUnknownId) {
  EXPECT_EQ(journal().request_cancellation("nope", "t")->kind, CancellationOutcome::Kind::NotFound);
  auto flag = journal().cancellation_requested("nope");
  ASSERT_FALSE(flag.has_value());
  EXPECT_EQ(flag.error().code(), "KVR-OPERATION-0404");
  auto cleared = journal().clear_cancellation_request("nope");
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().code(), "KVR-OPERATION-0404");
  EXPECT_EQ(cleared.error().what_happened(), "No planned operation awaits confirmation with id \"nope\".");
}

TEST_F(JournalTest, CancellingAnOperationWithAnUnknownStatusFailsAndChangesNothing) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  // Differs from the valid status only in its capital letters, so it also shows that stored
  // statuses are matched exactly.
  sql("UPDATE operations SET status = 'Awaiting-Confirmation'");
  auto outcome = journal().request_cancellation("op-1", "t");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().what_happened(),
            R"(operation op-1 has an unknown lifecycle status "Awaiting-Confirmation")");
  // The failed call must not leave the flag set on a row whose state it could not judge.
  EXPECT_EQ(count("SELECT cancellation_requested FROM operations"), 0);
}

// ---- crash recovery ------------------------------------------------------------------------

TEST_F(JournalTest, RecoveryMarksOperationsInFlightAndLeavesTheOthers) {
  OperationTransaction executing = with_status("op-exec", OperationStatus::Executing);
  executing.executed_steps = {step(1, "checkpoint", StepStatus::Completed), step(2, "command", StepStatus::Started)};
  // Recovery replaces this earlier text with its own message, which the loop over the recovered
  // operations checks.
  executing.redacted_error = "an earlier note";
  ASSERT_TRUE(journal().insert_operation(executing, std::nullopt).has_value());
  ASSERT_TRUE(journal().update_operation(executing).has_value());
  // Sets the flag on the running operation, so that the test can show recovery does not clear it.
  ASSERT_TRUE(journal().request_cancellation("op-exec", "t").has_value());
  ASSERT_TRUE(journal().insert_command_record("op-exec", {{"git", "merge"}, "/r", "2.43.0", "native", {}, {}, {}, {}})
                  .has_value());
  // A claimed operation that has not begun executing counts as in flight too, whereas one that
  // still awaits confirmation or has succeeded does not.
  ASSERT_TRUE(journal().insert_operation(with_status("op-ready", OperationStatus::Ready), std::nullopt).has_value());
  ASSERT_TRUE(journal().insert_operation(with_status("op-wait", OperationStatus::AwaitingConfirmation), std::nullopt)
                  .has_value());
  ASSERT_TRUE(journal().insert_operation(with_status("op-done", OperationStatus::Succeeded), std::nullopt).has_value());

  auto recovered = journal().recover_incomplete();
  ASSERT_TRUE(recovered.has_value()) << recovered.error().what_happened();
  ASSERT_EQ(recovered->size(), 2u);
  // op-ready comes first although op-exec was inserted before it, so callers must not take the
  // result to be in insertion order.
  EXPECT_EQ((*recovered)[0].id, "op-ready");
  EXPECT_EQ((*recovered)[1].id, "op-exec");
  for (const auto& t : *recovered) {
    EXPECT_EQ(t.status, OperationStatus::RequiresIntervention);
    EXPECT_EQ(t.redacted_error, std::string(kCrashRecoveryError));
    ASSERT_TRUE(t.completed_at.has_value());
    // Recovery takes the time itself, so only the length is checked: "2024-05-01T10:00:00Z" has 20
    // characters.
    EXPECT_EQ(t.completed_at->size(), 20u);
  }
  // Pins the length of the message, so that an accidental change to its text is noticed.
  EXPECT_EQ(kCrashRecoveryError.size(), 138u);
  // Steps, command records and the cancellation flag are kept as they were.
  EXPECT_EQ((*recovered)[1].executed_steps, executing.executed_steps);
  EXPECT_EQ((*recovered)[1].planned_steps, executing.planned_steps);
  EXPECT_EQ((*recovered)[1].command_records.size(), 1u);
  EXPECT_EQ(count("SELECT cancellation_requested FROM operations WHERE id = 'op-exec'"), 1);
  // The inner query sorts by id before the rows are joined, which puts op-done ahead of op-wait in
  // the expected string.
  EXPECT_EQ(text("SELECT group_concat(id || '=' || status, ' ') FROM (SELECT id, status FROM operations "
                 "WHERE id IN ('op-wait', 'op-done') ORDER BY id)"),
            "op-done=succeeded op-wait=awaiting-confirmation");

  // The recovered rows are no longer in flight, so a second run finds nothing and changes nothing.
  auto again = journal().recover_incomplete();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

TEST_F(JournalTest, AnUnreadableInFlightRowIsRecoveredAndLoggedWithoutBlockingTheOthers) {
  // Covers three in-flight statuses. Two readable rows are included to show that recovery carries
  // on past the damaged ones.
  for (auto [id, status] : {std::pair{"a-checkpointing", OperationStatus::Checkpointing},
                            std::pair{"b-executing", OperationStatus::Executing},
                            std::pair{"c-executing", OperationStatus::Executing},
                            std::pair{"d-validating", OperationStatus::Validating}}) {
    ASSERT_TRUE(journal().insert_operation(with_status(id, status), std::nullopt).has_value());
  }
  // Breaks one JSON column only; the status stays readable, so the rows are still found as in
  // flight.
  sql("UPDATE operations SET preconditions_json = '{broken' WHERE id IN ('a-checkpointing', 'b-executing')");
  // Has to exist before the recovery call, whose warnings it collects.
  kovra_testing::LogCapture log;
  auto recovered = journal().recover_incomplete();
  std::vector<std::string> warnings;
  for (const auto& e : log.events()) {
    if (e.level != git_domain::log::Level::Warning) continue;
    std::string line = e.message;
    // Cuts each value at its first colon, which drops the parser's own detail: "corrupt
    // preconditions in operation a-checkpointing: ..." keeps the part before it. A value without a
    // colon stays whole, since find() then gives npos.
    for (const auto& [k, v] : e.fields) line += " " + k + "=" + v.substr(0, v.find(':'));
    warnings.push_back(line);
  }

  ASSERT_TRUE(recovered.has_value()) << recovered.error().what_happened();
  std::vector<std::string> ids;
  for (const auto& t : *recovered) ids.push_back(t.id);
  EXPECT_THAT(ids, ElementsAre("c-executing", "d-validating"));
  EXPECT_THAT(warnings, ElementsAre("recovered an operation that cannot be read operationId=a-checkpointing "
                                    "error=corrupt preconditions in operation a-checkpointing",
                                    "recovered an operation that cannot be read operationId=b-executing "
                                    "error=corrupt preconditions in operation b-executing"));
  // Nothing is left in flight for the next start.
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations WHERE status <> 'requires-intervention'"), 0);
  // Counts all four rows, so the two that could not be read also received the error text and a
  // completion time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations WHERE redacted_error IS NOT NULL AND completed_at IS NOT NULL"), 4);
  EXPECT_TRUE(journal().recover_incomplete()->empty());
}

TEST_F(JournalTest, CheckpointReferencesCountOnlyUnfinishedOperations) {
  OperationTransaction t = planned("op-1");
  t.checkpoint_id = "cap-1";
  ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());
  // An operation that still awaits confirmation counts as unfinished, so its checkpoint is in use
  // before anything has run.
  EXPECT_TRUE(journal().has_incomplete_referencing("cap-1").value());
  EXPECT_FALSE(journal().has_incomplete_referencing("cap-2").value());
  // Each of these statuses ends the operation and with it the reference, although checkpoint_id
  // itself stays in the row.
  for (auto status : {OperationStatus::Failed, OperationStatus::Cancelled, OperationStatus::RequiresIntervention}) {
    t.status = status;
    ASSERT_TRUE(journal().update_operation(t).has_value());
    EXPECT_FALSE(journal().has_incomplete_referencing("cap-1").value());
  }
  // A status the journal does not know counts as unfinished, so the checkpoint is still reported
  // as referenced when the row's state is in doubt.
  sql("UPDATE operations SET status = 'mystery'");
  EXPECT_TRUE(journal().has_incomplete_referencing("cap-1").value());
}

// ---- listing --------------------------------------------------------------------------------

class JournalListing : public JournalTest {
 protected:
  // The base SetUp has to come first, because journal() is needed for the inserts. op-7 is written
  // last but has the oldest start time, so the listing can show that start time goes before order
  // of writing.
  void SetUp() override {
    JournalTest::SetUp();
    // Seven operations of two repositories; two share one start time.
    const std::vector<std::tuple<std::string, std::string, std::string>> rows{
        {"op-1", "repo-a", "2024-05-01T10:00:01Z"}, {"op-2", "repo-b", "2024-05-01T10:00:02Z"},
        {"op-3", "repo-a", "2024-05-01T10:00:03Z"}, {"op-4", "repo-a", "2024-05-01T10:00:03Z"},
        {"op-5", "repo-b", "2024-05-01T10:00:05Z"}, {"op-6", "repo-a", "2024-05-01T10:00:06Z"},
        {"op-7", "repo-a", "2024-05-01T09:59:59Z"}};
    for (const auto& [id, repo, at] : rows) {
      ASSERT_TRUE(journal().insert_operation(planned(id, repo, at), std::nullopt).has_value());
    }
  }

  // A failed call is recorded as a test failure and gives an empty list, so an expected empty page
  // cannot hide an error.
  std::vector<std::string> ids(const std::optional<std::string>& repo, std::optional<std::uint32_t> limit,
                               std::uint32_t offset) {
    auto page = journal().list_page(repo, limit, offset);
    EXPECT_TRUE(page.has_value()) << page.error().what_happened();
    std::vector<std::string> out;
    if (page) {
      for (const auto& t : *page) out.push_back(t.id);
    }
    return out;
  }
};

TEST_F(JournalListing, NewestFirstAndPagesByLimitAndOffset) {
  // op-3 and op-4 start in the same second, and the one written later comes first. op-7 is last in
  // spite of being written last.
  EXPECT_THAT(ids(std::nullopt, std::nullopt, 0), ElementsAre("op-6", "op-5", "op-4", "op-3", "op-2", "op-1", "op-7"));
  EXPECT_THAT(ids("repo-a", std::nullopt, 0), ElementsAre("op-6", "op-4", "op-3", "op-1", "op-7"));
  // The repository filter applies before offset and limit: of op-6, op-4, op-3, op-1 and op-7 the
  // first is skipped and the next two are taken.
  EXPECT_THAT(ids("repo-a", 2, 1), ElementsAre("op-4", "op-3"));
  // An offset works without a limit: five of the seven are skipped and two remain.
  EXPECT_THAT(ids(std::nullopt, std::nullopt, 5), ElementsAre("op-1", "op-7"));
  // A limit of zero means an empty page, unlike an absent limit, which means all rows.
  EXPECT_THAT(ids(std::nullopt, 0, 0), ElementsAre());
  // An offset beyond the last row gives an empty page and no error.
  EXPECT_THAT(ids(std::nullopt, 3, 100), ElementsAre());
  EXPECT_THAT(ids("repo-none", 10, 0), ElementsAre());
  // A claim moves an operation by its claim time.
  ASSERT_TRUE(journal().claim_for_execution("op-7", "2024-05-01T11:00:00Z").has_value());
  // op-7 was the oldest at 09:59:59; the claim gives it 11:00:00 as start time, which is later
  // than the newest, op-6.
  EXPECT_THAT(ids("repo-a", 1, 0), ElementsAre("op-7"));
}

TEST_F(JournalListing, OfTwoStartedInOneSecondTheLaterWrittenIsListedFirst) {
  // Start times are kept to the second; an undo and the change it undoes
  // often share one, and their random ids say nothing of which came first.
  for (const std::string id : {"op-9", "op-0"}) {
    ASSERT_TRUE(journal().insert_operation(planned(id, "repo-t", "2024-05-01T12:00:00Z"), std::nullopt).has_value());
  }
  // op-0 was written second but has the smaller id, so sorting ties by id in descending order
  // would give the opposite result. The pair op-3 and op-4 could not show this, as their ids rise
  // in the order of writing.
  EXPECT_THAT(ids("repo-t", std::nullopt, 0), ElementsAre("op-0", "op-9"));
}

// Adds 520 finished operations, "bulk-1001" to "bulk-1520", to the seven from SetUp, so that there
// are more rows than one page may hold.
TEST_F(JournalListing, PagesAreCappedAtFiveHundred) {
  // Written in one statement: 520 separate commits would only time the disk.
  sql(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520)
    INSERT INTO operations (id, repository_id, type, intent, initiator, origin, risk_level, preconditions_json,
      input_parameters_json, affected_refs_json, affected_paths_json, started_at, validation_results_json,
      rollback_plan_json, status)
    SELECT 'bulk-' || (1000 + i), 'repo-c', 'fetch', 'fetch', 'user', 'desktop', 'safe', '[]', '{}', '[]', '[]',
      '2024-04-01T00:00:00Z', '[]', '{"available":false,"steps":[]}', 'succeeded' FROM n;
  )sql");
  // A larger limit is cut to 500 without an error, so a caller who asks for 1000 has to go on with
  // an offset to see the rest.
  EXPECT_EQ(ids(std::nullopt, 1000, 0).size(), 500u);
  EXPECT_EQ(ids(std::nullopt, 500, 0).size(), 500u);
  // The cap applies only to a limit that was given; without one, all 520 + 7 = 527 rows come back.
  EXPECT_EQ(ids(std::nullopt, std::nullopt, 0).size(), 527u);
}

// op-3 is fourth in the newest-first order, so whether a page fails depends on whether it reaches
// that far.
TEST_F(JournalListing, APageWithADamagedOperationFailsWhole) {
  sql("UPDATE operations SET rollback_plan_json = 'nope' WHERE id = 'op-3'");
  // Stops before the damaged row, so the damage elsewhere in the table does not matter.
  EXPECT_THAT(ids(std::nullopt, 2, 0), ElementsAre("op-6", "op-5"));
  // Would hold op-6, op-5, op-4, op-3 and op-2. One unreadable row makes the whole call fail; it
  // is neither left out nor are the readable rows returned.
  auto page = journal().list_page(std::nullopt, 5, 0);
  ASSERT_FALSE(page.has_value());
  // Only the start is compared, because the text after the colon is detail about the damaged JSON.
  EXPECT_THAT(page.error().what_happened(), ::testing::StartsWith("corrupt rollback plan in operation op-3: "));
}

}  // namespace
