// Inserting operations, keeping them current, recording commands, and the
// claim that lets an operation run at most once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "journal_test_support.hpp"

namespace {

using namespace journal_test;
using operation_journal::ClaimOutcome;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The second insert differs from the first in type, request id and one extra step, so anything it
// left behind would show in one of the three tables queried below.
TEST_F(JournalTest, ADuplicateIdFailsAndLeavesNothingOfTheSecondInsert) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  OperationTransaction again = commit_request("op-1", "repo-1", "req-1");
  again.planned_steps.push_back(step(9, "extra"));
  auto second = journal().insert_operation(again, std::nullopt);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().what_happened(),
            "cannot journal operation op-1: UNIQUE constraint failed: operations.id");
  // The first insert has steps 1 to 3 and no request id, so a step 9 or a reservation could only
  // come from the second.
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_steps WHERE sequence = 9"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM commit_request_reservations"), 0);
  EXPECT_EQ(text("SELECT type FROM operations"), "merge");
}

TEST_F(JournalTest, AFailedStepWriteRollsBackTheWholeInsert) {
  // RAISE(ABORT) undoes only the statement that fired the trigger and leaves an open transaction
  // open. The operation row and the two steps the trigger lets through therefore disappear only if
  // the journal rolls back itself.
  sql("CREATE TRIGGER refuse_validate BEFORE INSERT ON operation_steps WHEN NEW.step_type = 'validate' "
      "BEGIN SELECT RAISE(ABORT, 'step refused'); END;");
  auto inserted = journal().insert_operation(commit_request("op-1", "repo-1", "req-1"), std::nullopt);
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().what_happened(), "cannot journal step: step refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_steps"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM commit_request_reservations"), 0);
}

TEST_F(JournalTest, ThePreviewIsStoredWithItsOperationAndReadBack) {
  OperationTransaction with = planned("op-1");
  OperationPreview preview = preview_of(with);
  // The empty list is set explicitly so that the comparison after the round trip covers it too.
  preview.alternatives = std::vector<OperationAlternative>{};
  ASSERT_TRUE(journal().insert_operation(with, preview).has_value());
  ASSERT_TRUE(journal().insert_operation(planned("op-2"), std::nullopt).has_value());

  auto stored = journal().get_plan("op-1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, preview);
  // An operation stored without a preview and an id that does not exist give the same answer:
  // success, with nothing in it.
  EXPECT_EQ(journal().get_plan("op-2").value(), std::nullopt);
  EXPECT_EQ(journal().get_plan("missing").value(), std::nullopt);

  // The text is well-formed JSON, but its intent is a number where a preview holds a string. A row
  // like this has to surface as an error, not as a missing plan.
  sql("UPDATE operations SET plan_json = '{\"intent\":1}' WHERE id = 'op-1'");
  auto corrupt = journal().get_plan("op-1");
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_THAT(corrupt.error().what_happened(), StartsWith("corrupt plan row: "));
}

// Numbering is separate for each operation. No operation row is inserted here, so this call,
// unlike the combined record and update, does not require one.
TEST_F(JournalTest, CommandRecordsAreNumberedFromOneAfterTheHighestSoFar) {
  CommandRecord record{{"git", "fetch"}, "/repo", "2.43.0", "native", 0, 5, std::nullopt, std::nullopt};
  EXPECT_EQ(journal().insert_command_record("op-1", record).value(), 1u);
  EXPECT_EQ(journal().insert_command_record("op-1", record).value(), 2u);
  EXPECT_EQ(journal().insert_command_record("op-2", record).value(), 1u);
  // Leaves a gap at 3 and 4. The next number is the highest plus one, 5 + 1 = 6; counting the
  // three rows would give 4.
  sql("INSERT INTO command_records (operation_id, sequence, argv_json, cwd, git_version, backend) "
      "VALUES ('op-1', 5, '[]', '/repo', 'x', 'native')");
  EXPECT_EQ(journal().insert_command_record("op-1", record).value(), 6u);
}

TEST_F(JournalTest, UpdateReplacesTheExecutedStepsAndKeepsThePlannedOnes) {
  OperationTransaction t = planned("op-1");
  ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());
  t.status = OperationStatus::Executing;
  // Five executed steps go in first and three remain in the second update. Writing over matching
  // rows alone would leave steps 4 and 5 behind.
  for (std::uint32_t i = 1; i <= 5; ++i) t.executed_steps.push_back(step(i, "command", StepStatus::Completed));
  ASSERT_TRUE(journal().update_operation(t).has_value());
  t.executed_steps.resize(3);
  t.status = OperationStatus::Succeeded;
  t.completed_at = "2024-05-01T10:09:00Z";
  t.checkpoint_id = "cap-9";
  t.validation_results = {{"HEAD moved.", true}};
  ASSERT_TRUE(journal().update_operation(t).has_value());

  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value() && read->has_value());
  // Compares the whole operation, so the planned steps, completion time, checkpoint id and
  // validation results must survive the round trip as well.
  EXPECT_EQ(**read, t);
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_steps WHERE phase = 'executed'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_steps WHERE phase = 'planned'"), 3);
}

TEST_F(JournalTest, UpdateOfAnOperationThatIsNotJournaledFailsAndWritesNothing) {
  OperationTransaction ghost = planned("ghost");
  // The executed step gives the failed update something to leave behind; a row in the step table
  // would be an orphan.
  ghost.executed_steps = {step(1, "command", StepStatus::Completed)};
  auto updated = journal().update_operation(ghost);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().what_happened(), "cannot update operation ghost: it is not in the journal");
  EXPECT_EQ(count("SELECT COUNT(*) FROM operation_steps"), 0);
}

TEST_F(JournalTest, AnUpdateThatFailsHalfWayKeepsTheEarlierStepsAndStatus) {
  OperationTransaction t = planned("op-1");
  ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());
  t.status = OperationStatus::Executing;
  t.executed_steps = {step(1, "checkpoint", StepStatus::Completed), step(2, "command", StepStatus::Completed)};
  ASSERT_TRUE(journal().update_operation(t).has_value());

  // The old steps are deleted before the new ones are written; the third
  // write is refused after the delete and the first two writes succeeded.
  sql("CREATE TRIGGER refuse_third BEFORE INSERT ON operation_steps WHEN NEW.sequence = 3 "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  // The trigger can only be created after the insert, because the plan's own validate step also
  // has sequence 3.
  OperationTransaction next = t;
  next.status = OperationStatus::Validating;
  next.executed_steps.push_back(step(3, "validate", StepStatus::Started));
  auto failed = journal().update_operation(next);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().what_happened(), "cannot journal step: disk full");

  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->status, OperationStatus::Executing);
  // The expected steps are those of the last successful update, so the delete was undone along
  // with the new writes.
  EXPECT_EQ((*read)->executed_steps, t.executed_steps);
}

// A command's record and the row's next state go in as one write: both
// land, or (the row refused half-way, or no row at all) neither does.
TEST_F(JournalTest, ACommandRecordAndTheRowUpdateLandTogetherOrNotAtAll) {
  OperationTransaction t = planned("op-1");
  ASSERT_TRUE(journal().insert_operation(t, std::nullopt).has_value());
  t.status = OperationStatus::Validating;
  t.executed_steps = {step(1, "command", StepStatus::Completed)};
  const CommandRecord record{{"git", "add", "--", "a.txt"}, "/repo", "2.43.0", "native", 0, 7, "ok", std::nullopt};
  // Record numbers start at 1, so 0 can stand for a failed call in this comparison.
  ASSERT_EQ(journal().record_command_and_update(t, record).value_or(0), 1u);
  auto read = journal().get("op-1");
  ASSERT_TRUE(read.has_value() && read->has_value());
  OperationTransaction expected = t;
  // The operation passed in carried no command records; the one read back comes from the separate
  // record argument.
  expected.command_records = {record};
  EXPECT_EQ(**read, expected);

  sql("CREATE TRIGGER refuse_second BEFORE INSERT ON operation_steps WHEN NEW.sequence = 2 "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  OperationTransaction next = t;
  next.status = OperationStatus::Succeeded;
  // Step 1 is accepted again and step 2 refused, so the failure comes after part of the row's new
  // state has been written.
  next.executed_steps.push_back(step(2, "command", StepStatus::Completed));
  auto failed = journal().record_command_and_update(next, record);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().what_happened(), "cannot journal step: disk full");
  read = journal().get("op-1");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(**read, expected);

  OperationTransaction ghost = planned("ghost");
  ASSERT_FALSE(journal().record_command_and_update(ghost, record).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM command_records WHERE operation_id = 'ghost'"), 0);
  // The one record left is from the first call: neither the refused update nor the unknown
  // operation added another.
  EXPECT_EQ(count("SELECT COUNT(*) FROM command_records"), 1);
}

// The database may not grow by a single page: each write that needs one
// fails the way it fails on a full disk (SQLITE_FULL), without filling one.
TEST_F(JournalTest, AWriteOnAFullDiskSaysTheDiskIsFull) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  // SQLite does not lower this limit below the current size of the file, so 1 means no further
  // growth. The limit belongs to a connection and reaches the journal because the store's clone
  // shares it.
  sql("PRAGMA max_page_count = 1;");
  // 256 KiB exceeds SQLite's largest page size, 64 KiB, so the text cannot fit into space left in
  // an existing page and must ask for new ones.
  const std::string large(256 * 1024, 'x');
  struct Case {
    std::string name;
    std::function<git_domain::Status()> write;
  };
  const std::vector<Case> cases = {
      {"insert",
       [&] {
         OperationTransaction fresh = planned("op-2");
         fresh.intent = large;
         return journal().insert_operation(fresh, std::nullopt);
       }},
      {"update",
       [&] {
         OperationTransaction next = planned("op-1");
         next.status = OperationStatus::Executing;
         next.redacted_error = large;
         return journal().update_operation(next);
       }},
  };
  for (const Case& c : cases) {
    auto written = c.write();
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error().code(), "KVR-STORE-0001") << c.name;
    EXPECT_THAT(written.error().what_happened(), HasSubstr("the disk holding the app database is full")) << c.name;
  }
  // The update tried to set executing; the old status shows that nothing of it was kept.
  EXPECT_EQ(text("SELECT status FROM operations WHERE id = 'op-1'"), "awaiting-confirmation");
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations WHERE id = 'op-2'"), 0);
}

TEST_F(JournalTest, ClaimTurnsAwaitingIntoReadyOnce) {
  ASSERT_TRUE(journal().insert_operation(planned("op-1"), std::nullopt).has_value());
  // Sets the flag beforehand so that the claim can be seen to clear it.
  sql("UPDATE operations SET cancellation_requested = 1");
  auto first = journal().claim_for_execution("op-1", "2024-05-02T08:00:00Z");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, ClaimOutcome::Kind::Claimed);
  // Joins three columns so that one comparison checks them together: the status moves to ready,
  // the planned start of 2024-05-01 gives way to the claim time, and the cancellation flag returns
  // to 0.
  EXPECT_EQ(text("SELECT status || ' ' || started_at || ' ' || cancellation_requested FROM operations"),
            "ready 2024-05-02T08:00:00Z 0");

  auto second = journal().claim_for_execution("op-1", "2024-05-02T08:00:01Z");
  ASSERT_TRUE(second.has_value());
  // Losing the claim is an ordinary outcome, not an error, and it reports the status that was
  // found. The later time passed in must not replace the winner's start time.
  EXPECT_EQ(*second, (ClaimOutcome{ClaimOutcome::Kind::NotAwaiting, OperationStatus::Ready}));
  EXPECT_EQ(text("SELECT started_at FROM operations"), "2024-05-02T08:00:00Z");

  auto missing = journal().claim_for_execution("nope", "2024-05-02T08:00:00Z");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->kind, ClaimOutcome::Kind::NotFound);

  // A status the journal cannot interpret is an error rather than a case of not awaiting, since
  // there is no known status to report.
  sql("UPDATE operations SET status = 'paused'");
  auto unknown = journal().claim_for_execution("op-1", "2024-05-02T08:00:00Z");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().what_happened(), R"(operation op-1 has an unknown lifecycle status "paused")");
  // The error path must also end its transaction. SQLite does not nest BEGIN, so one left open on
  // the shared connection would make the next one fail.
  EXPECT_FALSE(store().lock()->connection().in_transaction());
}

TEST_F(JournalTest, GetOfAnUnknownIdGivesNothing) {
  auto read = journal().get("nope");
  ASSERT_TRUE(read.has_value());
  // The outer result says the read worked, the inner optional that no such row exists; callers
  // have to check both.
  EXPECT_FALSE(read->has_value());
}

}  // namespace
