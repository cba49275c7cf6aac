// End-to-end roads through the facade: status and outside changes, opening,
// watching, and an operation planned, executed and restored.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "app_core_fixture.hpp"
#include "git_domain/time.hpp"
#include "kovra_testing/log_capture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using git_domain::RepositoryChangedReason;
using git_domain::operations::CapsuleDomain;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::PlanOperationRequest;
using testing::CoreTest;

// The first commit exists before any core does, and a test calls start() itself, so it can add
// branches, commits or edits first. What the core did is then read from the flight record, the
// catalogue and the event sink.
class RoadsTest : public CoreTest {
 protected:
  RoadsTest() { repo_.commit_file("a.txt", "one\n", "first"); }

  // The list is cut off at 100, which is enough here, as the callers ask for none or for more than
  // none.
  std::size_t flight_count(const std::string& id) { return core_->flight()->list(id, 100)->size(); }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(RoadsTest, StatusRecordsAnOutsideCommitAfterTheBaseline) {
  start();
  const auto repository = add(repo_);
  auto first = core_->repository_status(repository.id);
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  EXPECT_EQ(flight_count(repository.id), 0u) << "the first read only takes the baseline";

  // Made with plain git behind the core's back. The earlier read left a baseline to compare with,
  // so the next read records this commit as an event, which a first read would not.
  const auto commit = repo_.commit_file("b.txt", "two\n", "from a terminal");
  auto second = core_->repository_status(repository.id);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->head_oid, commit);
  EXPECT_GT(flight_count(repository.id), 0u);
  EXPECT_TRUE(sink_->changes().empty()) << "a status read announces nothing";
}

// The undo of a hard reset, asked before it runs what newer work it writes
// over: README.md edited again after the reset is named, a file the reset
// did not write is not, and with nothing changed since nothing is.
TEST_F(RoadsTest, TheUndoOfAHardResetNamesTheEditMadeSinceOfAFileItWrites) {
  // Two commits of README.md give the reset something to rewrite: HEAD~1 holds first and HEAD
  // holds second. a.txt is the same in both, so neither the reset nor its undo has to write it.
  repo_.commit_file("README.md", "first\n", "readme");
  repo_.commit_file("README.md", "second\n", "readme again");
  start();
  const auto repository = add(repo_);
  PlanOperationRequest request{"req-reset", repository.id, OperationType::Reset, "Reset to the first readme",
                               std::map<std::string, std::string>{{"mode", "hard"}, {"target", "HEAD~1"}}};
  auto preview = core_->operation_plan(request);
  ASSERT_TRUE(preview.has_value()) << preview.error().debug_string();
  auto executed = core_->operation_execute({*preview->operation_id, git_domain::time::iso_now()});
  ASSERT_TRUE(executed.has_value()) << executed.error().debug_string();
  ASSERT_EQ(executed->status, OperationStatus::Succeeded) << executed->redacted_error.value_or("");
  ASSERT_TRUE(executed->checkpoint_id.has_value());
  const git_domain::operations::RestoreRequest undo{repository.id, executed->checkpoint_id, std::nullopt,
                                                    std::nullopt, {CapsuleDomain::Complete}};

  auto unchanged = core_->operation_restore_overwrites(undo);
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().debug_string();
  // The answer is an optional that holds an empty list, which is not equal to an empty optional,
  // so no answer at all would fail here.
  EXPECT_EQ(*unchanged, std::optional<std::vector<std::string>>(std::vector<std::string>{}));

  repo_.write("README.md", "edited after the reset\n");
  // Edited as well, but the undo does not write this file, so it must stay out of the list below.
  repo_.write("a.txt", "one, edited after the reset\n");
  auto edited = core_->operation_restore_overwrites(undo);
  ASSERT_TRUE(edited.has_value()) << edited.error().debug_string();
  EXPECT_EQ(*edited, std::optional<std::vector<std::string>>(std::vector<std::string>{"README.md"}));

  // The checkpoint is a real one and the repository id alone is wrong, which ties the refusal to
  // the catalogue lookup.
  const git_domain::operations::RestoreRequest elsewhere{"repo-missing", executed->checkpoint_id, std::nullopt,
                                                         std::nullopt, {CapsuleDomain::Complete}};
  auto refused = core_->operation_restore_overwrites(elsewhere);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-REPO-DISCOVERY-0001");
}

TEST_F(RoadsTest, StatusOfABareRepositoryIsRefused) {
  kovra_testing::GitRepo::Options options;
  options.bare = true;
  kovra_testing::GitRepo bare(options);
  start();
  const auto repository = add(bare);
  auto status = core_->repository_status(repository.id);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code(), "KVR-GIT-RUNTIME-0006");
  EXPECT_EQ(core_->watch_set(repository.id, true).error().code(), "KVR-GIT-RUNTIME-0006");
  // The refused watch must not leave the flag on, or start_configured_watchers would try to take
  // the repository up later.
  EXPECT_FALSE((*core_->catalogue().get(repository.id))->monitoring_enabled);
}

TEST_F(RoadsTest, OpeningAVanishedFolderFailsAndLeavesTheCatalogueAlone) {
  start();
  const auto repository = add(repo_);
  ASSERT_TRUE(core_->repository_open(repository.id).has_value());
  // Taken after the first open, because a successful open may itself update the entry; the state
  // after the failed one is compared with this copy.
  const auto opened = *core_->catalogue().get(repository.id);
  // Removes the git data and keeps the folder, so the path still exists but is no repository any
  // more.
  std::filesystem::remove_all(repo_.path() / ".git");
  auto gone = core_->repository_open(repository.id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "KVR-REPO-DISCOVERY-0005");
  EXPECT_EQ(*core_->catalogue().get(repository.id), opened);
}

TEST_F(RoadsTest, OpeningARepositoryWhoseWorkingTreeWasMovedElsewhereIsRefused) {
  start();
  const auto repository = add(repo_);
  ASSERT_TRUE(core_->repository_open(repository.id).has_value());
  kovra_testing::TempDir elsewhere;
  // Adds a second core section, which git reads together with the first one. Its worktree setting
  // points at another folder, so git would work on files outside the folder that was catalogued.
  repo_.write(".git/config", repo_.read(".git/config") + "[core]\n\tworktree = " + elsewhere.path().string() + "\n");
  auto refused = core_->repository_open(repository.id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-REPO-DISCOVERY-0004");
  EXPECT_NE(refused.error().what_happened().find("outside the folder you chose"), std::string::npos);
}

TEST_F(RoadsTest, AWatchedRepositoryAnnouncesAnOutsideChange) {
  start();
  const auto repository = add(repo_);
  ASSERT_TRUE(core_->watch_set(repository.id, true).has_value());
  EXPECT_TRUE(core_->watchers().is_watching(repository.id));
  EXPECT_TRUE((*core_->catalogue().get(repository.id))->monitoring_enabled);
  // Already watched: success without a second start.
  ASSERT_TRUE(core_->start_watching(repository).has_value());

  repo_.commit_file("b.txt", "two\n", "outside");
  EXPECT_TRUE(sink_->wait_for_change(repository.id, RepositoryChangedReason::ExternalChange, std::chrono::seconds(10)));

  ASSERT_TRUE(core_->watch_set(repository.id, false).has_value());
  EXPECT_FALSE(core_->watchers().is_watching(repository.id));
  ASSERT_TRUE(core_->watch_set(repository.id, false).has_value()) << "stopping an unwatched repository succeeds";
}

// With the real watcher running, every change the application makes from its
// screens is recorded as its own; the same kind of change made with plain
// git right after is recorded as made outside.
TEST_F(RoadsTest, AWatchedRepositoryNeverBlamesTheUserForTheApplicationsOwnChanges) {
  // Needed by the switch step further down, and made before the watcher starts so that it is not
  // counted as an outside change.
  repo_.branch("feature");
  start();
  const auto repository = add(repo_);
  ASSERT_TRUE(core_->watch_set(repository.id, true).has_value());
  // Titles of the events recorded as made from outside. A failed listing is reported by the EXPECT
  // and then counts as an empty list, so the lambda can still return a value.
  auto outside = [&] {
    std::vector<std::string> titles;
    const auto events = core_->flight()->list(repository.id, 100);
    EXPECT_TRUE(events.has_value());
    for (const auto& event : events.value_or(std::vector<git_domain::flight::FlightEvent>{})) {
      if (event.initiator == git_domain::flight::FlightInitiator::External) titles.push_back(event.title);
    }
    return titles;
  };
  // Let the watcher's notices of a change arrive and be reconciled.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(700)); };

  // One action of the application. before makes the edit the action needs, direct picks between
  // one call and a plan followed by its execution, and name serves as the plan's intent and in the
  // messages.
  struct Step {
    std::string name;
    std::function<void()> before;
    OperationType type;
    std::map<std::string, std::string> parameters;
    bool direct;  // as the workspace stages: planned and run in one call
  };
  // The order matters, as later steps use what earlier ones left. b.txt is staged, unstaged and
  // staged again so that the commit has content; the stash takes the edit of a.txt away before the
  // switch; the discard then runs on feature, which the plain checkout afterwards leaves for main.
  const std::vector<Step> steps = {
      {"stage", [&] { repo_.write("b.txt", "b\n"); }, OperationType::Stage, {{"paths", R"(["b.txt"])"}}, true},
      {"unstage", [] {}, OperationType::Unstage, {{"paths", R"(["b.txt"])"}}, true},
      {"stage again", [] {}, OperationType::Stage, {{"paths", R"(["b.txt"])"}}, true},
      {"commit", [] {}, OperationType::Commit, {{"message", "add b"}}, false},
      {"stash", [&] { repo_.write("a.txt", "changed\n"); }, OperationType::StashCreate, {{"message", "wip"}}, false},
      {"switch", [] {}, OperationType::SwitchBranch, {{"ref", "feature"}}, false},
      {"discard", [&] { repo_.write("a.txt", "scratch\n"); }, OperationType::Discard, {{"paths", R"(["a.txt"])"}},
       false},
  };
  settle();
  int request = 0;
  for (const Step& step : steps) {
    // An edit made here is truly an outside change. Settling before the count puts its event into
    // the number taken as the starting point, so a rise after the step points to the step itself.
    step.before();
    settle();
    const auto before = outside().size();
    // The counter is raised first, giving req-1 to req-7. The ids have to differ because a plan
    // with a used id and another payload is refused.
    PlanOperationRequest plan{"req-" + std::to_string(++request), repository.id, step.type, step.name,
                              step.parameters};
    git_domain::Result<git_domain::operations::OperationTransaction> done = [&] {
      if (step.direct) return core_->operation_execute_direct(plan);
      auto preview = core_->operation_plan(plan);
      using Done = git_domain::Result<git_domain::operations::OperationTransaction>;
      // The error is wrapped by hand because the returns of a lambda without a stated return type
      // must have the same type, and a bare std::unexpected is another one.
      if (!preview) return Done(std::unexpected(preview.error()));
      return core_->operation_execute({*preview->operation_id, git_domain::time::iso_now()});
    }();
    ASSERT_TRUE(done.has_value()) << step.name << ": " << done.error().debug_string();
    ASSERT_EQ(done->status, OperationStatus::Succeeded) << step.name << ": " << done->redacted_error.value_or("");
    settle();
    const auto titles = outside();
    EXPECT_EQ(titles.size(), before) << step.name << ": " << titles.front();
  }

  // Drops the announcements of the steps, so that they cannot satisfy the wait for the checkout
  // below.
  sink_->clear();
  repo_.git({"checkout", "-q", "main"});
  EXPECT_TRUE(sink_->wait_for_change(repository.id, RepositoryChangedReason::ExternalChange, std::chrono::seconds(10)));
  // git writes the files before it moves HEAD, so the first change announced
  // may be the files alone; HEAD's move follows in a later batch, which a
  // loaded machine reconciles later still.
  const auto switched = [&] {
    const auto titles = outside();
    return std::find(titles.begin(), titles.end(), "Switched: feature \u2192 main") != titles.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Asks again every 50 milliseconds for up to ten seconds and stops as soon as the event is
  // there; the check after the loop decides the result.
  while (!switched() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(switched()) << ::testing::PrintToString(outside());
  ASSERT_TRUE(core_->watch_set(repository.id, false).has_value());
}

TEST_F(RoadsTest, WatchingWithoutGitFailsAndLeavesMonitoringOff) {
  start({}, /*with_git=*/false);
  auto opened = repo_discovery::open_path(testing::system_git(), repo_.path());
  const auto repository = *core_->catalogue().add(*opened);
  auto refused = core_->watch_set(repository.id, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().what_happened(),
            "no Git runtime is available, so this repository cannot be watched: None of the known Git locations "
            "provided a working binary.");
  EXPECT_FALSE((*core_->catalogue().get(repository.id))->monitoring_enabled);
  // git is still lacking here, yet the unknown id is what gets reported, so the catalogue is asked
  // first.
  EXPECT_EQ(core_->watch_set("nope", true).error().code(), "KVR-REPO-DISCOVERY-0001");
}

TEST_F(RoadsTest, ConfiguredWatchersStartAndFocusReconcilesThem) {
  start();
  const auto repository = add(repo_);
  // Sets the stored flag without starting a watcher; start_configured_watchers is what turns it
  // into a running one.
  ASSERT_TRUE(core_->catalogue().set_monitoring(repository.id, true).has_value());
  core_->start_configured_watchers();
  EXPECT_TRUE(core_->watchers().is_watching(repository.id));
  // Stops the watcher directly, so the stored flag stays on. The focus call has to notice that the
  // repository should be watched and is not.
  core_->watchers().stop(repository.id);
  core_->reconcile_focused();
  EXPECT_TRUE(core_->watchers().is_watching(repository.id)) << "focus restarts a monitored repository's watcher";
}

TEST_F(RoadsTest, NoticeDispatchReconcilesAndAnnouncesOnlyChanges) {
  start();
  const auto repository = add(repo_);
  const git_native_adapter::GitCli git(testing::system_git(), repo_.path());
  // Takes the baseline by hand, so the first notice finds nothing new and the last one has a state
  // to compare the commit with.
  ASSERT_TRUE(core_->flight()->reconciler()->seed(git, repository.id).has_value());
  // The true marks an overflow of the watcher, which reappears in the title of the recorded event
  // at the end of the test.
  flight_recorder::watchers::WatchNotice notice{repository.id, flight_recorder::watchers::WatchScope::Worktree, true};
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, notice);
  EXPECT_TRUE(sink_->changes().empty()) << "nothing changed";
  repo_.commit_file("b.txt", "two\n", "outside");
  // The commit is already there, but the notice comes without git. It must also leave the baseline
  // as it was, or the last notice of this test would find no change.
  dispatch_notice(*core_->flight(), core_->catalogue(), std::nullopt, *sink_, notice);
  EXPECT_TRUE(sink_->changes().empty()) << "without git the notice is dropped";
  notice.repository_id = "removed";
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, notice);
  EXPECT_TRUE(sink_->changes().empty());
  notice.repository_id = repository.id;
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, notice);
  ASSERT_EQ(sink_->changes().size(), 1u);
  EXPECT_EQ(sink_->changes()[0].reason, RepositoryChangedReason::ExternalChange);
  auto events = core_->flight()->list(repository.id, 10);
  ASSERT_FALSE(events->empty());
  EXPECT_EQ(events->front().title.rfind("External changes detected (watcher overflow)", 0), 0u);
}

// A batch of Git metadata alone changed no working file: its reading takes
// the refs, HEAD, the index and the stash without walking the tree, so an
// edit it did not report waits for the notice that does.
TEST_F(RoadsTest, AMetadataNoticeReadsWithoutTheWalkAndAWorktreeNoticeWalks) {
  start();
  const auto repository = add(repo_);
  const git_native_adapter::GitCli git(testing::system_git(), repo_.path());
  ASSERT_TRUE(core_->flight()->reconciler()->seed(git, repository.id).has_value());
  using flight_recorder::watchers::WatchNotice;
  using flight_recorder::watchers::WatchScope;
  // The two notices differ in their scope and in the last field, false for metadata alone and true
  // for changed working files.
  const WatchNotice metadata_only{repository.id, WatchScope::GitMetadata, false, false};
  const WatchNotice worktree{repository.id, WatchScope::Worktree, false, true};

  repo_.write("a.txt", "edited outside\n");
  // This reading passes over the edit and must not take it into the baseline either, because the
  // working-tree notice right after has to find it as new.
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, metadata_only);
  EXPECT_TRUE(sink_->changes().empty()) << "a metadata notice does not walk for an edit";
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, worktree);
  ASSERT_EQ(sink_->changes().size(), 1u) << "the working-tree notice finds the edit";

  repo_.git({"add", "a.txt"});
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, metadata_only);
  ASSERT_EQ(sink_->changes().size(), 2u) << "staging from a terminal changes the index, read without the walk";
  EXPECT_EQ(sink_->changes()[1].reason, RepositoryChangedReason::ExternalChange);
  repo_.commit("outside commit");
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, metadata_only);
  ASSERT_EQ(sink_->changes().size(), 3u);
  auto events = core_->flight()->list(repository.id, 10);
  ASSERT_TRUE(events.has_value());
  const auto titled = [&](std::string_view text) {
    return std::ranges::any_of(*events, [&](const auto& e) { return e.title.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(titled("Staging area changed"));
  EXPECT_TRUE(titled("updated: main")) << "the branch's move is recorded";
}

// The screen's status read and the watcher's own walk hash the same
// records: a walk of a tree nobody touched since the screen read it
// announces nothing, so a change does not make the screens read twice.
TEST_F(RoadsTest, AWalkAfterTheScreensReadOfTheSameTreeAnnouncesNothing) {
  // Three kinds of status entry are in place before the core starts: an edited file, an untracked
  // one in a folder with a space in its name, and a staged one. The screen's read and the walk
  // have to agree on them all.
  repo_.write("a.txt", "edited\n");
  repo_.write("new folder/untracked.txt", "n\n");
  repo_.write("staged.txt", "s\n");
  repo_.git({"add", "staged.txt"});
  start();
  const auto repository = add(repo_);
  using flight_recorder::watchers::WatchNotice;
  using flight_recorder::watchers::WatchScope;
  const WatchNotice worktree{repository.id, WatchScope::Worktree, false, true};
  // This read serves as the baseline, which is why no seed is called here.
  ASSERT_TRUE(core_->repository_status(repository.id).has_value());
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, worktree);
  EXPECT_TRUE(sink_->changes().empty()) << "the walk saw what the screen read";
  repo_.write("a.txt", "edited\n");  // rewritten, still the same status
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, worktree);
  EXPECT_TRUE(sink_->changes().empty());
  repo_.write("another.txt", "x\n");
  dispatch_notice(*core_->flight(), core_->catalogue(), testing::system_git(), *sink_, worktree);
  EXPECT_EQ(sink_->changes().size(), 1u) << "a new file is a change";
}

TEST_F(RoadsTest, PlanExecuteAndRestoreThroughTheFacade) {
  // feature gets a commit that main does not contain, so git would refuse a plain delete and the
  // request has to force it. Going back to main matters too, as git does not delete the branch
  // that is checked out.
  repo_.branch("feature");
  repo_.checkout("feature");
  const auto feature_tip = repo_.commit_file("f.txt", "feature\n", "only on feature");
  repo_.checkout("main");
  start();
  const auto repository = add(repo_);
  PlanOperationRequest request{"req-1", repository.id, OperationType::BranchDelete, "Delete feature",
                               std::map<std::string, std::string>{{"name", "feature"}, {"force", "true"}}};
  auto preview = core_->operation_plan(request);
  ASSERT_TRUE(preview.has_value()) << preview.error().debug_string();
  ASSERT_TRUE(preview->operation_id.has_value());
  // The same request with the same id gives the first plan back and makes no second one.
  auto replayed = core_->operation_plan(request);
  ASSERT_TRUE(replayed.has_value());
  EXPECT_EQ(replayed->operation_id, preview->operation_id);
  // The id stays and the intent changes. The intent is part of what is compared, so the used id is
  // refused.
  request.intent = "something else";
  auto mismatch = core_->operation_plan(request);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().what_happened(), "requestId was already used for a different operation plan payload");

  auto executed = core_->operation_execute({*preview->operation_id, git_domain::time::iso_now()});
  ASSERT_TRUE(executed.has_value()) << executed.error().debug_string();
  EXPECT_EQ(executed->status, OperationStatus::Succeeded) << executed->redacted_error.value_or("");
  EXPECT_TRUE(repo_.git_result({"rev-parse", "--verify", "--quiet", "refs/heads/feature"}).exit_code != 0);
  // The wait is short because the completion is expected to be announced by the time the execution
  // returns.
  EXPECT_TRUE(sink_->wait_for_change(repository.id, RepositoryChangedReason::OperationCompleted,
                                     std::chrono::milliseconds(10)));
  ASSERT_TRUE(executed->checkpoint_id.has_value()) << "a forced branch delete runs after a checkpoint";

  // Restores the refs alone, which is enough to bring the branch back at the commit it had.
  git_domain::operations::RestoreRequest restore{repository.id, executed->checkpoint_id, std::nullopt, std::nullopt,
                                                 {CapsuleDomain::Refs}};
  auto restored = core_->operation_restore(restore);
  ASSERT_TRUE(restored.has_value()) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  EXPECT_EQ(repo_.rev_parse("feature"), feature_tip);

  auto listed = core_->operation_list_page(std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
  auto missing = core_->operation_execute({"op-missing", git_domain::time::iso_now()});
  EXPECT_EQ(missing.error().code(), "KVR-OPERATION-0404");
  // Looking up an unknown id is no error but an empty answer, whereas executing it fails with a
  // code.
  EXPECT_FALSE(core_->operation_get("op-missing")->has_value());
}

TEST_F(RoadsTest, ADirectRequestRepeatedAfterItFinishedIsAnsweredFromTheJournal) {
  start();
  const auto repository = add(repo_);
  PlanOperationRequest request{"direct-1", repository.id, OperationType::BranchCreate, "Create topic",
                               std::map<std::string, std::string>{{"name", "topic"}}};
  auto first = core_->operation_execute_direct(request);
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  EXPECT_EQ(first->status, OperationStatus::Succeeded);
  // Removes the branch behind the core's back, so a second run of git would bring it back and give
  // itself away. The repeated request must answer with the finished operation instead.
  repo_.git({"branch", "-D", "topic"});
  sink_->clear();
  auto again = core_->operation_execute_direct(request);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, first->id);
  EXPECT_TRUE(repo_.git_result({"rev-parse", "--verify", "--quiet", "refs/heads/topic"}).exit_code != 0)
      << "git did not run again";
  EXPECT_EQ(sink_->changes().size(), 1u);

  PlanOperationRequest orphan{"direct-2", "not-catalogued", OperationType::BranchCreate, "x",
                              std::map<std::string, std::string>{{"name", "x"}}};
  auto refused = core_->operation_execute_direct(orphan);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-REPO-DISCOVERY-0001");
  ASSERT_TRUE(refused.error().details().has_value());
  EXPECT_EQ((*refused.error().details())["authorizationCreated"], false);
}

TEST_F(RoadsTest, RehearsalLeavesNoTemporaryFolder) {
  repo_.branch("feature");
  start();
  const auto repository = add(repo_);
  PlanOperationRequest request{"sim-1", repository.id, OperationType::BranchDelete, "Delete feature",
                               std::map<std::string, std::string>{{"name", "feature"}}};
  auto preview = core_->operation_plan(request);
  ASSERT_TRUE(preview.has_value());
  auto rehearsed = core_->operation_simulate(*preview->operation_id);
  ASSERT_TRUE(rehearsed.has_value()) << rehearsed.error().debug_string();
  const auto folder = data_.path() / "kovra" / "capsules" / repository.id;
  // The folder may not exist at all after a rehearsal, and then nothing can be left in it.
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
    }
  }
  EXPECT_EQ(core_->operation_simulate("op-missing").error().code(), "KVR-OPERATION-0404");
}

TEST_F(RoadsTest, RehearsalAndBisectWaitForNoOneWhileAnOperationRuns) {
  repo_.branch("feature");
  const std::string first = repo_.commit_file("n.txt", "1\n", "one");
  const std::string second = repo_.commit_file("n.txt", "2\n", "two");
  repo_.commit_file("n.txt", "3\n", "three");
  start();
  const auto repository = add(repo_);
  PlanOperationRequest request{"sim-lease", repository.id, OperationType::BranchDelete, "Delete feature",
                               std::map<std::string, std::string>{{"name", "feature"}}};
  auto preview = core_->operation_plan(request);
  ASSERT_TRUE(preview.has_value());
  // Compared again after the refused bisect, since a bisect checks out commits and could show as a
  // moved HEAD.
  const std::string head_before = repo_.git({"rev-parse", "HEAD"});
  {
    // Stands for an operation in progress. The lease is given up at the end of this block, which
    // is what lets the last rehearsal through.
    auto lease = core_->orchestrator().acquire_lease(repository.id);
    ASSERT_TRUE(lease.has_value());
    auto rehearsed = core_->operation_simulate(*preview->operation_id);
    ASSERT_FALSE(rehearsed.has_value());
    EXPECT_EQ(rehearsed.error().code(), "KVR-OPERATION-0001");
    auto bisect = core_->bisect_start(repository.id, first, second);
    ASSERT_FALSE(bisect.has_value());
    EXPECT_EQ(bisect.error().code(), "KVR-OPERATION-0001");
    EXPECT_EQ(repo_.git({"rev-parse", "HEAD"}), head_before);
  }
  // The same plan still works, so the refusal above did not use it up.
  EXPECT_TRUE(core_->operation_simulate(*preview->operation_id).has_value());
}

// refusal is the expected message; without one the path has to be accepted and name an existing
// file.
struct LocationCase {
  std::string relative;
  std::optional<std::string> refusal;
};

TEST_F(RoadsTest, FileLocationsStayInsideTheWorkingTree) {
  start();
  const auto repository = add(repo_);
  repo_.write("dir/name.txt", "x");
  // The path text escape looks harmless, so the refusal has to come from following the link to its
  // target outside the repository.
  std::filesystem::create_symlink("/etc/passwd", repo_.path() / "escape");
  const std::string traversal = "the file path must be a repository-relative path without traversal";
  // Two rules meet here. The text of the path is judged: a/../b is refused though it would stay
  // inside, and a leading ./ is refused while an inner one, a doubled slash and a trailing slash
  // are accepted. The target is resolved as well, which is what catches escape.
  const std::vector<LocationCase> cases{
      {"src/../../etc/passwd", traversal}, {"/etc/passwd", traversal}, {"./a.txt", traversal}, {"", traversal},
      {"a/../b", traversal},               {"a.txt", std::nullopt},   {"dir/./name.txt", std::nullopt},
      {"dir//name.txt/", std::nullopt},    {"escape", "the file resolves outside the repository working directory"},
  };
  for (const auto& c : cases) {
    auto location = core_->repository_file_location(repository.id, c.relative);
    if (c.refusal) {
      ASSERT_FALSE(location.has_value()) << c.relative;
      EXPECT_EQ(location.error().what_happened(), *c.refusal) << c.relative;
    } else {
      ASSERT_TRUE(location.has_value()) << c.relative << ": " << location.error().debug_string();
      EXPECT_TRUE(location->exists) << c.relative;
    }
  }
  // The expected paths start from the resolved root, because a temporary folder may itself be
  // reached through a link.
  const auto canonical = std::filesystem::canonical(repo_.path());
  // The C++ literal holds one backslash. The relative path comes back with a slash instead, while
  // the absolute path keeps the backslash, which is an ordinary character in a POSIX file name.
  auto missing = core_->repository_file_location(repository.id, "new\\file.txt");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->exists);
  EXPECT_EQ(missing->relative_path, "new/file.txt");
  EXPECT_EQ(missing->absolute_path, (canonical / "new\\file.txt").string());
  EXPECT_EQ(core_->existing_repository_file(repository.id, "new\\file.txt").error().what_happened(),
            "the file does not exist in the current working directory");
  EXPECT_FALSE(core_->repository_file_location(repository.id, "dir")->exists) << "a folder is no file";
  EXPECT_EQ(core_->existing_repository_file(repository.id, "a.txt").value(), (canonical / "a.txt").string());
}

// A tilde is replaced when it opens the text and a slash follows it, so ~ alone and ~bob/x come
// back unchanged.
TEST(ExpandTildeTest, OnlyALeadingTildeSlash) {
  kovra_testing::ScopedEnv env{{"HOME", "/home/ann"}};
  EXPECT_EQ(expand_tilde("~/src"), "/home/ann/src");
  EXPECT_EQ(expand_tilde("~"), "~");
  EXPECT_EQ(expand_tilde("a/~/b"), "a/~/b");
  EXPECT_EQ(expand_tilde("~bob/x"), "~bob/x");
  EXPECT_EQ(expand_tilde(""), "");
  // With HOME unset there is nothing to put in the tilde's place, and the text is returned as it
  // was.
  kovra_testing::ScopedEnv unset{{"HOME", std::nullopt}};
  EXPECT_EQ(expand_tilde("~/src"), "~/src");
}

}  // namespace
}  // namespace app_core

namespace app_core {
namespace {

TEST_F(RoadsTest, RemovingALinkedWorktreeClearsItsCatalogueEntry) {
  const auto linked = data_.path() / "linked";
  repo_.git({"worktree", "add", "-b", "side", linked.string()});
  start();
  const auto main_repo = add(repo_);
  // The linked folder is added as a repository of its own, sharing the first one's home, so the
  // catalogue has an entry that the removal must clear.
  kovra_testing::GitRepo linked_repo(linked, repo_.shared_home());
  const auto linked_entry = add(linked_repo);
  ASSERT_TRUE(core_->watch_set(linked_entry.id, true).has_value());

  // Not in canonical form: the upkeep canonicalises before it compares.
  const auto spelled = (data_.path() / "." / "linked").string();
  // The request goes to the main repository, while the entry to be cleared has another id and is
  // found by its path.
  PlanOperationRequest request{"wt-1", main_repo.id, OperationType::WorktreeRemove, "Remove side worktree",
                               std::map<std::string, std::string>{{"path", spelled}}};
  auto preview = core_->operation_plan(request);
  ASSERT_TRUE(preview.has_value()) << preview.error().debug_string();
  auto executed = core_->operation_execute({*preview->operation_id, git_domain::time::iso_now()});
  ASSERT_TRUE(executed.has_value()) << executed.error().debug_string();
  ASSERT_EQ(executed->status, OperationStatus::Succeeded) << executed->redacted_error.value_or("");
  EXPECT_FALSE(core_->catalogue().get(linked_entry.id)->has_value());
  EXPECT_FALSE(core_->watchers().is_watching(linked_entry.id));
  EXPECT_TRUE(core_->catalogue().get(main_repo.id)->has_value());
}

TEST_F(RoadsTest, ResolvingAConflictWaitsForNoOneWhileAnOperationRuns) {
  start();
  const auto repository = add(repo_);
  auto lease = core_->orchestrator().acquire_lease(repository.id);
  ASSERT_TRUE(lease.has_value());
  // The empty request names nothing to resolve, so the code checked below shows that the lease is
  // tested before the content.
  auto refused = core_->repository_resolve_conflict(repository.id, git_domain::ConflictResolutionRequest{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0001");
  EXPECT_TRUE(sink_->changes().empty());
}

TEST_F(RoadsTest, FocusLeavesARepositoryAloneWhileItsStartIsInProgress) {
  start();
  const auto repository = add(repo_);
  ASSERT_TRUE(core_->catalogue().set_monitoring(repository.id, true).has_value());
  {
    // Marks a start as in progress until the end of this block. A focus call in between must not
    // begin a second one, and the same call afterwards does start the watcher.
    const auto pending = core_->watchers().begin_start(repository.id);
    core_->reconcile_focused();
    EXPECT_FALSE(core_->watchers().is_watching(repository.id));
  }
  core_->reconcile_focused();
  EXPECT_TRUE(core_->watchers().is_watching(repository.id));
}

// The database file removed, or replaced by an older copy of itself, while
// the program runs. The program's connection still writes to the file it
// opened, which no later start reads: the next operation is refused before
// it touches the repository. After a restart on the same data folder the
// checkpoint taken before is still on disk, never removed as an unknown
// folder (set aside where the database that is now in place lists the
// repository, left where it is when no database knows the repository).
class DatabaseFileGone : public RoadsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DatabaseFileGone, RefusesOperationsAndKeepsTheCheckpointsAcrossARestart) {
  const bool older_copy = GetParam();
  start();
  const auto repository = add(repo_);
  const auto older = data_.path() / "older-app.db";
  // Copied after the repository was added and before the first operation, so the copy knows the
  // repository and not its checkpoint. That difference decides the outcome after the restart.
  if (older_copy) testing::sql(core_->store(), "VACUUM INTO ?1", older.string());

  // Plans a discard of a.txt and returns the operation's id without running it. A failed plan is
  // reported and gives an empty id, as a lambda that returns a value cannot use ASSERT.
  const auto discard = [&](const std::string& request_id) {
    PlanOperationRequest request{request_id, repository.id, OperationType::Discard, "Discard a.txt",
                                 std::map<std::string, std::string>{{"paths", "[\"a.txt\"]"}}};
    auto preview = core_->operation_plan(request);
    EXPECT_TRUE(preview.has_value()) << preview.error().debug_string();
    return preview.value_or(git_domain::operations::OperationPreview{}).operation_id.value_or("");
  };
  kovra_testing::write_file(repo_.path() / "a.txt", "work\n");
  auto done = core_->operation_execute({discard("discard-1"), git_domain::time::iso_now()});
  ASSERT_TRUE(done.has_value()) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  ASSERT_TRUE(done->checkpoint_id.has_value());
  const std::string capsule = *done->checkpoint_id;
  const auto capsules = data_.path() / "kovra" / "capsules" / repository.id;
  ASSERT_TRUE(std::filesystem::exists(capsules / capsule / "checksums.json"));

  kovra_testing::write_file(repo_.path() / "a.txt", "more work\n");
  const std::string head = repo_.head();
  // Planned while the database file is still in place, so the refusal below belongs to the
  // execution and not to the planning.
  const std::string second = discard("discard-2");
  // The write-ahead log folded into the file, as SQLite does from time to
  // time: a log left beside a replaced file would be read into it at the
  // next start, and the older copy is all that start is to find.
  testing::sql(core_->store(), "PRAGMA wal_checkpoint(TRUNCATE)");
  if (older_copy) {
    // The open connection goes on with the file it had, while the path now names another one.
    std::filesystem::rename(older, db_path());
  } else {
    std::filesystem::remove(db_path());
  }
  auto refused = core_->operation_execute({second, git_domain::time::iso_now()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-STORE-0001");
  EXPECT_EQ(refused.error().summary(), "The app database file was removed or replaced.");
  EXPECT_EQ(kovra_testing::read_file(repo_.path() / "a.txt"), "more work\n");
  EXPECT_EQ(repo_.head(), head);
  // Counts the checkpoint folders, leaving out names that begin with a dot. The first discard made
  // one, and the refused run must add none.
  std::size_t folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(capsules)) {
    if (!entry.path().filename().string().starts_with(".")) ++folders;
  }
  EXPECT_EQ(folders, 1u) << "the refused run took a checkpoint";

  // Lets go of the old core before a new one opens the same data folder.
  core_.reset();
  start();
  // Empties the sink after the start, so the single notification counted below comes from the
  // maintenance.
  sink_->clear();
  core_->run_startup_maintenance();
  // The older copy lists the repository but not this checkpoint, so its folder is moved whole to
  // unlisted. With the file removed the new database knows no repository, and the folder stays
  // where it was.
  if (older_copy) {
    EXPECT_FALSE(std::filesystem::exists(capsules / capsule));
    EXPECT_TRUE(std::filesystem::exists(capsules / "unlisted" / capsule / "checksums.json"));
    const auto notifications = sink_->notifications();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].title, "Recovery capsules set aside");
  } else {
    EXPECT_TRUE(std::filesystem::exists(capsules / capsule / "checksums.json"));
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, DatabaseFileGone, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ReplacedByAnOlderCopy") : std::string("Removed");
                         });

}  // namespace
}  // namespace app_core
