// The recorder as the orchestrator's flight recorder, on one real database.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "checkpoint_store/checkpoint_store.hpp"
#include "flight_fixture.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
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

  // Staged with plain git before the recorder's first reading, so the
  // operation's event is the only one.
  repo.write("b.txt", "b\n");
  repo.git({"add", "b.txt"});
  auto& reconciler = *recorder->reconciler();
  ASSERT_TRUE(reconciler.seed(git, "repo-1").has_value());
  const std::string before_hash = reconciler.baseline("repo-1")->state_hash();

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

  // The watcher's reconcile that follows records nothing for the
  // application's commit: the refs, HEAD and index the commit left are
  // already the recorder's baseline (only the working-tree digest, which the
  // readings around the change skip, is taken up now).
  auto outcome = reconciler.reconcile(git, "repo-1", ReconcileTrigger::Watcher);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_TRUE(outcome->events.empty());
  EXPECT_EQ(reconciler.baseline("repo-1")->state_hash(), after->state_hash());
  EXPECT_NE(before_hash, after->state_hash());
  for (const auto& recorded : outcome->events) {
    EXPECT_FALSE(recorded.title.starts_with("Branch updated: main")) << recorded.title;
  }
}

// The application's own changes, each made the way its screens make them,
// are never recorded as made outside; a change made with plain git is.
TEST(OrchestratorIntegration, TheApplicationsOwnChangesAreNeverRecordedAsOutside) {
  git_native_adapter::ignore_sigpipe();
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a.txt", "a\n", "first");
  repo.branch("feature");
  Database db;
  auto recorder = std::make_shared<flight_recorder::FlightRecorder>(db.store);
  checkpoint_store::CheckpointStore checkpoints(db.dir.path() / "capsules", db.store.clone());
  auto orchestrator = operation_orchestrator::Orchestrator::with_flight(
      db.store.clone(), std::move(checkpoints), std::make_shared<NoEvents>(), 90,
      std::make_shared<flight_recorder::OrchestratorFlight>(recorder));
  const git_native_adapter::GitCli git("git", repo.path());
  auto& reconciler = *recorder->reconciler();
  ASSERT_TRUE(reconciler.seed(git, "repo-1").has_value());

  auto outside_titles = [&] {
    std::vector<std::string> titles;
    auto listed = recorder->list("repo-1", 100);
    EXPECT_TRUE(listed.has_value());
    for (const auto& event : listed.value_or(std::vector<git_domain::flight::FlightEvent>{})) {
      if (event.initiator == git_domain::flight::FlightInitiator::External) titles.push_back(event.title);
    }
    return titles;
  };

  struct Step {
    std::string name;
    std::function<void()> before;
    OperationType type;
    std::map<std::string, std::string> parameters;
  };
  const std::vector<Step> steps = {
      {"stage", [&] { repo.write("b.txt", "b\n"); }, OperationType::Stage, {{"paths", R"(["b.txt"])"}}},
      {"unstage", [] {}, OperationType::Unstage, {{"paths", R"(["b.txt"])"}}},
      {"stage again", [] {}, OperationType::Stage, {{"paths", R"(["b.txt"])"}}},
      {"commit", [] {}, OperationType::Commit, {{"message", "add b"}}},
      {"stash", [&] { repo.write("a.txt", "changed\n"); }, OperationType::StashCreate, {{"message", "wip"}}},
      {"switch", [] {}, OperationType::SwitchBranch, {{"ref", "feature"}}},
      {"discard", [&] { repo.write("a.txt", "scratch\n"); }, OperationType::Discard, {{"paths", R"(["a.txt"])"}}},
  };
  int request = 0;
  for (const Step& step : steps) {
    step.before();
    // The screens plan and run these in one call, as staging does.
    git_domain::operations::PlanOperationRequest plan;
    plan.request_id = "req-" + std::to_string(++request);
    plan.repository_id = "repo-1";
    plan.type = step.type;
    plan.intent = step.name;
    plan.parameters = step.parameters;
    auto done = step.type == OperationType::Stage || step.type == OperationType::Unstage
                    ? orchestrator.execute_direct_safe_request(git, "repo-1", plan)
                    : orchestrator.execute_immediate(git, "repo-1", step.type, step.name, step.parameters);
    ASSERT_TRUE(done.has_value()) << step.name << ": " << done.error().to_text();
    ASSERT_EQ(done->status, OperationStatus::Succeeded) << step.name << ": " << done->redacted_error.value_or("");
    // The watcher's notice of the change arrives after the change.
    auto outcome = reconciler.reconcile(git, "repo-1", ReconcileTrigger::Watcher);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
    EXPECT_TRUE(outcome->events.empty()) << step.name << ": " << outcome->events.front().title;
    EXPECT_EQ(outside_titles(), std::vector<std::string>{}) << step.name;
  }
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "feature\n");

  // The same kinds of change made with plain git are outside changes.
  repo.git({"checkout", "-q", "main"});
  repo.write("c.txt", "c\n");
  repo.git({"add", "c.txt"});
  auto outcome = reconciler.reconcile(git, "repo-1", ReconcileTrigger::Watcher);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  const auto titles = outside_titles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Switched: feature \u2192 main"), titles.end())
      << testing::PrintToString(titles);
}

TEST(OrchestratorIntegration, AReconcileDuringAnOwnChangeRecordsNothingAndChangesBeforeItStayOutside) {
  git_native_adapter::ignore_sigpipe();
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a.txt", "a\n", "first");
  Database db;
  flight_recorder::reconciler::Reconciler reconciler{flight_recorder::store::FlightStore(db.store.clone())};
  const git_native_adapter::GitCli git("git", repo.path());
  ASSERT_TRUE(reconciler.seed(git, "repo-1").has_value());

  // Made outside just before the application starts its own change.
  repo.git({"branch", "before"});
  ASSERT_TRUE(reconciler.begin_own_change(git, "repo-1").has_value());
  ASSERT_TRUE(reconciler.begin_own_change(git, "repo-1").has_value());  // a nested one
  repo.git({"branch", "ours"});
  auto during = reconciler.reconcile(git, "repo-1", ReconcileTrigger::Watcher);
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->events.empty());
  ASSERT_TRUE(reconciler.end_own_change(git, "repo-1").has_value());
  repo.git({"branch", "ours-too"});
  ASSERT_TRUE(reconciler.end_own_change(git, "repo-1").has_value());
  auto after = reconciler.reconcile(git, "repo-1", ReconcileTrigger::Watcher);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->events.empty());

  auto listed = flight_recorder::store::FlightStore(db.store.clone()).list("repo-1", 10);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> titles;
  for (const auto& event : *listed) titles.push_back(event.title);
  EXPECT_EQ(titles, std::vector<std::string>{"Branch created: before"});
}

// The reading the recorder builds around an own change on the orchestrator's
// reading (and the Git directory's files) says what git's own reading says,
// through stash entries pushed and dropped from the middle, worktrees added,
// moved and removed, and a detached HEAD; git runs only when the worktree
// registration changed.
TEST(OrchestratorIntegration, AReadingBuiltOnTheRunsOwnAgreesWithGits) {
  git_native_adapter::ignore_sigpipe();
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a.txt", "a\n", "first");
  repo.commit_file("b.txt", "b\n", "second");
  kovra_testing::TempDir extra{"kovra-own-reading"};
  const std::string linked = (extra.path() / "linked").string();
  const std::string moved = (extra.path() / "moved").string();
  kovra_testing::LoggingGit logging;
  const git_native_adapter::GitCli git("git", repo.path());
  const git_native_adapter::GitCli counted(logging.program(), repo.path());

  struct Step {
    std::string name;
    std::function<void()> change;
    std::size_t git_runs;  // of the built reading
  };
  const std::vector<Step> steps = {
      {"no stash, one worktree", [] {}, 1},  // no baseline yet: the worktrees are asked for
      {"unchanged", [] {}, 0},
      {"three stash entries",
       [&] {
         for (const char* text : {"one\n", "two\n", "three\n"}) {
           repo.write("a.txt", text);
           repo.git({"stash", "push", "-q"});
         }
       },
       0},
      {"the middle entry dropped", [&] { repo.git({"stash", "drop", "-q", "stash@{1}"}); }, 0},
      {"a linked worktree", [&] { repo.git({"worktree", "add", "-q", "--detach", linked, "HEAD~1"}); }, 1},
      {"the worktree moved", [&] { repo.git({"worktree", "move", linked, moved}); }, 1},
      {"detached and staged",
       [&] {
         repo.git({"checkout", "-q", "--detach", "HEAD~1"});
         repo.write("c.txt", "c\n");
         repo.git({"add", "c.txt"});
       },
       0},
      {"the worktree removed", [&] { repo.git({"worktree", "remove", moved}); }, 1},
      {"the stash cleared", [&] { repo.git({"stash", "clear"}); }, 0},
  };
  std::optional<flight_recorder::state::RepoState> previous;
  for (const Step& step : steps) {
    step.change();
    auto gits = flight_recorder::state::RepoState::capture(git, std::nullopt,
                                                           flight_recorder::state::RepoState::WorkingTree::Skip);
    ASSERT_TRUE(gits.has_value()) << step.name;
    auto snapshot = operation_orchestrator::read_repo_snapshot(git);
    ASSERT_TRUE(snapshot.has_value()) << step.name;
    logging.clear();
    const auto built = flight_recorder::state::RepoState::from_refs_reading(
        counted,
        {snapshot->git_dir, snapshot->common_dir, snapshot->head, snapshot->head_ref, snapshot->refs,
         snapshot->refs_unread},
        previous ? &*previous : nullptr);
    EXPECT_EQ(built.hash_text(), gits->hash_text()) << step.name;
    EXPECT_EQ(built, *gits) << step.name;
    EXPECT_EQ(logging.runs().size(), step.git_runs) << step.name << ": " << testing::PrintToString(logging.runs());
    previous = built;
  }
}

// Changes made outside just before a run of the application, which git
// tells only through the stash list or the worktree registration, are
// recorded as outside changes; the same kind of change made by the run is
// not, although the recorder no longer reads the repository itself around
// the run.
TEST(OrchestratorIntegration, StashAndWorktreeChangesBeforeARunStayOutsideAndTheRunsOwnDoNot) {
  git_native_adapter::ignore_sigpipe();
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a.txt", "a\n", "first");
  for (const char* text : {"one\n", "two\n", "three\n", "four\n"}) {
    repo.write("a.txt", text);
    repo.git({"stash", "push", "-q"});
  }
  Database db;
  auto recorder = std::make_shared<flight_recorder::FlightRecorder>(db.store);
  checkpoint_store::CheckpointStore checkpoints(db.dir.path() / "capsules", db.store.clone());
  auto orchestrator = operation_orchestrator::Orchestrator::with_flight(
      db.store.clone(), std::move(checkpoints), std::make_shared<NoEvents>(), 90,
      std::make_shared<flight_recorder::OrchestratorFlight>(recorder));
  const git_native_adapter::GitCli git("git", repo.path());
  auto& reconciler = *recorder->reconciler();
  ASSERT_TRUE(reconciler.seed(git, "repo-1").has_value());

  // Outside, unseen by any reconcile: neither moves a ref.
  repo.git({"stash", "drop", "-q", "stash@{2}"});
  kovra_testing::TempDir extra{"kovra-outside-wt"};
  repo.git({"worktree", "add", "-q", "--detach", (extra.path() / "outside").string(), "HEAD"});
  const std::string top = repo.git({"rev-parse", "refs/stash"});

  // The application's own: again only the list (and a second worktree
  // through its own worktree operation is not at hand, so a second drop).
  auto done = orchestrator.execute_immediate(git, "repo-1", OperationType::StashDrop, "drop", {{"index", "1"}});
  ASSERT_TRUE(done.has_value()) << done.error().to_text();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  ASSERT_EQ(repo.git({"rev-parse", "refs/stash"}), top) << "the drop left the newest entry in place";
  ASSERT_EQ(repo.git({"stash", "list"}).find("stash@{2}"), std::string::npos) << "two entries are left";

  auto outcome = reconciler.reconcile(git, "repo-1", ReconcileTrigger::Watcher);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_TRUE(outcome->events.empty()) << outcome->events.front().title;

  auto listed = recorder->list("repo-1", 100);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> outside;
  for (const auto& event : *listed) {
    if (event.initiator == git_domain::flight::FlightInitiator::External) outside.push_back(event.title);
  }
  std::ranges::sort(outside);
  EXPECT_EQ(outside, (std::vector<std::string>{"Stash list changed", "Worktree registration changed"}));
}

}  // namespace
