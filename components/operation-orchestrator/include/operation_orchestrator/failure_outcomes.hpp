#pragma once
// Questions and repairs around a run that did not end well: whether a commit
// whose command reported failure landed anyway, and putting a repository back
// from the safety checkpoint taken before the run. The routines that settle a
// failed run's final status live with the orchestrator (they journal and
// notify); these two are shared with other callers (the repair runner rolls
// back after a failed recipe).

#include <string>
#include <variant>
#include <vector>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "repo_reads/parameters.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
#include "operation_orchestrator/run_record.hpp"

namespace operation_orchestrator::exec {

using git_domain::operations::OperationTransaction;

// What became of the destination ref of a commit or amend.
struct CommitReconciliation {
  enum class Kind {
    Proven,     // moved to a commit proven to be this operation's (in `commit`)
    Unchanged,  // still holds what it held before (or is still absent)
    Unknown,    // moved or vanished, and nothing proves whose commit it holds
  };
  Kind kind = Kind::Unknown;
  std::string commit;

  friend bool operator==(const CommitReconciliation&, const CommitReconciliation&) = default;
};

// Read-only: compares the first affected ref with its planned `before`, and
// with the tree and the commit the run made as its observations record them.
CommitReconciliation reconcile_failed_commit(const repo_reads::GitCli& git, const OperationTransaction& transaction);

// Whether a run of `type` whose checks after its commands failed is put back
// from its checkpoint, as a run whose command failed is: every type but a
// commit (whose outcome is reconciled on its own), those whose checks read
// the remote (a push, a force push, the deletion of a remote branch), which
// a local rollback cannot undo, and one that stopped for the user to resolve
// conflicts, as the reading taken after the commands (`after`, may be null)
// shows.
bool rolls_back_after_failed_checks(git_domain::operations::OperationType type, const RepoSnapshot* after);

// What the rollback of a run whose commands all succeeded but whose checks
// failed must know beyond `run` (what the recorder noted): a ref of
// `planned` that no longer holds the value the run moved it to was moved by
// someone else after the run, and stays theirs; the branch a reset found at
// another commit than the preview showed (one made meanwhile) goes back to
// that commit, not to the checkpoint's. `after`: the reading taken once the
// commands ended; may be null.
restore::RunRecord rollback_record_after_checks(const repo_reads::GitCli& git, git_domain::operations::OperationType type,
                                                restore::RunRecord run,
                                                const std::vector<git_domain::operations::RefMovement>& planned,
                                                const RepoSnapshot* after);

// Puts the repository back from the checkpoint taken before the run (see
// restore::rollback_from_checkpoint in src/restore/rollback.hpp). The caller holds the
// repository's lease. `run` tells which refs the run made or may have moved;
// no other ref is deleted or moved back.
git_domain::Result<restore::RollbackOutcome> rollback_from_checkpoint(
    const checkpoint_store::CheckpointStore& checkpoints, const repo_reads::GitCli& git, const std::string& repository_id,
    const std::string& checkpoint_id, const restore::RunRecord& run = {});

}  // namespace operation_orchestrator::exec
