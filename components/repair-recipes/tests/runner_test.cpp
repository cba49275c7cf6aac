// The guarded runner on real repositories damaged on purpose: checkpoint
// first, steps journaled with their git runs, postconditions on a fresh
// capture, rollback after a failed step, and the refusals that leave nothing
// behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "repair_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace repair_test;
using git_domain::doctor::RepairResult;
using git_domain::operations::CapsuleType;
using git_domain::operations::OperationStatus;
using git_domain::operations::StepStatus;
using repair_engine::evidence::EvidencePack;

// Calls the runner on evidence the test holds itself, without a scan. A test can thus edit the
// evidence, or change the repository after the capture, to make the two disagree.
class Runner : public RepairFixture {
 protected:
  EvidencePack capture() { return repair_engine::evidence::capture(git(), false); }

  // A listing that fails counts as zero capsules, the same as an empty one.
  std::size_t capsule_count() { return capsules.list("repo-1").value_or(std::vector<git_domain::operations::RecoveryCapsule>{}).size(); }
  std::size_t journal_rows() { return rows("SELECT id FROM operations").size(); }

  // An index whose checksum trailer no longer matches, with every entry
  // still readable.
  void break_index_checksum() {
    // The index must already exist, so a commit or an add has to come first. Git ends the file
    // with a hash of everything before it; XOR with a non-zero value is certain to change the last
    // byte, while the entries in front stay as they were.
    const fs::path index = repo.path() / ".git/index";
    std::string bytes = kovra_testing::read_file(index);
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    kovra_testing::write_file(index, bytes);
  }
};

// Keeps three versions of a.txt apart: "a" in HEAD, "staged" in the index and "unstaged on top" in
// the working tree. A rebuild that merely read HEAD would lose the middle one.
TEST_F(Runner, IndexRebuildKeepsStagedIntentAndTheWorkingTree) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "unstaged on top\n");
  // ":a.txt" names the blob in the index. It is read before the damage, so the later comparison
  // rests on a value from the intact index.
  const std::string staged_blob = repo.rev_parse(":a.txt");
  break_index_checksum();

  const EvidencePack pack = capture();
  auto outcome = run_direct("repair-index-rebuild", pack, {"fnd-1"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_EQ(outcome->run.result, RepairResult::VerifiedHealthy) << outcome->transaction.redacted_error.value_or("");
  EXPECT_TRUE(outcome->run.remaining_finding_ids.empty());
  EXPECT_EQ(outcome->transaction.status, OperationStatus::Succeeded);

  // The blob id proves the staged version came back, and the file's text proves the repair did not
  // write it over the newer edit.
  EXPECT_EQ(repo.rev_parse(":a.txt"), staged_blob);
  EXPECT_EQ(repo.read("a.txt"), "unstaged on top\n");
  // Must be fatal, because the next line indexes the third step.
  ASSERT_EQ(outcome->transaction.executed_steps.size(), 3U);
  EXPECT_EQ(outcome->transaction.executed_steps[2].result_summary, "index rebuilt from HEAD; 1 staged path(s) restored");

  // The corrupt original lies in the capsule's quarantine folder.
  auto listed = capsules.list("repo-1");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().type, CapsuleType::Standard);
  EXPECT_EQ(listed->front().label, "repair repair-index-rebuild pre-checkpoint");
  // Ties the journal to the checkpoint: the transaction has to name the one capsule that was
  // listed.
  EXPECT_EQ(outcome->transaction.checkpoint_id, listed->front().id);
  const fs::path quarantined = *capsules.capsule_dir("repo-1", listed->front().id) / "quarantine/index";
  EXPECT_TRUE(fs::exists(quarantined));

  std::vector<std::string> checks;
  for (const auto& c : outcome->checks) checks.push_back(c.description);
  // Compares the whole list in order, so adding, rewording or reordering a postcondition of this
  // recipe changes this expectation. The first text carries a count, here 0 because the staged
  // blob still exists.
  EXPECT_EQ(checks, (std::vector<std::string>{"0 staged blob(s) missing", "All recoverable staged paths are staged again",
                                              "The staged content equals what was staged before the repair",
                                              "Working-tree files are byte-identical to before the repair",
                                              "git status parses the new index",
                                              "Checksum of the rebuilt index verifies"}));
  for (const auto& c : outcome->checks) EXPECT_TRUE(c.passed) << c.description;
}

// Damages both the index and the object store: the index still names a blob for new.txt, but its
// content can no longer be found there.
TEST_F(Runner, MissingStagedBlobMakesThePartialResult) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("new.txt", "never committed\n");
  repo.git({"add", "new.txt"});
  const std::string blob = repo.rev_parse(":new.txt");
  // A freshly added blob is a loose object, stored under its first two hex digits with the rest as
  // file name: id "ab12..." lies in "ab/12...". The assertion makes sure a file was really
  // removed, otherwise the repair would have nothing missing to report.
  ASSERT_TRUE(fs::remove(repo.path() / ".git/objects" / blob.substr(0, 2) / blob.substr(2))) << blob;
  break_index_checksum();

  auto outcome = run_direct("repair-index-rebuild", capture(), {"fnd-1", "fnd-2"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_EQ(outcome->run.result, RepairResult::Partial);
  EXPECT_EQ(outcome->transaction.status, OperationStatus::PartiallySucceeded);
  // A partial repair closes none of the findings it was given; both ids come back as remaining.
  EXPECT_EQ(outcome->run.remaining_finding_ids, (std::vector<std::string>{"fnd-1", "fnd-2"}));
  // The index held two entries. The blob of new.txt is gone, so the one restored path is a.txt,
  // which counts although it equals HEAD.
  EXPECT_EQ(outcome->transaction.executed_steps.back().result_summary,
            "index rebuilt from HEAD; 1 staged path(s) restored; 1 path(s) unrestorable (missing objects): new.txt");
  // The text joins the descriptions of the failed checks with "; ": the missing blob fails the
  // count and also the comparison of the staged content.
  EXPECT_EQ(outcome->transaction.redacted_error,
            "Repair is partial; remaining: 1 staged blob(s) missing; The staged content equals what was staged before "
            "the repair");
  // A failed postcondition is reported, not rolled back: the index was rebuilt.
  EXPECT_EQ(repo.git_result({"status"}).exit_code, 0);
}

TEST_F(Runner, StaleLockGoesToQuarantine) {
  repo.commit_file("a.txt", "a\n", "first");
  // The text serves as a mark: finding it in the quarantine folder later shows the lock was moved
  // with its bytes and not simply deleted.
  kovra_testing::write_file(repo.path() / ".git/index.lock", "left behind");
  EvidencePack pack = capture();
  pack.live_git_process = false;  // other programs on this machine may run git right now

  auto outcome = run_direct("stale-lock-quarantine", pack);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_EQ(outcome->run.result, RepairResult::VerifiedHealthy);
  EXPECT_FALSE(fs::exists(repo.path() / ".git/index.lock"));
  auto listed = capsules.list("repo-1");
  ASSERT_EQ(listed->size(), 1U);
  // This recipe takes the light kind of checkpoint, whereas the index rebuild takes the standard
  // one.
  EXPECT_EQ(listed->front().type, CapsuleType::LightCheckpoint);
  EXPECT_EQ(listed->front().label, "repair stale-lock-quarantine pre-checkpoint");
  EXPECT_EQ(kovra_testing::read_file(*capsules.capsule_dir("repo-1", listed->front().id) / "quarantine/index.lock"),
            "left behind");
  ASSERT_EQ(outcome->transaction.executed_steps.size(), 2U);
  EXPECT_EQ(outcome->transaction.executed_steps[0].result_summary, "read process evidence (git processes of this repository)");
  EXPECT_EQ(outcome->transaction.executed_steps[1].result_summary, "index.lock quarantined");
  // Neither step runs git through the journal: the first reads the process evidence and the second
  // moves a file.
  EXPECT_TRUE(outcome->transaction.command_records.empty());
}

// The evidence still lists a lock that is no longer on disk when the run starts. The quarantine
// step accepts that as done, so the repair ends healthy and does not roll back.
TEST_F(Runner, LockThatVanishedIsAlreadyAbsent) {
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::write_file(repo.path() / ".git/index.lock", "");
  EvidencePack pack = capture();
  pack.live_git_process = false;
  // Must come after the capture; removed earlier, the lock would not be in the evidence and the
  // case would not arise.
  fs::remove(repo.path() / ".git/index.lock");

  auto outcome = run_direct("stale-lock-quarantine", pack);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_EQ(outcome->transaction.executed_steps[1].result_summary, "index.lock already absent");
  EXPECT_EQ(outcome->run.result, RepairResult::VerifiedHealthy);
}

TEST_F(Runner, FailedStepRollsBackToTheCheckpoint) {
  interrupted_merge();
  // Taken while MERGE_HEAD still exists, so the evidence shows a merge in progress and the run
  // gets as far as its steps. The snapshot further down follows the removal, since the rollback is
  // to restore the state at the start of the run, not the state before the removal.
  const EvidencePack pack = capture();
  // The merge state disappears after the evidence was taken: the abort step
  // fails after the temporary ref was written.
  fs::remove(repo.path() / ".git/MERGE_HEAD");
  // The checkpoint adds the object that keeps what it names; an added object
  // changes nothing the repository shows, so objects are left out.
  const auto before = tree_snapshot(repo.path(), {".git/refs/kovra", ".git/logs", ".git/objects"});
  const std::string head = repo.head();

  auto outcome = run_direct("interrupted-merge-recovery", pack, {"fnd-1", "fnd-2"});
  // A rolled-back run is still a value: the error side is for runs that were refused before they
  // began, as in the RunnerRefusal cases.
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_EQ(outcome->run.result, RepairResult::RolledBack);
  EXPECT_EQ(outcome->transaction.status, OperationStatus::RolledBack);
  EXPECT_EQ(outcome->run.remaining_finding_ids, (std::vector<std::string>{"fnd-1", "fnd-2"}));
  // The recipe has three steps; the second fails and the third is neither run nor listed.
  ASSERT_EQ(outcome->transaction.executed_steps.size(), 2U);
  EXPECT_EQ(outcome->transaction.executed_steps[0].status, StepStatus::Completed);
  EXPECT_EQ(outcome->transaction.executed_steps[1].status, StepStatus::Failed);
  ASSERT_TRUE(outcome->transaction.redacted_error.has_value());
  EXPECT_TRUE(outcome->transaction.redacted_error->starts_with("step run-approved-git failed: "))
      << *outcome->transaction.redacted_error;
  // After a rollback the recipe's postconditions are not listed; a single check tells about the
  // rollback itself. That it passed means the checkpoint was restored, not that the repair worked.
  ASSERT_EQ(outcome->checks.size(), 1U);
  EXPECT_EQ(outcome->checks[0].description,
            "Rolled back from checkpoint " + *outcome->transaction.checkpoint_id + ": " +
                *outcome->transaction.redacted_error);
  EXPECT_TRUE(outcome->checks[0].passed);

  // Working tree, index and git directory are as they were (the temporary
  // ref the first step wrote is kept on purpose).
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(tree_snapshot(repo.path(), {".git/refs/kovra", ".git/logs", ".git/objects"}), before);
  EXPECT_EQ(rows("SELECT status FROM operations")[0][0], "rolled-back");
}

// One way a run can be turned away before it touches anything. The two flags set up the obstacle;
// code and what_happened are the exact error expected.
struct RefusalCase {
  std::string name;
  std::string recipe;
  bool hold_lease;
  bool live_git;
  std::string code;
  std::string what_happened;
};

class RunnerRefusal : public Runner, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RunnerRefusal, LeavesNoCapsuleAndNoJournalRow) {
  const auto& c = GetParam();
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::write_file(repo.path() / ".git/index.lock", "");
  EvidencePack pack = capture();
  // Set in each case, so that a git process that happens to run on the machine cannot decide the
  // result.
  pack.live_git_process = c.live_git;
  std::optional<operation_orchestrator::LeaseGuard> lease;
  // The guard lives in an optional outside the if, so the lease is held until the test ends and
  // the run finds the repository busy.
  if (c.hold_lease) lease.emplace(std::move(*orchestrator.acquire_lease("repo-1")));

  auto outcome = run_direct(c.recipe, pack);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code(), c.code);
  EXPECT_EQ(outcome.error().what_happened(), c.what_happened);
  // The refusal has to come before the checkpoint and before the journal row; either one left
  // behind would show here.
  EXPECT_EQ(capsule_count(), 0U);
  EXPECT_EQ(journal_rows(), 0U);
  EXPECT_TRUE(fs::exists(repo.path() / ".git/index.lock"));
}

// Each row differs from a working stale-lock run in one point: the spelling of the id, which is
// matched with its case, a live git process, or a lease already held.
INSTANTIATE_TEST_SUITE_P(
    Table, RunnerRefusal,
    ::testing::Values(
        RefusalCase{"unknownRecipe", "Stale-Lock-Quarantine", false, false, "KVR-OPERATION-0002",
                    "unknown repair recipe \"Stale-Lock-Quarantine\""},
        RefusalCase{"liveGitProcess", "stale-lock-quarantine", false, true, "KVR-OPERATION-0001",
                    "Recipe precondition is not satisfied: No git process works in this repository. The finding may "
                    "have changed: rescan first."},
        RefusalCase{"leaseBusy", "stale-lock-quarantine", true, false, "KVR-OPERATION-0001",
                    "A mutation on \"repo-1\" is in flight; mutations are serialized per repository to keep the "
                    "journal and checkpoints consistent."}),
    [](const auto& info) { return info.param.name; });

// Runs the same repair with and without safe mode and uses a hook that leaves a marker file as
// witness of whether hooks ran.
TEST_F(Runner, SafeModeKeepsHooksOff) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"checkout", "--detach"});
  repo.commit_file("b.txt", "b\n", "detached work");
  // Lies beside the repository and not in it, so the marker does not turn up as a new file in the
  // working tree. The folder's name is part of it to keep repositories apart.
  const fs::path marker = repo.path().parent_path() / (repo.path().filename().string() + "-hook-ran");
  const fs::path hook = repo.path() / ".git/hooks/reference-transaction";
  // Git runs this hook when refs are updated and writes the list of updates to its input; cat
  // reads that list to the end so git is not left writing to a closed pipe.
  kovra_testing::write_file(hook, "#!/bin/sh\necho ran >> '" + marker.string() + "'\ncat >/dev/null\n");
  // Git ignores a hook file that is not executable.
  fs::permissions(hook, fs::perms::owner_all);

  for (const bool safe_mode : {true, false}) {
    SCOPED_TRACE(safe_mode ? "safe mode" : "normal");
    // Clears the branch the previous round created; in the first round there is none, so the exit
    // code is not checked. This ref update can itself fire the hook, which is why the marker is
    // removed after it and not before.
    repo.git_result({"update-ref", "-d", "refs/heads/kovra-recovery-detached"});
    fs::remove(marker);
    auto outcome = run_direct("detached-head-preservation", capture(), {}, safe_mode);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
    EXPECT_EQ(outcome->run.result, RepairResult::VerifiedHealthy);
    EXPECT_EQ(repo.rev_parse("refs/heads/kovra-recovery-detached"), repo.head());
    EXPECT_EQ(fs::exists(marker), !safe_mode);
  }
}

TEST_F(Runner, DeletedBranchComesBackAtItsReflogTip) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"checkout", "-b", "feature"});
  const std::string tip = repo.commit_file("b.txt", "b\n", "feature work");
  repo.git({"checkout", "main"});
  // Needs -D because the branch is not merged into main. Git drops the branch's own reflog with
  // it, but HEAD's reflog still has the tip from the time it was checked out.
  repo.git({"branch", "-D", "feature"});

  auto outcome = run_direct("deleted-branch-recovery", capture(), {"fnd-1"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_EQ(outcome->run.result, RepairResult::VerifiedHealthy) << outcome->transaction.redacted_error.value_or("");
  EXPECT_EQ(repo.rev_parse("refs/heads/feature"), tip);
  // The first git run verifies that the object exists and the second creates the branch; the fatal
  // size check guards the index below.
  ASSERT_EQ(outcome->transaction.command_records.size(), 2U);
  EXPECT_EQ(outcome->transaction.command_records[1].argv,
            (std::vector<std::string>{"git", "branch", "feature", tip}));
  EXPECT_EQ(outcome->transaction.executed_steps[0].result_summary, "object " + tip.substr(0, 7) + " verified");
  EXPECT_EQ(outcome->transaction.executed_steps[1].result_summary, "git branch feature " + tip + " ok");
}

// Passes the ref and tip in directly, in place of a reflog find. Without its "refs/heads/" part
// the name is "--force", which git would take as an option.
TEST_F(Runner, OptionLikeFlightRefIsNeverPassedToGit) {
  repo.commit_file("a.txt", "a\n", "first");
  const std::string tip = repo.head();
  auto outcome = run_direct("deleted-branch-recovery", capture(), {}, false, "refs/heads/--force", tip);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  // The refusal happens inside a step, after the object was verified, so it ends as a failed step
  // with a rollback and not as an error of the whole call.
  EXPECT_EQ(outcome->run.result, RepairResult::RolledBack);
  ASSERT_EQ(outcome->transaction.command_records.size(), 1U);  // only the cat-file
  EXPECT_EQ(outcome->transaction.redacted_error,
            "step run-approved-git failed: refusing to pass \"--force\" to git: it reads as an option");
}

}  // namespace

namespace {

using namespace repair_test;

// One kind of damage with the recipe that mends it. Both functions get the same repository: damage
// runs after a base commit of f.txt, verify after the repair.
struct DamageCase {
  std::string name;
  std::string recipe;
  std::function<void(kovra_testing::GitRepo&)> damage;
  std::function<void(kovra_testing::GitRepo&)> verify;
};

class RepairsDamage : public RepairFixture, public ::testing::WithParamInterface<DamageCase> {};

// Takes the full way through the doctor: scan, pick the group that recommends the recipe, run it,
// then scan again. The damage must be found by the scan itself, since no evidence is handed in.
TEST_P(RepairsDamage, VerifiedHealthyAndTheFindingIsGoneOnRescan) {
  const auto& c = GetParam();
  repo.commit_file("f.txt", "base\n", "base");
  c.damage(repo);
  const auto report = scan();
  const auto* group = group_for(report, c.recipe);
  ASSERT_NE(group, nullptr);

  auto run = doctor.run_recipe(runner, orchestrator, git(), "repo-1", group->id, c.recipe);
  ASSERT_TRUE(run.has_value()) << run.error().to_text();
  EXPECT_EQ(run->result, git_domain::doctor::RepairResult::VerifiedHealthy)
      << rows("SELECT redacted_error FROM operations")[0][0];
  c.verify(repo);
  // The temporary report lives until the end of this statement, which is enough because the
  // pointer is compared with null and never followed.
  EXPECT_EQ(group_for(scan(), c.recipe), nullptr);
}

// The last argument turns each case's name into the test's name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RepairsDamage,
    ::testing::Values(
        DamageCase{"interruptedRebase", "interrupted-rebase-recovery",
                   [](kovra_testing::GitRepo& r) {
                     r.git({"checkout", "-b", "topic"});
                     r.commit_file("f.txt", "topic\n", "topic change");
                     r.git({"checkout", "main"});
                     r.commit_file("f.txt", "main\n", "main change");
                     r.git({"checkout", "topic"});
                     // Both branches changed the same line, so the rebase has to stop. A fatal
                     // assertion leaves just this lambda; the test body goes on to the scan.
                     ASSERT_NE(r.git_result({"rebase", "main"}).exit_code, 0);
                   },
                   [](kovra_testing::GitRepo& r) {
                     EXPECT_FALSE(std::filesystem::exists(r.path() / ".git/rebase-merge"));
                     // HEAD is detached during a rebase, so being back on topic with topic's own
                     // text shows the rebase was undone and not completed.
                     EXPECT_EQ(r.git({"symbolic-ref", "HEAD"}), "refs/heads/topic\n");
                     EXPECT_EQ(r.read("f.txt"), "topic\n");
                   }},
        DamageCase{"invalidUpstream", "invalid-upstream-repair",
                   [](kovra_testing::GitRepo& r) {
                     // Gives main an upstream that cannot be resolved: the fixture never adds a
                     // remote "origin" nor fetches a branch "gone".
                     r.git({"config", "branch.main.remote", "origin"});
                     r.git({"config", "branch.main.merge", "refs/heads/gone"});
                   },
                   [](kovra_testing::GitRepo& r) {
                     // With --get git exits non-zero for a key that is not set, so the repair has
                     // to remove the setting and not point it elsewhere.
                     EXPECT_NE(r.git_result({"config", "--get", "branch.main.merge"}).exit_code, 0);
                   }},
        DamageCase{"detachedHead", "detached-head-preservation",
                   [](kovra_testing::GitRepo& r) {
                     r.git({"checkout", "--detach"});
                     // No branch holds this commit, just the detached HEAD; the repair is to give
                     // it a branch at the same commit.
                     r.commit_file("g.txt", "g\n", "detached work");
                   },
                   [](kovra_testing::GitRepo& r) {
                     EXPECT_EQ(r.rev_parse("refs/heads/kovra-recovery-detached"), r.head());
                   }}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

using namespace repair_test;

// A repository hook (hooks run outside Safe Mode) that makes the first step
// fail and takes the checkpoint away before the rollback can read it.
TEST_F(RepairFixture, RollbackThatCannotReadItsCheckpointNeedsIntervention) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"checkout", "--detach"});
  repo.commit_file("b.txt", "b\n", "detached work");
  const fs::path hook = repo.path() / ".git/hooks/reference-transaction";
  // The hook is called once per phase with the phase's name as first argument. Exit 1 in
  // "prepared" makes git abandon the ref update, which fails the step; other phases exit 0 early.
  // The capsules are deleted before that exit, so they are gone when the rollback starts.
  kovra_testing::write_file(hook, "#!/bin/sh\ncat >/dev/null\n[ \"$1\" = prepared ] || exit 0\nrm -rf '" +
                                      (dir.path() / "capsules").string() + "'/repo-1/*\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);

  // safe_mode stays at its default of false; with hooks off the step would succeed and no rollback
  // would be tried.
  auto outcome = run_direct("detached-head-preservation", repair_engine::evidence::capture(git(), false), {"fnd-1"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  // Differs from a rollback that works, which reports RolledBack: here the repository may be left
  // half changed, so the run is Failed and the journal asks for intervention.
  EXPECT_EQ(outcome->run.result, git_domain::doctor::RepairResult::Failed);
  EXPECT_EQ(outcome->transaction.status, git_domain::operations::OperationStatus::RequiresIntervention);
  EXPECT_EQ(outcome->run.remaining_finding_ids, (std::vector<std::string>{"fnd-1"}));
  ASSERT_EQ(outcome->checks.size(), 1U);
  EXPECT_TRUE(outcome->checks[0].description.starts_with("Rollback failed: ")) << outcome->checks[0].description;
  EXPECT_FALSE(outcome->checks[0].passed);
  EXPECT_EQ(rows("SELECT status FROM operations")[0][0], "requires-intervention");
}

}  // namespace
