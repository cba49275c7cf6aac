#pragma once
// The per-family arms of build_plan: each reads its parameters, asks the
// repository and fills the plan parts.

#include "operation_orchestrator/planner.hpp"

namespace operation_orchestrator::plan::arms {

using git_domain::Status;

Status commit(const PlanContext& ctx, PlanParts& parts);
Status stage(const PlanContext& ctx, PlanParts& parts);
Status branch(const PlanContext& ctx, PlanParts& parts);
Status tag_or_recover(const PlanContext& ctx, PlanParts& parts);
Status worktree(const PlanContext& ctx, PlanParts& parts);
Status network(const PlanContext& ctx, PlanParts& parts);
Status remote(const PlanContext& ctx, PlanParts& parts);
Status lfs_or_submodule(const PlanContext& ctx, PlanParts& parts);
Status stash(const PlanContext& ctx, PlanParts& parts);
Status history(const PlanContext& ctx, PlanParts& parts);
Status sequencer(const PlanContext& ctx, PlanParts& parts);
Status working_tree(const PlanContext& ctx, PlanParts& parts);

// Sets the rollback plan's steps and availability.
void set_rollback(PlanParts& parts, std::vector<std::string> steps, bool available,
                  std::optional<std::string> limitations = std::nullopt);

}  // namespace operation_orchestrator::plan::arms
