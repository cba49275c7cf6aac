#pragma once
// Housekeeping beside the findings: maintenance suggestions derived from
// fresh evidence, three of which run as guarded operations through the
// orchestrator (commit-graph, pack-refs, worktree prune); the rest are advice.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/doctor/repair.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repair_engine/evidence.hpp"

namespace operation_orchestrator {
class Orchestrator;
}

namespace repair_engine::maintenance {

// More loose objects than this call for packing.
inline constexpr std::uint32_t kLooseObjectsThreshold = 1500;

std::vector<git_domain::doctor::MaintenanceFinding> maintenance_findings(const evidence::EvidencePack& evidence);

// The task word of a runnable suggestion ("pack-refs", "worktree-prune",
// "commit-graph"); nothing for advice-only suggestions.
std::optional<std::string_view> task_word(std::string_view suggestion_id);

// Checks the suggestion, Safe Mode and health in that order, takes a
// checkpoint created by the doctor, then runs the "maintenance" operation
// through the orchestrator's immediate execution.
git_domain::Result<git_domain::operations::OperationTransaction> run_maintenance_task(
    operation_orchestrator::Orchestrator& orchestrator, const git_native_adapter::GitCli& git,
    const std::string& repository_id, std::string_view suggestion_id, bool healthy, bool safe_mode);

}  // namespace repair_engine::maintenance
