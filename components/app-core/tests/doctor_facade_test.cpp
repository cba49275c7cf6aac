// The doctor, repair and maintenance commands through a real core: a damaged
// repository is scanned, its Safe Mode reaches every git runner of the
// repository, a guarded recipe repairs it, and the rescan is clean.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_core_fixture.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repair_recipes/catalogue.hpp"

namespace app_core {
namespace {

namespace fs = std::filesystem;
using git_domain::RepositoryChangedReason;
using git_domain::doctor::HealthReport;
using git_domain::doctor::HealthStatus;
using git_domain::doctor::RepairResult;
using testing::CoreTest;

// Returns the first group that recommends the recipe, or null. The pointer leads into the report
// passed in, so that report must outlive it and stay unchanged.
const git_domain::doctor::FindingGroup* group_for(const HealthReport& report, const std::string& recipe_id) {
  for (const auto& group : report.groups) {
    if (group.recommended_recipe_id == recipe_id) return &group;
  }
  return nullptr;
}

// The core is not started here, because one test must damage the repository first and another
// needs a core without git.
class DoctorFacade : public CoreTest {
 protected:
  // A git index ends with a checksum over its content, so changing the last byte leaves the
  // entries whole but makes the checksum wrong. XOR with a non-zero value is sure to change the
  // byte: 0x00 becomes 0x5A, for example. Call it after the last git command that has to read the
  // index.
  void break_index_checksum() {
    const fs::path index = repo_.path() / ".git/index";
    std::string bytes = kovra_testing::read_file(index);
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    kovra_testing::write_file(index, bytes);
  }

  // The orchestrator announces each operation it finishes; the facade
  // announces the whole request once more after the service returned.
  std::size_t completed_changes(const std::string& repository_id) const {
    std::size_t n = 0;
    for (const auto& change : sink_->changes()) {
      // Both conditions are needed: other reasons for a change, and changes of other repositories,
      // must not raise the count.
      if (change.repository_id == repository_id && change.reason == RepositoryChangedReason::OperationCompleted) ++n;
    }
    return n;
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(DoctorFacade, DamagedIndexScanSafeModeRepairAndCleanRescan) {
  repo_.commit_file("a.txt", "a\n", "first");
  repo_.write("a.txt", "staged\n");
  repo_.git({"add", "a.txt"});
  // Read before the damage, while git can still open the index. The staged text differs from the
  // committed "a\n", so an index rebuilt from HEAD alone would give another blob id in the check
  // after the repair.
  const std::string staged_blob = repo_.rev_parse(":a.txt");
  break_index_checksum();
  start();
  const auto repository = add(repo_);
  EXPECT_FALSE(core_->repo_and_cli(repository.id)->second.safe_mode()) << "no scan yet";

  auto report = core_->doctor_scan(repository.id, false);
  ASSERT_TRUE(report.has_value()) << report.error().debug_string();
  EXPECT_TRUE(report->safe_mode);
  // The pointer leads into report, and its id is used for the repair below. The rescan therefore
  // goes into a variable of its own.
  const auto* group = group_for(*report, "repair-index-rebuild");
  ASSERT_NE(group, nullptr);

  auto findings = core_->doctor_findings(repository.id);
  ASSERT_TRUE(findings.has_value());
  EXPECT_FALSE(findings->empty());
  auto last = core_->health_last(repository.id);
  ASSERT_TRUE(last.has_value());
  // The inner optional equals the report only if it holds one, so this also proves that the scan
  // was stored.
  EXPECT_EQ(*last, *report);

  // The core's own doctor answers the Safe Mode question: every runner of
  // the repository, the one of repository_status included, has hooks off.
  EXPECT_TRUE(core_->repo_and_cli(repository.id)->second.safe_mode());

  auto run = core_->repair_run(repository.id, "repair-index-rebuild", group->id);
  ASSERT_TRUE(run.has_value()) << run.error().debug_string();
  EXPECT_EQ(run->result, RepairResult::VerifiedHealthy);
  EXPECT_EQ(run->finding_group_id, group->id);
  // One announcement, against two for the maintenance run in the last test: it is the facade's
  // own, with none from the orchestrator.
  EXPECT_EQ(completed_changes(repository.id), 1u);
  EXPECT_EQ(repo_.rev_parse(":a.txt"), staged_blob) << "the staged content survives the rebuild";

  auto runs = core_->repair_runs_list(repository.id);
  ASSERT_TRUE(runs.has_value());
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->front().id, run->id);

  // The rescan usually falls in the same second as the first scan: the
  // latest scan must still win the tie.
  auto rescanned = core_->doctor_scan(repository.id, false);
  ASSERT_TRUE(rescanned.has_value()) << rescanned.error().debug_string();
  EXPECT_FALSE(rescanned->safe_mode);
  EXPECT_EQ(group_for(*rescanned, "repair-index-rebuild"), nullptr);
  // Asks for a new runner after the rescan, since Safe Mode has to follow the latest report and
  // not the damaged one.
  EXPECT_FALSE(core_->repo_and_cli(repository.id)->second.safe_mode());
  EXPECT_TRUE(core_->repository_status(repository.id).has_value());
}

TEST_F(DoctorFacade, ARefusedRepairEmitsNothing) {
  repo_.commit_file("a.txt", "a\n", "first");
  start();
  const auto repository = add(repo_);
  // Scanning first means that the refusal below cannot come from a missing scan.
  ASSERT_TRUE(core_->doctor_scan(repository.id, false).has_value());
  // A healthy index fails the recipe's preconditions.
  auto run = core_->repair_run(repository.id, "repair-index-rebuild", "grp-none");
  ASSERT_FALSE(run.has_value());
  // A refusal must stay silent, or listeners would refresh for an operation that never completed.
  EXPECT_EQ(completed_changes(repository.id), 0u);
}

TEST_F(DoctorFacade, HealthGetScansOnceThenAnswersFromTheStore) {
  repo_.commit_file("a.txt", "a\n", "first");
  start();
  const auto repository = add(repo_);
  auto none = core_->health_last(repository.id);
  ASSERT_TRUE(none.has_value());
  // The call succeeds with an empty optional: having no report yet is not an error.
  EXPECT_FALSE(none->has_value()) << "health_last never scans";

  // Nothing is stored at this point, so this call has to scan; the next one finds the report it
  // left.
  auto first = core_->health_get(repository.id);
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  EXPECT_EQ(first->status, HealthStatus::Healthy);
  auto second = core_->health_get(repository.id);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first) << "the stored report, not a new scan";

  // The list holds error objects of its own, so they remain valid after the temporary results they
  // came from are gone. An unknown repository must give the same code from each of these calls,
  // whether they read the store or scan.
  for (const auto& error : {core_->health_get("nope").error(), core_->health_last("nope").error(),
                            core_->doctor_findings("nope").error(), core_->repair_runs_list("nope").error(),
                            core_->doctor_scan("nope", false).error()}) {
    EXPECT_EQ(error.code(), "KVR-REPO-DISCOVERY-0001");
  }
}

TEST_F(DoctorFacade, StoredReadsNeedNoGitButScansDo) {
  repo_.commit_file("a.txt", "a\n", "first");
  // Adding a repository works without git too, which lets the reads below be tested on a known id.
  start({}, /*with_git=*/false);
  const auto repository = add(repo_);
  auto findings = core_->doctor_findings(repository.id);
  ASSERT_TRUE(findings.has_value()) << findings.error().debug_string();
  // A repository that was never scanned has an empty list of findings, not an error.
  EXPECT_TRUE(findings->empty());
  auto runs = core_->repair_runs_list(repository.id);
  ASSERT_TRUE(runs.has_value());
  EXPECT_TRUE(runs->empty());
  auto scan = core_->doctor_scan(repository.id, false);
  ASSERT_FALSE(scan.has_value());
  EXPECT_EQ(scan.error().code(), "KVR-GIT-RUNTIME-0008");
  // Listing maintenance is not a stored read: it fails here as the scan does.
  EXPECT_FALSE(core_->maintenance_list(repository.id).has_value());
}

TEST_F(DoctorFacade, ExportWritesThePlainReportBesideTheCapsules) {
  repo_.commit_file("a.txt", "a\n", "first");
  start();
  const auto repository = add(repo_);

  // Export works from a stored scan and does not start one, so without a scan it is refused with a
  // hint.
  auto early = core_->doctor_export(repository.id, "plain", false);
  ASSERT_FALSE(early.has_value());
  EXPECT_NE(early.error().what_happened().find("no scan yet: run doctor_scan first"), std::string::npos)
      << early.error().debug_string();

  ASSERT_TRUE(core_->doctor_scan(repository.id, false).has_value());
  auto exported = core_->doctor_export(repository.id, "plain", false);
  ASSERT_TRUE(exported.has_value()) << exported.error().debug_string();
  const fs::path path = exported->path;
  // The folder is derived from the place of the database: next to the database file come
  // "capsules", the repository id and then ".exports".
  EXPECT_EQ(path.parent_path(), db_path().parent_path() / "capsules" / repository.id / ".exports");
  EXPECT_TRUE(path.filename().string().starts_with("doctor-plain-")) << path;
  // The preview is the full text of the file, not an extract.
  EXPECT_EQ(kovra_testing::read_file(path), exported->preview);
  EXPECT_FALSE(exported->preview.empty());

  // A scan is stored by now, so the kind is the only thing left to refuse.
  auto html = core_->doctor_export(repository.id, "html", false);
  ASSERT_FALSE(html.has_value());
  EXPECT_NE(html.error().what_happened().find("kind must be \"plain\" or \"technical\""), std::string::npos)
      << html.error().debug_string();

  // With redaction the repository's own folder does not appear in the text.
  auto redacted = core_->doctor_export(repository.id, "technical", true);
  ASSERT_TRUE(redacted.has_value()) << redacted.error().debug_string();
  EXPECT_EQ(redacted->preview.find(repo_.path().string()), std::string::npos);
}

TEST_F(DoctorFacade, RecipeWithoutARepositoryIsShownUnevaluated) {
  start();
  // Without a repository there is nothing to test the preconditions against, yet the recipe can
  // still be shown.
  auto recipe = core_->repair_recipe(std::nullopt, "repair-index-rebuild");
  ASSERT_TRUE(recipe.has_value()) << recipe.error().debug_string();
  const auto def = repair_recipes::find("repair-index-rebuild");
  ASSERT_TRUE(def.has_value());
  // The sizes must agree before the loop, which uses one index for both lists; the check for an
  // empty list keeps the loop from passing without comparing anything.
  ASSERT_EQ(recipe->preconditions.size(), def->preconditions.size());
  ASSERT_FALSE(recipe->preconditions.empty());
  for (std::size_t i = 0; i < def->preconditions.size(); ++i) {
    // Each description is the catalogue's text with the note added at its end, in the catalogue's
    // order.
    EXPECT_EQ(recipe->preconditions[i].description,
              def->preconditions[i] + " (not evaluated: no repository context)");
    // A precondition that was not evaluated counts as unsatisfied, so it cannot be mistaken for
    // one that passed.
    EXPECT_FALSE(recipe->preconditions[i].satisfied);
  }

  auto unknown = core_->repair_recipe(std::nullopt, "no-such-recipe");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "KVR-OPERATION-0002");
  EXPECT_NE(unknown.error().what_happened().find("unknown repair recipe \"no-such-recipe\""), std::string::npos)
      << unknown.error().debug_string();
}

TEST_F(DoctorFacade, RecipeWithARepositoryIsEvaluatedThere) {
  repo_.commit_file("a.txt", "a\n", "first");
  start();
  const auto repository = add(repo_);
  auto recipe = core_->repair_recipe(repository.id, "repair-index-rebuild");
  ASSERT_TRUE(recipe.has_value()) << recipe.error().debug_string();
  ASSERT_FALSE(recipe->preconditions.empty());
  for (const auto& precondition : recipe->preconditions) {
    // Only the missing note is checked, which shows that the evaluation took place; whether each
    // precondition holds is left open.
    EXPECT_EQ(precondition.description.find("not evaluated"), std::string::npos);
  }
}

TEST_F(DoctorFacade, MaintenanceListAndRun) {
  repo_.commit_file("a.txt", "a\n", "first");
  repo_.branch("feature");
  start();
  const auto repository = add(repo_);
  auto list = core_->maintenance_list(repository.id);
  ASSERT_TRUE(list.has_value());
  ASSERT_FALSE(list->empty());
  // The order of the list is part of what is checked: the commit-graph task comes first.
  EXPECT_EQ(list->front().id, "maint-commit-graph");

  // Refused before a healthy scan, and nothing is announced then.
  auto refused = core_->maintenance_run(repository.id, "maint-pack-refs");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(completed_changes(repository.id), 0u);

  // The same task that was just refused is accepted after this scan, so the stored healthy report
  // is what opens the way.
  ASSERT_TRUE(core_->doctor_scan(repository.id, false).has_value());
  auto run = core_->maintenance_run(repository.id, "maint-pack-refs");
  ASSERT_TRUE(run.has_value()) << run.error().debug_string();
  EXPECT_EQ(run->status, git_domain::operations::OperationStatus::Succeeded) << run->redacted_error.value_or("");
  // Packing refs gathers loose refs into this file, so its presence shows that git did the work
  // and not only that the operation reported success.
  EXPECT_TRUE(fs::exists(repo_.path() / ".git/packed-refs"));
  // Two announcements: one from the orchestrator for the finished operation, and one from the
  // facade for the whole request. The refused attempt added none.
  EXPECT_EQ(completed_changes(repository.id), 2u);
}

}  // namespace
}  // namespace app_core
