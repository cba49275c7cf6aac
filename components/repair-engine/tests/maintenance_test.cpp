// Maintenance suggestions from evidence, the order of the refusals, and a
// real pack-refs run through the orchestrator with the doctor's checkpoint.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "checkpoint_store/checkpoint_store.hpp"
#include "doctor_fixture.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "git_native_adapter/child_process.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "repair_engine/doctor.hpp"
#include "maintenance.hpp"

namespace {

using namespace doctor_test;
using git_domain::doctor::MaintenanceFinding;
using repair_engine::evidence::EvidencePack;
using repair_engine::maintenance::maintenance_findings;

// Keeps the order of the findings, so one vector comparison checks which suggestions were made and
// how they are sorted.
std::vector<std::string> ids_of(const std::vector<MaintenanceFinding>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

// 1500 loose objects is the last count that stays quiet; the next test uses 1501 and gets a
// suggestion. The untracked cache has three states here: left unset and true both give nothing,
// and false alone leads to a finding.
TEST(MaintenanceList, QuietRepositoryGetsNothing) {
  EvidencePack pack;
  pack.has_commit_graph = true;
  pack.loose_objects = 1500;
  EXPECT_TRUE(maintenance_findings(pack).empty());
  pack.untracked_cache = true;
  EXPECT_TRUE(maintenance_findings(pack).empty());
}

// The commit-graph finding needs no setup, because has_commit_graph is simply left unset.
TEST(MaintenanceList, EverySuggestionInOrder) {
  EvidencePack pack;
  pack.loose_objects = 1501;
  pack.pack_bytes = 4003;
  pack.untracked_cache = false;
  // Three prunable worktrees still yield a single maint-worktree-prune entry: the finding is made
  // per repository, not per worktree.
  for (int i = 0; i < 3; ++i) {
    repair_engine::evidence::WorktreeEvidence w;
    w.prunable = true;
    pack.worktrees.push_back(w);
  }
  auto list = maintenance_findings(pack);
  ASSERT_EQ(ids_of(list), (std::vector<std::string>{"maint-commit-graph", "maint-pack-refs", "maint-loose-objects",
                                                     "maint-worktree-prune", "maint-untracked-cache"}));
  EXPECT_EQ(list[2].title, "~1501 loose objects");
  // Matches a quarter of pack_bytes in whole-number division: 4003 / 4 is 1000.75, cut to 1000.
  EXPECT_EQ(list[2].estimated_saving_bytes, 1000U);
  EXPECT_FALSE(list[2].estimated_duration_sec.has_value());
  EXPECT_EQ(list[0].estimated_duration_sec, 5U);
  EXPECT_TRUE(list[0].requires_checkpoint);
  EXPECT_FALSE(list[4].requires_healthy_repo);
  // Compares the whole text, so a change to the wording, the key order or the spacing fails here.
  // This finding carries no saving estimate, and its key is absent instead of being written as
  // null.
  EXPECT_EQ(git_domain::json::write_text(list[1]),
            R"({"id":"maint-pack-refs","title":"Pack refs for faster ref scans","description":"Many loose refs slow )"
            R"(down ref iteration. `git maintenance run --task=pack-refs` packs them without changing any value.",)"
            R"("estimatedDurationSec":3,"requiresHealthyRepo":true,"destructivePotential":false,"requiresCheckpoint":true})");

  // Ten objects are far below the limit, but a capped count is only a lower bound, so loose_capped
  // alone brings both loose-file suggestions. No worktree or untracked-cache evidence is set, so
  // those two stay out.
  EvidencePack capped;
  capped.has_commit_graph = true;
  capped.loose_objects = 10;
  capped.loose_capped = true;
  EXPECT_EQ(ids_of(maintenance_findings(capped)), (std::vector<std::string>{"maint-pack-refs", "maint-loose-objects"}));
}

// Members are built in the order they are declared, and later ones use earlier ones: home needs
// repo, and everything below db is built from its store. Keep that order when adding a member.
class MaintenanceRun : public ::testing::Test {
 protected:
  // By default, writing to a pipe whose reader has exited raises SIGPIPE and ends the whole test
  // process.
  void SetUp() override { git_native_adapter::ignore_sigpipe(); }

  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  Database db;
  std::shared_ptr<flight_recorder::FlightRecorder> recorder = std::make_shared<flight_recorder::FlightRecorder>(db.store);
  checkpoint_store::CheckpointStore capsules{db.dir.path() / "capsules", db.store.clone()};
  // Gets a checkpoint store of its own over the same folder and database as capsules, which is how
  // the tests can see through capsules what a run has saved.
  operation_orchestrator::Orchestrator orchestrator = operation_orchestrator::Orchestrator::with_flight(
      db.store.clone(), checkpoint_store::CheckpointStore(db.dir.path() / "capsules", db.store.clone()),
      std::make_shared<NoEvents>(), 30, std::make_shared<flight_recorder::OrchestratorFlight>(recorder));
  repair_engine::Doctor doctor{db.store.clone()};
};

// The healthy and safe_mode flags go straight into run_maintenance_task, so a row can combine them
// freely without a scan that produces that state.
struct RefusalCase {
  std::string name;
  std::string id;
  bool healthy;
  bool safe_mode;
  std::string code;
  std::string what_happened;
};

// Takes WithParamInterface and not TestWithParam, since MaintenanceRun already derives from
// ::testing::Test and a second Test base would be ambiguous.
class MaintenanceRefusal : public MaintenanceRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MaintenanceRefusal, RefusesWithoutACheckpoint) {
  const auto& c = GetParam();
  repo.commit_file("a.txt", "a\n", "first");
  auto result = repair_engine::maintenance::run_maintenance_task(orchestrator, cli(repo), "repo-1", c.id, c.healthy,
                                                                 c.safe_mode);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), c.code);
  EXPECT_EQ(result.error().what_happened(), c.what_happened);
  // A refusal has to come before the checkpoint is taken, so a refused task leaves no capsule
  // behind.
  EXPECT_TRUE(capsules.list("repo-1")->empty());
}

const std::string kSafeModeText =
    "This repository is open in Safe Mode, so maintenance tasks are not run: repair the index or HEAD damage first, "
    "then rescan.";
const std::string kUnhealthyText =
    "Maintenance requires a healthy repository (MAINT-003): resolve integrity findings first, then rescan.";

// Rows that break several rules at once fix the order of the checks. An advice-only id is refused
// first, even when unhealthy and in Safe Mode; then Safe Mode wins over bad health. Those last two
// share the code KVR-OPERATION-0001, so only the message tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Table, MaintenanceRefusal,
    ::testing::Values(
        RefusalCase{"adviceOnly", "maint-loose-objects", true, false, "KVR-OPERATION-0002",
                    "\"maint-loose-objects\" has no runnable maintenance task (manual guidance only)"},
        RefusalCase{"adviceBeforeSafeMode", "maint-untracked-cache", false, true, "KVR-OPERATION-0002",
                    "\"maint-untracked-cache\" has no runnable maintenance task (manual guidance only)"},
        RefusalCase{"safeModeBeforeHealth", "maint-pack-refs", false, true, "KVR-OPERATION-0001", kSafeModeText},
        RefusalCase{"unhealthy", "maint-commit-graph", false, false, "KVR-OPERATION-0001", kUnhealthyText}),
    [](const auto& info) { return info.param.name; });

// Here the health verdict comes from the doctor's own scan state, not from a flag: no scan at all
// counts as unhealthy, with the same message as a scan that ended in Attention.
TEST_F(MaintenanceRun, NeverScannedOrNotHealthyIsRefused) {
  repo.commit_file("a.txt", "a\n", "first");
  auto never = doctor.maintenance_run(orchestrator, cli(repo), "repo-1", "maint-pack-refs");
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().what_happened(), kUnhealthyText);

  repo.git({"config", "core.untrackedCache", "false"});  // a maintenance finding: attention, not healthy
  auto report = doctor.scan("repo-1", cli(repo), false, *recorder, capsules);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->status, git_domain::doctor::HealthStatus::Attention);
  auto attention = doctor.maintenance_run(orchestrator, cli(repo), "repo-1", "maint-worktree-prune");
  ASSERT_FALSE(attention.has_value());
  EXPECT_EQ(attention.error().what_happened(), kUnhealthyText);
}

// The scan has to come first and end Healthy, or maintenance_run would refuse as in the test
// above.
TEST_F(MaintenanceRun, PackRefsRunsAsAGuardedOperationAfterACheckpoint) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.branch("feature");
  auto report = doctor.scan("repo-1", cli(repo), false, *recorder, capsules);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->status, git_domain::doctor::HealthStatus::Healthy);

  auto list = doctor.maintenance_list(cli(repo));
  // A missing commit graph is suggested although the scan was Healthy, so this finding does not
  // lower the status as the untracked-cache one does. It also shows that pack-refs can be run
  // below without being on the list.
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"maint-commit-graph"}));

  auto run = doctor.maintenance_run(orchestrator, cli(repo), "repo-1", "maint-pack-refs");
  ASSERT_TRUE(run.has_value()) << run.error().to_text();
  EXPECT_EQ(run->status, git_domain::operations::OperationStatus::Succeeded) << run->redacted_error.value_or("");
  EXPECT_EQ(run->type, git_domain::operations::OperationType::Maintenance);
  EXPECT_EQ(run->input_parameters.at("task"), "pack-refs");
  EXPECT_EQ(run->input_parameters.at("intent"), "maintenance task pack-refs");

  auto listed = capsules.list("repo-1");
  ASSERT_TRUE(listed.has_value());
  // Matches on both label and creator, so a capsule made by anything other than the doctor cannot
  // satisfy the check.
  auto doctor_capsule = std::find_if(listed->begin(), listed->end(), [](const auto& c) {
    return c.label == "pre-maintenance pack-refs" &&
           c.created_by == git_domain::operations::CapsuleCreatedBy::Doctor;
  });
  ASSERT_NE(doctor_capsule, listed->end());
  EXPECT_EQ(run->input_parameters.at("checkpointId"), doctor_capsule->id);
  // The file on disk shows that git really packed the refs, beyond the status the operation
  // recorded.
  EXPECT_TRUE(std::filesystem::exists(repo.path() / ".git/packed-refs"));
}

}  // namespace
