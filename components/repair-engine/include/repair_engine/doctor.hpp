#pragma once
// repair_engine::Doctor: the one object through which the application core
// reaches the repository doctor. It holds the application database handle
// and nothing else; every operation receives the repository's runner and the
// services it needs as arguments.
//
// A scan captures evidence, runs the detectors, builds the health report and
// stores it (table doctor_scans) with its findings (table doctor_findings,
// which always holds only the newest scan's findings of a repository). The
// Safe Mode flag of the newest scan decides whether the repository's hooks
// may run.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/doctor/finding.hpp"
#include "git_domain/doctor/health_report.hpp"
#include "git_domain/doctor/repair.hpp"
#include "git_domain/flight/flight_event.hpp"
#include "git_domain/operations/capsule.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/redaction.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repair_engine/detect.hpp"
#include "repair_engine/repair_run.hpp"
#include "repair_engine/report.hpp"

namespace checkpoint_store {
class CheckpointStore;
}
namespace flight_recorder {
class FlightRecorder;
}
namespace operation_orchestrator {
class Orchestrator;
}

namespace repair_engine {

// Flight events read per scan to find branches deleted outside the app.
inline constexpr std::uint32_t kFlightEventsPerScan = 200;
// What a cancelled scan names as cancelled.
inline constexpr std::string_view kScanCancelledWhat = "Health scan";

// What the application core hands to `Doctor::export`.
struct ExportOptions {
  std::filesystem::path export_dir;
  std::string path_alias;
  std::string kind;  // "plain" or "technical"
  std::string git_version;
  std::optional<git_domain::redaction::PathRedaction> path_redaction;
  // Recipe id to the title the user reads (the plain report's words).
  std::map<std::string, std::string> recipe_titles;
};

// (ref, previous object id) of every "ref-change" event titled with
// "deleted": the first movement that has a "before" value, one per event.
std::vector<std::pair<std::string, std::string>> branch_deletions(
    const std::vector<git_domain::flight::FlightEvent>& events);

// The recovery sources of all findings, one entry per kind in the order
// first met; a kind is available when any of its entries is.
std::vector<git_domain::doctor::RecoverySourceInfo> merge_recovery_sources(
    const std::vector<git_domain::doctor::FindingGroup>& groups);

// The health report of one scan from the detector outcome and the
// repository's capsules (newest first).
git_domain::doctor::HealthReport assemble_report(const std::string& repository_id,
                                                 detectors::DetectorOutcome outcome,
                                                 const std::vector<git_domain::operations::RecoveryCapsule>& capsules,
                                                 std::string scanned_at);

class Doctor {
 public:
  explicit Doctor(app_store::Store store) : store_(std::move(store)) {}

  // Captures, detects, stores and returns the new report. A failing flight
  // recorder or capsule list is not an error of the scan. When the cancel
  // signal of `git` is set before the report is stored, the scan ends with
  // `KvrError::cancelled` and stores nothing: a half-captured repository
  // would read as healthy where it was never looked at.
  git_domain::Result<git_domain::doctor::HealthReport> scan(const std::string& repository_id,
                                                            const git_native_adapter::GitCli& git, bool deep,
                                                            const flight_recorder::FlightRecorder& flight,
                                                            const checkpoint_store::CheckpointStore& capsules,
                                                            const detectors::RecipeLookup& recipes = {}) const;
  // The stored findings of the newest scan: critical, error, warning, then
  // the rest, each by ascending id.
  git_domain::Result<std::vector<git_domain::doctor::DoctorFinding>> findings(std::string_view repository_id) const;
  git_domain::Result<std::optional<git_domain::doctor::HealthReport>> last_report(
      std::string_view repository_id) const;
  // False before the first scan.
  git_domain::Result<bool> last_scan_safe_mode(std::string_view repository_id) const;
  // The repository's repair runs, newest first.
  git_domain::Result<std::vector<git_domain::doctor::RepairRun>> repair_runs(std::string_view repository_id) const;

  // Repairs one finding group of the newest report with one recipe, records
  // the run and moves the group's findings to the status its result gives.
  // A group that is not in the newest report (or no report at all) still
  // runs the recipe, with no findings to move. `cancel` stops the run before
  // its checkpoint or between its steps (see `runner::RunContext`); a run
  // stopped that way is still recorded, and answers `KvrError::cancelled`
  // naming what ran.
  git_domain::Result<git_domain::doctor::RepairRun> run_recipe(const runner::RecipeRunner& recipes,
                                                               operation_orchestrator::Orchestrator& orchestrator,
                                                               const git_native_adapter::GitCli& git,
                                                               const std::string& repository_id,
                                                               const std::string& finding_group_id,
                                                               const std::string& recipe_id,
                                                               git_native_adapter::CancelSignal cancel = {}) const;
  // One recipe with its preconditions evaluated against the repository now.
  git_domain::Result<git_domain::doctor::RepairRecipe> recipe(const runner::RecipeRunner& recipes,
                                                              const git_native_adapter::GitCli& git,
                                                              std::string_view recipe_id) const;

  // Writes the newest scan as a text report.
  git_domain::Result<report::ExportResult> export_report(const std::string& repository_id,
                                                         const git_native_adapter::GitCli& git,
                                                         const ExportOptions& options) const;

  // Suggestions from a fresh quick capture; nothing is stored.
  std::vector<git_domain::doctor::MaintenanceFinding> maintenance_list(const git_native_adapter::GitCli& git) const;
  // Runs a runnable suggestion when the newest report is healthy and not in
  // Safe Mode.
  git_domain::Result<git_domain::operations::OperationTransaction> maintenance_run(
      operation_orchestrator::Orchestrator& orchestrator, const git_native_adapter::GitCli& git,
      const std::string& repository_id, std::string_view suggestion_id) const;

  // The text of an enumeration value for an SQL column: its JSON text
  // without the quotation marks.
  template <class E>
  static std::string enum_str(E value) {
    std::string text = git_domain::json::write_text(value);
    const auto first = text.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
  }

 private:
  app_store::Store store_;
};

}  // namespace repair_engine
