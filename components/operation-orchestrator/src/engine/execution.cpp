// The execution of one planned, journaled operation: its steps up to the
// commands (the commands and what follows them are in run_commands.cpp).

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>
#include <thread>

#include "repo_reads/index_copy.hpp"
#include "orchestrator/conflict_types.hpp"
#include "orchestrator/failed_changes.hpp"
#include "orchestrator/moved_refs.hpp"
#include "orchestrator/policy_facts.hpp"
#include "orchestrator/run_refs.hpp"
#include "engine/execution_run.hpp"
#include "repo_reads/status_since.hpp"
#include "app_store/store.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_engine/status_parser.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "orchestrator/commit_materialization.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/failure_outcomes.hpp"
#include "analysis/checkout_writes.hpp"
#include "restore/loss_check.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/planner.hpp"
#include "orchestrator/postconditions.hpp"
#include "repo_reads/repo_queries.hpp"
#include "orchestrator/step_runner.hpp"
#include "operations/operation_record.hpp"
#include "orchestrator/known_readings.hpp"
#include "orchestrator/plan_memory.hpp"

namespace git_layout = git_domain::git_layout;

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

// A plan's status is witnessed only in a repository of SHA-1 ids (its index
// was walked as one).
constexpr std::size_t kWitnessedHashBytes = 20;

// The files one preview lists as overwritten, deleted or conflicted and
// the other does not list so, sorted.
std::vector<std::string> files_told_apart(const OperationPreview& confirmed, const OperationPreview& fresh) {
  const auto listed = [](const OperationPreview& preview) {
    std::set<std::pair<int, std::string>> out;
    for (const auto& path : preview.files_overwritten) out.emplace(0, path);
    for (const auto& path : preview.files_deleted) out.emplace(1, path);
    for (const auto& path : preview.files_conflicted) out.emplace(2, path);
    return out;
  };
  const auto a = listed(confirmed);
  const auto b = listed(fresh);
  std::vector<std::pair<int, std::string>> differ;
  std::ranges::set_symmetric_difference(a, b, std::back_inserter(differ));
  std::set<std::string> paths;
  for (auto& [list, path] : differ) paths.insert(std::move(path));
  return {paths.begin(), paths.end()};
}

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

// The index file of the working tree as a reading names it, with the
// length of the repository's object ids; none when the reading cannot tell.
std::optional<commands::IndexFile> index_file_of(const RepoSnapshot* reading) {
  if (reading == nullptr || reading->bare || reading->git_dir.empty() || !reading->head ||
      (reading->head->size() != 40 && reading->head->size() != 64)) {
    return std::nullopt;
  }
  return commands::IndexFile{git_layout::index(reading->git_dir), reading->head->size() / 2};
}

// What a record's part that sizes the checkpoint reads of the run and of
// its plan built again.
operations::CheckpointReading checkpoint_reading(const engine::Run& run, const engine::Before& reading_before,
                                                const engine::PreparedCommands& prepared,
                                                const engine::Replanned& plan) {
  const RepoSnapshot* before = reading_before.reading();
  return operations::CheckpointReading{
      .git = run.git,
      .commands = prepared.to_run,
      .git_dir = before != nullptr ? before->git_dir : std::filesystem::path(),
      .common_dir = before != nullptr ? before->common_dir : std::filesystem::path(),
      .head = before != nullptr ? before->head : std::nullopt,
      .in_progress = before != nullptr && !before->markers.empty(),
      .in_the_way = plan.taken.in_the_way,
      .answers = plan.ref_answers.get()};
}

}  // namespace

Result<OperationTransaction> Orchestrator::execute(const repo_reads::GitCli& git, const std::string& repository_id,
                                                   const ExecuteOperationRequest& request) {
  return execute_with_options_inner(git, repository_id, request, ExecutionOptions{.refuse_risky = false, .hold_lease = true});
}

Result<OperationTransaction> Orchestrator::execute_with_options_inner(const repo_reads::GitCli& git,
                                                                      const std::string& repository_id,
                                                                      const ExecuteOperationRequest& request,
                                                                      ExecutionOptions options) {
  engine::Run run(git, repository_id, request, options);
  return engine::Execution(*this).execute(run);
}

namespace engine {

Result<OperationTransaction> Execution::execute(Run& run) {
  Goes<Result<OperationTransaction>> settled = steps(run);
  return settled ? std::move(*settled) : std::move(settled).error();
}

Goes<Result<OperationTransaction>> Execution::steps(Run& run) {
  // Until the run's "executing" row, which is flushed before git starts,
  // nothing written needs a flush of its own: the claim, the flight
  // recorder's note of what changed before the run and the checkpoint's
  // row reach the disk with that row (the checkpoint's files beside it),
  // and a run that ends before it started git changed nothing.
  // A flush before then would wait for the file system to write what git
  // wrote a moment ago (a large tree's index, megabytes), where the run
  // could be getting on with its checkpoint meanwhile.
  std::optional<app_store::FlushLater> flush_later(std::in_place, o_.journal_.store());
  KVR_TRY_STATUS(goes_on(claim(run)));
  KVR_TRY(const OperationPreview confirmed, check_confirmation(run));
  KVR_TRY_STATUS(goes_on(take_lease(run)));
  PlanLeft left = take_plan_left(run);
  const Before before = read_before(run, left);
  // The operation in progress before the commands, read beside everything
  // up to them. The reader holds a pointer to `before`'s reading: it is
  // declared after it, so that whichever way the steps end it is joined
  // before that reading goes away.
  exec::InProgressBefore in_progress_reader(run.git, run.tx.type, before.reading());
  KVR_TRY(Replanned plan, recheck_plan(run, before, confirmed, left));
  KVR_TRY_STATUS(goes_on(check_preconditions(run, before, plan.fresh)));
  KVR_TRY_STATUS(goes_on(policy_gate(run, plan.policy)));
  KVR_TRY(PreparedCommands prepared, prepare_commands(run, plan.taken));
  KVR_TRY(checkpoint_store::DurablePoint unflushed, checkpoint(run, before, prepared, confirmed, left, plan));
  flush_later.reset();
  InProgressKindBefore in_progress_before = in_progress_reader.take();
  KVR_TRY(CommandLoop loop, begin_executing(run, before, std::move(prepared), std::move(unflushed)));
  KVR_TRY(const GivenBack given_back, run_commands(run, before, loop));
  KVR_TRY(const Result<RepoSnapshot> after,
          validate(run, before, loop, plan.fresh.ref_movements, std::move(in_progress_before), given_back));
  return Goes<Result<OperationTransaction>>(std::in_place, settle(run, before, loop, after));
}

// The operation and its repository, and the claim: only one caller ever
// runs a plan, across processes too.
Ended Execution::claim(Run& run) {
  KVR_TRY(auto found, o_.journal_.get(run.id));
  if (!found) return fail(KvrError::operation_not_found(run.id));
  run.tx = std::move(*found);
  if (!run.tx.repository_id || *run.tx.repository_id != run.repository_id) {
    return fail(KvrError::invalid_input(
        textf("operation {} does not belong to repository {}", run.id, run.repository_id)));
  }
  const std::string claimed_at = iso_now();
  KVR_TRY(const auto claim, o_.journal_.claim_for_execution(run.id, claimed_at));
  using ClaimKind = operation_journal::ClaimOutcome::Kind;
  if (claim.kind == ClaimKind::NotFound) return fail(KvrError::operation_not_found(run.id));
  if (claim.kind == ClaimKind::NotAwaiting) {
    nlohmann::json details = nlohmann::json::object();
    details["operationId"] = run.id;
    details["operationStatus"] = claim.status ? std::string(git_domain::json::to_text(*claim.status)) : std::string();
    details["authorizationState"] = "consumed";
    return fail(KvrError::operation_not_found(run.id).with_details(std::move(details)));
  }
  run.tx.status = OperationStatus::Ready;
  run.tx.started_at = claimed_at;
  return std::nullopt;
}

// The confirmed preview, the type it was planned as, and a confirmation
// recent enough (one from the future counts the same).
Goes<OperationPreview> Execution::check_confirmation(Run& run) {
  OperationTransaction& tx = run.tx;
  auto confirmed = o_.journal_.get_plan(run.id);
  if (!confirmed) return ends(fail(o_.fail_before_dispatch(tx, std::move(confirmed).error())));
  if (!*confirmed) {
    return ends(fail(o_.fail_before_dispatch(
        tx, KvrError::operation_failed("operation preview",
                                       "The journaled operation has no stored preview to authorize execution."))));
  }
  // An amend must have been planned as one.
  if (operations::record_for(tx.type).with_amend && repo_reads::params_bool(tx.input_parameters, "amend")) {
    return ends(fail(o_.fail_before_dispatch(
        tx, KvrError::invalid_input("commit with amend=true must be planned as operation type amend"))));
  }
  const auto confirmed_at = git_domain::time::parse_iso8601(run.request.confirmed_at);
  if (!confirmed_at) {
    return ends(fail(o_.fail_before_dispatch(tx, KvrError::invalid_input("confirmedAt is not an ISO timestamp"))));
  }
  const auto now = static_cast<std::int64_t>(git_domain::time::epoch_now());
  if (std::llabs(now - *confirmed_at) > kConfirmationWindowSeconds) {
    return ends(fail(o_.fail_before_dispatch(tx, KvrError::stale_confirmation())));
  }
  return std::move(**confirmed);
}

// The repository lease, held until the run ends, and a cancellation that
// arrived before anything ran.
Ended Execution::take_lease(Run& run) {
  OperationTransaction& tx = run.tx;
  if (run.options.hold_lease) {
    auto acquired = o_.acquire_lease(run.repository_id);
    if (!acquired) return fail(o_.fail_before_dispatch(tx, std::move(acquired).error()));
    run.lease.emplace(std::move(*acquired));
  }
  auto pending = o_.is_cancel_requested(run.id);
  if (!pending) return fail(o_.fail_before_dispatch(tx, std::move(pending).error()));
  if (*pending) {
    o_.cancel_requests_->erase(run.id);
    tx.status = OperationStatus::Cancelled;
    tx.completed_at = iso_now();
    tx.redacted_error = "Cancelled before Git execution began.";
    KVR_TRY_STATUS(o_.journal_.update_operation(tx));
    exec::progress(*o_.events_, tx, 100, "Cancelled");
    return std::move(tx);
  }
  return std::nullopt;
}

// What the plan left in memory for the run.
PlanLeft Execution::take_plan_left(Run& run) {
  return PlanLeft{o_.memory_->bases.take(run.id), o_.memory_->witnessed.take(run.id)};
}

// The state before anything runs: the flight event's before hash, and the
// fingerprint that tells whether the plan's inputs moved. A caller that
// planned under the same lease a moment ago hands its reading over.
Before Execution::read_before(Run& run, const PlanLeft& left) {
  const repo_reads::GitCli& git = run.git;
  const auto& basis = left.basis;
  Before before{run.options.reading_before != nullptr ? Result<RepoSnapshot>(*run.options.reading_before)
                : basis && basis->reading              ? read_repo_snapshot_refs_unmoved(git, *basis->reading)
                                                       : o_.memory_->readings.read(
                                                             git, basis && basis->folders ? &*basis->folders : nullptr),
                {}};
  // The flight recorder takes what changed before this run from the same
  // reading; from here on, changes are the run's own.
  if (const LeaseGuard* held = run.lease ? &*run.lease : run.options.caller_lease) {
    o_.begin_run_change(*held, git, before.reading());
  }
  if (o_.flight_ && before.reading()) before.hash = o_.flight_->state_hash_of(*before.reading());
  return before;
}

// Plan again, decorate as at planning, and refuse a changed plan. A commit
// whose HEAD, refs, index, markers and hooks are exactly what they were at
// planning (a discard or staging: and the paths it names) would be planned
// the same way, so only the policy's verdict is asked again; anything else
// pays for the full re-plan. The checks against the checkpoint run either
// way.
Goes<Replanned> Execution::recheck_plan(Run& run, const Before& before, const OperationPreview& confirmed,
                                        PlanLeft& left) {
  std::optional<Replanned> plan = reuse_plan(run, before, confirmed, left);
  if (!plan) {
    auto rebuilt = replan(run, before, left);
    if (!rebuilt) return ends(fail(o_.fail_before_dispatch(run.tx, std::move(rebuilt).error())));
    plan.emplace(std::move(*rebuilt));
  }
  if (exec::material_plan_matches(confirmed, plan->fresh)) return std::move(*plan);
  return ends(refuse_changed_plan(run, confirmed, plan->fresh));
}

// The run's end when its plan built again differs from the confirmed one.
Result<OperationTransaction> Execution::refuse_changed_plan(Run& run, const OperationPreview& confirmed,
                                                            const OperationPreview& fresh) {
  const std::string reason =
      confirmed.risk_level != fresh.risk_level
          ? textf("Risk changed from {} to {} after the preview.",
                  git_domain::operations::display_name(confirmed.risk_level),
                  git_domain::operations::display_name(fresh.risk_level))
          : std::string("The operation's affected refs, paths, consequences, commands, preconditions, or recovery "
                        "plan changed after the preview.");
  nlohmann::json details{{"reason", std::string(kPreviewChanged)}};
  // The files the two plans tell apart, for the user to see which change
  // came after the preview.
  if (auto paths = files_told_apart(confirmed, fresh); !paths.empty()) details["paths"] = std::move(paths);
  return fail(o_.fail_in_place(
      run.tx, KvrError::operation_failed("operation preview", reason + " Review and confirm a new plan before executing.")
                  .with_details(std::move(details))));
}

// The confirmed plan, with the policy's verdict asked again, when the
// fingerprint shows its inputs unchanged; none when it does not.
std::optional<Replanned> Execution::reuse_plan(Run& run, const Before& reading_before,
                                               const OperationPreview& confirmed, PlanLeft& left) {
  const OperationTransaction& tx = run.tx;
  auto& basis = left.basis;
  const RepoSnapshot* before = reading_before.reading();
  if (!plan_fingerprint_covers(tx.type) || before == nullptr || !basis || basis->fingerprint.empty() ||
      basis->fingerprint != plan_fingerprint(*before, run.git, tx.type, tx.input_parameters) ||
      confirmed.risk_level == RiskLevel::Blocked ||
      basis->planner_warnings > confirmed.provider_policy_warnings.size()) {
    return std::nullopt;
  }
  OperationPreview probe = confirmed;
  // The policy's lines, and the hits beside them, are added again below.
  probe.provider_policy_warnings.resize(basis->planner_warnings);
  probe.policy_hits.reset();
  // The policy's facts come from HEAD, the refs and the configuration: with
  // the fingerprint and the configuration files unchanged they are the
  // plan's. The verdict is asked again either way.
  const bool same_facts = basis->policy_facts && !basis->configuration.empty() &&
                          basis->configuration == configuration_identity(*before);
  Replanned plan;
  plan.policy = o_.evaluate_and_decorate_policy(run.git, tx.type, tx.input_parameters, tx.observations, probe,
                                                same_facts ? &*basis->policy_facts : nullptr);
  plan.fresh = std::move(probe);
  // The plan's commands came from the inputs the fingerprint covers.
  if (basis->commands) plan.taken.commands = std::move(basis->commands);
  return plan;
}

// The full re-plan. A plan whose refs, pseudo-refs and configuration are
// what they were keeps its answers about them, its commands and the
// policy's facts (which follow from the same): the re-plan reads again only
// what the index and the working tree decide.
Result<Replanned> Execution::replan(Run& run, const Before& reading_before, const PlanLeft& left,
                                   const std::optional<std::string>* on_disk) {
  const repo_reads::GitCli& git = run.git;
  const OperationTransaction& tx = run.tx;
  const auto& basis = left.basis;
  const RepoSnapshot* before = reading_before.reading();
  const bool same_refs = basis && before != nullptr && basis->ref_answers && !basis->ref_identity.empty() &&
                         basis->ref_identity == plan::ref_answers_identity(*before) && !basis->configuration.empty() &&
                         basis->configuration == configuration_identity(*before);
  // Otherwise the policy's facts (refs and configuration) are read beside
  // the re-plan's whole-tree reads.
  std::optional<OpFactsLite> facts;
  if (same_refs && basis->policy_facts) facts = basis->policy_facts;
  std::jthread facts_reader;
  if (o_.policy_evaluator_ && !facts) {
    facts_reader = std::jthread([&] { facts = o_.read_facts(git, run.repository_id, before); });
  }
  // HEAD's branch as the reading before names it, when it can tell.
  plan::PlanReads reads;
  if (const auto branch = before != nullptr ? before->short_branch() : std::nullopt) {
    reads.head_ref = *branch ? "refs/heads/" + **branch : std::string("HEAD");
  }
  // The index file as the reading before names it: reads of a few paths
  // take their entries alone from it.
  reads.index_file = index_file_of(before);
  Replanned plan;
  if (same_refs) {
    reads.ref_answers = basis->ref_answers;
    reads.commands = basis->commands;
    // HEAD, the refs, the index and the configuration are the plan's, and
    // nothing changed in the working tree's folders since the plan's
    // status began: the re-plan takes that status as the witness vouches
    // for it. A write no watch sees (through a hard link or a shared
    // mapping) is looked for once, later, by the checkpoint's look at every
    // index entry's file (`confirm_on_disk`): what it finds there is
    // planned again and refused as a change since the preview.
    const auto& witnessed = left.witnessed;
    if (on_disk != nullptr) {
      if (*on_disk) reads.tracked_status = **on_disk;
    } else if (witnessed && witnessed->witness && !witnessed->fingerprint.empty() &&
               witnessed->fingerprint == before->fingerprint() && witnessed->configuration == basis->configuration &&
               witnessed->witness->unchanged()) {
      reads.tracked_status = witnessed->status;
      plan.status_witnessed = true;
    }
  } else {
    reads.ref_answers = std::make_shared<plan::RefAnswers>();
  }
  plan.ref_answers = reads.ref_answers;
  auto rebuilt = plan::build_plan(git, tx.type, tx.intent, tx.input_parameters, tx.observations, reads,
                                  &plan.taken);
  if (facts_reader.joinable()) facts_reader.join();
  if (!rebuilt) return fail(std::move(rebuilt).error());
  plan.fresh = std::move(*rebuilt);
  plan.policy = o_.evaluate_and_decorate_policy(git, tx.type, tx.input_parameters, tx.observations, plan.fresh,
                                                facts ? &*facts : nullptr);
  return plan;
}

// The re-plan's preconditions and moves become the run's; a risk the
// caller refuses, an unmet precondition or an agent's branch lease stops it.
Ended Execution::check_preconditions(Run& run, const Before& before, const OperationPreview& fresh) {
  OperationTransaction& tx = run.tx;
  tx.preconditions = fresh.preconditions;
  tx.affected_refs = fresh.ref_movements;
  if (run.options.refuse_risky && fresh.risk_level >= RiskLevel::Caution) {
    return fail(o_.fail_in_place(tx, KvrError::preview_required(risk_text(fresh.risk_level))));
  }
  for (const auto& precondition : fresh.preconditions) {
    if (precondition.satisfied) continue;
    tx.status = OperationStatus::Failed;
    tx.completed_at = iso_now();
    KvrError error = precondition_error(run, precondition);
    KVR_TRY_STATUS(o_.journal_.update_operation(tx));
    return fail(std::move(error));
  }
  if (auto leased = exec::branch_lease_violation(o_.branch_lease_checker_.get(), run.git, run.repository_id, tx,
                                                  before.reading());
      !leased) {
    return fail(o_.fail_in_place(tx, std::move(leased).error()));
  }
  return std::nullopt;
}

// The error an unmet precondition ends the run with, its text journaled.
KvrError Execution::precondition_error(Run& run, const git_domain::operations::Precondition& failed) {
  OperationTransaction& tx = run.tx;
  if (operations::record_for(tx.type).refuses_when_behind) {
    std::optional<std::string> upstream;
    if (const auto ref = repo_reads::params_opt(tx.input_parameters, "ref")) {
      upstream = repo_reads::upstream_of_branch(run.git, *ref);
    }
    if (!upstream) upstream = repo_reads::upstream_of_current(run.git);
    if (upstream) {
      const auto counts = repo_reads::ahead_behind(run.git, *upstream);
      if (counts.behind > 0) {
        tx.redacted_error = textf("non-fast-forward: {} commit(s) behind {}", counts.behind, *upstream);
        return KvrError::remote_non_fast_forward(*upstream, counts.behind);
      }
    }
  }
  tx.redacted_error = textf("Precondition failed at execution time: {}", failed.description);
  return KvrError::operation_failed("operation", textf("Precondition failed: {}.", failed.description));
}

// The policy's verdict: a warning is recorded, an approval needs the
// override's reason and is recorded under the known identity, a block
// refuses.
Ended Execution::policy_gate(Run& run, const std::optional<PolicyEvaluation>& verdict) {
  if (!verdict) return std::nullopt;
  OperationTransaction& tx = run.tx;
  const PolicyEvaluation& policy = *verdict;
  using Kind = PolicyDecision::Kind;
  const auto& hits = policy.decision.hits;
  switch (policy.decision.kind) {
    case Kind::Allow:
      break;
    case Kind::Warn:
      for (const PolicyHit& hit : hits) {
        tx.validation_results.push_back(
            {textf("Policy warning: {}, {}\n (source: {})", hit.rule_id, hit.description, hit.source), true});
      }
      break;
    case Kind::ApprovalRequired: {
      const auto reason = repo_reads::params_exact(tx.input_parameters, "policyOverrideReason");
      const auto typed_actor = repo_reads::params_exact(tx.input_parameters, "policyOverrideActor");
      if (!reason || !typed_actor || git_domain::text::trim(*reason).empty()) {
        return fail(o_.fail_in_place(tx, KvrError::policy_approval_required(hits)));
      }
      // The approver is the identity the system knows, not a typed name:
      // anyone can type a name. The typed name stays beside the reason.
      // The repository's own user.email is not that identity: a cloned
      // repository can set it to anyone's address.
      const std::string actor =
          policy.facts.global_user_email.value_or("an unidentified local user (no global user.email is configured)");
      std::string recorded_reason = *reason;
      if (!git_domain::text::trim(*typed_actor).empty()) recorded_reason += " (name entered: " + *typed_actor + ")";
      if (auto recorded = policy.evaluator->record_override(run.id, hits, actor, recorded_reason); !recorded) {
        return fail(o_.fail_in_place(tx, std::move(recorded).error()));
      }
      tx.validation_results.push_back(
          {textf("Policy override recorded for {} rule(s) by {}: {}", hits.size(), actor, *reason), true});
      break;
    }
    case Kind::Block:
      return fail(o_.fail_in_place(tx, KvrError::policy_blocked(hits)));
  }
  return std::nullopt;
}

// The commands (the re-plan built them from the same parameters a moment
// ago), and the author an amend keeps.
Goes<PreparedCommands> Execution::prepare_commands(Run& run, plan::PlanTaken& taken) {
  auto planned = taken.commands
                     ? Result<std::vector<commands::PlannedCommand>>(std::move(*taken.commands))
                     : commands::build_commands(run.git, run.tx.type, run.tx.input_parameters, run.tx.observations);
  if (!planned) return ends(fail(o_.fail_in_place(run.tx, std::move(planned).error())));
  auto author_env = exec::amend_author_environment(run.git, run.tx);
  if (!author_env) return ends(fail(o_.fail_in_place(run.tx, std::move(author_env).error())));
  return PreparedCommands{std::move(*planned), std::move(*author_env)};
}

// The safety checkpoint of a risky plan.
Goes<checkpoint_store::DurablePoint> Execution::checkpoint(Run& run, const Before& before,
                                                           const PreparedCommands& prepared,
                                                           const OperationPreview& confirmed, const PlanLeft& left,
                                                           Replanned& plan) {
  OperationTransaction& tx = run.tx;
  const bool checkpoint_exempt = operations::record_for(tx.type).checkpoint == operations::CheckpointScope::None;
  if (checkpoint_exempt || !risky(plan.fresh.risk_level)) return checkpoint_store::DurablePoint{};
  tx.status = OperationStatus::Checkpointing;
  if (auto written = o_.journal_.update_operation(tx); !written) return ends(fail(std::move(written).error()));
  exec::progress(*o_.events_, tx, 5, "Creating safety checkpoint");
  const CapsuleType capsule_type =
      plan.fresh.risk_level == RiskLevel::Caution ? CapsuleType::LightCheckpoint : CapsuleType::Standard;
  // What the run can lose decides what the checkpoint keeps: a discard of
  // named paths changes nothing else in the working tree.
  auto scope = commands::checkpoint_scope_paths(tx.type, tx.input_parameters);
  if (!scope) return ends(fail(o_.fail_in_place(tx, std::move(scope).error())));
  // A record that names the paths its commands write sizes the checkpoint
  // to them.
  std::optional<checkpoint_store::HeadEntries> head_entries;
  if (const auto paths_it_writes = operations::record_for(tx.type).paths_it_writes) {
    auto writes = paths_it_writes(checkpoint_reading(run, before, prepared, plan));
    scope = std::move(writes.paths);
    head_entries = std::move(writes.head_entries);
  }
  // Whatever the commands will delete or overwrite is looked up again
  // below, once the capsule exists, and a file the archive lacks (one made
  // since) refuses the run.
  checkpoint_store::CaptureInput input = capture_input(run, before, prepared, left, plan, std::move(*scope));
  input.head_entries = std::move(head_entries);
  auto created = o_.checkpoints_.create_with_findings(
      run.git, run.repository_id, capsule_type, textf("pre-{} {}", git_domain::json::to_text(tx.type), run.id),
      CapsuleCreatedBy::Operation, run.id, o_.checkpoint_retention_days_, input);
  if (!created) return without_checkpoint(run, before, confirmed, left, plan, created.error());
  tx.checkpoint_id = created->capsule.id;
  tx.rollback_plan.checkpoint_id = created->capsule.id;
  if (Ended ended = confirm_on_disk(run, before, confirmed, left, plan, &created->found)) {
    return ends(std::move(*ended));
  }
  if (Ended ended = check_deletions(run, before, prepared, plan, *created)) return ends(std::move(*ended));
  return std::move(created->unflushed);
}

// Files the checkpoint could not keep are deleted only when the preview
// named them and the user accepted their loss.
Ended Execution::check_deletions(Run& run, const Before& reading_before, const PreparedCommands& prepared,
                                 const Replanned& plan, checkpoint_store::CheckpointStore::Created& created) {
  const auto& capsule = created.capsule;
  const RepoSnapshot* before = reading_before.reading();
  const auto index = index_file_of(before);
  // Where the checkpoint's own reading found the tree differing from HEAD
  // is where, beside what the target changes, the commands can meet a
  // file: when HEAD is still the one the re-plan's answers rest on, the
  // look-up is limited to those paths.
  std::optional<restore::ChangedSince> changed;
  if (created.found.changed_paths && before != nullptr && before->head && capsule.head_oid == before->head) {
    changed.emplace(restore::ChangedSince{std::move(*created.found.changed_paths), plan.ref_answers.get()});
  }
  if (auto kept = restore::check_deletions_against_checkpoint(o_.checkpoints_, run.git, run.repository_id, capsule.id,
                                                              run.tx.input_parameters, prepared.to_run,
                                                              index ? &*index : nullptr, changed ? &*changed : nullptr,
                                                              plan.ref_answers.get());
      !kept) {
    return fail(o_.fail_in_place(run.tx, std::move(kept).error()));
  }
  return std::nullopt;
}

// A checkpoint that could not be created blocks the run, unless the caller
// said to go on without one.
Goes<checkpoint_store::DurablePoint> Execution::without_checkpoint(Run& run, const Before& before,
                                                                   const OperationPreview& confirmed,
                                                                   const PlanLeft& left, Replanned& plan,
                                                                   const KvrError& error) {
  OperationTransaction& tx = run.tx;
  if (repo_reads::params_bool(tx.input_parameters, "emergencyNoCheckpoint")) {
    tx.validation_results.push_back(
        {textf("Checkpoint failed but emergency override was set: {}", error.to_text()), true});
    if (Ended ended = confirm_on_disk(run, before, confirmed, left, plan, nullptr)) return ends(std::move(*ended));
    return checkpoint_store::DurablePoint{};
  }
  tx.status = OperationStatus::Failed;
  tx.redacted_error = textf(
      "The safety checkpoint could not be created: {}. The operation was NOT executed: fix the cause or pass "
      "emergencyNoCheckpoint.",
      error.to_text());
  tx.completed_at = iso_now();
  if (auto written = o_.journal_.update_operation(tx); !written) return ends(fail(std::move(written).error()));
  return ends(fail(KvrError::operation_failed(
      "checkpoint", "The safety checkpoint failed; the operation was blocked before any change.")));
}

// A re-plan that took the plan's witnessed status over took it before any
// look at the files themselves: the checkpoint's look at every index
// entry's file (the run's one, as late before git runs as it can be, and
// as strong as git's own first look) settles it. Where that look found the
// tree as the status reads it, the re-plan stands. Where it found a file
// that differs, the plan is built again from what it found, and a plan
// that differs from the confirmed one is refused as changed since the
// preview: the file the preview did not show is named, and nothing ran.
// Where the witness itself saw a change by then, the checkpoint read the
// whole tree's status from git and kept every change it names, as it keeps
// one made a moment later. A run that goes on without its checkpoint (it
// failed, and the caller said to) looks here if the checkpoint did not, and
// is planned again from git's own status where the witness no longer
// vouches: nothing keeps what the preview did not show.
Ended Execution::confirm_on_disk(Run& run, const Before& before, const OperationPreview& confirmed,
                                 const PlanLeft& left, Replanned& plan,
                                 const checkpoint_store::CaptureFindings* found) {
  if (!plan.status_witnessed || !left.witnessed) return std::nullopt;
  plan.status_witnessed = false;
  std::optional<std::string> on_disk;
  if (found == nullptr || !found->asked_tracked_status) {
    on_disk = repo_reads::witnessed_status_now(run.git, *left.witnessed, kWitnessedHashBytes);
  } else if (!found->tracked_status) {
    return std::nullopt;
  } else {
    on_disk = found->tracked_status;
  }
  if (on_disk && *on_disk == left.witnessed->status) return std::nullopt;
  auto rebuilt = replan(run, before, left, &on_disk);
  if (!rebuilt) return fail(o_.fail_in_place(run.tx, std::move(rebuilt).error()));
  plan = std::move(*rebuilt);
  if (exec::material_plan_matches(confirmed, plan.fresh)) return std::nullopt;
  return refuse_changed_plan(run, confirmed, plan.fresh);
}

// What the checkpoint keeps, and what it takes from the readings the run
// already has instead of asking git again.
checkpoint_store::CaptureInput Execution::capture_input(Run& run, const Before& reading_before,
                                                        const PreparedCommands& prepared, const PlanLeft& left,
                                                        const Replanned& plan,
                                                        std::optional<std::vector<std::string>> scope) {
  const RepoSnapshot* before = reading_before.reading();
  checkpoint_store::CaptureInput capture;
  capture.scope_paths = std::move(scope);
  // Flushed with the run's "executing" row, when the commands are next.
  capture.flush = checkpoint_store::CaptureInput::Flush::ByCaller;
  capture.history = checkpoint_history(run.tx.type, before);
  // A checkpoint of named paths follows the reading before the run within
  // moments: it takes the folders, HEAD's id length and the refs from it
  // instead of asking git again. A whole-tree checkpoint comes after the
  // re-plan's long reads of the tree, and reads them itself.
  if (capture.scope_paths && before != nullptr && !before->git_dir.empty() && !before->common_dir.empty()) {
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
  const plan::PlanTaken& replanned = plan.taken;
  if (!capture.scope_paths && replanned.status_tracked_only) {
    // A reset leaves every untracked file alone but those in the target's
    // way, which the re-plan just found: the archive keeps those of them
    // that are not ignored (an ignored one is kept nowhere, as the preview
    // says), and no walk of the whole tree looks for the others.
    capture.untracked = restore::not_ignored(run.git, replanned.in_the_way);
    // The capsule's own reading of the tree, after every other of the run's,
    // tells where the tree differs from HEAD: its patches cover those paths
    // and the look-up of files in the target's way after it does too.
    capture.wants_changed_paths = true;
    // Where the record names what the run can lose of the index and the
    // working tree beside the local changes that reading finds (a hard
    // reset: what it writes), the checkpoint keeps those paths' entries and
    // files, not a copy of the whole index. It still finds the repository's
    // folders itself, after the re-plan.
    const auto paths_beside_changes = operations::record_for(run.tx.type).paths_beside_changes;
    if (capture.untracked && paths_beside_changes != nullptr) {
      capture.scope_with_changes = paths_beside_changes(checkpoint_reading(run, reading_before, prepared, plan));
      if (capture.scope_with_changes) capture.object_id_bytes = before->head->size() / 2;
    }
    // The re-plan's status was the plan's, still witnessed then: the
    // checkpoint takes it too when the witness, asked again once the
    // capsule's copy of the index is open, still sees no change. This is
    // the run's one look at every entry's file against the index, as git's
    // own first look makes it: a file that differs is asked of git, so the
    // checkpoint keeps it, and the run's plan is then checked against what
    // it found (`confirm_on_disk`).
    if (plan.status_witnessed && left.witnessed) {
      capture.tracked_status = [&git = run.git, &witnessed = *left.witnessed]() {
        return repo_reads::witnessed_status_now(git, witnessed, kWitnessedHashBytes);
      };
    }
  } else if (!capture.scope_paths && replanned.status) {
    // The re-plan's status named the untracked files a moment ago; the
    // archive takes them from it.
    std::vector<std::string> untracked;
    for (auto& change : parsers::status_porcelain_v2(*replanned.status).untracked) {
      untracked.push_back(std::move(change.path));
    }
    capture.untracked = std::move(untracked);
  }
  if (!capture.scope_paths && !capture.scope_with_changes) {
    if (const auto rewritten = operations::record_for(run.tx.type).paths_rewritten) {
      capture.paths_rewritten = rewritten(checkpoint_reading(run, reading_before, prepared, plan));
    }
  }
  return capture;
}

}  // namespace engine

}  // namespace operation_orchestrator
