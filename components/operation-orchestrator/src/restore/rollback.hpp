#pragma once
// Putting a repository back from the safety checkpoint of a run that failed
// after git had started changing it. The orchestrator calls this from its
// failure path (and the repair runner after a failed recipe), holding the
// repository's lease; it writes no journal row, event or notice of its own.

#include <string>
#include <vector>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "operation_orchestrator/run_record.hpp"

namespace operation_orchestrator::restore {

// In this order, stopping at the first thing that cannot be put back (whose
// error is returned, with everything before it already restored):
//   0. the refs of `found_at`, back to the values the run found them at;
//   1. refs: every ref the checkpoint saved that the run may have moved
//      (`may_have_moved`), by compare-and-swap (re-created when deleted),
//      symbolic refs re-pointed, the stash reflog restored with refs/stash;
//      refs the run created (a new branch and its upstream settings, the
//      stash of a repository that had none) removed by compare-and-swap
//      against `created`; any other ref that differs is kept;
//   2. HEAD, byte for byte;
//   3. the index, byte for byte, and the tracked files of the working tree
//      brought to it (files it lacks removed, differing files written);
//   4. the staged patch only when the checkpoint has no index copy;
//   5. the unstaged patch, applied exactly once;
//   6. untracked files the run moved into a stash entry of its own (which
//      putting refs/stash back, or removing it, dropped), and untracked files the run
//      deleted, from the archive of a standard checkpoint; never over an
//      existing file;
//   7. the untracked files a run that applied the stash entry
//      `applied_stash` wrote from it (the entry still holds them);
//   8. the merge, cherry-pick and revert markers the checkpoint saved.
// A checkpoint that cannot be read is an error: nothing was restored.
git_domain::Result<RollbackOutcome> rollback_from_checkpoint(const checkpoint_store::CheckpointStore& checkpoints,
                                                             const git_native_adapter::GitCli& git,
                                                             const std::string& repository_id,
                                                             const std::string& checkpoint_id,
                                                             const RunRecord& run = {});

// After a rollback: what still differs from the checkpoint (refs, HEAD, the
// index, the stash list, an operation in progress,
// the untracked files it kept, branch settings), one line each. Empty when
// the repository is back as the checkpoint recorded it. The refs in
// `kept_refs` (and their branch settings) were left on purpose and are not
// differences.
std::vector<std::string> rollback_leftovers(const checkpoint_store::CheckpointStore& checkpoints,
                                            const git_native_adapter::GitCli& git, const std::string& repository_id,
                                            const std::string& checkpoint_id,
                                            const std::vector<std::string>& kept_refs = {});

}  // namespace operation_orchestrator::restore
