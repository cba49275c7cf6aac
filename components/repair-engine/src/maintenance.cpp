// Maintenance suggestions and the guarded run of the three runnable tasks.

#include "maintenance.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/kvr_error.hpp"
#include "operation_orchestrator/orchestrator.hpp"

namespace repair_engine::maintenance {

namespace {

using git_domain::KvrError;
using git_domain::doctor::MaintenanceFinding;
using git_domain::text::textf;

// Turns captured repository evidence into housekeeping suggestions, and runs those that have a
// task word. maintenance_findings reads the evidence and changes nothing; run_maintenance_task
// takes the id of a suggestion back, maps it through this table, and hands the work to the
// orchestrator once a checkpoint exists. The ids here and the ids in the findings are joined by
// plain string comparison, so renaming one side alone turns a runnable suggestion into a refused
// one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTasks{{
    {"maint-pack-refs", "pack-refs"},
    {"maint-worktree-prune", "worktree-prune"},
    {"maint-commit-graph", "commit-graph"},
}};

}  // namespace

std::vector<MaintenanceFinding> maintenance_findings(const evidence::EvidencePack& ev) {
  std::vector<MaintenanceFinding> out;
  if (!ev.has_commit_graph) {
    out.push_back(MaintenanceFinding{
        "maint-commit-graph", "Build the commit-graph",
        "Git's commit-graph file, an index it can rebuild at any time, speeds up every history walk (log, graph, "
        "blame). Native rebuild: `git maintenance run --task=commit-graph`. No object data is touched.",
        std::nullopt, 5, true, false, true});
  }
  // The comparison is strict: 1500 loose objects add nothing, 1501 add both findings below. A
  // capped census stands for "too many to count" and passes whatever number it carries.
  if (ev.loose_objects > kLooseObjectsThreshold || ev.loose_capped) {
    out.push_back(MaintenanceFinding{
        "maint-pack-refs", "Pack refs for faster ref scans",
        "Many loose refs slow down ref iteration. `git maintenance run --task=pack-refs` packs them without "
        "changing any value.",
        std::nullopt, 3, true, false, true});
    // The "~" fits a count that may have stopped at the census cap. The size figure is a quarter
    // of the pack bytes by integer division, so 4000 bytes give 1000 and no packs give 0.
    out.push_back(MaintenanceFinding{
        "maint-loose-objects", textf("~{} loose objects", ev.loose_objects),
        "Loose objects accumulate and slow object lookups. Full repacking (gc) is intentionally NOT offered in v1: a "
        "reachability-safe incremental repack lands in P11. No action available now.",
        ev.pack_bytes / 4, std::nullopt, true, false, false});
  }
  if (std::any_of(ev.worktrees.begin(), ev.worktrees.end(), [](const auto& w) { return w.prunable; })) {
    out.push_back(MaintenanceFinding{
        "maint-worktree-prune", "Prune stale worktree registrations",
        "Some registered worktrees no longer exist on disk. `git worktree prune` cleans the registration metadata "
        "only: no repo content.",
        std::nullopt, 2, true, false, true});
  }
  if (ev.untracked_cache == false) {
    out.push_back(MaintenanceFinding{
        "maint-untracked-cache", "Enable the untracked cache",
        "core.untrackedCache is off, so status rescans the full worktree every time. Enable with `git config "
        "core.untrackedCache true` (a config change: offered as a manual step, not run automatically).",
        std::nullopt, 1, false, false, false});
  }
  return out;
}

// The match is exact and case-sensitive. The returned view points into the static table, so it
// stays valid after suggestion_id is gone.
std::optional<std::string_view> task_word(std::string_view suggestion_id) {
  for (const auto& [id, word] : kTasks) {
    if (id == suggestion_id) return word;
  }
  return std::nullopt;
}

// Both healthy and safe_mode are the caller's verdicts and are not rechecked here. The three
// refusals return before the checkpoint is created, so a refused call leaves nothing behind.
git_domain::Result<git_domain::operations::OperationTransaction> run_maintenance_task(
    operation_orchestrator::Orchestrator& orchestrator, const git_native_adapter::GitCli& git,
    const std::string& repository_id, std::string_view suggestion_id, bool healthy, bool safe_mode) {
  const auto word = task_word(suggestion_id);
  if (!word) {
    return std::unexpected(KvrError::invalid_input(
        textf("\"{}\" has no runnable maintenance task (manual guidance only)", suggestion_id)));
  }
  // Tested before health, so a repository that is both damaged and in Safe Mode gets the message
  // about Safe Mode.
  if (safe_mode) {
    return std::unexpected(KvrError::operation_failed(
        "maintenance",
        "This repository is open in Safe Mode, so maintenance tasks are not run: repair the index or HEAD damage "
        "first, then rescan."));
  }
  if (!healthy) {
    return std::unexpected(KvrError::operation_failed(
        "maintenance",
        "Maintenance requires a healthy repository (MAINT-003): resolve integrity findings first, then rescan."));
  }
  const std::string task(*word);
  checkpoint_store::CheckpointStore checkpoints = orchestrator.checkpoints();
  // The checkpoint has to come first because its id travels in the operation's parameters. If the
  // operation then fails, the checkpoint is not removed here.
  auto capsule = checkpoints.create(git, repository_id, git_domain::operations::CapsuleType::Standard,
                                    "pre-maintenance " + task, git_domain::operations::CapsuleCreatedBy::Doctor,
                                    std::nullopt, orchestrator.checkpoint_retention_days());
  // Without a checkpoint the task does not run; the store's own error goes back to the caller.
  if (!capsule) return std::unexpected(capsule.error());
  repo_reads::Params parameters{
      {"task", task}, {"checkpointId", capsule->id}, {"intent", "maintenance task " + task}};
  return orchestrator.execute_immediate(git, repository_id, git_domain::operations::OperationType::Maintenance,
                                        "Maintenance: " + task, std::move(parameters));
}

}  // namespace repair_engine::maintenance
