// Flight events of operations: what an event is made of, and recording as a
// best effort that never changes an operation's outcome.

#include <gtest/gtest.h>

#include "kovra_testing/log_capture.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using git_domain::flight::FlightDomain;
using git_domain::flight::FlightOutcome;
using operation_orchestrator::operation_flight_event;

// An empty outcome stands for a status that has no flight outcome, such as Executing.
struct OutcomeCase {
  OperationStatus status;
  std::optional<FlightOutcome> outcome;
};

// A rolled back run counts as Partial and not as Failed, and a cancelled one as Incomplete.
// Compensated and Executing must yield no outcome at all.
TEST(FlightEvents, OutcomesFollowTheFinalStatus) {
  for (const OutcomeCase& c : {OutcomeCase{OperationStatus::Succeeded, FlightOutcome::Success},
                               OutcomeCase{OperationStatus::PartiallySucceeded, FlightOutcome::Partial},
                               OutcomeCase{OperationStatus::Failed, FlightOutcome::Failed},
                               OutcomeCase{OperationStatus::RolledBack, FlightOutcome::Partial},
                               OutcomeCase{OperationStatus::RequiresIntervention, FlightOutcome::Incomplete},
                               OutcomeCase{OperationStatus::Cancelled, FlightOutcome::Incomplete},
                               OutcomeCase{OperationStatus::Compensated, std::nullopt},
                               OutcomeCase{OperationStatus::Executing, std::nullopt}}) {
    OperationTransaction tx;
    tx.status = c.status;
    // The status is added to the message because the loop runs through eight cases and a bare
    // mismatch would not tell which one failed.
    EXPECT_EQ(operation_flight_event("repo-1", tx, "", "").outcome, c.outcome) << status_text(c.status);
  }
}

TEST(FlightEvents, CarryTheOperationTheCheckpointAndTheFirstCommandRedacted) {
  OperationTransaction tx;
  tx.id = "op-1";
  tx.type = OperationType::ForcePush;
  tx.intent = "publish rewrite";
  tx.status = OperationStatus::Failed;
  tx.redacted_error = "KVR-GIT-RUNTIME-0003: A Git command failed.";
  tx.checkpoint_id = "chk-1";
  tx.affected_refs = {{"refs/heads/main", "a", "b"}};
  git_domain::operations::CommandRecord record;
  // The URL carries a user name and password, so the checks below can show that the password is
  // gone from the attributed command while its start, "git push ", is kept.
  record.argv = {"git", "push", "https://alice:pw@example.com/r.git", "main"};
  tx.command_records = {record, record};
  const auto event = operation_flight_event("repo-1", tx, "before", "after");
  EXPECT_TRUE(event.id.starts_with("fe-"));
  EXPECT_EQ(event.title, "force push: publish rewrite");
  EXPECT_EQ(event.detail, tx.redacted_error);
  EXPECT_EQ(event.operation_id, "op-1");
  EXPECT_EQ(event.operation_type, OperationType::ForcePush);
  EXPECT_EQ(event.checkpoint_id, "chk-1");
  EXPECT_EQ(event.ref_movements, tx.affected_refs);
  EXPECT_EQ(event.before_state_hash, "before");
  EXPECT_EQ(event.after_state_hash, "after");
  // These domains depend on the checkpoint id set above. A run that went ahead without a
  // checkpoint reports an empty list.
  EXPECT_EQ(event.restorable_domains,
            (std::vector<FlightDomain>{FlightDomain::Refs, FlightDomain::Index, FlightDomain::StagedChanges,
                                       FlightDomain::WorkingChanges, FlightDomain::UntrackedFiles}));
  ASSERT_TRUE(event.attributed_command);
  EXPECT_EQ(event.attributed_command->find("pw"), std::string::npos);
  EXPECT_TRUE(event.attributed_command->starts_with("git push "));
  EXPECT_EQ(git_domain::json::to_text(event.initiator), "app");
  EXPECT_EQ(git_domain::json::to_text(event.attribution_confidence), "exact");
}

TEST(FlightEvents, ARefusedInsertIsLoggedAndTheOperationKeepsItsOutcome) {
  Harness h;
  h.repo.commit_file("a.txt", "one\n", "first");
  h.repo.write("a.txt", "two\n");
  kovra_testing::LogCapture log;
  // From here on the recorder refuses inserts, and that error must end as a logged warning. If it
  // were passed up, a stage that has already changed the index would be reported as failed.
  h.flight->fail_inserts(true);
  const OperationTransaction tx = h.plan_and_execute(OperationType::Stage, {{"paths", "a.txt"}});
  // The messages are taken before the journal is read back, so the count covers the run and
  // nothing after it.
  const std::vector<std::string> warnings = log.messages(git_domain::log::Level::Warning);
  EXPECT_EQ(tx.status, OperationStatus::Succeeded);
  EXPECT_EQ(h.stored(tx.id).status, OperationStatus::Succeeded);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "flight recorder insert failed: KVR-STORE-0001: The local app database failed.");
}

TEST(FlightEvents, EqualRepositoryStatesHashEqually) {
  Harness h;
  h.repo.commit_file("a.txt", "one\n", "first");
  // Nothing changes between the two readings, so a hash that took in something like the time would
  // fail the comparison.
  auto first = operation_orchestrator::repo_state_hash(h.git());
  auto second = operation_orchestrator::repo_state_hash(h.git());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // The new branch leaves HEAD, index and files alone and only adds a ref, so this shows that refs
  // are part of the hash.
  h.repo.branch("other");
  EXPECT_NE(*operation_orchestrator::repo_state_hash(h.git()), *first);
}

}  // namespace
}  // namespace orchestrator_test
