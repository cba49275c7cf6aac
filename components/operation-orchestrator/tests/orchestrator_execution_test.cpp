// Plan, execute and validate on real repositories: the main road of commit,
// stage, discard, branch and reset, with the journal, checkpoints, progress
// and flight events each run leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using git_domain::operations::StepStatus;

// Runs whole operations against real repositories: plan_and_execute takes a type and parameters
// through planning and confirmation and returns the finished transaction. The tests then look from
// several sides, asking Git directly what the repository holds and comparing that with the
// transaction, the journaled copy, the checkpoints, the progress milestones and the flight events.
// Tests that need another starting point build their own Harness and leave the fixture's alone.
// The failure test plans and executes in two separate calls, so that it can disturb the repository
// in between.
class Execution : public testing::Test {
 protected:
  Harness h;

  // Two commits, so that HEAD^ exists as a reset target and as a starting point for side branches.
  // Later tests rely on a.txt being committed as "one".
  void SetUp() override {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.commit_file("dir/b.txt", "two\n", "second");
  }
};

TEST_F(Execution, CommitRunsThroughCommitTreeAndCompareAndSwapAndIsValidated) {
  const std::string before = h.repo.head();
  h.repo.write("a.txt", "changed\n");
  h.repo.git({"add", "a.txt"});
  // Taken before the run: the new commit must hold exactly the tree that was staged, whatever
  // happens to the working files.
  const std::string index_tree = trim_line(h.repo.git({"write-tree"}));

  const OperationTransaction tx = h.plan_and_execute(OperationType::Commit, {{"message", "second change"}});

  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  const std::string head = h.repo.head();
  EXPECT_NE(head, before);
  EXPECT_EQ(h.rev("HEAD^"), before);
  EXPECT_EQ(h.rev("HEAD^{tree}"), index_tree);
  EXPECT_EQ(trim_line(h.repo.git({"log", "-1", "--format=%s"})), "second change");
  EXPECT_EQ(trim_line(h.repo.git({"reflog", "-1", "--format=%gs", "refs/heads/main"})), "kovra commit");

  // Executed steps and records, in order, journaled.
  ASSERT_EQ(tx.executed_steps.size(), 2u);
  EXPECT_EQ(tx.executed_steps[0].step_type, "commit-object");
  EXPECT_EQ(tx.executed_steps[1].step_type, "commit-ref-update");
  EXPECT_EQ(tx.executed_steps[0].sequence, 1u);
  EXPECT_EQ(tx.executed_steps[1].sequence, 2u);
  for (const auto& step : tx.executed_steps) EXPECT_EQ(step.status, StepStatus::Completed);
  ASSERT_EQ(tx.command_records.size(), 2u);
  EXPECT_EQ(tx.command_records[0].argv[1], "commit-tree");
  EXPECT_EQ(tx.command_records[1].argv[1], "update-ref");
  // update-ref takes the new value first and the old one after it, and Git moves the ref only
  // while it still holds the old value. The new id cannot be known at planning, because the commit
  // does not exist until commit-tree has run.
  EXPECT_EQ(tx.command_records[1].argv[5], head) << "the placeholder is filled with the new commit";
  EXPECT_EQ(tx.command_records[1].argv[6], before) << "compare-and-swap against the planned head";
  EXPECT_EQ(tx.observations.generated_commit, head);
  EXPECT_FALSE(tx.input_parameters.contains("generatedCommitOid")) << "the run's findings stay out of the parameters";
  EXPECT_EQ(tx.affected_refs.at(0).after, head);
  EXPECT_TRUE(descriptions(tx.validation_results, false).empty());

  const OperationTransaction stored = h.stored(tx.id);
  EXPECT_EQ(stored.status, OperationStatus::Succeeded);
  // The journal must agree with the transaction handed back, since it is what remains for later
  // reads.
  EXPECT_EQ(stored.executed_steps, tx.executed_steps);
  EXPECT_EQ(stored.command_records.size(), 2u);
  EXPECT_EQ(stored.validation_results, tx.validation_results);

  // A safe plan: no checkpoint; progress 10, one per command, 90, 100.
  EXPECT_FALSE(tx.checkpoint_id);
  // The two commands share the span from 10 to 90, 40 each: 10 + 40 = 50 after the first and 90
  // after the second. The validation starts at that same 90, so the number appears twice.
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {10, "Executing"}, {50, "commit-object"}, {90, "commit-ref-update"}, {90, "Validating postconditions"},
      {100, "Done"}};
  EXPECT_EQ(h.events->milestones(), expected);
  EXPECT_EQ(h.events->changed_repositories(), std::vector<std::string>{"repo-1"});

  const auto events = h.flight->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "commit: do it");
  EXPECT_EQ(events[0].outcome, git_domain::flight::FlightOutcome::Success);
  EXPECT_NE(events[0].before_state_hash, events[0].after_state_hash);
  EXPECT_TRUE(events[0].attributed_command->starts_with("git commit-tree --no-gpg-sign "));
  // No checkpoint was taken, so there is nothing the event could offer to restore. The commit onto
  // a new branch below has a checkpoint and lists five domains.
  EXPECT_TRUE(events[0].restorable_domains.empty());
}

TEST_F(Execution, CommitOfTheFirstCommitOnAnUnbornBranchHasNoParents) {
  // The fixture's repository already has commits, so an unborn branch needs a separate one.
  Harness fresh;
  fresh.repo.write("first.txt", "hello\n");
  fresh.repo.git({"add", "first.txt"});
  const OperationTransaction tx = fresh.plan_and_execute(OperationType::Commit, {{"message", "root"}});
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  // rev-list --parents prints the commit id followed by its parents. A bare 40 characters
  // therefore means no parent; a single one would make it 81 with the space between.
  EXPECT_EQ(trim_line(fresh.repo.git({"rev-list", "--parents", "-n", "1", "HEAD"})).size(), 40u);
  const auto passed = descriptions(tx.validation_results, true);
  // The first commit is validated by its lack of parents. The check that HEAD moved does not
  // appear, as there was no earlier commit to move from.
  EXPECT_NE(std::ranges::find(passed, "The initial commit has zero parents"), passed.end());
  EXPECT_EQ(std::ranges::find(passed, "HEAD moved to a new commit object"), passed.end());
}

TEST_F(Execution, CommitInASha256RepositoryCarriesTheLongIdThroughTheCompareAndSwap) {
  Harness sha({.object_format = "sha256"});
  sha.repo.commit_file("a.txt", "one\n", "first");
  const std::string before = sha.repo.head();
  // Makes sure that the repository really uses SHA-256, whose ids have 64 hex digits; with shorter
  // ids the test would show nothing about long ones.
  ASSERT_EQ(before.size(), 64u);
  sha.repo.write("a.txt", "two\n");
  sha.repo.git({"add", "a.txt"});
  const OperationTransaction tx = sha.plan_and_execute(OperationType::Commit, {{"message", "long ids"}});
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  const std::string head = sha.repo.head();
  EXPECT_EQ(head.size(), 64u);
  EXPECT_EQ(tx.observations.generated_commit, head);
  // The old head was the compare value of the ref update, so finding it as the parent shows that
  // the long id came through uncut.
  EXPECT_EQ(sha.rev("HEAD^"), before);
}

TEST_F(Execution, CommitOntoANewBranchAttachesHead) {
  h.repo.write("a.txt", "branch work\n");
  h.repo.git({"add", "a.txt"});
  const std::string before = h.repo.head();
  const OperationTransaction tx =
      h.plan_and_execute(OperationType::Commit, {{"message", "on topic"}, {"newBranchName", "topic"}});
  // A new branch is a caution plan: it runs after a light checkpoint.
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  ASSERT_TRUE(tx.checkpoint_id);
  EXPECT_TRUE(tx.checkpoint_id->starts_with("chk-"));
  EXPECT_EQ(tx.rollback_plan.checkpoint_id, tx.checkpoint_id);
  EXPECT_EQ(trim_line(h.repo.git({"symbolic-ref", "HEAD"})), "refs/heads/topic");
  // Only topic gains the commit: main stays on the old head, which is also the parent of the new
  // commit.
  EXPECT_EQ(h.rev("main"), before);
  EXPECT_EQ(h.rev("topic^"), before);
  // The checkpoint is announced first, at 5, below the 10 at which the plain commit reports that
  // it is executing.
  EXPECT_EQ(h.events->milestones().front(), (std::pair<std::uint32_t, std::string>{5, "Creating safety checkpoint"}));
  // One step more than the plain commit: HEAD is attached to the new branch last, after the commit
  // object and the ref exist.
  ASSERT_EQ(tx.executed_steps.size(), 3u);
  EXPECT_EQ(tx.executed_steps[2].step_type, "commit-head-attach");
  EXPECT_EQ(h.flight->events().at(0).restorable_domains.size(), 5u);
}

TEST_F(Execution, StageOfAFileAndOfADirectoryIsValidated) {
  h.repo.write("a.txt", "modified\n");
  // The directory now holds one untracked and one modified file, and staging "dir" must pick up
  // both.
  h.repo.write("dir/c.txt", "new file\n");
  h.repo.write("dir/b.txt", "changed\n");
  const OperationTransaction tx = h.plan_and_execute(OperationType::Stage, {{"paths", R"(["a.txt","dir"])"}});
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  EXPECT_EQ(trim_line(h.repo.git({"diff", "--cached", "--name-only"})), "a.txt\ndir/b.txt\ndir/c.txt");
  // Git's index lists files and no directories, so the requested "dir" counts as present through
  // the files below it.
  const auto passed = descriptions(tx.validation_results, true);
  EXPECT_NE(std::ranges::find(passed, "Every requested path is present in the staged index"), passed.end());
}

TEST_F(Execution, StagingAFileBackToItsCommittedContentSucceeds) {
  // The file was staged with a change, then edited back to HEAD's content:
  // after staging it again there is nothing staged for it, and that is right.
  h.repo.write("a.txt", "temporary\n");
  h.repo.git({"add", "a.txt"});
  h.repo.write("a.txt", "one\n");
  // The path is given as bare text here and not as a JSON array; both forms are accepted.
  const OperationTransaction tx = h.plan_and_execute(OperationType::Stage, {{"paths", "a.txt"}});
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  // Empty output means that index, working file and HEAD agree, so the earlier staged change is
  // gone.
  EXPECT_EQ(h.repo.git({"status", "--porcelain"}), "");
}

TEST_F(Execution, DiscardRestoresTrackedFilesAndRemovesUntrackedOnesAfterACheckpoint) {
  h.repo.write("a.txt", "scratch\n");
  // The file has no committed content to go back to, so discarding it means removing it, while
  // a.txt is restored to "one".
  h.repo.write("junk.txt", "junk\n");
  const OperationTransaction tx =
      h.plan_and_execute(OperationType::Discard, {{"paths", R"(["a.txt","junk.txt"])"}});
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  EXPECT_EQ(h.repo.read("a.txt"), "one\n");
  EXPECT_FALSE(fs::exists(h.repo.path() / "junk.txt"));
  EXPECT_TRUE(tx.checkpoint_id.has_value()) << "a discard is planned as a risky operation";
  const auto capsule = h.o().checkpoints().get("repo-1", *tx.checkpoint_id);
  // Two things are checked: that the lookup itself succeeded, and that it found a checkpoint under
  // this id.
  ASSERT_TRUE(capsule && capsule->has_value());
  EXPECT_EQ((*capsule)->operation_id, tx.id);
}

// Conflicts a stash left in another file before the run are not the
// discard's: it succeeds and says the operation is still in progress,
// instead of reporting itself stopped for conflict resolution.
TEST_F(Execution, AnOperationInProgressBeforeARunThatCannotStopForConflictsIsNotTheRunsDoing) {
  // The setup puts a fresh repository into the state that must exist before the run; the operation
  // itself then names only a.txt.
  struct Case {
    const char* what;
    OperationType type;
    std::function<void(Harness&)> setup;
  };
  const std::vector<Case> cases = {
      {"discard beside conflicts a stash left", OperationType::Discard,
       [](Harness& hh) {
         hh.repo.commit_file("other.txt", "base\n", "other");
         const std::string blob = hh.repo.rev_parse("HEAD:other.txt");
         // Builds the conflict directly in the index. The line with mode 0 removes the normal
         // entry of other.txt, and the next two add it at stages 1 and 2, which makes the path
         // unmerged. No merge is started, so only the index tells of the conflict, as after a
         // stash that did not apply cleanly.
         hh.repo.git({"update-index", "--index-info"},
                     "0 0000000000000000000000000000000000000000\tother.txt\n100644 " + blob + " 1\tother.txt\n100644 " +
                         blob + " 2\tother.txt\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new repository for each case, so that the conflict one setup leaves cannot reach another.
    Harness hh;
    hh.repo.commit_file("a.txt", "one\n", "first");
    c.setup(hh);
    hh.repo.write("a.txt", "scratch\n");
    const OperationTransaction tx = hh.plan_and_execute(c.type, {{"paths", "a.txt"}});
    EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
    const std::string still =
        "An operation in progress before this change is still in progress; this change did not start it";
    // The value true matters: the unfinished operation is mentioned as a passed check, so it does
    // not lower the status.
    EXPECT_NE(std::ranges::find(tx.validation_results, git_domain::operations::ValidationResult{still, true}),
              tx.validation_results.end());
  }
  // A conflict the run itself leaves is still reported.
  Harness hh;
  hh.repo.commit_file("a.txt", "one\n", "first");
  hh.repo.git({"switch", "-q", "-c", "clash"});
  // Both branches change the same line of a.txt from "one", so Git cannot merge them and the run
  // itself leaves the conflict.
  hh.repo.commit_file("a.txt", "clash\n", "clash");
  hh.repo.git({"switch", "-q", "main"});
  hh.repo.commit_file("a.txt", "main\n", "main");
  const OperationTransaction merged = hh.plan_and_execute(OperationType::Merge, {{"ref", "clash"}});
  // Contrast with the discard above: here the conflict was not there before the run, so the status
  // is PartiallySucceeded and not Succeeded.
  EXPECT_EQ(merged.status, OperationStatus::PartiallySucceeded) << merged.redacted_error.value_or("");
}

TEST_F(Execution, BranchCreateAndSwitch) {
  const OperationTransaction tx =
      h.plan_and_execute(OperationType::BranchCreate, {{"name", "feature/x"}, {"switch", "true"}});
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  // The short form drops only refs/heads/, so the slash within the branch name stays.
  EXPECT_EQ(trim_line(h.repo.git({"symbolic-ref", "--short", "HEAD"})), "feature/x");
  EXPECT_EQ(tx.executed_steps.size(), 2u);
}

TEST_F(Execution, PushingOneTagPublishesOnlyThatTag) {
  kovra_testing::GitRepo::Options bare;
  bare.bare = true;
  kovra_testing::GitRepo origin(bare);
  h.repo.git({"remote", "add", "origin", origin.path().string()});
  // The branch is published beforehand, which leaves the tag as the only thing the run has to
  // send.
  h.repo.git({"push", "-q", "origin", "main"});
  // An annotated tag is an object of its own with an id different from its commit. The comparison
  // at the end would therefore notice a push that sent only the commit under the tag's name.
  h.repo.git({"tag", "-a", "-m", "release one", "v1"});
  // This tag and wip exist only locally, so a push of all tags would show them in the remote's
  // list below.
  h.repo.tag("v2", "HEAD~1");
  h.repo.tag("wip");

  const OperationTransaction tx = h.plan_and_execute(OperationType::Push, {{"pushTags", "true"}, {"tag", "v1"}});
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  EXPECT_EQ(descriptions(tx.validation_results, false), std::vector<std::string>{});
  const auto passed = descriptions(tx.validation_results, true);
  EXPECT_NE(std::find(passed.begin(), passed.end(), "Remote \"origin\" tag \"v1\" points to the local tag"),
            passed.end());
  // The annotated tag object itself travelled, and nothing else did.
  EXPECT_EQ(trim_line(origin.git({"for-each-ref", "--format=%(refname) %(objectname)", "refs/tags"})),
            "refs/tags/v1 " + h.rev("refs/tags/v1"));
}

// An undo that reverses a change checks first that its refs still hold what
// the change left; a value unknown at planning must therefore be recorded
// once the run is over.
TEST_F(Execution, EveryMovedRefCarriesTheValueTheRunLeftIt) {
  // For each case, prepare sets up the repository and returns the parameters, and left reads from
  // Git, after the run, the value that ref must be recorded with.
  struct Case {
    const char* name;
    OperationType type;
    std::function<Params(Harness&)> prepare;
    std::string ref;
    std::function<std::string(Harness&)> left;
  };
  const std::vector<Case> cases = {
      {"a new stash entry", OperationType::StashCreate,
       [](Harness& h) {
         // A stash needs a local change; on a clean tree Git would create no entry and refs/stash
         // would not exist.
         h.repo.write("a.txt", "in progress\n");
         return Params{};
       },
       "refs/stash", [](Harness& h) { return h.rev("refs/stash"); }},
      {"a cherry-picked commit", OperationType::CherryPick,
       [](Harness& h) {
         // The side branch starts one commit back, so the picked commit has a different parent
         // than it gets on main. The pick must create a new commit, whose id is not known at
         // planning. It adds a file of its own, so it applies without conflict.
         h.repo.git({"checkout", "-q", "-b", "side", "HEAD^"});
         h.repo.commit_file("c.txt", "side\n", "side change");
         const std::string picked = h.repo.head();
         h.repo.git({"checkout", "-q", "main"});
         return Params{{"oids", picked}};
       },
       "refs/heads/main", [](Harness& h) { return h.repo.head(); }},
      {"a new branch", OperationType::BranchCreate, [](Harness&) { return Params{{"name", "made"}}; },
       "refs/heads/made", [](Harness& h) { return h.rev("refs/heads/made"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness fresh;
    fresh.repo.commit_file("a.txt", "one\n", "first");
    fresh.repo.commit_file("dir/b.txt", "two\n", "second");
    const Params params = c.prepare(fresh);
    const OperationTransaction tx = fresh.plan_and_execute(c.type, params);
    ASSERT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
    // Finds the movement by its ref name and does not rely on its position; a missing movement
    // stops the test before the value is read.
    const auto movement = std::ranges::find(tx.affected_refs, c.ref, &git_domain::operations::RefMovement::ref);
    ASSERT_NE(movement, tx.affected_refs.end());
    EXPECT_EQ(movement->after, c.left(fresh));
    // The value must reach the journal as well and not only the returned transaction.
    EXPECT_EQ(fresh.stored(tx.id).affected_refs, tx.affected_refs);
  }
}

TEST_F(Execution, HardResetIsDestructiveAndTakesAStandardCapsuleFirst) {
  const std::string first = h.rev("HEAD^");
  // An uncommitted edit exists nowhere in Git's history, so after the hard reset only the capsule
  // can still supply it.
  h.repo.write("a.txt", "lost edit\n");
  const OperationTransaction tx =
      h.plan_and_execute(OperationType::Reset, {{"mode", "hard"}, {"target", first}});
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  EXPECT_EQ(h.repo.head(), first);
  ASSERT_TRUE(tx.checkpoint_id);
  // The prefix tells the kinds apart: the new branch commit above got a light checkpoint with
  // "chk-", the destructive reset gets a capsule with "cap-".
  EXPECT_TRUE(tx.checkpoint_id->starts_with("cap-"));
  // The capsule holds what the reset threw away: the patch of the edited
  // file, and the file's bytes as they were.
  const auto unstaged = h.o().checkpoints().read_entry("repo-1", *tx.checkpoint_id, "unstaged.patch");
  ASSERT_TRUE(unstaged);
  EXPECT_NE(unstaged->find("diff --git a/a.txt b/a.txt"), std::string::npos) << *unstaged;
  const auto files = h.o().checkpoints().read_entry("repo-1", *tx.checkpoint_id, "working-files");
  ASSERT_TRUE(files);
  EXPECT_NE(files->find("lost edit"), std::string::npos);
  EXPECT_EQ(tx.risk_level, RiskLevel::Destructive);
  // The checkpoint is already part of the plan, as its first step, so it comes before the reset
  // that overwrites the edit.
  EXPECT_EQ(tx.planned_steps.front().step_type, "checkpoint");
}

TEST_F(Execution, AFailingCommandEndsFailedWithItsRecordAndTheGitError) {
  h.repo.write("a.txt", "modified\n");
  // Planned while the index is still free. The lock appears only afterwards, so the failure comes
  // from running the command and not from planning.
  const OperationPreview preview = h.plan(h.request(OperationType::Stage, {{"paths", "a.txt"}}));
  // Another git process holds the index: the plan is unchanged, but git
  // refuses to write.
  kovra_testing::write_file(h.repo.path() / ".git" / "index.lock", "");
  auto done = h.o().execute(h.git(), "repo-1", Harness::confirm(*preview.operation_id));
  // A failing Git command does not make execute itself fail: the call returns a transaction, and
  // the failure is read from its status.
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Failed);
  ASSERT_TRUE(done->redacted_error);
  // The failure says why: git's own message follows the error's text.
  EXPECT_EQ(*done->redacted_error, "KVR-GIT-RUNTIME-0003: A Git command failed. Git said: fatal: Unable to create '" +
                                       (h.repo.path() / ".git" / "index.lock").string() + "': File exists.");
  ASSERT_EQ(done->executed_steps.size(), 1u);
  EXPECT_EQ(done->executed_steps[0].status, StepStatus::Failed);
  // The step keeps only the general sentence; Git's own words are in the transaction's error and
  // in the command record's stderr.
  EXPECT_EQ(done->executed_steps[0].result_summary, "A Git command failed.");
  ASSERT_EQ(done->command_records.size(), 1u);
  // Git exits with 128 on a fatal error, such as an index lock it cannot create.
  EXPECT_EQ(done->command_records[0].exit_code, 128);
  EXPECT_NE(done->command_records[0].stderr_summary->find("index.lock"), std::string::npos);

  const OperationTransaction stored = h.stored(*preview.operation_id);
  EXPECT_EQ(stored.status, OperationStatus::Failed);
  // A failed run is journaled like a successful one, with the record of the command that failed.
  EXPECT_EQ(stored.command_records, done->command_records);
  // Nothing to roll back: no repository-changed notice, one flight event.
  EXPECT_TRUE(h.events->changed_repositories().empty());
  // A failure still leaves its flight event, although listeners were told of no change in the
  // repository.
  ASSERT_EQ(h.flight->events().size(), 1u);
  EXPECT_EQ(h.flight->events()[0].outcome, git_domain::flight::FlightOutcome::Failed);
}

}  // namespace
}  // namespace orchestrator_test
