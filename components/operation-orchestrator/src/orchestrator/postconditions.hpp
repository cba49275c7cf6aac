#pragma once
// After the commands of a run succeeded, the repository is read afresh with
// read-only queries to check that what the operation promised is really
// there: HEAD resolves, the index and worktree read cleanly, the type's own
// promise holds (the pushed branch is on the remote, the stash entry is
// gone, the new commit has the right parents and tree), every planned ref
// movement landed and no Git operation was left half done. Each check is one
// validation result; together they decide the final status.

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "git_domain/operations/operation_status.hpp"
#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/ref_movement.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/repository_facts.hpp"
#include "git_domain/repository_status.hpp"
#include "repo_reads/parameters.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"

namespace operation_orchestrator::exec {

using git_domain::operations::OperationStatus;
using git_domain::operations::OperationTransaction;
using git_domain::operations::RefMovement;
using git_domain::operations::ValidationResult;

// What the checks read that needs nothing from the reading taken after the
// commands, so the caller can take it beside that reading: the status of
// the paths a discard or a staging of whole paths named.
struct EarlyReads {
  // The discarded or staged paths certainly match the index, as the data
  // it cached for them shows (git is then not asked).
  bool paths_unchanged = false;
  // Absent: not read early (the checks read it themselves). Present but
  // empty: git could not say.
  std::optional<std::optional<git_domain::RepositoryStatus>> path_status;
  // The operation in progress before the commands ran (set by the caller
  // from `in_progress_before`), for a type that cannot stop for conflicts:
  // the same one in progress after them is not the run's doing. Absent:
  // not read.
  std::optional<std::optional<git_domain::OperationInProgressKind>> in_progress_before;
};

// The operation in progress before a run's commands, read when the run's
// type cannot stop for conflicts itself (a discard, a staging...): an
// operation left in progress by something earlier (a stash applied with
// conflicts) is then not reported as this run's. Absent for other types or
// when it cannot be read.
std::optional<std::optional<git_domain::OperationInProgressKind>> in_progress_before(
    const repo_reads::GitCli& git, git_domain::operations::OperationType type, const RepoSnapshot* before);

// `in_progress_before` on a thread of its own from construction; `take`
// waits for it.
class InProgressBefore {
 public:
  InProgressBefore(const repo_reads::GitCli& git, git_domain::operations::OperationType type, const RepoSnapshot* before)
      : worker_([this, &git, type, before] { kind_ = in_progress_before(git, type, before); }) {}
  // Its thread writes into this object: it stays where it was made.
  InProgressBefore(const InProgressBefore&) = delete;
  InProgressBefore& operator=(const InProgressBefore&) = delete;
  std::optional<std::optional<git_domain::OperationInProgressKind>> take() {
    if (worker_.joinable()) worker_.join();
    return kind_;
  }

 private:
  std::optional<std::optional<git_domain::OperationInProgressKind>> kind_;
  std::jthread worker_;  // last: joined before the answer goes
};

// `before`: the run's reading before its commands, which names the Git
// folder (and so the index) and the length of object ids; may be null.
EarlyReads read_early(const repo_reads::GitCli& git, const OperationTransaction& transaction,
                      const RepoSnapshot* before);

// What the reset that just ran moved HEAD (and its branch) from, as git
// recorded it (ORIG_HEAD); none when it cannot be read. `after`: the
// reading taken once the commands ended, which names the Git folder; may be
// null.
std::optional<std::string> reset_moved_from(const repo_reads::GitCli& git, const RepoSnapshot* after);

// Succeeded, partially-succeeded (a conflict-capable type stopped with an
// operation in progress and nothing else failed) or requires-intervention.
// Never fails: a query that fails is a check that does not pass. The only
// change to the transaction is the `after` of its first affected ref when a
// commit or amend is verified.
// `after`: the reading taken once the commands ended, when the caller has
// one; HEAD, the refs, the index and the operation markers are then taken
// from it instead of being asked of git again.
std::pair<OperationStatus, std::vector<ValidationResult>> validate_postconditions(
    const repo_reads::GitCli& git, OperationTransaction& transaction, const std::vector<RefMovement>& planned_movements,
    const RepoSnapshot* after = nullptr, const EarlyReads* early = nullptr);

}  // namespace operation_orchestrator::exec
