// The doctor's text export and its maintenance entry points.

#include <string>
#include <utility>

#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "repair_engine/doctor.hpp"
#include "repair_engine/evidence.hpp"
#include "maintenance.hpp"

namespace repair_engine {

// Puts the latest report, the repair history and the findings' present status into one render
// context, which report::export_report turns into the export. A failed read of any of the three
// ends the export.
git_domain::Result<report::ExportResult> Doctor::export_report(const std::string& repository_id,
                                                               const git_native_adapter::GitCli& git,
                                                               const ExportOptions& options) const {
  auto last = last_report(repository_id);
  if (!last) return std::unexpected(last.error());
  // The result holds an optional: the outer check catches a failed read, this one a repository
  // without a stored report.
  if (!*last) return std::unexpected(git_domain::KvrError::invalid_input("no scan yet: run doctor_scan first"));
  auto runs = repair_runs(repository_id);
  if (!runs) return std::unexpected(runs.error());

  report::RenderContext context;
  context.facts = {{"git version", options.git_version},
                   {"app", "Tarnwick desktop (P5)"},
                   {"capsules", std::to_string((*last)->capsule_status.count) + " (" +
                                    std::to_string((*last)->capsule_status.total_size_bytes) + " bytes)"}};
  // Remotes are extra facts: when git cannot be run, the export goes on without them.
  if (auto remotes = git.run_allow_failure({"remote", "-v"})) {
    std::string_view text = remotes->stdout;
    while (!text.empty()) {
      auto end = text.find('\n');
      std::string_view line = text.substr(0, end);
      // A carriage return goes only when a line feed followed it, as in split_lines; on an
      // unterminated last line it stays.
      if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
      if (line.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) {
        context.facts.emplace_back("remote", git_domain::text::utf8_lossy(line));
      }
      // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
      // never end.
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }
  if (options.kind == "technical") {
    context.technical = true;
  } else if (options.kind != "plain") {
    return std::unexpected(git_domain::KvrError::invalid_input("kind must be \"plain\" or \"technical\""));
  }
  context.export_dir = options.export_dir;
  context.repository_id = repository_id;
  context.path_alias = options.path_alias;
  // The report is moved out here, so the capsule facts above had to be taken from it first, and
  // `last` must not be read below.
  context.report = std::move(**last);
  context.repair_runs = std::move(*runs);
  context.path_redaction = options.path_redaction;
  context.recipe_titles = options.recipe_titles;
  // A repair rewrites the status of the findings it dealt with, never the
  // stored report: those are not counted as problems still there.
  auto stored = findings(repository_id);
  if (!stored) return std::unexpected(stored.error());
  for (const auto& f : *stored) {
    if (f.status == git_domain::doctor::FindingStatus::Resolved || f.status == git_domain::doctor::FindingStatus::Dismissed) {
      context.settled_finding_ids.insert(f.id);
    }
  }
  return report::export_report(context);
}

// Works from a fresh capture of the repository, not from the stored report, so it needs no earlier
// scan.
std::vector<git_domain::doctor::MaintenanceFinding> Doctor::maintenance_list(
    const git_native_adapter::GitCli& git) const {
  return maintenance::maintenance_findings(evidence::capture(git, false));
}

// Takes health and Safe Mode from the last stored report, not from a new scan, and hands both to
// the task runner. Unlike in export_report, a missing report is no error here: it passes on as not
// healthy and not in Safe Mode.
git_domain::Result<git_domain::operations::OperationTransaction> Doctor::maintenance_run(
    operation_orchestrator::Orchestrator& orchestrator, const git_native_adapter::GitCli& git,
    const std::string& repository_id, std::string_view suggestion_id) const {
  auto last = last_report(repository_id);
  if (!last) return std::unexpected(last.error());
  const bool healthy = *last && (*last)->status == git_domain::doctor::HealthStatus::Healthy;
  const bool safe_mode = *last && (*last)->safe_mode;
  return maintenance::run_maintenance_task(orchestrator, git, repository_id, suggestion_id, healthy, safe_mode);
}

}  // namespace repair_engine
