// The execution lifecycle of one planned, journaled operation.

#include <cstdlib>
#include <thread>

#include "orchestrator/conflict_types.hpp"
#include "orchestrator/moved_refs.hpp"
#include "orchestrator/policy_facts.hpp"
#include "orchestrator/run_refs.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_engine/status_parser.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/commit_materialization.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/failure_outcomes.hpp"
#include "operation_orchestrator/loss_guard.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/planner.hpp"
#include "operation_orchestrator/postconditions.hpp"
#include "operation_orchestrator/repo_queries.hpp"
#include "operation_orchestrator/step_runner.hpp"
#include "operations/operation_record.hpp"

namespace operation_orchestrator {

using git_domain::text::textf;
using git_domain::fail;
using git_domain::operations::CapsuleCreatedBy;
using git_domain::operations::CapsuleType;
using git_domain::operations::OperationProgress;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationStep;
using git_domain::operations::RiskLevel;
using git_domain::operations::StepStatus;
using git_domain::time::iso_now;
using T = OperationType;

namespace {

constexpr std::string_view kNeedsReviewProven =
    "The commit exists even though Git returned failure. Do not retry; inspect the linked operation and repository "
    "first.";
constexpr std::string_view kNeedsReviewUncertain =
    "Git was dispatched, but the commit outcome is uncertain. Do not retry; inspect the linked operation and "
    "repository first.";

bool is_commit_type(T type) { return operations::record_for(type).commit != operations::MakesCommit::No; }

bool risky(RiskLevel risk) { return risk == RiskLevel::Caution || risk == RiskLevel::Destructive; }

std::string risk_text(RiskLevel risk) { return std::string(git_domain::json::to_text(risk)); }

// Whether a run's checkpoint keeps the commits it names reachable: a run
// that moves no ref and drops no stash entry cannot leave any of them to
// git's cleanup, and leaving a branch leaves its commits on it. Leaving a
// detached HEAD may leave its commit to nothing.
checkpoint_store::CaptureInput::History checkpoint_history(T type, const RepoSnapshot* before) {
  using History = checkpoint_store::CaptureInput::History;
  switch (operations::record_for(type).history) {
    case operations::CheckpointHistory::None: return History::None;
    case operations::CheckpointHistory::KeepWhenDetached:
      return before != nullptr && before->head && before->head_ref ? History::None : History::Keep;
    default: return History::Keep;
  }
}

}  // namespace

Result<OperationTransaction> Orchestrator::execute(const gitops::GitCli& git, const std::string& repository_id,
                                                   const ExecuteOperationRequest& request) {
  return execute_with_options_inner(git, repository_id, request, ExecutionOptions{.refuse_risky = false, .hold_lease = true});
}

Result<OperationTransaction> Orchestrator::execute_with_options_inner(const gitops::GitCli& git,
                                                                      const std::string& repository_id,
                                                                      const ExecuteOperationRequest& request,
                                                                      ExecutionOptions options) {
  const std::string& id = request.operation_id;

  // 1. The operation and its repository.
  KVR_TRY(auto found, journal_.get(id));
  if (!found) return fail(KvrError::operation_not_found(id));
  OperationTransaction tx = std::move(*found);
  if (!tx.repository_id || *tx.repository_id != repository_id) {
    return fail(KvrError::invalid_input(textf("operation {} does not belong to repository {}", id, repository_id)));
  }

  // 2. The claim: only one caller ever runs a plan, across processes too.
  const std::string claimed_at = iso_now();
  KVR_TRY(const auto claim, journal_.claim_for_execution(id, claimed_at));
  using ClaimKind = operation_journal::ClaimOutcome::Kind;
  if (claim.kind == ClaimKind::NotFound) return fail(KvrError::operation_not_found(id));
  if (claim.kind == ClaimKind::NotAwaiting) {
    nlohmann::json details = nlohmann::json::object();
    details["operationId"] = id;
    details["operationStatus"] = claim.status ? std::string(git_domain::json::to_text(*claim.status)) : std::string();
    details["authorizationState"] = "consumed";
    return fail(KvrError::operation_not_found(id).with_details(std::move(details)));
  }
  tx.status = OperationStatus::Ready;
  tx.started_at = claimed_at;

  // 3. The confirmed preview.
  auto confirmed = journal_.get_plan(id);
  if (!confirmed) return fail(fail_before_dispatch(tx, std::move(confirmed).error()));
  if (!*confirmed) {
    return fail(fail_before_dispatch(
        tx, KvrError::operation_failed("operation preview",
                                       "The journaled operation has no stored preview to authorize execution.")));
  }

  // 4. An amend must have been planned as one.
  if (tx.type == T::Commit && gitops::params_bool(tx.input_parameters, "amend")) {
    return fail(fail_before_dispatch(
        tx, KvrError::invalid_input("commit with amend=true must be planned as operation type amend")));
  }

  // 5. The confirmation must be recent (a confirmation from the future counts the same).
  const auto confirmed_at = git_domain::time::parse_iso8601(request.confirmed_at);
  if (!confirmed_at) {
    return fail(fail_before_dispatch(tx, KvrError::invalid_input("confirmedAt is not an ISO timestamp")));
  }
  const auto now = static_cast<std::int64_t>(git_domain::time::epoch_now());
  if (std::llabs(now - *confirmed_at) > kConfirmationWindowSeconds) {
    return fail(fail_before_dispatch(tx, KvrError::stale_confirmation()));
  }

  // 6. The repository lease, held until this routine returns.
  std::optional<LeaseGuard> lease;
  if (options.hold_lease) {
    auto acquired = acquire_lease(repository_id);
    if (!acquired) return fail(fail_before_dispatch(tx, std::move(acquired).error()));
    lease.emplace(std::move(*acquired));
  }

  // 7. A cancellation that arrived before anything ran.
  auto pending = is_cancel_requested(id);
  if (!pending) return fail(fail_before_dispatch(tx, std::move(pending).error()));
  if (*pending) {
    cancel_requests_->erase(id);
    tx.status = OperationStatus::Cancelled;
    tx.completed_at = iso_now();
    tx.redacted_error = "Cancelled before Git execution began.";
    KVR_TRY_STATUS(journal_.update_operation(tx));
    exec::progress(*events_, tx, 100, "Cancelled");
    return tx;
  }

  // 8. The state before anything runs: the flight event's before hash, and
  // the fingerprint that tells whether the plan's inputs moved. A caller
  // that planned under the same lease a moment ago hands its reading over.
  auto planned_basis = planned_bases_->take(id);
  auto before = options.reading_before != nullptr ? Result<RepoSnapshot>(*options.reading_before)
                : planned_basis && planned_basis->reading ? read_repo_snapshot_refs_unmoved(git, *planned_basis->reading)
                : planned_basis && planned_basis->folders ? read_repo_snapshot(git, *planned_basis->folders)
                                                          : read_repo_snapshot(git);
  // The flight recorder takes what changed before this run from the same
  // reading; from here on, changes are the run's own.
  if (const LeaseGuard* held = lease ? &*lease : options.caller_lease) {
    begin_run_change(*held, git, before ? &*before : nullptr);
  }
  std::string before_hash;
  if (flight_ && before) before_hash = flight_->state_hash_of(*before);

  // Read beside everything up to the commands.
  exec::InProgressBefore in_progress_before_reader(git, tx.type, before ? &*before : nullptr);

  // 9-11. Plan again, decorate as at planning, and refuse a changed plan. A
  // commit whose HEAD, refs, index, markers and hooks are exactly what they
  // were at planning (a discard or staging: and the paths it names) would be planned
  // the same way, so only the policy's verdict is asked again; anything
  // else pays for the full re-plan. The checks against the checkpoint run
  // either way.
  const OperationPreview& confirmed_preview = **confirmed;
  std::optional<OperationPreview> fresh;
  std::optional<PolicyEvaluation> policy;
  // What the full re-plan read that the rest of the run uses again: its
  // commands, and its whole-tree status for the checkpoint.
  plan::PlanTaken replanned;
  bool same_plan = false;
  if (plan_fingerprint_covers(tx.type) && before && planned_basis && !planned_basis->fingerprint.empty() &&
      planned_basis->fingerprint == plan_fingerprint(*before, git, tx.type, tx.input_parameters) && confirmed_preview.risk_level != RiskLevel::Blocked &&
      planned_basis->planner_warnings <= confirmed_preview.provider_policy_warnings.size()) {
    OperationPreview probe = confirmed_preview;
    // The policy's lines, and the hits beside them, are added again below.
    probe.provider_policy_warnings.resize(planned_basis->planner_warnings);
    probe.policy_hits.reset();
    // The policy's facts come from HEAD, the refs and the configuration:
    // with the fingerprint and the configuration files unchanged they are
    // the plan's. The verdict is asked again either way.
    const bool same_facts = planned_basis->policy_facts && !planned_basis->configuration.empty() &&
                            planned_basis->configuration == configuration_identity(*before);
    policy = evaluate_and_decorate_policy(git, tx.type, tx.input_parameters, probe,
                                          same_facts ? &*planned_basis->policy_facts : nullptr);
    same_plan = exec::material_plan_matches(confirmed_preview, probe);
    fresh = std::move(probe);
    // The plan's commands came from the inputs the fingerprint covers.
    if (planned_basis->commands) replanned.commands = std::move(planned_basis->commands);
  } else {
    // A plan whose refs, pseudo-refs and configuration are what they were
    // keeps its answers about them, its commands and the policy's facts
    // (which follow from the same): the re-plan reads again only what the
    // index and the working tree decide.
    const bool same_refs = planned_basis && before && planned_basis->ref_answers &&
                           !planned_basis->ref_identity.empty() &&
                           planned_basis->ref_identity == plan::ref_answers_identity(*before) &&
                           !planned_basis->configuration.empty() &&
                           planned_basis->configuration == configuration_identity(*before);
    // Otherwise the policy's facts (refs and configuration) are read beside
    // the re-plan's whole-tree reads.
    std::optional<OpFactsLite> facts;
    if (same_refs && planned_basis->policy_facts) facts = planned_basis->policy_facts;
    std::jthread facts_reader;
    if (policy_evaluator_ && !facts) {
      facts_reader = std::jthread([&] { facts = read_facts(git, repository_id, before ? &*before : nullptr); });
    }
    // HEAD's branch as the reading before names it, when it can tell.
    plan::PlanReads reads;
    if (const auto branch = before ? before->short_branch() : std::nullopt) {
      reads.head_ref = *branch ? "refs/heads/" + **branch : std::string("HEAD");
    }
    if (same_refs) {
      reads.ref_answers = planned_basis->ref_answers;
      reads.commands = planned_basis->commands;
    } else {
      reads.ref_answers = std::make_shared<plan::RefAnswers>();
    }
    auto rebuilt = plan::build_plan(git, tx.type, tx.intent, tx.input_parameters, reads, &replanned);
    if (facts_reader.joinable()) facts_reader.join();
    if (!rebuilt) return fail(fail_before_dispatch(tx, std::move(rebuilt).error()));
    fresh = std::move(*rebuilt);
    policy = evaluate_and_decorate_policy(git, tx.type, tx.input_parameters, *fresh, facts ? &*facts : nullptr);
    same_plan = exec::material_plan_matches(confirmed_preview, *fresh);
  }
  if (!same_plan) {
    const std::string reason =
        confirmed_preview.risk_level != fresh->risk_level
            ? textf("Risk changed from {} to {} after the preview.",
                    git_domain::operations::display_name(confirmed_preview.risk_level),
                    git_domain::operations::display_name(fresh->risk_level))
            : std::string("The operation's affected refs, paths, consequences, commands, preconditions, or recovery "
                          "plan changed after the preview.");
    return fail(fail_in_place(
        tx, KvrError::operation_failed("operation preview", reason + " Review and confirm a new plan before executing.")
                .with_details(nlohmann::json{{"reason", std::string(kPreviewChanged)}})));
  }

  // 12-13.
  tx.preconditions = fresh->preconditions;
  tx.affected_refs = fresh->ref_movements;
  if (options.refuse_risky && fresh->risk_level >= RiskLevel::Caution) {
    return fail(fail_in_place(tx, KvrError::preview_required(risk_text(fresh->risk_level))));
  }

  // 14. Preconditions.
  for (const auto& precondition : fresh->preconditions) {
    if (precondition.satisfied) continue;
    tx.status = OperationStatus::Failed;
    tx.completed_at = iso_now();
    std::optional<KvrError> error;
    if (tx.type == T::Push) {
      std::optional<std::string> upstream;
      if (const auto ref = gitops::params_opt(tx.input_parameters, "ref")) upstream = gitops::upstream_of_branch(git, *ref);
      if (!upstream) upstream = gitops::upstream_of_current(git);
      if (upstream) {
        const auto counts = gitops::ahead_behind(git, *upstream);
        if (counts.behind > 0) {
          tx.redacted_error = textf("non-fast-forward: {} commit(s) behind {}", counts.behind, *upstream);
          error = KvrError::remote_non_fast_forward(*upstream, counts.behind);
        }
      }
    }
    if (!error) {
      tx.redacted_error = textf("Precondition failed at execution time: {}", precondition.description);
      error = KvrError::operation_failed("operation", textf("Precondition failed: {}.", precondition.description));
    }
    KVR_TRY_STATUS(journal_.update_operation(tx));
    return fail(std::move(*error));
  }

  // 15. Agent branch leases.
  if (auto leased = exec::branch_lease_violation(branch_lease_checker_.get(), git, repository_id, tx,
                                                  before ? &*before : nullptr);
      !leased) {
    return fail(fail_in_place(tx, std::move(leased).error()));
  }

  // 16. The policy gate.
  if (policy) {
    using Kind = PolicyDecision::Kind;
    const auto& hits = policy->decision.hits;
    switch (policy->decision.kind) {
      case Kind::Allow:
        break;
      case Kind::Warn:
        for (const PolicyHit& hit : hits) {
          tx.validation_results.push_back(
              {textf("Policy warning: {}, {}\n (source: {})", hit.rule_id, hit.description, hit.source), true});
        }
        break;
      case Kind::ApprovalRequired: {
        const auto reason = gitops::params_exact(tx.input_parameters, "policyOverrideReason");
        const auto typed_actor = gitops::params_exact(tx.input_parameters, "policyOverrideActor");
        if (!reason || !typed_actor || git_domain::text::trim(*reason).empty()) {
          return fail(fail_in_place(tx, KvrError::policy_approval_required(hits)));
        }
        // The approver is the identity the system knows, not a typed name:
        // anyone can type a name. The typed name stays beside the reason.
        // The repository's own user.email is not that identity: a cloned
        // repository can set it to anyone's address.
        const std::string actor = policy->facts.global_user_email.value_or(
            "an unidentified local user (no global user.email is configured)");
        std::string recorded_reason = *reason;
        if (!git_domain::text::trim(*typed_actor).empty()) recorded_reason += " (name entered: " + *typed_actor + ")";
        if (auto recorded = policy->evaluator->record_override(id, hits, actor, recorded_reason); !recorded) {
          return fail(fail_in_place(tx, std::move(recorded).error()));
        }
        tx.validation_results.push_back(
            {textf("Policy override recorded for {} rule(s) by {}: {}", hits.size(), actor, *reason), true});
        break;
      }
      case Kind::Block:
        return fail(fail_in_place(tx, KvrError::policy_blocked(hits)));
    }
  }

  // 17. The commands, and the author an amend keeps.
  // The re-plan built them from the same parameters a moment ago.
  auto planned = replanned.commands ? Result<std::vector<commands::PlannedCommand>>(std::move(*replanned.commands))
                                    : commands::build_commands(git, tx.type, tx.input_parameters);
  if (!planned) return fail(fail_in_place(tx, std::move(planned).error()));
  auto author_env = exec::amend_author_environment(git, tx);
  if (!author_env) return fail(fail_in_place(tx, std::move(author_env).error()));

  // 18. The safety checkpoint of a risky plan.
  const bool checkpoint_exempt = operations::record_for(tx.type).checkpoint == operations::CheckpointScope::None;
  if (!checkpoint_exempt && risky(fresh->risk_level)) {
    tx.status = OperationStatus::Checkpointing;
    KVR_TRY_STATUS(journal_.update_operation(tx));
    exec::progress(*events_, tx, 5, "Creating safety checkpoint");
    const CapsuleType capsule_type =
        fresh->risk_level == RiskLevel::Caution ? CapsuleType::LightCheckpoint : CapsuleType::Standard;
    // What the run can lose decides what the checkpoint keeps: a discard of
    // named paths changes nothing else in the working tree.
    auto scope = commands::checkpoint_scope_paths(tx.type, tx.input_parameters);
    if (!scope) return fail(fail_in_place(tx, std::move(scope).error()));
    checkpoint_store::CaptureInput capture;
    capture.scope_paths = std::move(*scope);
    capture.history = checkpoint_history(tx.type, before ? &*before : nullptr);
    // A checkpoint of named paths follows the reading before the run within
    // moments: it takes the folders, HEAD's id length and the refs from it
    // instead of asking git again. A whole-tree checkpoint comes after the
    // re-plan's long reads of the tree, and reads them itself.
    if (capture.scope_paths && before && !before->git_dir.empty() && !before->common_dir.empty()) {
      capture.git_dir = before->git_dir;
      capture.common_dir = before->common_dir;
      if (before->head && (before->head->size() == 40 || before->head->size() == 64)) {
        capture.object_id_bytes = before->head->size() / 2;
      }
      // Its refs too: HEAD's commit is recorded as the run was checked
      // against it.
      if (!before->refs_unread) {
        std::string listing;
        for (const auto& [name, oid] : before->refs) listing += oid + " " + name + "\n";
        capture.ref_listing = std::move(listing);
      }
    }
    if (!capture.scope_paths && replanned.status_tracked_only) {
      // A reset leaves every untracked file alone but those in the target's
      // way, which the re-plan just found: the archive keeps those of them
      // that are not ignored (an ignored one is kept nowhere, as the
      // preview says), and no walk of the whole tree looks for the others.
      capture.untracked = restore::not_ignored(git, replanned.in_the_way);
    } else if (!capture.scope_paths && replanned.status) {
      // The re-plan's status named the untracked files a moment ago; the
      // archive takes them from it.
      std::vector<std::string> untracked;
      for (auto& change : parsers::status_porcelain_v2(*replanned.status).untracked) {
        untracked.push_back(std::move(change.path));
      }
      capture.untracked = std::move(untracked);
    }
    // Whatever the commands will delete or overwrite is looked up again
    // below, once the capsule exists, and a file the archive lacks (one made
    // since) refuses the run.
    auto capsule = checkpoints_.create(git, repository_id, capsule_type,
                                       textf("pre-{} {}", git_domain::json::to_text(tx.type), id),
                                       CapsuleCreatedBy::Operation, id, checkpoint_retention_days_, capture);
    if (capsule) {
      tx.checkpoint_id = capsule->id;
      tx.rollback_plan.checkpoint_id = capsule->id;
      // Files the checkpoint could not keep are deleted only when the
      // preview named them and the user accepted their loss.
      if (auto kept = restore::check_deletions_against_checkpoint(checkpoints_, git, repository_id, capsule->id,
                                                                  tx.input_parameters, *planned);
          !kept) {
        return fail(fail_in_place(tx, std::move(kept).error()));
      }
    } else if (gitops::params_bool(tx.input_parameters, "emergencyNoCheckpoint")) {
      tx.validation_results.push_back(
          {textf("Checkpoint failed but emergency override was set: {}", capsule.error().to_text()), true});
    } else {
      tx.status = OperationStatus::Failed;
      tx.redacted_error = textf(
          "The safety checkpoint could not be created: {}. The operation was NOT executed: fix the cause or pass "
          "emergencyNoCheckpoint.",
          capsule.error().to_text());
      tx.completed_at = iso_now();
      KVR_TRY_STATUS(journal_.update_operation(tx));
      return fail(KvrError::operation_failed("checkpoint",
                                             "The safety checkpoint failed; the operation was blocked before any change."));
    }
  }

  // What was in progress before the commands (read beside the checkpoint
  // for a type that cannot stop for conflicts), so that the checks after
  // them do not take it for the run's.
  auto in_progress_before = in_progress_before_reader.take();

  // 19. Executing.
  tx.status = OperationStatus::Executing;
  tx.started_at = iso_now();
  KVR_TRY_STATUS(journal_.update_operation(tx));
  exec::progress(*events_, tx, 10, "Executing");

  // 20. The live remote tip of a push, and the recovery point of a force push.
  std::vector<commands::PlannedCommand> to_run = std::move(*planned);
  if (tx.type == T::Push || tx.type == T::ForcePush) {
    if (auto lease_ok = exec::revalidate_push_lease(git, tx.input_parameters); !lease_ok) {
      return fail(fail_in_place(tx, std::move(lease_ok).error()));
    }
  }
  if (tx.type == T::ForcePush) {
    if (auto recovery = exec::recovery_ref_command(git, tx.input_parameters)) {
      to_run.insert(to_run.begin(), std::move(*recovery));
    }
  }

  const auto total = static_cast<std::uint32_t>(to_run.size());
  // The refs the run's own commands create: a rollback deletes these and no
  // other ref. Only a run with a checkpoint can be rolled back.
  std::vector<std::string> planned_new;
  for (const auto& movement : tx.affected_refs) {
    if (!movement.before) planned_new.push_back(movement.ref);
  }
  exec::RunRefRecorder run_refs(std::move(planned_new), before ? before->head_ref : std::nullopt);
  const bool records_refs = tx.checkpoint_id.has_value();
  // Ends a run at a cancellation between steps.
  auto cancel_between_steps = [&]() -> OperationTransaction {
    (void)clear_cancel_request(id);
    // Stopping a sequence halfway (work parked in a stash, files restored
    // but not yet cleaned) would leave a state the user never chose: once a
    // step has changed something, a cancel puts everything back instead.
    if (!tx.executed_steps.empty() && !is_commit_type(tx.type) && tx.rollback_plan.available && tx.checkpoint_id) {
      tx.redacted_error = textf("Cancelled after step {} of {}; the completed steps were undone from the checkpoint.",
                                tx.executed_steps.size(), total);
      return finish_failed(git, repository_id, std::move(tx), before_hash, /*cancelled=*/true, run_refs.record());
    }
    tx.status = OperationStatus::Cancelled;
    tx.completed_at = iso_now();
    tx.redacted_error = "Cancelled between steps; completed steps are listed in the journal.";
    exec::report_planned_moves_made(git, tx);
    if (auto written = journal_.update_operation(tx); !written) {
      return requires_intervention_after_persistence_failure(git, repository_id, std::move(tx), written.error(),
                                                             before_hash);
    }
    record_flight(git, repository_id, tx, before_hash);
    audit(repository_id, tx);
    exec::progress(*events_, tx, 100, "Cancelled");
    return tx;
  };

  // 21. The commands, one by one.
  std::optional<std::string> generated;
  // A switch that parks the work in a stash pops back only the entry its
  // own push made: a push on a clean tree saves nothing and succeeds, and
  // a plain pop would then apply and drop the user's newest entry.
  const bool parks_work = tx.type == T::SwitchBranch || tx.type == T::BranchCheckoutRemote;
  std::optional<std::string> stash_before_push;
  std::optional<std::string> stash_pushed;  // the entry the push made, once it ran
  bool push_ran = false;
  for (std::uint32_t k = 1; k <= total; ++k) {
    auto command = exec::materialize_commit_command(to_run[k - 1], generated);
    if (!command) {
      tx.redacted_error = command.error().to_text();
      return finish_failed(git, repository_id, std::move(tx), before_hash, /*cancelled=*/false, run_refs.record());
    }
    if (parks_work && command->step == "stash-apply" && push_ran) {
      if (!stash_pushed) {
        OperationStep skipped;
        skipped.sequence = k;
        skipped.step_type = command->step;
        skipped.redacted_command = command->redacted();
        skipped.started_at = iso_now();
        skipped.completed_at = skipped.started_at;
        skipped.status = StepStatus::Skipped;
        skipped.result_summary = "There was nothing to stash, so no stash entry was applied";
        skipped.cancellation_behavior = command->cancellation;
        tx.executed_steps.push_back(std::move(skipped));
        continue;
      }
      if (gitops::rev_parse(git, "refs/stash") != stash_pushed) {
        tx.redacted_error = KvrError::operation_failed(
                                "stash", textf("the stash entry {} made before the switch is no longer the newest "
                                               "one; it was not applied",
                                               stash_pushed->substr(0, 12)))
                                .to_text();
        return finish_failed(git, repository_id, std::move(tx), before_hash, /*cancelled=*/false, run_refs.record());
      }
    }
    if (parks_work && command->step == "stash-create") stash_before_push = gitops::rev_parse(git, "refs/stash");
    auto cancel_pending = is_cancel_requested(id);
    if (!cancel_pending) {
      tx.redacted_error = cancel_pending.error().to_text();
      return finish_failed(git, repository_id, std::move(tx), before_hash, /*cancelled=*/false, run_refs.record());
    }
    if (*cancel_pending) {
      if (!is_commit_type(tx.type)) return cancel_between_steps();
      const auto landed = exec::reconcile_failed_commit(git, tx);
      if (landed.kind != exec::CommitReconciliation::Kind::Proven) return cancel_between_steps();
      (void)clear_cancel_request(id);
      tx.validation_results.push_back(
          {"Cancellation arrived after the commit ref update and could not stop the completed mutation", true});
    }

    OperationStep step;
    step.sequence = k;
    step.step_type = command->step;
    step.redacted_command = command->redacted();
    step.started_at = iso_now();
    step.cancellation_behavior = command->cancellation;
    exec::progress_step(*events_, id, k, total, command->step);

    static const exec::EnvPairs kNoEnv;
    const exec::EnvPairs& env = command->step == "commit-object" ? *author_env : kNoEnv;
    auto ran = exec::run_command(git, *command, repository_id, checkpoints_, env);
    if (!ran) {
      // Git was not started for this step. Before the first command nothing
      // changed, so the run is failed in place; after earlier commands it
      // ends like a failed command, so the checkpoint is honoured.
      if (k == 1) return fail(fail_in_place(tx, std::move(ran).error()));
      tx.redacted_error = ran.error().to_text();
      return finish_failed(git, repository_id, std::move(tx), before_hash, /*cancelled=*/false, run_refs.record());
    }
    if (ran->generated_commit_oid) {
      generated = ran->generated_commit_oid;
      tx.input_parameters["generatedCommitOid"] = *generated;
    }
    tx.command_records.push_back(ran->record);
    if (records_refs) run_refs.after_step(git, command->args, ran->transfer_report);
    const bool succeeded = ran->outcome.has_value();
    if (auto recorded = journal_.insert_command_record(id, ran->record); !recorded) {
      step.status = succeeded ? StepStatus::Completed : StepStatus::Failed;
      step.completed_at = iso_now();
      step.result_summary = succeeded ? *ran->outcome : ran->outcome.error().summary();
      tx.executed_steps.push_back(std::move(step));
      return requires_intervention_after_persistence_failure(git, repository_id, std::move(tx), recorded.error(),
                                                             before_hash);
    }
    step.completed_at = iso_now();

    if (!succeeded) {
      const KvrError& error = ran->outcome.error();
      step.status = StepStatus::Failed;
      step.result_summary = error.summary();
      tx.executed_steps.push_back(std::move(step));
      tx.redacted_error = git_domain::error::text_with_git_reason(error);
      tx.failure_kind = git_domain::error::failure_kind_of(error);
      if (is_commit_type(tx.type)) {
        const auto outcome = exec::reconcile_failed_commit(git, tx);
        switch (outcome.kind) {
          case exec::CommitReconciliation::Kind::Proven:
            if (!tx.affected_refs.empty()) tx.affected_refs.front().after = outcome.commit;
            tx.validation_results.push_back(
                {textf("Git reported failure, but the expected ref now contains commit {} with the submitted tree",
                       outcome.commit),
                 true});
            return finish_failed_commit_needs_review(git, repository_id, std::move(tx), std::string(kNeedsReviewProven),
                                                     before_hash);
          case exec::CommitReconciliation::Kind::Unchanged:
            tx.validation_results.push_back(
                {"The compare-and-swap destination ref remained unchanged after Git reported commit failure", true});
            break;
          case exec::CommitReconciliation::Kind::Unknown:
            tx.validation_results.push_back(
                {"The expected HEAD/ref/tree outcome could not be proven after Git reported commit failure", false});
            return finish_failed_commit_needs_review(git, repository_id, std::move(tx),
                                                     std::string(kNeedsReviewUncertain), before_hash);
        }
      }
      const bool conflict = (exec::conflict_capable(tx.type) && gitops::operation_in_progress(git)) ||
                            (operations::record_for(tx.type).conflicts == operations::Conflicts::LeavesMarkers &&
                             gitops::dirty_facts(git).conflicted > 0);
      if (conflict) {
        // An undo of the stopped run tells what it left from later moves.
        if (tx.checkpoint_id && before && !before->refs_unread) {
          if (auto stopped = read_repo_snapshot(git); stopped && !stopped->refs_unread) {
            tx.input_parameters[std::string(exec::kResultRefsKey)] =
                exec::result_refs_record(before->refs, stopped->refs);
          }
        }
        return finish_partial_for_conflict(git, repository_id, std::move(tx), before_hash);
      }
      if (auto written = journal_.update_operation(tx); !written) {
        return requires_intervention_after_persistence_failure(git, repository_id, std::move(tx), written.error(),
                                                               before_hash);
      }
      return finish_failed(git, repository_id, std::move(tx), before_hash, /*cancelled=*/false, run_refs.record());
    }

    if (parks_work && step.step_type == "stash-create") {
      push_ran = true;
      const auto top = gitops::rev_parse(git, "refs/stash");
      if (top && top != stash_before_push) stash_pushed = top;
    }
    step.status = StepStatus::Completed;
    step.result_summary = *ran->outcome;
    tx.executed_steps.push_back(std::move(step));
    if (auto written = journal_.update_operation(tx); !written) {
      return requires_intervention_after_persistence_failure(git, repository_id, std::move(tx), written.error(),
                                                             before_hash);
    }
  }

  // 22. Validating.
  tx.status = OperationStatus::Validating;
  if (auto written = journal_.update_operation(tx); !written) {
    return requires_intervention_after_persistence_failure(git, repository_id, std::move(tx), written.error(),
                                                           before_hash);
  }
  exec::progress(*events_, tx, 90, "Validating postconditions");
  // One reading after the commands serves the postconditions and the flight
  // event's after hash; what the checks read besides it is read alongside.
  exec::EarlyReads early;
  std::optional<Result<RepoSnapshot>> after_read;
  {
    // Discarding, staging or unstaging paths moves no ref: the refs are the
    // ones read before, and a move by another program meanwhile is not the
    // run's own.
    const bool refs_unmoved = (tx.type == T::Discard || tx.type == T::Stage || tx.type == T::Unstage);
    std::jthread beside([&] {
      after_read.emplace(!before        ? read_repo_snapshot(git)
                         : refs_unmoved ? read_repo_snapshot_refs_unmoved(git, *before)
                                        : read_repo_snapshot(git, before->folders()));
    });
    early = exec::read_early(git, tx, before ? &*before : nullptr);
  }
  early.in_progress_before = std::move(in_progress_before);
  auto after = std::move(*after_read);
  auto [status, results] =
      exec::validate_postconditions(git, tx, fresh->ref_movements, after ? &*after : nullptr, &early);
  tx.validation_results.insert(tx.validation_results.end(), results.begin(), results.end());
  tx.status = status;
  if (status != OperationStatus::Succeeded && !tx.redacted_error) {
    std::string failed;
    for (const auto& result : tx.validation_results) {
      if (result.passed) continue;
      if (!failed.empty()) failed += "; ";
      failed += result.description;
    }
    if (!failed.empty()) tx.redacted_error = "Postcondition failed: " + failed;
  }
  // A failed check means the repository is not as the preview showed: a run
  // with a checkpoint is put back from it, as after a failed command,
  // instead of stopping with the difference in place.
  if (status == OperationStatus::RequiresIntervention && tx.checkpoint_id && tx.rollback_plan.available &&
      exec::rolls_back_after_failed_checks(tx.type, after ? &*after : nullptr)) {
    auto run = exec::rollback_record_after_checks(git, tx.type, run_refs.record(), fresh->ref_movements,
                                                  after ? &*after : nullptr);
    return finish_failed(git, repository_id, std::move(tx), before_hash, /*cancelled=*/false, std::move(run));
  }

  // 23. Completion. The result names the moves the reading after the run
  // shows, with the values the run left (the tip a cherry-pick made, a new
  // stash entry), so that an undo can tell whether a ref still holds this
  // operation's result before reversing it; a planned move that did not
  // happen is not listed.
  if (after && !after->refs_unread) {
    exec::RefScope ran(before ? before->head_ref : std::nullopt);
    for (const auto& command : to_run) ran.add_command(command.args);
    tx.affected_refs = exec::moves_made(tx.affected_refs, before ? &*before : nullptr, *after, &ran);
  } else {
    exec::report_planned_moves_made(git, tx);
  }
  // With a checkpoint, the refs the operation left are kept with it: an undo
  // restores only what still holds the operation's result.
  if (tx.checkpoint_id && before && after && !before->refs_unread && !after->refs_unread) {
    tx.input_parameters[std::string(exec::kResultRefsKey)] = exec::result_refs_record(before->refs, after->refs);
  }
  tx.completed_at = iso_now();
  tx.progress = OperationProgress{100, "Done"};
  if (auto written = journal_.update_operation(tx); !written) {
    return requires_intervention_after_persistence_failure(git, repository_id, std::move(tx), written.error(),
                                                           before_hash);
  }
  record_flight(git, repository_id, tx, before_hash, after ? &*after : nullptr);
  audit(repository_id, tx);
  exec::progress(*events_, tx, 100, "Done");
  events_->changed(repository_id);
  return tx;
}

}  // namespace operation_orchestrator
