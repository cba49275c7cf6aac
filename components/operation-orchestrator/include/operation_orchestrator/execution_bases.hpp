#pragma once
// Keeping an execution faithful to what the user confirmed.
//
// While an operation is planned, the facts its commands must be pinned to are
// recorded in its observations beside the parameters (the HEAD, branch,
// staged paths and tree of a commit; the remote tip a push may overwrite; the
// stash entry a stash operation addresses), so a later execution runs
// against exactly the bases the preview showed. The parameters stay as the
// caller gave them: an expectation the caller named there is checked, and
// the observation takes it. At execution the preview rebuilt from those parameters
// must equal the confirmed one, a branch leased by an agent session refuses
// the run, and a push checks the live remote tip again just before it runs.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git_domain/operations/observations.hpp"
#include "git_domain/operations/preview.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "repo_reads/parameters.hpp"
#include "operation_orchestrator/planner.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
#include "operation_orchestrator/services.hpp"

namespace operation_orchestrator::exec {

using git_domain::operations::Observations;
using git_domain::operations::OperationPreview;
using git_domain::operations::OperationType;

// (head ref, head id): the ref is "refs/heads/<branch>" or "HEAD" when
// detached; the id is absent on an unborn branch.
using HeadBasis = std::pair<std::string, std::optional<std::string>>;
git_domain::Result<HeadBasis> commit_head_basis(const repo_reads::GitCli& git);

// What a commit is made from, read as the capture below reads it: HEAD and
// its ref, the staged paths (sorted) and the tree of the index (absent when
// git cannot write one, as with unresolved conflicts). No working-tree walk.
struct CommitBasisReading {
  HeadBasis head;
  std::vector<std::string> staged_paths;
  std::optional<std::string> index_tree;
};
git_domain::Result<CommitBasisReading> read_commit_basis(const repo_reads::GitCli& git);

// Commit and amend only: HEAD, its ref, the staged paths and the tree to
// commit (amend: also the parents), checked against the expectations the
// request carries.
// `reading`: the commit basis the caller read in this same phase, used
// instead of reading it again.
git_domain::Status capture_commit_execution_basis(const repo_reads::GitCli& git, OperationType type,
                                                  const repo_reads::Params& params, Observations& seen,
                                                  const CommitBasisReading* reading = nullptr);
// The part of a commit basis reading the plan that follows it can use.
plan::PlanReads plan_reads_of(const CommitBasisReading& reading);
// Push and force-push only: the lease basis, the caller's "leaseBasis" or
// else the remote-tracking ref.
void capture_push_lease_basis(const repo_reads::GitCli& git, OperationType type, const repo_reads::Params& params,
                              Observations& seen);
// stash-apply, stash-branch, stash-drop only: the entry's object, the
// caller's "stashOid" or else the one its "index" names now.
void capture_stash_target(const repo_reads::GitCli& git, OperationType type, const repo_reads::Params& params,
                          Observations& seen);

// The two previews equal in every field but the operation id.
bool material_plan_matches(const OperationPreview& confirmed, const OperationPreview& fresh);

// The live tip of the pushed branch must still be the lease basis.
git_domain::Status revalidate_push_lease(const repo_reads::GitCli& git, const repo_reads::Params& params,
                                         const Observations& seen);

// Asks the branch-lease checker (when installed) about the branch the
// operation changes; the current branch comes from `before` when it can
// tell.
git_domain::Status branch_lease_violation(BranchLeaseChecker* checker, const repo_reads::GitCli& git,
                                          const std::string& repository_id, const OperationTransaction& transaction,
                                          const RepoSnapshot* before = nullptr);

}  // namespace operation_orchestrator::exec
