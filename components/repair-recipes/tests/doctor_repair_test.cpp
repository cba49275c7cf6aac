// The doctor's repair entry points end to end: scan, finding group, recipe,
// guarded run, recorded run and moved findings, then a rescan without the
// finding; and the bookkeeping of runs whatever their result.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_domain/json.hpp"
#include "repair_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace repair_test;
using git_domain::doctor::DoctorFinding;
using git_domain::doctor::FindingStatus;
using git_domain::doctor::RepairResult;

// Takes the doctor through scan, group lookup, recipe run and stored rows, and reads the outcome
// back by SQL as well as through the doctor. The scan must come first, because run_recipe accepts
// only a group that the repository's report holds. Tests about the repository itself use the
// fixture's own runner; tests about bookkeeping pass a CannedRunner, which keeps the context it
// was given and returns a chosen result. A finding's status is stored twice, in a column and
// inside its JSON, and the helper here returns both so that a change to only one of them shows.
class DoctorRepair : public RepairFixture {
 protected:
  // The stored status column and the status inside the stored JSON of one
  // finding.
  std::pair<std::string, std::string> stored_status(const std::string& finding_id) {
    auto found = rows("SELECT status, json FROM doctor_findings WHERE id = '" + finding_id + "'");
    // A missing row and unreadable JSON give different marks, so a failed comparison tells which
    // of the two happened.
    if (found.empty()) return {"<none>", "<none>"};
    auto finding = git_domain::json::read_text<DoctorFinding>(found[0][1]);
    if (!finding) return {found[0][0], "<unreadable>"};
    // The second value is JSON text and keeps its quotes: a status of resolved comes back as
    // resolved and "resolved".
    return {found[0][0], git_domain::json::write_text(finding->status)};
  }
};

TEST_F(DoctorRepair, InterruptedMergeIsRepairedRecordedAndGoneOnRescan) {
  interrupted_merge();
  // Read before the run, so that the checks below can show that the abort left HEAD on the same
  // commit.
  const std::string head = repo.head();
  const auto report = scan();
  const auto* group = group_for(report, "interrupted-merge-recovery");
  ASSERT_NE(group, nullptr);
  const std::string finding_id = group->findings.front().id;
  // Only one scan has been made so far, so the first row is the one that the run must name as its
  // pre-scan.
  const std::string scan_id = rows("SELECT id FROM doctor_scans")[0][0];

  auto run = doctor.run_recipe(runner, orchestrator, git(), "repo-1", group->id, "interrupted-merge-recovery");
  ASSERT_TRUE(run.has_value()) << run.error().to_text();
  EXPECT_EQ(run->result, RepairResult::VerifiedHealthy);
  EXPECT_TRUE(run->id.starts_with("rrn-"));
  EXPECT_TRUE(run->operation_id.starts_with("op-"));
  EXPECT_EQ(run->recipe_version, "1.0.0");
  EXPECT_TRUE(run->remaining_finding_ids.empty());

  // The repository: merge aborted, the pre-merge tip kept under a recovery ref.
  EXPECT_FALSE(fs::exists(repo.path() / ".git/MERGE_HEAD"));
  EXPECT_EQ(repo.head(), head);
  // The recovery ref holds the commit that HEAD had before the abort, since the step that creates
  // it runs first.
  EXPECT_EQ(repo.rev_parse("refs/kovra/recover/pre-merge-abort"), head);
  EXPECT_EQ(repo.read("f.txt"), "main\n");

  // The journal: one repair operation, three executed steps, two git runs.
  EXPECT_EQ(rows("SELECT id, type, status, recipe_version, checkpoint_id IS NOT NULL FROM operations"),
            (std::vector<std::vector<std::string>>{{run->operation_id, "repair", "succeeded", "1.0.0", "1"}}));
  // Aborting the merge already removes MERGE_HEAD, so the quarantine step after it finds nothing
  // to move and still counts as completed. It also runs no git command, which is why three steps
  // leave two command records.
  EXPECT_EQ(rows("SELECT step_type, status, result_summary FROM operation_steps WHERE phase = 'executed' "
                 "ORDER BY sequence"),
            (std::vector<std::vector<std::string>>{
                {"create-temp-ref", "completed", "refs/kovra/recover/pre-merge-abort \u2192 " + head.substr(0, 7)},
                {"run-approved-git", "completed", "git merge --abort ok"},
                {"copy-quarantine", "completed", "MERGE_HEAD already absent"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_records")[0][0], "2");

  // The checkpoint came first and carries the recipe in its label.
  auto capsule = rows("SELECT type, label, created_by, operation_id FROM capsules");
  // Exactly one checkpoint is expected, and the assert also guards the access to the first row.
  ASSERT_EQ(capsule.size(), 1U);
  EXPECT_EQ(capsule[0], (std::vector<std::string>{"standard", "repair interrupted-merge-recovery pre-checkpoint", "doctor",
                                                run->operation_id}));

  // The run row and the moved finding.
  EXPECT_EQ(rows("SELECT id, repository_id, finding_group_id, recipe_id, operation_id, result, "
                 "remaining_finding_ids_json, pre_scan_id, post_scan_id FROM repair_runs"),
            (std::vector<std::vector<std::string>>{{run->id, "repo-1", group->id, "interrupted-merge-recovery",
                                                    run->operation_id, "verified-healthy", "[]", scan_id, "NULL"}}));
  EXPECT_EQ(stored_status(finding_id), (std::pair<std::string, std::string>{"resolved", "\"resolved\""}));
  auto listed = doctor.repair_runs("repo-1");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  // The run read back from the store equals the one returned, so no field is lost on the way
  // through the table.
  EXPECT_EQ(listed->front(), *run);

  // The earlier report still holds the group, so only a fresh scan can show that the cause is
  // gone.
  const auto rescanned = scan();
  EXPECT_EQ(group_for(rescanned, "interrupted-merge-recovery"), nullptr);
}

TEST_F(DoctorRepair, RecipeShownWithItsPreconditionsOnTheRepositoryNow) {
  // One commit and no deleted branch: there is no tip to restore, so the first condition is false,
  // and with no branch to clash with, the second is true. The recipe is still returned, since
  // unmet conditions block nothing when it is only shown.
  repo.commit_file("a.txt", "a\n", "first");
  auto shown = doctor.recipe(runner, git(), "deleted-branch-recovery");
  ASSERT_TRUE(shown.has_value()) << shown.error().to_text();
  EXPECT_EQ(shown->preconditions,
            (std::vector<git_domain::operations::Precondition>{
                {"The tip oid is known (reflog or flight event) and verifies", false},
                {"No branch with the same name currently exists", true}}));
  EXPECT_EQ(shown->steps.size(), 2U);

  // An unknown id gives an error that carries a code and the id, not an empty recipe.
  auto unknown = doctor.recipe(runner, git(), "no-such-recipe");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(unknown.error().what_happened(), "unknown repair recipe \"no-such-recipe\"");
}

TEST_F(DoctorRepair, RefusedRunWritesNothing) {
  interrupted_merge();
  const auto report = scan();
  const auto* group = group_for(report, "interrupted-merge-recovery");
  ASSERT_NE(group, nullptr);
  // The lease is held in a local for the rest of the test, so the run below finds the repository
  // busy.
  auto lease = orchestrator.acquire_lease("repo-1");
  ASSERT_TRUE(lease.has_value());

  auto run = doctor.run_recipe(runner, orchestrator, git(), "repo-1", group->id, "interrupted-merge-recovery");
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().summary(), "Another operation is already running on this repository.");
  // The refusal comes before any bookkeeping: no run row, no operation row, the finding still open
  // and the merge still in progress.
  EXPECT_TRUE(rows("SELECT id FROM repair_runs").empty());
  EXPECT_TRUE(rows("SELECT id FROM operations").empty());
  EXPECT_EQ(stored_status(group->findings.front().id).first, "open");
  EXPECT_TRUE(fs::exists(repo.path() / ".git/MERGE_HEAD"));
}

// A runner that returns a prepared outcome, for the bookkeeping of results
// a real repository would only give through elaborate damage.
class CannedRunner final : public repair_engine::runner::RecipeRunner {
 public:
  explicit CannedRunner(RepairResult result) : result_(result) {}
  git_domain::Result<repair_engine::runner::RunOutcome> run_recipe(
      const repair_engine::runner::RunContext& context) const override {
    // Only the latest context is kept; a second call overwrites the first.
    seen = context;
    repair_engine::runner::RunOutcome outcome;
    // The counter goes up before it is used, so the first run is rrn-1 and starts on 2026-01-01.
    // It also supplies the last digit of the day, so the dates are valid only up to the ninth run.
    outcome.run.id = "rrn-" + std::to_string(++count);
    outcome.run.finding_group_id = context.finding_group_id;
    outcome.run.recipe_id = context.recipe_id;
    outcome.run.recipe_version = "1.0.0";
    outcome.run.operation_id = "op-canned";
    outcome.run.result = result_;
    outcome.run.started_at = "2026-01-0" + std::to_string(count) + "T00:00:00Z";
    // Anything short of verified healthy reports each finding it was given as remaining.
    if (result_ != RepairResult::VerifiedHealthy) outcome.run.remaining_finding_ids = context.finding_ids;
    // A run still in progress has no completion time.
    if (result_ != RepairResult::InProgress) outcome.run.completed_at = "2026-01-0" + std::to_string(count) + "T00:01:00Z";
    return outcome;
  }
  git_domain::Result<git_domain::doctor::RepairRecipe> recipe(const git_native_adapter::GitCli&,
                                                              std::string_view) const override {
    // The tests that use this class start runs and do not ask for a recipe's details, so an empty
    // one is enough.
    return git_domain::doctor::RepairRecipe{};
  }

  // Mutable because the interface's methods are const while the tests need to see what was passed
  // and how often.
  mutable repair_engine::runner::RunContext seen;
  mutable int count = 0;

 private:
  RepairResult result_;
};

struct ResultCase {
  std::string name;
  RepairResult result;
  std::string stored_result;
  // Expected in both stored copies of the status, bare in the column and quoted in the JSON.
  std::string finding_status;
  bool ids_remain;
};

// The fixture already derives from the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class DoctorRepairResult : public DoctorRepair, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(DoctorRepairResult, FindingsMoveWithTheResult) {
  const auto& c = GetParam();
  repo.commit_file("a.txt", "a\n", "first");
  // Two branches are configured with an upstream that does not exist, which gives one group with
  // two findings. A single finding could not show that the whole group moves.
  repo.git({"config", "branch.main.remote", "origin"});
  repo.git({"config", "branch.main.merge", "refs/heads/gone"});
  repo.git({"config", "branch.other.remote", "origin"});
  repo.git({"config", "branch.other.merge", "refs/heads/gone-too"});
  const auto report = scan();
  const auto* group = group_for(report, "invalid-upstream-repair");
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->findings.size(), 2U);
  // Kept in the order of the group, because the context's list is compared in that order too.
  const std::vector<std::string> ids{group->findings[0].id, group->findings[1].id};

  CannedRunner canned(c.result);
  auto run = doctor.run_recipe(canned, orchestrator, git(), "repo-1", group->id, "invalid-upstream-repair");
  // Failed and rolled-back runs also come back as values: the outcome is in the run's result,
  // while the error side is for runs that were refused.
  ASSERT_TRUE(run.has_value()) << run.error().to_text();
  EXPECT_EQ(canned.seen.finding_ids, ids);
  // The index is intact here, so safe mode is off; the test with a damaged index covers the
  // opposite case.
  EXPECT_FALSE(canned.seen.safe_mode);
  ASSERT_NE(canned.seen.evidence, nullptr);

  const auto stored = rows("SELECT result, remaining_finding_ids_json FROM repair_runs");
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0][0], c.stored_result);
  // The column holds the list as JSON text, so ids that remain are written the same way before
  // comparing, and none gives [].
  EXPECT_EQ(stored[0][1], c.ids_remain ? git_domain::json::write_text(ids) : "[]");
  for (const auto& id : ids) {
    EXPECT_EQ(stored_status(id), (std::pair<std::string, std::string>{c.finding_status, "\"" + c.finding_status + "\""}));
  }
}

// Verified closes the findings and partial leaves them as repairing. Failed and rolled back both
// put them back to open, so they can be tried again.
INSTANTIATE_TEST_SUITE_P(Table, DoctorRepairResult,
                         ::testing::Values(ResultCase{"verified", RepairResult::VerifiedHealthy, "verified-healthy",
                                                      "resolved", false},
                                           ResultCase{"partial", RepairResult::Partial, "partial", "repairing", true},
                                           ResultCase{"failed", RepairResult::Failed, "failed", "open", true},
                                           ResultCase{"rolledBack", RepairResult::RolledBack, "rolled-back", "open",
                                                      true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DoctorRepair, RecipeRunsOnlyForAGroupItIsMadeFor) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"config", "branch.main.remote", "origin"});
  repo.git({"config", "branch.main.merge", "refs/heads/gone"});
  CannedRunner canned(RepairResult::VerifiedHealthy);

  // Before any scan, for a group the report does not hold, and with a recipe
  // made for other findings: refused, nothing run, nothing recorded.
  auto before_scan = doctor.run_recipe(canned, orchestrator, git(), "repo-1", "grp-x", "invalid-upstream-repair");
  ASSERT_FALSE(before_scan.has_value());
  const auto report = scan();
  auto unknown_group = doctor.run_recipe(canned, orchestrator, git(), "repo-1", "grp-x", "invalid-upstream-repair");
  ASSERT_FALSE(unknown_group.has_value());
  const auto* group = group_for(report, "invalid-upstream-repair");
  ASSERT_NE(group, nullptr);
  // The group is real this time but belongs to another recipe; knowing the group is not enough.
  auto other = doctor.run_recipe(canned, orchestrator, git(), "repo-1", group->id, "stale-lock-quarantine");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code(), "KVR-OPERATION-0002");
  // A count of zero shows that all three refusals came before the runner was reached.
  EXPECT_EQ(canned.count, 0);
  EXPECT_TRUE(rows("SELECT id FROM repair_runs").empty());
  EXPECT_EQ(stored_status(group->findings[0].id).first, "open");

  const std::string scan_id = rows("SELECT id FROM doctor_scans")[0][0];
  // The same group with its own recipe goes through, so the refusals did not leave it blocked, and
  // they add nothing to the list of runs.
  auto run = doctor.run_recipe(canned, orchestrator, git(), "repo-1", group->id, "invalid-upstream-repair");
  ASSERT_TRUE(run.has_value()) << run.error().to_text();
  EXPECT_EQ(canned.seen.pre_scan_id, scan_id);
  auto listed = doctor.repair_runs("repo-1");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
}

TEST_F(DoctorRepair, SafeModeOfTheNewestReportReachesTheRunner) {
  repo.commit_file("a.txt", "a\n", "first");
  const fs::path index = repo.path() / ".git/index";
  std::string bytes = kovra_testing::read_file(index);
  // Overwrites the signature at the start of the index with text of the same length, so the file
  // keeps its size but can no longer be read as an index.
  bytes.replace(0, 4, "JUNK");
  kovra_testing::write_file(index, bytes);
  const auto report = scan();
  // Asserted first, because the check on the runner's context would mean nothing if the scan had
  // not set the flag.
  ASSERT_TRUE(report.safe_mode);
  const auto* group = group_for(report, "repair-index-rebuild");
  ASSERT_NE(group, nullptr);

  CannedRunner canned(RepairResult::VerifiedHealthy);
  // The canned runner leaves the damaged index as it is; only the context it receives matters
  // here.
  ASSERT_TRUE(doctor.run_recipe(canned, orchestrator, git(), "repo-1", group->id, "repair-index-rebuild").has_value());
  EXPECT_TRUE(canned.seen.safe_mode);
  EXPECT_EQ(canned.seen.recipe_id, "repair-index-rebuild");
  EXPECT_EQ(canned.seen.finding_group_id, group->id);
}

TEST_F(DoctorRepair, FindingRowThatVanishedIsSkipped) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"config", "branch.main.remote", "origin"});
  repo.git({"config", "branch.main.merge", "refs/heads/gone"});
  repo.git({"config", "branch.other.remote", "origin"});
  repo.git({"config", "branch.other.merge", "refs/heads/gone-too"});
  const auto report = scan();
  const auto* group = group_for(report, "invalid-upstream-repair");
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->findings.size(), 2U);
  {
    // The block ends the guard and the statement before the run, which needs the store for its own
    // writes.
    auto guard = store.lock();
    // Only the finding's row goes. The report in memory still holds both ids, so the checks below
    // can ask for the deleted one.
    auto stmt = app_store::prepare(guard->connection(), "DELETE FROM doctor_findings WHERE id = ?1",
                                   group->findings[0].id);
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->execute().has_value());
  }
  CannedRunner canned(RepairResult::VerifiedHealthy);
  auto run = doctor.run_recipe(canned, orchestrator, git(), "repo-1", group->id, "invalid-upstream-repair");
  ASSERT_TRUE(run.has_value()) << run.error().to_text();
  // The lost row is not created again, and its absence neither fails the run nor keeps the second
  // finding from being resolved.
  EXPECT_EQ(stored_status(group->findings[0].id).first, "<none>");
  EXPECT_EQ(stored_status(group->findings[1].id).first, "resolved");
}

}  // namespace
