// Immediate and direct execution: planned and run in one call, with the
// plan's own preview standing in for the user's confirmation.

#include "git_domain/record.hpp"
#include "git_domain/time.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/planner.hpp"
#include "operations/operation_record.hpp"
#include "orchestrator/plan_memory.hpp"

namespace operation_orchestrator {

using git_domain::fail;
using git_domain::operations::OperationStatus;
using git_domain::time::iso_now;

// Plans an operation and runs it in the same call, so that no preview waits for an answer in
// between. The immediate entries meet in one routine, which takes a snapshot, builds the preview,
// lets the policy mark it, journals the transaction and then runs it by its id. The direct entry
// goes through the request-keyed plan instead and decides by the journaled status whether there is
// still something to run. Both paths rely on the row being in the journal before the run starts.
Result<OperationTransaction> Orchestrator::execute_immediate(const repo_reads::GitCli& git,
                                                             const std::string& repository_id, OperationType type,
                                                             const std::string& intent, repo_reads::Params parameters) {
  return execute_immediate_with_options(git, repository_id, type, intent, std::move(parameters), nullptr, false);
}

// A null `lease` makes the run hold its own. `given` is a commit reading the caller already has,
// used only after it is compared with the snapshot.
Result<OperationTransaction> Orchestrator::execute_immediate_with_options(const repo_reads::GitCli& git,
                                                                          const std::string& repository_id,
                                                                          OperationType type,
                                                                          const std::string& intent,
                                                                          repo_reads::Params parameters,
                                                                          const LeaseGuard* lease, bool refuse_risky,
                                                                          const exec::CommitBasisReading* given) {
  // The type is settled first, because the snapshot, the fingerprint and each record lookup below
  // depend on it.
  if (const auto amended = operations::record_for(type).with_amend; amended && repo_reads::params_bool(parameters, "amend")) {
    type = *amended;
  }
  const auto snapshot = plan_snapshot(git, type);
  // Without a snapshot this stays empty, which later keeps the plan out of the memory and rules
  // out reusing the reading.
  const std::string fingerprint = snapshot ? plan_fingerprint(*snapshot, git, type, parameters) : std::string();
  const std::string configuration = snapshot ? configuration_identity(*snapshot) : std::string();
  Observations seen;
  exec::capture_push_lease_basis(git, type, parameters, seen);
  exec::capture_stash_target(git, type, parameters, seen);
  std::optional<exec::CommitBasisReading> basis;
  if (operations::record_for(type).commit != operations::MakesCommit::No) {
    // The caller's reading stands only when HEAD is still where it saw it;
    // otherwise the basis is read again and checked against the request.
    const bool still_current = given != nullptr && snapshot && snapshot->head == given->head.second &&
                               snapshot->head_ref.value_or("HEAD") == given->head.first;
    // A detached HEAD has no ref, so it is compared under the name "HEAD". Without a snapshot
    // there is nothing to compare with, and the basis is read again.
    if (still_current) {
      basis = *given;
    } else {
      KVR_TRY(basis, exec::read_commit_basis(git));
    }
  }
  KVR_TRY_STATUS(exec::capture_commit_execution_basis(git, type, parameters, seen, basis ? &*basis : nullptr));
  plan::PlanTaken taken;
  KVR_TRY(OperationPreview preview, plan::build_plan(git, type, intent, parameters, seen,
                                                     plan_reads(basis, snapshot, type), &taken));
  // Counted before the policy appends its lines to the same list: with two planner warnings and
  // one policy hit the list ends at three, and two is kept.
  const std::size_t planner_warnings = preview.provider_policy_warnings.size();
  const auto policy =
      evaluate_and_decorate_policy(git, type, parameters, seen, preview, nullptr, snapshot ? &*snapshot : nullptr);
  // Made after the policy step, since a block changes the preview's risk level and the transaction
  // copies that level.
  KVR_TRY(const OperationTransaction tx, new_transaction(repository_id, type, intent, parameters, seen, preview));
  // Set before the insert, so that the journaled preview carries its own id.
  preview.operation_id = tx.id;
  KVR_TRY_STATUS(journal_.insert_operation(tx, preview));
  if (!fingerprint.empty()) {
    // The last three values stay empty: the ref answers gathered for this plan and the snapshot
    // itself are not kept here, unlike in a plan that waits for its confirmation.
    memory_->bases.put(tx.id, {fingerprint, planner_warnings,
                                policy ? std::optional<OpFactsLite>(policy->facts) : std::nullopt, configuration,
                                detail::reusable_commands(type, std::move(taken.commands)),
                                snapshot ? std::optional<RepoFolders>(snapshot->folders()) : std::nullopt,
                                std::string(), nullptr, std::nullopt});
  }

  const ExecuteOperationRequest request{tx.id, iso_now()};
  // A commit run at once under the caller's lease stands on the reading its
  // plan took a moment ago: git's compare-and-swap of the branch and the
  // tree quoted from the request guard what that reading would.
  const bool reuse_reading = lease != nullptr && basis && snapshot && !fingerprint.empty();
  // Exactly one of the two lease options is in effect. `reading_before` points into the local
  // snapshot, which outlives this call.
  auto result = execute_with_options_inner(
      git, repository_id, request,
      ExecutionOptions{.refuse_risky = refuse_risky,
                       .hold_lease = lease == nullptr,
                       .caller_lease = lease,
                       .reading_before = reuse_reading ? &*snapshot : nullptr});
  if (result) return result;

  // An operation that never got past its claim would otherwise wait for a
  // confirmation that will never come.
  KVR_TRY(auto stored, journal_.get(tx.id));
  // Only a row still waiting is closed; any other status was set after the claim and stays as it
  // is.
  if (stored && stored->status == OperationStatus::AwaitingConfirmation) {
    stored->status = OperationStatus::Failed;
    stored->redacted_error = result.error().to_text();
    stored->completed_at = iso_now();
    // If this write fails, the journal's error is returned in place of the run's.
    KVR_TRY_STATUS(journal_.update_operation(*stored));
  }
  return result;
}

Result<OperationTransaction> Orchestrator::execute_immediate_safe_under_lease(const LeaseGuard& lease,
                                                                              const repo_reads::GitCli& git,
                                                                              const std::string& repository_id,
                                                                              OperationType type,
                                                                              const std::string& intent,
                                                                              repo_reads::Params parameters,
                                                                              const exec::CommitBasisReading* basis) {
  // With a caller's lease the run takes none itself, so a lease on another repository would leave
  // this one unheld.
  if (lease.repository_id() != repository_id) {
    return fail(KvrError::invalid_input("repository lease does not match the operation repository"));
  }
  return execute_immediate_with_options(git, repository_id, type, intent, std::move(parameters), &lease, true, basis);
}

// A repeated request id with the same payload gets the earlier preview back from `plan`, so the
// operation may already have run.
Result<OperationTransaction> Orchestrator::execute_direct_safe_request(const repo_reads::GitCli& git,
                                                                       const std::string& repository_id,
                                                                       const PlanOperationRequest& request) {
  KVR_TRY(const OperationPreview preview, plan(git, repository_id, request));
  if (!preview.operation_id) return fail(KvrError::store("a durable direct-operation preview has no operation id"));
  const std::string& id = *preview.operation_id;
  KVR_TRY(auto stored, journal_.get(id));
  if (!stored) return fail(KvrError::operation_not_found(id));
  switch (stored->status) {
    case OperationStatus::AwaitingConfirmation:
      return execute_with_options_inner(git, repository_id, ExecuteOperationRequest{id, iso_now()},
                                        ExecutionOptions{.refuse_risky = true, .hold_lease = true});
    // The first delivery has already claimed the operation; the repeat gets an error naming the
    // status it found and starts nothing.
    case OperationStatus::Requested:
    case OperationStatus::Preflighted:
    case OperationStatus::Checkpointing:
    case OperationStatus::Ready:
    case OperationStatus::Simulating:
    case OperationStatus::Executing:
    case OperationStatus::Validating: {
      nlohmann::json details = nlohmann::json::object();
      details["operationId"] = id;
      details["operationStatus"] = std::string(git_domain::json::to_text(stored->status));
      details["authorizationState"] = "consumed";
      return fail(KvrError::operation_not_found(id).with_details(std::move(details)));
    }
    default:
      // The remaining statuses, Failed among them, return the stored transaction as a value, so
      // the caller must look at its status.
      return std::move(*stored);
  }
}

}  // namespace operation_orchestrator
