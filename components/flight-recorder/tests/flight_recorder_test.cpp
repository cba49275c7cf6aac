#include "flight_recorder/flight_recorder.hpp"

#include <gtest/gtest.h>

#include "flight_fixture.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace {

using namespace flight_test;
using flight_recorder::FlightRecorder;
using git_domain::flight::FlightDomain;
using git_domain::flight::FlightEventType;
using git_domain::flight::FlightInitiator;
using git_domain::flight::FlightOutcome;
using git_domain::operations::CommandRecord;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationTransaction;
using git_domain::operations::OperationType;
using git_domain::operations::RefMovement;

OperationTransaction transaction(OperationStatus status) {
  OperationTransaction tx;
  tx.id = "op-" + git_domain::new_uuid_v4();
  tx.repository_id = "repo-1";
  tx.type = OperationType::InteractiveRebase;
  tx.intent = "tidy up";
  tx.status = status;
  tx.affected_refs = {RefMovement{"refs/heads/main", "a", "b"}};
  return tx;
}

class RecorderTest : public ::testing::Test {
 protected:
  Database db;
  FlightRecorder recorder{db.store};

  FlightEvent stored(const git_domain::Result<std::optional<std::string>>& id) {
    EXPECT_TRUE(id.has_value()) << id.error().to_text();
    EXPECT_TRUE(id->has_value());
    auto got = recorder.get("repo-1", **id);
    EXPECT_TRUE(got.has_value() && got->has_value());
    return **got;
  }
};

TEST(TitleCase, WordsOfTheOperationType) {
  EXPECT_EQ(flight_recorder::title_case("interactive-rebase"), "Interactive Rebase");
  EXPECT_EQ(flight_recorder::title_case("commit"), "Commit");
  EXPECT_EQ(flight_recorder::title_case("a--b"), "A  B");
}

TEST_F(RecorderTest, OperationOutcomeFollowsTheFinalStatus) {
  struct Case {
    OperationStatus status;
    std::optional<FlightOutcome> outcome;
  };
  const std::vector<Case> cases = {
      {OperationStatus::Succeeded, FlightOutcome::Success},
      {OperationStatus::PartiallySucceeded, FlightOutcome::Partial},
      {OperationStatus::Failed, FlightOutcome::Failed},
      {OperationStatus::RolledBack, FlightOutcome::Partial},
      {OperationStatus::Compensated, std::nullopt},
      {OperationStatus::RequiresIntervention, FlightOutcome::Incomplete},
      {OperationStatus::Cancelled, FlightOutcome::Incomplete},
      {OperationStatus::Executing, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    const OperationTransaction tx = transaction(c.status);
    const auto event = flight_recorder::operation_event("repo-1", tx, "before", "after");
    EXPECT_EQ(event.outcome, c.outcome);
  }
}

TEST_F(RecorderTest, OperationEventCarriesTheTransaction) {
  OperationTransaction tx = transaction(OperationStatus::Failed);
  tx.redacted_error = "it broke";
  const FlightEvent plain = stored(recorder.record_operation("repo-1", tx, "h1", "h2"));
  EXPECT_TRUE(plain.id.starts_with("fe-"));
  EXPECT_EQ(plain.type, FlightEventType::Operation);
  EXPECT_EQ(plain.title, "Interactive Rebase: tidy up");
  EXPECT_EQ(plain.initiator, FlightInitiator::App);
  EXPECT_EQ(plain.origin, git_domain::operations::OperationOrigin::Desktop);
  EXPECT_EQ(plain.attribution_confidence, git_domain::flight::AttributionConfidence::Exact);
  EXPECT_EQ(plain.detail, "it broke");
  EXPECT_EQ(plain.operation_id, tx.id);
  EXPECT_EQ(plain.operation_type, OperationType::InteractiveRebase);
  EXPECT_EQ(plain.ref_movements, tx.affected_refs);
  EXPECT_EQ(plain.before_state_hash, "h1");
  EXPECT_EQ(plain.after_state_hash, "h2");
  EXPECT_TRUE(plain.restorable_domains.empty());
  EXPECT_FALSE(plain.attributed_command.has_value());

  tx.id = "op-2";
  tx.intent = "with checkpoint";
  tx.checkpoint_id = "cap-1";
  CommandRecord first;
  first.argv = {"git", "push", "https://user:secret@example.com/r.git"};
  CommandRecord second;
  second.argv = {"git", "fetch"};
  tx.command_records = {first, second};
  const FlightEvent rich = stored(recorder.record_operation("repo-1", tx, "", ""));
  EXPECT_EQ(rich.restorable_domains,
            (std::vector<FlightDomain>{FlightDomain::Refs, FlightDomain::Index, FlightDomain::StagedChanges,
                                       FlightDomain::WorkingChanges, FlightDomain::UntrackedFiles}));
  ASSERT_TRUE(rich.attributed_command.has_value());
  EXPECT_TRUE(rich.attributed_command->starts_with("git push https://")) << *rich.attributed_command;
  EXPECT_EQ(rich.attributed_command->find("secret"), std::string::npos);
  EXPECT_EQ(rich.attributed_command->find("fetch"), std::string::npos);

  // The same finished operation recorded twice moments later is one event
  // (in a repository of its own: events of one second order by id).
  ASSERT_TRUE(recorder.record_operation("repo-2", tx, "", "").value().has_value());
  auto again = recorder.record_operation("repo-2", tx, "", "");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(recorder.store().count("repo-2"), 1U);
}

TEST_F(RecorderTest, RestoreCheckpointAndCrashEvents) {
  struct Case {
    OperationStatus status;
    FlightOutcome outcome;
  };
  for (const Case c : {Case{OperationStatus::Succeeded, FlightOutcome::Success},
                       Case{OperationStatus::RequiresIntervention, FlightOutcome::Incomplete},
                       Case{OperationStatus::RolledBack, FlightOutcome::Failed}}) {
    OperationTransaction tx = transaction(c.status);
    tx.intent = "Restore " + std::to_string(static_cast<int>(c.status));
    tx.checkpoint_id = "cap-9";
    const FlightEvent restore = stored(recorder.record_restore("repo-1", tx));
    EXPECT_EQ(restore.type, FlightEventType::Restore);
    EXPECT_EQ(restore.title, tx.intent);
    EXPECT_EQ(restore.outcome, c.outcome);
    EXPECT_TRUE(restore.restorable_domains.empty());
    EXPECT_EQ(restore.before_state_hash, "");
  }

  git_domain::operations::RecoveryCapsule capsule;
  capsule.id = "cap-1";
  capsule.label = "before rebase";
  capsule.operation_id = "op-7";
  const FlightEvent checkpoint =
      stored(recorder.record_checkpoint_created("repo-1", capsule, FlightInitiator::Agent));
  EXPECT_EQ(checkpoint.title, "Checkpoint created: before rebase");
  EXPECT_EQ(checkpoint.initiator, FlightInitiator::Agent);
  EXPECT_EQ(checkpoint.operation_type, OperationType::CapsuleCreate);
  EXPECT_EQ(checkpoint.checkpoint_id, "cap-1");
  EXPECT_EQ(checkpoint.operation_id, "op-7");
  EXPECT_EQ(checkpoint.restorable_domains, (std::vector<FlightDomain>{FlightDomain::Complete}));
  EXPECT_EQ(checkpoint.outcome, FlightOutcome::Success);

  EXPECT_TRUE(recorder.record_crash_incomplete({}).has_value());
  OperationTransaction orphan = transaction(OperationStatus::RequiresIntervention);
  orphan.repository_id.reset();
  OperationTransaction crashed = transaction(OperationStatus::RequiresIntervention);
  crashed.type = OperationType::Commit;
  crashed.checkpoint_id = "cap-2";
  crashed.repository_id = "repo-crashed";
  ASSERT_TRUE(recorder.record_crash_incomplete({orphan, crashed}).has_value());
  ASSERT_EQ(recorder.store().count("repo-crashed"), 1U);
  const FlightEvent crash = recorder.list("repo-crashed", 1)->front();
  EXPECT_EQ(crash.repository_id, "repo-crashed");
  EXPECT_EQ(crash.type, FlightEventType::CrashIncompleteDetected);
  EXPECT_EQ(crash.title, "Interrupted operation detected: commit");
  EXPECT_EQ(crash.detail, std::string(flight_recorder::kCrashDetail));
  EXPECT_EQ(crash.detail->size(), 122U);
  EXPECT_EQ(crash.outcome, FlightOutcome::Incomplete);
  EXPECT_EQ(crash.restorable_domains.size(), 5U);
}

TEST_F(RecorderTest, OrchestratorAdapterStoresThroughTheRecorderAndHashesLikeTheLifecycle) {
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a.txt", "a\n", "first");
  auto shared = std::make_shared<FlightRecorder>(db.store);
  flight_recorder::OrchestratorFlight adapter(shared);
  const git_native_adapter::GitCli git("git", repo.path());
  auto hash = adapter.capture_state_hash(git);
  ASSERT_TRUE(hash.has_value());
  ASSERT_TRUE(shared->reconciler()->seed(git, "repo-1").has_value());
  // The operation's own before/after reading, not a second, fuller one.
  EXPECT_EQ(*hash, operation_orchestrator::repo_state_hash(git).value_or(""));

  const OperationTransaction tx = transaction(OperationStatus::Succeeded);
  ASSERT_TRUE(adapter.record_operation("repo-1", tx, *hash, *hash).has_value());
  // A repeat is no failure to the orchestrator.
  ASSERT_TRUE(adapter.record_operation("repo-1", tx, *hash, *hash).has_value());
  ASSERT_TRUE(adapter.record_restore("repo-1", tx).has_value());
  const auto listed = shared->list("repo-1", 10);
  ASSERT_EQ(listed->size(), 2U);
  for (const FlightEvent& event : *listed) {
    auto got = adapter.get("repo-1", event.id);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ(**got, event);
  }
  const bool has_operation = (*listed)[0].type == FlightEventType::Operation || (*listed)[1].type == FlightEventType::Operation;
  EXPECT_TRUE(has_operation);
}

}  // namespace
