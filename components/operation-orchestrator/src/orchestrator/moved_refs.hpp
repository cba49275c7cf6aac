#pragma once
// The ref moves a finished run reports: what the repository shows changed,
// never what the plan expected. A merge that stopped on a conflict moved no
// branch, whatever its plan said it would move; a fetch moved the
// remote-tracking refs its plan did not name.

#include <optional>
#include <vector>

#include "git_domain/operations/ref_movement.hpp"
#include "git_domain/operations/transaction.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
#include "restore/capsule_apply.hpp"
#include "run_refs.hpp"

namespace operation_orchestrator::exec {

// The moves between the readings `before` and `after`:
//   - each planned ref (a full name, "HEAD", or a short name as git resolves
//     it, "origin/main") whose value differs, under its full name, in the
//     plan's order; without a reading before, the plan's value before
//     stands for it;
//   - then, with a reading before and a `scope`, every other ref the run's
//     commands may have moved whose value differs, by name; the program's
//     own refs (under refs/kovra/) are never the user's moves.
// A ref that does not exist on one side has no value there. `after` must
// have its refs read.
std::vector<git_domain::operations::RefMovement> moves_made(
    const std::vector<git_domain::operations::RefMovement>& planned, const RepoSnapshot* before,
    const RepoSnapshot& after, const RefScope* scope);

// Replaces the plan's moves in `tx` with the planned refs the repository
// shows moved now (their value before taken from the plan), for a run that
// ends without a reading of its own after the commands: stopped, failed,
// rolled back or cancelled. Leaves them when the refs cannot be read.
void report_planned_moves_made(const repo_reads::GitCli& git, git_domain::operations::OperationTransaction& tx);

// The refs a restore of `source` changed, as the readings before and after
// it show them: each saved ref whose value differs, from its real value
// before.
std::vector<git_domain::operations::RefMovement> restore_moves(const restore_detail::CapsuleSource& source,
                                                               const RepoSnapshot& before, const RepoSnapshot& after);

}  // namespace operation_orchestrator::exec
