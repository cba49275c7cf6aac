// Reconciliation of a commit whose command reported failure, and the
// checkpoint rollback hook of a failed run.

#include "operation_orchestrator/failure_outcomes.hpp"

#include "operation_orchestrator/commit_materialization.hpp"
#include "operation_orchestrator/repo_queries.hpp"

namespace operation_orchestrator::exec {

using git_domain::KvrError;

CommitReconciliation reconcile_failed_commit(const gitops::GitCli& git, const OperationTransaction& transaction) {
  using Kind = CommitReconciliation::Kind;
  if (transaction.affected_refs.empty()) return {Kind::Unknown, {}};
  const auto& movement = transaction.affected_refs.front();
  const auto current = gitops::rev_parse(git, movement.ref);
  if (!current) return {movement.before ? Kind::Unknown : Kind::Unchanged, {}};
  if (movement.before && *current == *movement.before) return {Kind::Unchanged, {}};

  const auto& params = transaction.input_parameters;
  bool tree_matches = false;
  if (const auto tree = params.find("expectedTree"); tree != params.end()) {
    const auto actual = gitops::rev_parse(git, *current + "^{tree}");
    tree_matches = actual && *actual == tree->second;
  }
  if (const auto generated = params.find("generatedCommitOid"); generated != params.end()) {
    if (generated->second == *current && tree_matches) return {Kind::Proven, *current};
    return {Kind::Unknown, {}};
  }
  if (tree_matches && commit_ref_contains(git, movement.ref, *current)) return {Kind::Proven, *current};
  return {Kind::Unknown, {}};
}

git_domain::Status rollback_from_checkpoint(const checkpoint_store::CheckpointStore& checkpoints,
                                            const gitops::GitCli& git, const std::string& repository_id,
                                            const std::string& checkpoint_id) {
  // Automatic restoration is not performed by this build. Reporting it as a
  // failed rollback makes the run end as requires-intervention with the
  // checkpoint named, so the user restores it from the Activity center
  // instead of trusting a repository that was never put back.
  (void)checkpoints;
  (void)git;
  (void)repository_id;
  return git_domain::fail(KvrError::operation_failed(
      "rollback", "Automatic rollback is not available; restore checkpoint " + checkpoint_id +
                      " from the Activity center to put the repository back."));
}

}  // namespace operation_orchestrator::exec
