// The written form of operation transactions, steps, command records and
// progress: exact key order, left-out optionals, always-written lists.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "git_domain/operations/transaction.hpp"

namespace {

using namespace git_domain::operations;
using git_domain::json::write_text;

// What the orchestrator creates when it plans an operation.
OperationTransaction freshly_planned() {
  // Members not assigned below keep their defaults, and the first golden text relies on that:
  // lists come out as [], unset optionals are left out, and the rollback plan is written as not
  // available with no steps.
  OperationTransaction t;
  t.id = "op-1";
  t.repository_id = "repo-1";
  t.type = OperationType::Reset;
  t.intent = "Reset main";
  t.initiator = Initiator::User;
  t.origin = OperationOrigin::Desktop;
  t.risk_level = RiskLevel::Destructive;
  t.started_at = "2024-05-01T10:00:00Z";
  t.status = OperationStatus::AwaitingConfirmation;
  // The members are filled by position. The four between the status and the cancellation behaviour
  // are the command, the start time, the end time and the result summary, so a new member in the
  // middle would shift the later values.
  t.planned_steps = {
      {1, "checkpoint", StepStatus::Pending, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       CancellationBehavior::SafeBeforeStart},
      {2, "command", StepStatus::Pending, "git reset --hard HEAD~1", std::nullopt, std::nullopt, std::nullopt,
       CancellationBehavior::SafeBeforeStart},
      {3, "validate", StepStatus::Pending, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       CancellationBehavior::NonCancellable},
  };
  return t;
}

// The whole text is compared, so a change in key order, an extra null or a dropped empty list each
// make the test fail.
TEST(OpmodelTransaction, FreshlyPlannedGolden) {
  EXPECT_EQ(
      write_text(freshly_planned()),
      R"({"id":"op-1","repositoryId":"repo-1","type":"reset","intent":"Reset main","initiator":"user",)"
      R"("origin":"desktop","riskLevel":"destructive","preconditions":[],"inputParameters":{},"affectedRefs":[],)"
      R"("affectedPaths":[],"plannedSteps":[)"
      R"({"sequence":1,"stepType":"checkpoint","status":"pending","cancellationBehavior":"safe-before-start"},)"
      R"({"sequence":2,"stepType":"command","status":"pending","redactedCommand":"git reset --hard HEAD~1",)"
      R"("cancellationBehavior":"safe-before-start"},)"
      R"({"sequence":3,"stepType":"validate","status":"pending","cancellationBehavior":"non-cancellable"}],)"
      R"("executedSteps":[],"commandRecords":[],"startedAt":"2024-05-01T10:00:00Z","validationResults":[],)"
      R"("rollbackPlan":{"available":false,"steps":[]},"status":"awaiting-confirmation"})");
}

// Sets the optionals that the fresh transaction leaves out, which shows where their keys belong.
// For instance, changeSetId stands between repositoryId and type, not at the end.
TEST(OpmodelTransaction, FullyPopulatedGolden) {
  OperationTransaction t = freshly_planned();
  t.change_set_id = "cs-9";
  t.recipe_version = "2";
  t.preconditions = {{"Working tree is clean", true}};
  // Inserted out of order: written in ascending byte order of names.
  t.input_parameters = {{"ref", "HEAD~1"}, {"force", "true"}, {"Zeta", "1"}};
  t.affected_refs = {{"refs/heads/main", "aaa", "bbb"}};
  t.affected_paths = {"src/a.c", "b \"quoted\".txt"};
  t.checkpoint_id = "cap-1";
  t.simulation_id = "sim-1";
  // Keeps the checkpoint step and drops the other two, which shortens the expected text; the fresh
  // golden already covers several planned steps.
  t.planned_steps.resize(1);
  t.executed_steps = {{1, "command", StepStatus::Completed, "git reset --hard HEAD~1", "2024-05-01T10:00:01Z",
                       "2024-05-01T10:00:02Z", "HEAD is now at bbb", CancellationBehavior::SafeAnytime}};
  // Presence decides what is written, not the value. The first record has an exit code of 0 and an
  // empty stderr summary, and both keys appear. The second holds nullopt in the last four members,
  // so its text ends after backend.
  t.command_records = {
      {{"git", "reset", "--hard", "HEAD~1"}, "/repo", "2.43.0", "native", 0, 12, "HEAD is now at bbb", ""},
      {{"git", "status"}, "/repo", "unknown", "native", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  t.completed_at = "2024-05-01T10:00:03Z";
  t.validation_results = {{"HEAD moved to bbb", true}, {"Index matches HEAD", false}};
  t.rollback_plan = {true, "cap-1", "2024-06-01T00:00:00Z", {"Restore refs"}, "Untracked files are not kept"};
  t.status = OperationStatus::PartiallySucceeded;
  t.redacted_error = "KVR-OPERATION-0001: The reset could not be completed.";
  // Progress is the last key of the record, after redactedError. The percentage is written as a
  // bare number.
  t.progress = OperationProgress{100, "Paused for conflict resolution"};
  EXPECT_EQ(
      write_text(t),
      R"({"id":"op-1","repositoryId":"repo-1","changeSetId":"cs-9","type":"reset","intent":"Reset main",)"
      R"("initiator":"user","origin":"desktop","riskLevel":"destructive","recipeVersion":"2",)"
      R"("preconditions":[{"description":"Working tree is clean","satisfied":true}],)"
      R"("inputParameters":{"Zeta":"1","force":"true","ref":"HEAD~1"},)"
      R"("affectedRefs":[{"ref":"refs/heads/main","before":"aaa","after":"bbb"}],)"
      R"("affectedPaths":["src/a.c","b \"quoted\".txt"],"checkpointId":"cap-1","simulationId":"sim-1",)"
      R"("plannedSteps":[{"sequence":1,"stepType":"checkpoint","status":"pending",)"
      R"("cancellationBehavior":"safe-before-start"}],)"
      R"("executedSteps":[{"sequence":1,"stepType":"command","status":"completed",)"
      R"("redactedCommand":"git reset --hard HEAD~1","startedAt":"2024-05-01T10:00:01Z",)"
      R"("completedAt":"2024-05-01T10:00:02Z","resultSummary":"HEAD is now at bbb",)"
      R"("cancellationBehavior":"safe-anytime"}],)"
      R"("commandRecords":[{"argv":["git","reset","--hard","HEAD~1"],"cwd":"/repo","gitVersion":"2.43.0",)"
      R"("backend":"native","exitCode":0,"durationMs":12,"stdoutSummary":"HEAD is now at bbb","stderrSummary":""},)"
      R"({"argv":["git","status"],"cwd":"/repo","gitVersion":"unknown","backend":"native"}],)"
      R"("startedAt":"2024-05-01T10:00:00Z","completedAt":"2024-05-01T10:00:03Z",)"
      R"("validationResults":[{"description":"HEAD moved to bbb","passed":true},)"
      R"({"description":"Index matches HEAD","passed":false}],)"
      R"("rollbackPlan":{"available":true,"checkpointId":"cap-1","retentionUntil":"2024-06-01T00:00:00Z",)"
      R"("steps":["Restore refs"],"limitations":"Untracked files are not kept"},"status":"partially-succeeded",)"
      R"("redactedError":"KVR-OPERATION-0001: The reset could not be completed.",)"
      R"("progress":{"percent":100,"phase":"Paused for conflict resolution"}})");
}

TEST(OpmodelTransaction, NegativeExitCodeAndNonAsciiText) {
  CommandRecord r{{"git", "fetch"}, "/r\u00e9po", "2.43.0", "native", -1, std::nullopt, std::nullopt, "\u2192 fatal"};
  EXPECT_EQ(write_text(r),
            "{\"argv\":[\"git\",\"fetch\"],\"cwd\":\"/r\u00e9po\",\"gitVersion\":\"2.43.0\",\"backend\":\"native\","
            "\"exitCode\":-1,\"stderrSummary\":\"\u2192 fatal\"}");
}

TEST(OpmodelTransaction, MissingAndListedResults) {
  std::optional<OperationTransaction> none;
  // An empty optional on its own has no key that could be left out, so it is written as null.
  // Inside a record the same state removes the key.
  EXPECT_EQ(write_text(none), "null");
  std::vector<OperationTransaction> list{freshly_planned(), freshly_planned()};
  // The two entries are otherwise equal, so the changed id is what proves that the second one was
  // written, and in its place.
  list[1].id = "op-2";
  const std::string text = write_text(list);
  EXPECT_TRUE(text.starts_with(R"([{"id":"op-1",)"));
  // The fragment spans the end of one record and the start of the next, which pins the separator
  // as a single comma without a blank.
  EXPECT_NE(text.find(R"(},{"id":"op-2",)"), std::string::npos);
  EXPECT_EQ(write_text(std::vector<OperationTransaction>{}), "[]");
}

}  // namespace
