// Reconciliation of a commit whose command reported failure, and the
// checkpoint rollback hook of a failed run.

#include "operation_orchestrator/failure_outcomes.hpp"

#include "operation_orchestrator/commit_materialization.hpp"
#include "operation_orchestrator/repo_queries.hpp"
#include "operation_orchestrator/rollback.hpp"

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

git_domain::Result<restore::RollbackOutcome> rollback_from_checkpoint(
    const checkpoint_store::CheckpointStore& checkpoints, const gitops::GitCli& git, const std::string& repository_id,
    const std::string& checkpoint_id, const restore::RunRecord& run) {
  return restore::rollback_from_checkpoint(checkpoints, git, repository_id, checkpoint_id, run);
}

}  // namespace operation_orchestrator::exec
