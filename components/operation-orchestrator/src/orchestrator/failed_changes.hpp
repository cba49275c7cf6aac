#pragma once
// What a run whose git command reported failure had changed all the same: a
// hook that fails after the work, a command that writes and then exits with
// an error. Read from the repository once the command ended, the way a
// finished run's moves are read, so that the result names every change and
// an undo can be offered for it, and so that a rollback from a checkpoint
// can say what it cannot put back.

#include <optional>
#include <string>
#include <vector>

#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/ref_movement.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"

namespace operation_orchestrator::exec {

// What the run found before its commands: the reading itself (none where
// the run had none to read it again from), and beside it what the reading
// does not hold.
struct BeforeCommands {
  std::optional<RepoSnapshot> reading;
  // The configuration's identity (configuration_identity) and the
  // sparse-checkout definition (none when there is none).
  std::string configuration;
  std::optional<std::string> sparse;
  // The linked worktrees that were locked, sorted.
  std::vector<std::string> locked_worktrees;
};

struct FailedRunChanges {
  // The refs the run moved, created or deleted, as a finished run's result
  // lists them.
  std::vector<git_domain::operations::RefMovement> moves;
  // Every change, one line each, refs included.
  std::vector<std::string> lines;
  // The changes a rollback from a checkpoint does not put back (the
  // checkpoint keeps refs, HEAD, the index and files): linked worktree
  // records, the sparse-checkout definition, and what a transfer sent to
  // the remote.
  std::vector<std::string> beyond_checkpoint;
  // The entry the run put on top of the stash, when it made one.
  std::optional<std::string> stash_entry;
};

// The sparse-checkout definition of the working tree whose Git folder is
// `git_dir`; none when there is none.
std::optional<std::string> sparse_definition(const std::filesystem::path& git_dir);

// Which of the linked worktrees `names` (sorted) are locked, sorted.
std::vector<std::string> locked_worktrees(const std::filesystem::path& common_dir,
                                          const std::vector<std::string>& names);

// Compares `before` with `after` (both with their refs read). `planned`:
// the plan's moves, listed first and under the names git resolves;
// `commands`: the run's commands, which bound the other refs it can have
// moved.
FailedRunChanges changes_of_failed_run(git_domain::operations::OperationType type, const BeforeCommands& before,
                                       const RepoSnapshot& after,
                                       const std::vector<git_domain::operations::RefMovement>& planned,
                                       const std::vector<commands::PlannedCommand>& commands);

}  // namespace operation_orchestrator::exec
