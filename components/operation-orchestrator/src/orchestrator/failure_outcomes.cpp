// Reconciliation of a commit whose command reported failure, and the
// checkpoint rollback hook of a failed run.

#include "operation_orchestrator/failure_outcomes.hpp"

#include <set>

#include "conflict_types.hpp"

#include "commit_materialization.hpp"
#include "postconditions.hpp"
#include "operations/operation_record.hpp"
#include "repo_reads/repo_queries.hpp"
#include "restore/rollback.hpp"

namespace operation_orchestrator::exec {

using git_domain::KvrError;

// Decides from the repository whether a commit command that reported failure made its commit after
// all. Only the first affected ref is examined. A ref still at its old value is Unchanged; Proven
// needs the recorded tree to match and a second sign besides; everything else is Unknown.
CommitReconciliation reconcile_failed_commit(const repo_reads::GitCli& git, const OperationTransaction& transaction) {
  using Kind = CommitReconciliation::Kind;
  if (transaction.affected_refs.empty()) return {Kind::Unknown, {}};
  const auto& movement = transaction.affected_refs.front();
  const auto current = repo_reads::rev_parse(git, movement.ref);
  // A ref that had no value and still has none, such as a branch before its first commit, was not
  // touched. One that had a value and no longer resolves proves nothing.
  if (!current) return {movement.before ? Kind::Unknown : Kind::Unchanged, {}};
  if (movement.before && *current == *movement.before) return {Kind::Unchanged, {}};

  const auto& seen = transaction.observations;
  bool tree_matches = false;
  if (seen.tree) {
    // "^{tree}" makes git resolve the commit to its tree. Without a recorded tree the match stays
    // false, so Proven is out of reach.
    const auto actual = repo_reads::rev_parse(git, *current + "^{tree}");
    tree_matches = actual && *actual == *seen.tree;
  }
  // A recorded commit id settles the matter: a mismatch does not fall through to the weaker check
  // below.
  if (seen.generated_commit) {
    if (*seen.generated_commit == *current && tree_matches) return {Kind::Proven, *current};
    return {Kind::Unknown, {}};
  }
  if (tree_matches && commit_ref_contains(git, movement.ref, *current)) return {Kind::Proven, *current};
  return {Kind::Unknown, {}};
}

bool rolls_back_after_failed_checks(git_domain::operations::OperationType type, const RepoSnapshot* after) {
  // Without a reading, markers of a stopped operation cannot be ruled out, so a type that can
  // conflict is then not rolled back either.
  if (conflict_capable(type) && (after == nullptr || !after->markers.empty())) return false;
  return operations::record_for(type).after_failed_checks == operations::AfterFailedChecks::RollsBack;
}

restore::RunRecord rollback_record_after_checks(const repo_reads::GitCli& git, git_domain::operations::OperationType type,
                                                restore::RunRecord run,
                                                const std::vector<git_domain::operations::RefMovement>& planned,
                                                const RepoSnapshot* after) {
  const auto value_now = [&](const std::string& ref) -> std::optional<std::string> {
    if (after != nullptr && !after->refs_unread) {
      if (ref == "HEAD") return after->head;
      const auto found = after->refs.find(ref);
      // A ref absent from the reading has no value, which differs from any planned one.
      if (found == after->refs.end()) return std::nullopt;
      return found->second;
    }
    return repo_reads::rev_parse(git, ref);
  };
  std::set<std::string> theirs;
  for (const auto& movement : planned) {
    if (!movement.after || movement.ref == "HEAD") continue;
    // If the plan moved a ref from A to B and it now stands at C, the ref is left out of the
    // rollback so that C is not overwritten.
    if (value_now(movement.ref) != movement.after) theirs.insert(movement.ref);
  }
  if (operations::record_for(type).rollback_reads_orig_head && !planned.empty() && planned.front().before &&
      planned.front().ref != "HEAD" && !theirs.contains(planned.front().ref)) {
    const auto from = reset_moved_from(git, after);
    // The plan's starting value may be out of date: if it says A but the reset moved the ref from
    // D, D is recorded as the value found.
    if (from && *from != *planned.front().before) run.found_at[planned.front().ref] = *from;
  }
  if (!theirs.empty()) {
    auto may_have_moved = std::move(run.may_have_moved);
    // The new predicate owns both the set and the earlier predicate, so it stays valid after this
    // function returns. An unset earlier predicate means any other ref may have moved.
    run.may_have_moved = [theirs = std::move(theirs), may_have_moved = std::move(may_have_moved)](
                             const std::string& name) {
      if (theirs.contains(name)) return false;
      return !may_have_moved || may_have_moved(name);
    };
  }
  return run;
}

git_domain::Result<restore::RollbackOutcome> rollback_from_checkpoint(
    const checkpoint_store::CheckpointStore& checkpoints, const repo_reads::GitCli& git, const std::string& repository_id,
    const std::string& checkpoint_id, const restore::RunRecord& run) {
  return restore::rollback_from_checkpoint(checkpoints, git, repository_id, checkpoint_id, run);
}

}  // namespace operation_orchestrator::exec
