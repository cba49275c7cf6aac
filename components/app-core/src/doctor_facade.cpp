// The doctor, repair and maintenance commands: scans and health reports,
// stored findings, text report exports, guarded repair recipes and
// maintenance tasks. The doctor and the repair runner do the work; the core
// supplies the git runner and its own services and announces changes.

#include "app_core/app_core.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "operation_orchestrator/undo_route.hpp"
#include "repair_recipes/catalogue.hpp"
#include "repair_recipes/runner.hpp"
#include "core_support.hpp"

namespace app_core {

using git_domain::KvrError;
using git_domain::doctor::DoctorExportResult;
using git_domain::doctor::DoctorFinding;
using git_domain::doctor::HealthReport;
using git_domain::doctor::MaintenanceFinding;
using git_domain::doctor::RepairRecipe;
using git_domain::doctor::RepairRun;

namespace {

// Reports live beside the repository's capsules, under this name.
constexpr std::string_view kExportsFolder = ".exports";
// Appended to each precondition that repair_recipe lists without a repository to test it against.
constexpr std::string_view kNotEvaluated = " (not evaluated: no repository context)";

using detail::require_catalogued;

}  // namespace

// The ticket registers the request id before any work starts and lives until the scan returns. Its
// token goes into the git runner, which is how doctor_cancel reaches a scan in progress.
git_domain::Result<HealthReport> AppCore::doctor_scan(const std::string& repository_id, bool deep,
                                                      const std::optional<std::string>& request_id) {
  auto ticket = cancels_.begin(CancelRequests::Kind::doctor, request_id);
  if (!ticket) return std::unexpected(ticket.error());
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  return doctor_->scan(repository_id, access->second.with_cancel(ticket->token()), deep, *flight_,
                       orchestrator_->checkpoints(), repair_recipes::recipe_lookup());
}

// Scans and repair runs register under the same kind, so this one call can cancel either.
bool AppCore::doctor_cancel(const std::string& request_id) {
  return cancels_.cancel(CancelRequests::Kind::doctor, request_id);
}

// Returns the last report when there is one, however old, and otherwise runs a scan that is not
// deep. The first call for a repository can therefore take much longer than later ones.
git_domain::Result<HealthReport> AppCore::health_get(const std::string& repository_id) {
  auto last = health_last(repository_id);
  if (!last) return std::unexpected(last.error());
  if (*last) return std::move(**last);
  return doctor_scan(repository_id, false);
}

// An empty optional means the repository is known but has no report yet; an id the catalogue does
// not hold is an error. health_get relies on this difference to decide whether to scan.
git_domain::Result<std::optional<HealthReport>> AppCore::health_last(const std::string& repository_id) const {
  if (auto known = require_catalogued(catalogue_, repository_id); !known) return std::unexpected(known.error());
  return doctor_->last_report(repository_id);
}

git_domain::Result<std::vector<DoctorFinding>> AppCore::doctor_findings(const std::string& repository_id) const {
  if (auto known = require_catalogued(catalogue_, repository_id); !known) return std::unexpected(known.error());
  return doctor_->findings(repository_id);
}

// Gathers what the doctor needs for a text report: the target folder under the checkpoint root,
// the recipe titles and the path redaction. The path and preview of the result come from the
// doctor.
git_domain::Result<DoctorExportResult> AppCore::doctor_export(const std::string& repository_id,
                                                              const std::string& kind, bool redact_paths) const {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const auto& [record, git] = *access;

  // A redaction that cannot be prepared ends the export; the report is not written with plain
  // paths instead.
  auto redaction = path_redaction(redact_paths);
  if (!redaction) return std::unexpected(redaction.error());
  // The capsule store takes no dot-names as capsule ids, so the folder is
  // joined here; the id is the catalogue's own, checked to be one plain name.
  if (record.id.empty() || record.id == "." || record.id == ".." || record.id.find('/') != std::string::npos) {
    return std::unexpected(KvrError::invalid_input("the repository id is not a plain name"));
  }
  auto dir = orchestrator_->checkpoints().root() / record.id / kExportsFolder;

  repair_engine::ExportOptions options;
  options.export_dir = std::move(dir);
  options.path_alias = record.path_alias;
  options.kind = kind;
  // An unreadable git version is no reason to refuse the report.
  options.git_version = git.version().value_or("unknown");
  options.path_redaction = std::move(*redaction);
  // Keyed by recipe id, so the report can show a title where only the id is known.
  for (const auto& recipe : repair_recipes::catalogue()) options.recipe_titles.emplace(recipe.id, recipe.title);

  auto exported = doctor_->export_report(repository_id, git, options);
  if (!exported) return std::unexpected(exported.error());
  DoctorExportResult result;
  // The result carries text, so bytes of the path that are not valid UTF-8 are replaced and the
  // returned path may then differ from the one on disk.
  result.path = git_domain::text::utf8_lossy(exported->path.native());
  result.preview = std::move(exported->preview);
  return result;
}

// Runs one recipe for a finding group, with the same kind of cancel ticket as doctor_scan. A
// change is announced for every run that comes back, whatever its result, and for a cancelled one.
// Any other error returns without an event.
git_domain::Result<RepairRun> AppCore::repair_run(const std::string& repository_id, const std::string& recipe_id,
                                                  const std::string& finding_group_id,
                                                  const std::optional<std::string>& request_id) {
  auto ticket = cancels_.begin(CancelRequests::Kind::doctor, request_id);
  if (!ticket) return std::unexpected(ticket.error());
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  const repair_recipes::CatalogueRunner runner;
  // The token is handed to the doctor separately here, while the git runner is passed without it,
  // unlike in doctor_scan.
  auto run = doctor_->run_recipe(runner, *orchestrator_, access->second, repository_id, finding_group_id, recipe_id,
                                 ticket->token());
  // A run stopped between its steps may have changed and restored files.
  if (!run && run.error().code() == KvrError::cancelled("").code()) emit_changed(repository_id);
  if (!run) return run;
  // A run that failed or was rolled back still touched the repository.
  emit_changed(repository_id);
  return run;
}

// With a repository, the doctor prepares the recipe using that repository's git runner. Without
// one, the recipe comes straight from the catalogue and its preconditions are only listed.
git_domain::Result<RepairRecipe> AppCore::repair_recipe(const std::optional<std::string>& repository_id,
                                                        const std::string& recipe_id) const {
  if (repository_id) {
    auto access = repo_and_cli(*repository_id);
    if (!access) return std::unexpected(access.error());
    const repair_recipes::CatalogueRunner runner;
    return doctor_->recipe(runner, access->second, recipe_id);
  }
  auto recipe = repair_recipes::find(recipe_id);
  if (!recipe) return std::unexpected(KvrError::invalid_input("unknown repair recipe \"" + recipe_id + "\""));
  std::vector<git_domain::operations::Precondition> preconditions;
  preconditions.reserve(recipe->preconditions.size());
  for (const auto& description : recipe->preconditions) {
    // Marked false because nothing was tested; the suffix tells this apart from a precondition
    // that was checked and not met.
    preconditions.push_back({description + std::string(kNotEvaluated), false});
  }
  return recipe->to_ipc(preconditions);
}

// Reads stored runs only, so the id merely has to be in the catalogue and no git runner is needed.
git_domain::Result<std::vector<RepairRun>> AppCore::repair_runs_list(const std::string& repository_id) const {
  if (auto known = require_catalogued(catalogue_, repository_id); !known) return std::unexpected(known.error());
  return doctor_->repair_runs(repository_id);
}

// Unlike the stored runs, these findings are worked out with the repository's git runner, so
// access to it comes first.
git_domain::Result<std::vector<MaintenanceFinding>> AppCore::maintenance_list(const std::string& repository_id) const {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  return doctor_->maintenance_list(access->second);
}

// Runs the task through the orchestrator, so the caller receives an operation transaction like
// that of other operations.
git_domain::Result<git_domain::operations::OperationTransaction> AppCore::maintenance_run(
    const std::string& repository_id, const std::string& finding_id) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  auto transaction = doctor_->maintenance_run(*orchestrator_, access->second, repository_id, finding_id);
  // An error returns before the change event, so only a task that yielded a transaction is
  // announced.
  if (!transaction) return transaction;
  // Handed to the interface like any operation: with the way back proposed.
  transaction->undo_route = operation_orchestrator::undo_route_of(*transaction, repository_id, access->second);
  emit_changed(repository_id);
  return transaction;
}

}  // namespace app_core
