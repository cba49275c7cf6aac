// Runs whose commands fail: the commit reconciliation, the checkpoint
// rollback, and a step that cannot even be prepared.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using git_domain::operations::StepStatus;

// Each test starts from one commit plus a staged change, so a Commit plan has something to record.
// Plans are made with the plain git and the obstacle is put in place only for the execution, so a
// failure comes from the run and not from the planning.
class Failures : public testing::Test {
 protected:
  Harness h;

  void SetUp() override {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "two\n");
    h.repo.git({"add", "a.txt"});
  }

  // A git that treats "update-ref" as told: "refuse" fails without running
  // it, "lie" runs it and then reports failure.
  GitCli git_with_update_ref(const std::string& mode) {
    // The mode is part of the file name, so wrappers for different modes can stand side by side in
    // the data folder.
    const fs::path wrapper = h.data_dir.path() / ("git-" + mode);
    // The script looks through all arguments and not just the first, so update-ref is found even
    // when options come before it.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = update-ref ]; then\n";
    if (mode == "refuse") {
      script += "    echo 'fatal: cannot lock ref' >&2\n    exit 128\n";
    } else {
      // The inner git is called without exec, so the shell lives on to print the error and exit
      // with 1 after the ref has really moved.
      script += "    git \"$@\"\n    echo 'error: reported failure' >&2\n    exit 1\n";
    }
    // A call without update-ref falls out of the loop and is replaced by the real git, which
    // passes its output and exit code on unchanged.
    script += "  fi\ndone\nexec git \"$@\"\n";
    kovra_testing::write_file(wrapper, script);
    ::chmod(wrapper.c_str(), 0755);
    return GitCli(wrapper, h.repo.path());
  }

  // The id must come from a plan made on the same harness. The confirmation is stamped with the
  // current time, so the age of the confirmation plays no part here.
  git_domain::Result<OperationTransaction> run(const GitCli& git, const std::string& id) {
    return h.o().execute(git, "repo-1", Harness::confirm(id));
  }
};

TEST_F(Failures, ACommitWhoseRefUpdateWasRefusedEndsFailedWithTheRefUnchanged) {
  const std::string before = h.repo.head();
  const auto preview = h.plan(h.request(OperationType::Commit, {{"message", "m"}}));
  // Only the execution gets the wrapper: the commit object is still made by the real git, then
  // update-ref exits with 128 and HEAD stays where it was.
  auto done = run(git_with_update_ref("refuse"), *preview.operation_id);
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Failed);
  EXPECT_EQ(done->redacted_error, "KVR-GIT-RUNTIME-0003: A Git command failed. Git said: fatal: cannot lock ref");
  // The last result comes from comparing the ref with its old value after the failure. It passes
  // because nothing moved, which is why the run may end as Failed and needs no intervention.
  EXPECT_EQ(done->validation_results.back(),
            (git_domain::operations::ValidationResult{
                "The compare-and-swap destination ref remained unchanged after Git reported commit failure", true}));
  EXPECT_EQ(h.repo.head(), before);
  ASSERT_EQ(done->executed_steps.size(), 2u);
  EXPECT_EQ(done->executed_steps[1].status, StepStatus::Failed);
  EXPECT_EQ(h.stored(done->id).status, OperationStatus::Failed);
}

TEST_F(Failures, ACommitThatLandedDespiteAReportedFailureNeedsReview) {
  const auto preview = h.plan(h.request(OperationType::Commit, {{"message", "m"}}));
  auto done = run(git_with_update_ref("lie"), *preview.operation_id);
  ASSERT_TRUE(done) << done.error().debug_string();
  // HEAD is read after the run because the wrapper did move the ref. The same hash must then turn
  // up in the affected ref and in the validation text.
  const std::string head = h.repo.head();
  EXPECT_EQ(done->status, OperationStatus::RequiresIntervention);
  EXPECT_EQ(done->affected_refs.at(0).after, head);
  EXPECT_EQ(done->redacted_error,
            "KVR-GIT-RUNTIME-0003: A Git command failed. Git said: error: reported failure The commit exists even "
            "though Git returned failure. Do not retry; inspect the linked operation and repository first.");
  EXPECT_EQ(done->validation_results.back().description,
            "Git reported failure, but the expected ref now contains commit " + head + " with the submitted tree");
  EXPECT_EQ(done->progress, (git_domain::operations::OperationProgress{100, "Needs review"}));
  EXPECT_EQ(h.events->milestones().back(), (std::pair<std::uint32_t, std::string>{100, "Needs review. Do not retry"}));
  // The change is announced although Git reported an error, because listeners would otherwise keep
  // showing the state before the commit.
  EXPECT_EQ(h.events->changed_repositories().size(), 1u);
  EXPECT_EQ(h.stored(done->id).status, OperationStatus::RequiresIntervention);
}

TEST_F(Failures, AFailedRunWithACheckpointIsRolledBackFromIt) {
  const std::string first = h.repo.head();
  h.repo.commit("second");
  const std::string second = h.repo.head();
  const auto preview = h.plan(h.request(OperationType::Reset, {{"mode", "hard"}, {"target", first}}));
  // Git refuses to write the index while index.lock exists, so the hard reset fails. The file is
  // created after planning and the test leaves it there, so the checkpoint and the rollback must
  // also cope with it.
  kovra_testing::write_file(h.repo.path() / ".git" / "index.lock", "");
  auto done = run(h.git(), *preview.operation_id);
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(done->checkpoint_id);
  EXPECT_EQ(done->status, OperationStatus::RolledBack);
  EXPECT_EQ(done->redacted_error, "KVR-GIT-RUNTIME-0003: A Git command failed. Git said: fatal: Unable to create '" +
                                      (h.repo.path() / ".git" / "index.lock").string() + "': File exists.");
  // Restoring counts as a passed check, so it is looked up among the passed results, where it must
  // come last.
  EXPECT_EQ(descriptions(done->validation_results, true).back(),
            "Repository restored from checkpoint " + *done->checkpoint_id + " after the failure");
  EXPECT_EQ(h.repo.head(), second);
  const auto milestones = h.events->milestones();
  // The milestone is searched for and not expected at the end, since further events may follow the
  // one at 95 percent.
  EXPECT_NE(std::ranges::find(milestones, std::pair<std::uint32_t, std::string>{95, "Rolling back from checkpoint"}),
            milestones.end());
  EXPECT_EQ(h.events->changed_repositories().size(), 1u);
  EXPECT_EQ(h.stored(done->id).status, OperationStatus::RolledBack);
}

TEST_F(Failures, AStepThatCannotBePreparedBeforeAnyCommandIsJournaledAsFailed) {
  const std::string base = h.repo.head();
  // Drops the staged change from SetUp, so the rebase is planned on a clean tree and the next
  // commit holds only b.txt.
  h.repo.git({"reset", "-q", "--hard"});
  const std::string keep = h.repo.commit_file("b.txt", "b\n", "keep");
  const std::string actions = R"([{"action":"pick","oid":")" + keep + R"("}])";
  // The file that blocks the scratch folder below would also make the safety checkpoint fail.
  // Without emergencyNoCheckpoint the run would be refused for that reason and never reach the
  // step this test is about.
  const auto preview = h.plan(h.request(OperationType::InteractiveRebase,
                                        {{"onto", base}, {"actions", actions}, {"emergencyNoCheckpoint", "true"}}));
  // The scratch folder for the todo cannot be made.
  kovra_testing::write_file(h.checkpoints_root, "in the way");
  auto done = run(h.git(), *preview.operation_id);
  // Here execute returns an error and no transaction, unlike a Git command that fails. The journal
  // must still get a final status, so the test reads the stored operation.
  ASSERT_FALSE(done);
  const OperationTransaction stored = h.stored(*preview.operation_id);
  EXPECT_EQ(stored.status, OperationStatus::Failed) << "never left executing";
  EXPECT_EQ(stored.redacted_error, done.error().to_text());
  EXPECT_TRUE(stored.command_records.empty());
  EXPECT_EQ(h.repo.head(), keep);
}

}  // namespace
}  // namespace orchestrator_test
