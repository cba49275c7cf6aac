// The doctor's repair entry points: run a recipe for a finding group and
// record the run, and show a recipe against the repository as it is now.
// The run itself belongs to the recipe runner; this side owns the run
// history (table repair_runs) and the status of the repaired findings.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_store/sqlite.hpp"
#include "git_domain/kvr_error.hpp"
#include "repair_engine/doctor.hpp"
#include "repair_engine/evidence.hpp"
#include "store_error.hpp"

namespace repair_engine {

namespace {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::doctor::DoctorFinding;
using git_domain::doctor::FindingGroup;
using git_domain::doctor::RepairRun;

using detail::store_error;

const FindingGroup* find_group(const std::optional<git_domain::doctor::HealthReport>& report,
                               const std::string& group_id) {
  if (!report) return nullptr;
  for (const auto& group : report->groups) {
    if (group.id == group_id) return &group;
  }
  return nullptr;
}

// The value of the first evidence item with `item_id` among the group's
// findings, findings in order and items in order.
std::optional<std::string> first_item(const FindingGroup& group, std::string_view item_id) {
  for (const auto& finding : group.findings) {
    for (const auto& item : finding.evidence) {
      if (item.id == item_id) return item.value;
    }
  }
  return std::nullopt;
}

// Whether the group's findings name `recipe_id` as their repair.
bool made_for(const FindingGroup& group, std::string_view recipe_id) {
  if (group.recommended_recipe_id == recipe_id) return true;
  return std::any_of(group.findings.begin(), group.findings.end(), [&](const DoctorFinding& finding) {
    return std::find(finding.supported_repair_recipe_ids.begin(), finding.supported_repair_recipe_ids.end(),
                     recipe_id) != finding.supported_repair_recipe_ids.end();
  });
}

}  // namespace

Result<RepairRun> Doctor::run_recipe(const runner::RecipeRunner& recipes,
                                     operation_orchestrator::Orchestrator& orchestrator,
                                     const git_native_adapter::GitCli& git, const std::string& repository_id,
                                     const std::string& finding_group_id, const std::string& recipe_id,
                                     git_native_adapter::CancelSignal cancel) const {
  auto report = last_report(repository_id);
  if (!report) return std::unexpected(report.error());

  runner::RunContext context;
  // A recipe runs only for a group it is made for: run for another group's
  // findings it would mark them resolved while their problem remains.
  const FindingGroup* group = find_group(*report, finding_group_id);
  if (group == nullptr) {
    return std::unexpected(KvrError::invalid_input("finding group \"" + finding_group_id +
                                                   "\" is not in the latest doctor report: rescan first"));
  }
  if (!made_for(*group, recipe_id)) {
    return std::unexpected(KvrError::invalid_input("repair recipe \"" + recipe_id +
                                                   "\" does not repair the findings of group \"" +
                                                   finding_group_id + "\""));
  }
  for (const auto& finding : group->findings) context.finding_ids.push_back(finding.id);
  context.flight_ref = first_item(*group, "flight-ref");
  context.flight_tip = first_item(*group, "flight-tip");

  // The capture only reads, so a cancel may cut it short; the run then
  // never starts.
  const evidence::EvidencePack fresh = evidence::capture(git.with_cancel(cancel), false);
  if (cancel.requested()) return std::unexpected(KvrError::cancelled(recipe_id));

  if (*report) {
    // The pre-scan id is bookkeeping only: a failed read leaves it empty.
    if (auto guard = store_.lock()) {
      auto stmt = app_store::prepare(
          guard->connection(), "SELECT id FROM doctor_scans WHERE repository_id = ?1 ORDER BY scanned_at DESC, rowid DESC LIMIT 1",
          repository_id);
      if (stmt) {
        if (auto row = stmt->step(); row && *row) {
          if (auto id = stmt->text(0)) context.pre_scan_id = std::move(*id);
        }
      }
    }
  }

  context.orchestrator = &orchestrator;
  context.git = &git;
  context.repository_id = repository_id;
  context.finding_group_id = finding_group_id;
  context.recipe_id = recipe_id;
  context.evidence = &fresh;
  context.safe_mode = *report && (*report)->safe_mode;
  context.cancel = cancel;

  auto outcome = recipes.run_recipe(context);
  if (!outcome) return std::unexpected(outcome.error());
  const RepairRun& run = outcome->run;

  {
    std::string remaining;
    try {
      remaining = git_domain::json::write_text(run.remaining_finding_ids);
    } catch (const std::exception& e) {
      return std::unexpected(store_error("cannot persist repair run", e.what()));
    }
    auto guard = store_.lock();
    if (!guard) return std::unexpected(guard.error());
    auto stmt = app_store::prepare(guard->connection(),
                                   "INSERT INTO repair_runs (id, repository_id, finding_group_id, recipe_id, "
                                   "recipe_version, operation_id, result, started_at, completed_at, "
                                   "remaining_finding_ids_json, pre_scan_id, post_scan_id)\n"
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                                   run.id, repository_id, finding_group_id, run.recipe_id, run.recipe_version,
                                   run.operation_id, enum_str(run.result), run.started_at, run.completed_at,
                                   remaining, context.pre_scan_id, std::optional<std::string>{});
    if (!stmt) return std::unexpected(store_error("cannot persist repair run", stmt.error().to_string()));
    if (auto done = stmt->execute(); !done) {
      return std::unexpected(store_error("cannot persist repair run", done.error().to_string()));
    }
  }

  // The group is looked up again in the report as it is now: the findings
  // to move are the ones the user still sees.
  auto after = last_report(repository_id);
  if (!after) return std::unexpected(after.error());
  if (const FindingGroup* group = find_group(*after, finding_group_id)) {
    const auto status = git_domain::doctor::finding_status_after_repair(run.result);
    for (const auto& listed : group->findings) {
      auto guard = store_.lock();
      if (!guard) return std::unexpected(guard.error());
      std::string stored;
      {
        auto read =
            app_store::prepare(guard->connection(), "SELECT json FROM doctor_findings WHERE id = ?1", listed.id);
        if (!read) return std::unexpected(store_error("cannot read finding", read.error().to_string()));
        auto row = read->step();
        if (!row) return std::unexpected(store_error("cannot read finding", row.error().to_string()));
        if (!*row) continue;  // replaced by a newer scan since the report was read
        auto text = read->text(0);
        if (!text) return std::unexpected(store_error("cannot read finding", text.error().to_string()));
        stored = std::move(*text);
      }
      auto finding = git_domain::json::read_text<DoctorFinding>(stored);
      if (!finding) continue;
      finding->status = status;
      std::string json;
      try {
        json = git_domain::json::write_text(*finding);
      } catch (const std::exception& e) {
        return std::unexpected(store_error("cannot update finding", e.what()));
      }
      auto update = app_store::prepare(guard->connection(),
                                       "UPDATE doctor_findings SET status = ?2, json = ?3 WHERE id = ?1", listed.id,
                                       enum_str(status), json);
      if (!update) return std::unexpected(store_error("cannot update finding", update.error().to_string()));
      if (auto done = update->execute(); !done) {
        return std::unexpected(store_error("cannot update finding", done.error().to_string()));
      }
    }
  }
  if (outcome->cancelled) return std::unexpected(KvrError::cancelled(*outcome->cancelled));
  return run;
}

Result<git_domain::doctor::RepairRecipe> Doctor::recipe(const runner::RecipeRunner& recipes,
                                                        const git_native_adapter::GitCli& git,
                                                        std::string_view recipe_id) const {
  return recipes.recipe(git, recipe_id);
}

}  // namespace repair_engine
