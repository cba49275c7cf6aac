#pragma once
// The rehearsal of each family of operations. `simulate` dispatches to them;
// they are declared here so the tests can exercise the strategies one by one.

#include "safeops_simulator/simulator.hpp"

namespace safeops_simulator::strategies {

// ---- rehearsals in a sandbox -------------------------------------------------
git_domain::Result<OperationPreview> merge(const SimulationRequest& request, bool keep);
git_domain::Result<OperationPreview> pull(const SimulationRequest& request, bool keep);
git_domain::Result<OperationPreview> cherry_pick(const SimulationRequest& request, bool keep);
git_domain::Result<OperationPreview> revert(const SimulationRequest& request, bool keep);
git_domain::Result<OperationPreview> reset(const SimulationRequest& request, bool keep);
// Rebase and interactive rebase.
git_domain::Result<OperationPreview> rebase(const SimulationRequest& request, bool keep);

// ---- rehearsals that only read the repository ------------------------------------
// Push and force-push: queries and a dry-run push.
git_domain::Result<OperationPreview> push(const SimulationRequest& request);
// Discard and restore: measures the local changes that would be thrown away.
git_domain::Result<OperationPreview> discard_or_restore(const SimulationRequest& request);
// Branch delete, clean and worktree remove: refreshes the exact commands.
git_domain::Result<OperationPreview> branch_delete(const SimulationRequest& request);

}  // namespace safeops_simulator::strategies
