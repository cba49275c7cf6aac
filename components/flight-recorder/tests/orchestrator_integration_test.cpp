// The recorder as the orchestrator's flight recorder, on one real database.

#include <gtest/gtest.h>

#include "checkpoint_store/checkpoint_store.hpp"
#include "flight_fixture.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/services.hpp"

namespace {

using namespace flight_test;
using flight_recorder::reconciler::ReconcileTrigger;
using git_domain::flight::FlightEventType;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;

class NoEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent&) override {}
  void changed(const std::string&) override {}
};

TEST(OrchestratorIntegration, OperationEventsCarryStateHashesAndExplainTheirOwnRefMoves) {
  git_native_adapter::ignore_sigpipe();
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a.txt", "a\n", "first");
  Database db;
  auto recorder = std::make_shared<flight_recorder::FlightRecorder>(db.store);
  checkpoint_store::CheckpointStore checkpoints(db.dir.path() / "capsules", db.store.clone());
  auto orchestrator = operation_orchestrator::Orchestrator::with_flight(
      db.store.clone(), std::move(checkpoints), std::make_shared<NoEvents>(), 90,
      std::make_shared<flight_recorder::OrchestratorFlight>(recorder));
  const git_native_adapter::GitCli git("git", repo.path());

  auto& reconciler = *recorder->reconciler();
  ASSERT_TRUE(reconciler.seed(git, "repo-1").has_value());
  const std::string before_hash = reconciler.baseline("repo-1")->state_hash();

  repo.write("b.txt", "b\n");
  repo.git({"add", "b.txt"});
  auto done = orchestrator.execute_immediate(git, "repo-1", OperationType::Commit, "add b", {{"message", "add b"}});
  ASSERT_TRUE(done.has_value()) << done.error().to_text();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");

  auto listed = recorder->list("repo-1", 10);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  const auto& event = listed->front();
  EXPECT_EQ(event.type, FlightEventType::Operation);
  EXPECT_EQ(event.title, "Commit: add b");
  EXPECT_EQ(event.operation_id, done->id);
  EXPECT_EQ(event.outcome, git_domain::flight::FlightOutcome::Success);
  auto after = flight_recorder::state::RepoState::capture(git);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(event.after_state_hash, operation_orchestrator::repo_state_hash(git).value_or(""));
  EXPECT_EQ(event.before_state_hash.size(), 64U);

  // The watcher's reconcile that follows records no branch move of its own
  // for the application's commit.
  auto outcome = reconciler.reconcile(git, "repo-1", ReconcileTrigger::Watcher);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_TRUE(outcome->changed);
  EXPECT_NE(before_hash, after->state_hash());
  for (const auto& recorded : outcome->events) {
    EXPECT_FALSE(recorded.title.starts_with("Branch updated: main")) << recorded.title;
  }
}

}  // namespace
