// What is left when a run cannot finish normally: a journal that stops
// accepting writes after git ran, a process killed in the middle of a run,
// a commit whose outcome must be reconciled, and writing the index back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_store/sqlite.hpp"
#include "kovra_testing/fake_git.hpp"
#include "operation_journal/journal.hpp"
#include "orchestrator/commit_materialization.hpp"
#include "repo_reads/locked_write.hpp"
#include "operation_orchestrator/failure_outcomes.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using namespace operation_orchestrator::exec;

// The ASSERT macros return from this helper alone: a failing statement marks the test as failed,
// but the caller carries on with its next line. The store's lock is held until the helper returns.
void exec_sql(app_store::Store& store, const std::string& sql) {
  auto guard = store.lock();
  ASSERT_TRUE(guard);
  auto stmt = app_store::Statement::prepare(guard->connection(), sql);
  ASSERT_TRUE(stmt) << stmt.error().message;
  auto done = stmt->execute();
  ASSERT_TRUE(done) << done.error().message;
}

// Each test starts with one commit and an unstaged edit of a.txt, so there is something to stage
// or commit. The triggers the tests create are stored in the schema of app.db itself, so they also
// bind the orchestrator's own connection to that file.
class Recovery : public testing::Test {
 protected:
  Harness h;
  // Must stay declared after h, because its initializer reads h.data_root and members are built in
  // declaration order.
  app_store::Store db = open_store(h.data_root / "app.db");

  void SetUp() override {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "two\n");
  }
};

TEST_F(Recovery, AJournalThatRefusesWritesAfterGitRanEndsRequiringIntervention) {
  // Planned before the triggers exist, so only the execution runs into the refusals.
  const OperationPreview preview = h.plan(h.request(OperationType::Stage, {{"paths", "a.txt"}}));
  exec_sql(db, "CREATE TRIGGER refuse_records BEFORE INSERT ON command_records BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The condition looks at the old status: the update that moves the row to executing still
  // passes, and each later update of that row is aborted. The final status therefore cannot be
  // stored.
  exec_sql(db, "CREATE TRIGGER refuse_finish BEFORE UPDATE ON operations WHEN OLD.status = 'executing' "
               "BEGIN SELECT RAISE(ABORT, 'disk full'); END");

  auto done = h.o().execute(h.git(), "repo-1", Harness::confirm(*preview.operation_id));
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::RequiresIntervention);
  // Only the two ends of the message are pinned, since the store's own error text sits between
  // them.
  EXPECT_TRUE(done->redacted_error->starts_with(
      "Git was already invoked, but the operation journal could not be fully persisted: KVR-STORE-0001"));
  EXPECT_TRUE(done->redacted_error->ends_with(
      ". Do not retry this operation. Inspect the repository and Activity details first."));
  EXPECT_EQ(done->validation_results.back().description, "HEAD captured after command as " + h.repo.head());
  ASSERT_EQ(done->executed_steps.size(), 1u);
  // The step itself counts as completed because git did its work; only the recording failed, so
  // the doubt lies on the operation as a whole.
  EXPECT_EQ(done->executed_steps[0].status, git_domain::operations::StepStatus::Completed);
  EXPECT_EQ(done->progress, (git_domain::operations::OperationProgress{100, "Needs review"}));
  EXPECT_EQ(h.events->milestones().back(), (std::pair<std::uint32_t, std::string>{100, "Needs review. Do not retry"}));
  // The change event is still expected, because the repository was modified whether or not the
  // journal could say so.
  EXPECT_EQ(h.events->changed_repositories().size(), 1u);
  EXPECT_EQ(h.flight->events().at(0).outcome, git_domain::flight::FlightOutcome::Incomplete);

  // The row stayed in flight; the next start's recovery settles it.
  EXPECT_EQ(h.stored(done->id).status, OperationStatus::Executing);
  // Recovery has to update the row while its old status is executing, which this trigger would
  // abort. The trigger on command_records stays, so recovery must manage without inserting a
  // command record.
  exec_sql(db, "DROP TRIGGER refuse_finish");
  operation_journal::Journal journal(db.clone());
  ASSERT_TRUE(journal.recover_incomplete());
  const OperationTransaction recovered = h.stored(done->id);
  EXPECT_EQ(recovered.status, OperationStatus::RequiresIntervention);
  EXPECT_EQ(recovered.redacted_error, std::string(operation_journal::kCrashRecoveryError));
}

TEST_F(Recovery, ACommitWhoseRecordCannotBeJournaledReportsTheRefUnchanged) {
  // The edit has to be staged, or the planned commit would hold nothing new against HEAD.
  h.repo.git({"add", "a.txt"});
  const std::string before = h.repo.head();
  const OperationPreview preview = h.plan(h.request(OperationType::Commit, {{"message", "m"}}));
  // Only new command records are refused here. Updates of the operation row still work, so the
  // final status reaches the database and is read back below without any recovery.
  exec_sql(db, "CREATE TRIGGER refuse_records BEFORE INSERT ON command_records BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto done = h.o().execute(h.git(), "repo-1", Harness::confirm(*preview.operation_id));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, OperationStatus::RequiresIntervention);
  EXPECT_EQ(done->validation_results.back().description,
            "The compare-and-swap destination ref is unchanged after the journal failure");
  // An empty after value goes with the unmoved branch: no new position may be reported for a ref
  // that was never updated.
  EXPECT_FALSE(done->affected_refs.at(0).after);
  EXPECT_EQ(h.repo.head(), before) << "the run stopped before the ref update";
  EXPECT_EQ(h.stored(done->id).status, OperationStatus::RequiresIntervention);
}

// The child side of the kill test: runs one execution whose ref update
// blocks until the parent has killed this process.
TEST(CrashChild, RunsAnExecutionUntilKilled) {
  // The variable is the switch between the two roles: an ordinary run of the test binary lacks it
  // and skips, while the parent test sets it just before starting the child.
  const char* db_path = std::getenv("KOVRA_ORCH_CRASH_DB");
  if (db_path == nullptr) GTEST_SKIP() << "only run as the child of the kill test";
  git_native_adapter::ignore_sigpipe();
  app_store::Store store = open_store(db_path);
  checkpoint_store::CheckpointStore checkpoints(std::getenv("KOVRA_ORCH_CRASH_CAPSULES"), store.clone());
  auto orch = Orchestrator::with_flight(std::move(store), std::move(checkpoints), std::make_shared<RecordingEvents>(),
                                        90, nullptr);
  const GitCli git(std::getenv("KOVRA_ORCH_CRASH_GIT"), std::getenv("KOVRA_ORCH_CRASH_REPO"));
  (void)orch.execute(git, "repo-1", Harness::confirm(std::getenv("KOVRA_ORCH_CRASH_OP")));
  // Reached only if the execution returns before the kill. It ends the process without running
  // destructors or the rest of the test framework.
  std::_Exit(0);
}

TEST_F(Recovery, AProcessKilledMidRunIsSettledAtTheNextStart) {
  h.repo.git({"add", "a.txt"});
  const std::string before = h.repo.head();
  const OperationPreview preview = h.plan(h.request(OperationType::Commit, {{"message", "m"}}));
  // The script looks for update-ref among its arguments. If found, it creates the marker, polls
  // for the release file, removes the marker and exits with 1 without running the real command, so
  // the ref never moves even after the release. Any other command is handed on to "$G" with its
  // arguments unchanged.
  const kovra_testing::FakeGit stand_in(
      "for a in \"$@\"; do\n  if [ \"$a\" = update-ref ]; then\n    touch \"$W/ref-update-started\"\n"
      "    while [ ! -e \"$W/release\" ]; do sleep 0.05; done\n    rm -f \"$W/ref-update-started\"\n"
      "    exit 1\n  fi\ndone\nexec \"$G\" \"$@\"");
  const fs::path marker = stand_in.file("ref-update-started");
  const fs::path release = stand_in.file("release");
  const fs::path wrapper = stand_in.program();

  // Resolved before the fork, since the child starts this same test binary again. The exec gives
  // it a fresh process image, with the environment as the only way to hand over paths and the
  // operation id.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("KOVRA_ORCH_CRASH_DB", (h.data_root / "app.db").c_str(), 1);
    ::setenv("KOVRA_ORCH_CRASH_CAPSULES", h.checkpoints_root.c_str(), 1);
    ::setenv("KOVRA_ORCH_CRASH_GIT", wrapper.c_str(), 1);
    ::setenv("KOVRA_ORCH_CRASH_REPO", h.repo.path().c_str(), 1);
    ::setenv("KOVRA_ORCH_CRASH_OP", preview.operation_id->c_str(), 1);
    ::execl(exe.c_str(), exe.c_str(), "--gtest_filter=CrashChild.RunsAnExecutionUntilKilled", static_cast<char*>(nullptr));
    // Runs only when execl failed. The parent does not watch for an early exit, so it would then
    // wait out its full deadline and fail on the missing marker.
    std::_Exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool reached = fs::exists(marker);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  kovra_testing::write_file(release, "");
  ASSERT_TRUE(reached) << "the child never reached the ref update";
  // The orphaned git stand-in notices the release and ends by itself.
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The script removes the marker right after its wait loop, so the marker's absence shows that
  // the orphan has seen the release.
  while (fs::exists(marker) && std::chrono::steady_clock::now() < gone_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(marker));

  const OperationTransaction in_flight = h.stored(*preview.operation_id);
  EXPECT_EQ(in_flight.status, OperationStatus::Executing);
  // One record is exact: commit-tree had finished and was recorded, while update-ref was still
  // blocked and left none.
  ASSERT_EQ(in_flight.command_records.size(), 1u) << "the commit object's record was journaled before the kill";
  EXPECT_EQ(in_flight.command_records[0].argv[1], "commit-tree");

  // The next start.
  h.rebuild();
  auto recovered = h.o().journal().recover_incomplete();
  ASSERT_TRUE(recovered);
  // Recovery returns the operations it settled, and this database holds a single one in flight.
  ASSERT_EQ(recovered->size(), 1u);
  const OperationTransaction settled = h.stored(*preview.operation_id);
  EXPECT_EQ(settled.status, OperationStatus::RequiresIntervention);
  EXPECT_EQ(settled.redacted_error, std::string(operation_journal::kCrashRecoveryError));
  // The commit object made by commit-tree exists by now, but no branch points to it.
  EXPECT_EQ(h.repo.head(), before);
  // The repository is free again for this process.
  EXPECT_TRUE(h.o().acquire_lease("repo-1"));
}

// Main has moved from base to made, and tree is the tree of made. The tests run no operation: they
// describe a failed commit in a transaction and let the reconciliation compare that with the
// branch as it stands.
class Reconciliation : public testing::Test {
 protected:
  Harness h;
  std::string base;
  std::string made;
  std::string tree;

  void SetUp() override {
    base = h.repo.commit_file("a.txt", "one\n", "first");
    made = h.repo.commit_file("a.txt", "two\n", "second");
    tree = h.rev("HEAD^{tree}");
  }

  // The before argument is where the branch supposedly stood when the run began; passing made
  // means it has not moved, passing base means it has.
  OperationTransaction tx(std::optional<std::string> before, Params params) {
    OperationTransaction t;
    t.type = OperationType::Commit;
    t.affected_refs.push_back({"refs/heads/main", std::move(before), std::nullopt});
    // The parameters are moved in first, so the observations below must be read from the
    // transaction and not from params.
    t.input_parameters = std::move(params);
    // The engine's readings are named among the parameters, as journal rows
    // of the older shape kept them, and read as from such a row.
    t.observations = git_domain::operations::Observations::from_parameters(t.input_parameters);
    return t;
  }
};

TEST_F(Reconciliation, TellsProvenUnchangedAndUnknownApart) {
  using Kind = CommitReconciliation::Kind;
  // Without an affected ref there is no branch to compare, so nothing can be concluded.
  EXPECT_EQ(reconcile_failed_commit(h.git(), OperationTransaction{}).kind, Kind::Unknown);
  EXPECT_EQ(reconcile_failed_commit(h.git(), tx(made, {})).kind, Kind::Unchanged);
  // The branch left base and its tip carries the expected tree, so the tip, made, is reported as
  // the resulting commit.
  EXPECT_EQ(reconcile_failed_commit(h.git(), tx(base, {{"expectedTree", tree}})),
            (CommitReconciliation{Kind::Proven, made}));
  EXPECT_EQ(reconcile_failed_commit(h.git(), tx(base, {{"expectedTree", tree}, {"generatedCommitOid", base}})).kind,
            Kind::Unknown)
      << "the right tree on the branch, but not the commit this run made";
  // HEAD^^{tree} is the tree of base, where a.txt holds "one", while the tip holds "two": the
  // branch moved, but not to the expected content.
  EXPECT_EQ(reconcile_failed_commit(h.git(), tx(base, {{"expectedTree", h.rev("HEAD^^{tree}")}})).kind, Kind::Unknown);

  OperationTransaction new_branch;
  new_branch.affected_refs.push_back({"refs/heads/never", std::nullopt, std::nullopt});
  // The branch was absent before and is absent now, which counts as unchanged and not as unknown.
  EXPECT_EQ(reconcile_failed_commit(h.git(), new_branch).kind, Kind::Unchanged);
}

// The folder is a plain temporary one without a repository, so the restore depends on nothing but
// the index and index.lock files in it.
TEST(IndexRestore, WritesThroughALockFileAndRespectsAnotherWriter) {
  kovra_testing::TempDir dir("kovra-index");
  const fs::path index = dir.path() / "index";
  const fs::path lock = dir.path() / "index.lock";

  ASSERT_TRUE(restore_index_bytes(dir.path(), "saved", std::nullopt));
  EXPECT_EQ(kovra_testing::read_file(index), "saved");
  EXPECT_FALSE(fs::exists(lock));

  kovra_testing::write_file(lock, "someone else");
  EXPECT_TRUE(restore_index_bytes(dir.path(), "saved", std::nullopt)) << "identical bytes need no write";
  // Different bytes do need the lock, which the other writer holds, so the call fails and the
  // index keeps its old content.
  auto refused = restore_index_bytes(dir.path(), "other", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0012");
  EXPECT_EQ(kovra_testing::read_file(index), "saved");
  EXPECT_EQ(kovra_testing::read_file(lock), "someone else") << "another writer's lock is never touched";

  fs::remove(lock);
  ASSERT_TRUE(restore_index_bytes(dir.path(), "other", std::nullopt));
  EXPECT_EQ(kovra_testing::read_file(index), "other");

  // Written back dated as the index it was saved from, so git judges its
  // cached file data against that time.
  const struct timespec saved_at{1700000000, 123456789};
  ASSERT_TRUE(restore_index_bytes(dir.path(), "saved again", saved_at));
  struct stat written{};
  ASSERT_EQ(::stat(index.c_str(), &written), 0);
  EXPECT_EQ(written.st_mtim.tv_sec, saved_at.tv_sec);
  // The nanoseconds are compared too: a restore that kept only the whole second 1700000000 would
  // pass the line above and fail here.
  EXPECT_EQ(written.st_mtim.tv_nsec, saved_at.tv_nsec);
  EXPECT_FALSE(fs::exists(lock));
}

TEST(PatchApply, ABlankPatchRunsNothing) {
  Harness h;
  h.repo.commit_file("a.txt", "one\n", "first");
  // Neither blank call reports a result. That they left the file alone shows in the real patch
  // below, which still finds the line "one" it has to replace.
  apply_patch_best_effort(h.git(), std::string("\n\n \t\r\f"), false);
  apply_patch_best_effort(h.git(), std::nullopt, true);
  const std::string patch = "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-one\n+two\n";
  apply_patch_best_effort(h.git(), patch, false);
  EXPECT_EQ(h.repo.read("a.txt"), "two\n");
  apply_patch_best_effort(h.git(), patch, false);  // no longer applies: ignored
  EXPECT_EQ(h.repo.read("a.txt"), "two\n");
}

}  // namespace
}  // namespace orchestrator_test
