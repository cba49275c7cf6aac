#pragma once
// Keeping an execution faithful to what the user confirmed.
//
// While an operation is planned, the facts its commands must be pinned to are
// written into its parameters (the HEAD, branch, staged paths and tree of a
// commit; the remote tip a push may overwrite; the stash entry a stash
// operation addresses), so a later execution runs against exactly the bases
// the preview showed. At execution the preview rebuilt from those parameters
// must equal the confirmed one, a branch leased by an agent session refuses
// the run, and a push checks the live remote tip again just before it runs.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git_domain/operations/preview.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/parameters.hpp"
#include "operation_orchestrator/planner.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
#include "operation_orchestrator/services.hpp"

namespace operation_orchestrator::exec {

using git_domain::operations::OperationPreview;
using git_domain::operations::OperationType;

// (head ref, head id): the ref is "refs/heads/<branch>" or "HEAD" when
// detached; the id is absent on an unborn branch.
using HeadBasis = std::pair<std::string, std::optional<std::string>>;
git_domain::Result<HeadBasis> commit_head_basis(const gitops::GitCli& git);

// What a commit is made from, read as the capture below reads it: HEAD and
// its ref, the staged paths (sorted) and the tree of the index (absent when
// git cannot write one, as with unresolved conflicts). No working-tree walk.
struct CommitBasisReading {
  HeadBasis head;
  std::vector<std::string> staged_paths;
  std::optional<std::string> index_tree;
};
git_domain::Result<CommitBasisReading> read_commit_basis(const gitops::GitCli& git);

// Commit and amend only: HEAD, its ref, the staged paths and the tree to
// commit (amend: also the parents), checked against the expectations the
// request carries.
// `reading`: the commit basis the caller read in this same phase, used
// instead of reading it again.
git_domain::Status capture_commit_execution_basis(const gitops::GitCli& git, OperationType type,
                                                  gitops::Params& params,
                                                  const CommitBasisReading* reading = nullptr);
// The part of a commit basis reading the plan that follows it can use.
plan::PlanReads plan_reads_of(const CommitBasisReading& reading);
// Push and force-push only: "leaseBasis" from the remote-tracking ref.
void capture_push_lease_basis(const gitops::GitCli& git, OperationType type, gitops::Params& params);
// stash-apply, stash-branch, stash-drop only: "stashOid" of the entry.
void capture_stash_target(const gitops::GitCli& git, OperationType type, gitops::Params& params);

// The two previews equal in every field but the operation id.
bool material_plan_matches(const OperationPreview& confirmed, const OperationPreview& fresh);

// The working-tree paths a hard reset to `target` can change, from what its
// re-plan read (`taken`: its status of the tracked files and the untracked
// files in the target's way): every path the status names (and where a
// rename came from), every path HEAD and the target differ in, and those
// untracked files. None when the status is unknown, nothing would change
// (the checkpoint then keeps the whole tree, as any other) or there are too
// many paths for a checkpoint of named paths. `answers`: where the target
// against HEAD may already be known.
std::optional<std::vector<std::string>> hard_reset_paths(const gitops::GitCli& git, const plan::PlanTaken& taken,
                                                         const std::string& target, plan::RefAnswers* answers);

// The live tip of the pushed branch must still be the lease basis.
git_domain::Status revalidate_push_lease(const gitops::GitCli& git, const gitops::Params& params);

// Asks the branch-lease checker (when installed) about the branch the
// operation changes; the current branch comes from `before` when it can
// tell.
git_domain::Status branch_lease_violation(BranchLeaseChecker* checker, const gitops::GitCli& git,
                                          const std::string& repository_id, const OperationTransaction& transaction,
                                          const RepoSnapshot* before = nullptr);

}  // namespace operation_orchestrator::exec
