// The execution of one planned, journaled operation from its commands on:
// the commands one by one, the checks after them, and how the run settles.

#include <thread>

#include "engine/execution_run.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/record.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "orchestrator/commit_materialization.hpp"
#include "operation_orchestrator/execution_bases.hpp"
#include "operation_orchestrator/failure_outcomes.hpp"
#include "orchestrator/postconditions.hpp"
#include "repo_reads/repo_queries.hpp"
#include "orchestrator/step_runner.hpp"
#include "operations/operation_record.hpp"
#include "orchestrator/plan_memory.hpp"
#include "orchestrator/conflict_types.hpp"
#include "orchestrator/moved_refs.hpp"
#include "orchestrator/run_refs.hpp"

namespace operation_orchestrator::engine {

using git_domain::fail;
using git_domain::text::textf;
using git_domain::operations::OperationProgress;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationStep;
using git_domain::operations::StepStatus;
using git_domain::time::iso_now;
using T = git_domain::operations::OperationType;

namespace {

constexpr std::string_view kCommitNeedsReviewProven =
    "The commit exists even though Git returned failure. Do not retry; inspect the linked operation and repository "
    "first.";
constexpr std::string_view kCommitNeedsReviewUncertain =
    "Git was dispatched, but the commit outcome is uncertain. Do not retry; inspect the linked operation and "
    "repository first.";

bool makes_commit(T type) { return operations::record_for(type).commit != operations::MakesCommit::No; }

// A switch that parks the work in a stash pops back only the entry its own
// push made: a push on a clean tree saves nothing and succeeds, and a plain
// pop would then apply and drop the user's newest entry.
bool parks_work(const commands::PlannedCommand& command) {
  return command.traits.role == commands::StepRole::ParkWork;
}
bool applies_parked_work(const commands::PlannedCommand& command) {
  return command.traits.role == commands::StepRole::ApplyParkedWork;
}

}  // namespace

// The journal's "executing", the live remote tip of a push and the recovery
// point of a force push. Goes on with what the command loop runs and
// records.
Goes<CommandLoop> Execution::begin_executing(Run& run, const Before& reading_before, PreparedCommands prepared,
                                             checkpoint_store::DurablePoint unflushed) {
  OperationTransaction& tx = run.tx;
  tx.status = OperationStatus::Executing;
  tx.started_at = iso_now();
  // What the undo needs, read as the commands find the repository and
  // journaled with the run before git starts.
  if (const auto keep = operations::record_for(tx.type).keep_before) keep(hook_context(run, reading_before), tx);
  {
    // On disk before git starts, with everything written before it, and
    // the checkpoint's files with it: both wait for the disk at once. A run
    // cut short is then found and settled at the next start, with its
    // checkpoint whole; a power cut while they wait leaves the repository
    // as it was, and a checkpoint its checksums may refuse.
    const app_store::FlushNow flushed;
    git_domain::Status journaled = git_domain::ok();
    auto durable = unflushed.flush([&] { return journaled = o_.journal_.update_operation(tx); });
    if (!journaled) return ends(fail(std::move(journaled).error()));
    if (!durable && !repo_reads::params_bool(tx.input_parameters, "emergencyNoCheckpoint")) {
      tx.status = OperationStatus::Failed;
      // What happened to the checkpoint's files, in one sentence: the
      // error's own summary would end it early.
      tx.redacted_error = textf(
          "The safety checkpoint could not be written to disk ({}). The operation was NOT executed: fix the cause or "
          "pass emergencyNoCheckpoint.",
          durable.error().what_happened());
      tx.completed_at = iso_now();
      if (auto written = o_.journal_.update_operation(tx); !written) return ends(fail(std::move(written).error()));
      return ends(fail(KvrError::operation_failed(
          "checkpoint", "The safety checkpoint failed; the operation was blocked before any change.")));
    }
    if (!durable) {
      tx.validation_results.push_back(
          {textf("Checkpoint failed but emergency override was set: {}", durable.error().to_text()), true});
    }
  }
  exec::progress(*o_.events_, tx, 10, "Executing");
  const operations::OperationSpec& record = operations::record_for(tx.type);
  const auto remote_tip = record.remote_tip;
  if (remote_tip != operations::RemoteTip::NotChecked) {
    if (auto lease_ok = exec::revalidate_push_lease(run.git, tx.input_parameters, tx.observations); !lease_ok) {
      return ends(fail(o_.fail_in_place(tx, std::move(lease_ok).error())));
    }
  }
  // Only a forced push overwrites the remote tip; a plain one keeps nothing.
  const bool forced = record.replaces_remote_tip != nullptr && record.replaces_remote_tip(tx.input_parameters);
  if (remote_tip == operations::RemoteTip::CheckedAndKept && forced) {
    if (auto recovery = exec::recovery_ref_command(run.git, tx.input_parameters, tx.observations)) {
      prepared.to_run.insert(prepared.to_run.begin(), std::move(*recovery));
    }
  }
  // The refs the run's own commands create: a rollback deletes these and no
  // other ref. Only a run with a checkpoint can be rolled back.
  std::vector<std::string> planned_new;
  for (const auto& movement : tx.affected_refs) {
    if (!movement.before) planned_new.push_back(movement.ref);
  }
  const RepoSnapshot* before = reading_before.reading();
  exec::RunRefRecorder run_refs(std::move(planned_new), before != nullptr ? before->head_ref : std::nullopt);
  // The Git folder's own files as the commands find them (the checkpoint
  // and the re-plan's reads may have written the index since the reading
  // before), for a run whose command fails to tell what it changed.
  exec::BeforeCommands before_commands;
  if (before != nullptr) {
    before_commands.reading.emplace(with_git_dir_files_read_again(*before));
    before_commands.configuration = configuration_identity(*before);
    before_commands.sparse = exec::sparse_definition(before->git_dir);
    before_commands.locked_worktrees = exec::locked_worktrees(before->common_dir, before->worktrees);
  }
  return CommandLoop{std::move(prepared), std::move(run_refs), std::move(before_commands)};
}

// The commands, one by one; then what the record keeps or puts back after
// them (a run that undoes an earlier one gives back what git's command does
// not: a reflog, a branch's settings).
Goes<GivenBack> Execution::run_commands(Run& run, const Before& before, CommandLoop& loop) {
  StepsSoFar so_far;
  for (std::uint32_t k = 1; k <= loop.total(); ++k) {
    if (Ended ended = run_step(run, before, loop, k, so_far)) return ends(std::move(*ended));
  }
  if (const auto after = operations::record_for(run.tx.type).after_commands) {
    if (!after(hook_context(run, before), run.tx)) return GivenBack::InPart;
  }
  return GivenBack::Whole;
}

operations::RunContext Execution::hook_context(const Run& run, const Before& before) {
  const RepoSnapshot* seen = before.reading();
  std::filesystem::path common = seen != nullptr ? seen->common_dir : std::filesystem::path();
  std::filesystem::path own = seen != nullptr ? seen->git_dir : std::filesystem::path();
  if (common.empty() || own.empty()) {
    if (auto found = run.git.run_allow_failure(
            {"rev-parse", "--path-format=absolute", "--git-common-dir", "--absolute-git-dir"});
        found && found->success()) {
      const auto lines = git_domain::text::lines(found->stdout);
      if (lines.size() == 2) {
        common = std::string(lines[0]);
        own = std::string(lines[1]);
      }
    }
  }
  // Where the reading before found the worktree's index, its entries are
  // read from the file itself.
  std::optional<commands::IndexFile> index;
  if (seen != nullptr && !seen->bare && !own.empty() && seen->head &&
      (seen->head->size() == 40 || seen->head->size() == 64)) {
    index = commands::IndexFile{git_domain::git_layout::index(own), seen->head->size() / 2};
  }
  return operations::RunContext{
      run.git, std::move(common), std::move(own),
      [this](const std::string& id) -> std::optional<OperationTransaction> {
        auto row = o_.journal_.get(id);
        if (!row || !*row) return std::nullopt;
        return std::move(**row);
      },
      std::move(index)};
}

Ended Execution::run_step(Run& run, const Before& before, CommandLoop& loop, std::uint32_t k, StepsSoFar& so_far) {
  OperationTransaction& tx = run.tx;
  const repo_reads::GitCli& git = run.git;
  auto command = exec::materialize_commit_command(loop.to_run()[k - 1], so_far.generated);
  if (!command) {
    tx.redacted_error = command.error().to_text();
    return finish_failed(run, before, loop);
  }
  if (applies_parked_work(*command) && so_far.push_ran) {
    if (Ended ended = skip_stash_apply(run, before, loop, k, *command, so_far)) return ended;
    if (!so_far.stash_pushed) return std::nullopt;
  }
  if (parks_work(*command)) {
    so_far.stash_before_push = repo_reads::rev_parse(git, "refs/stash");
  }
  auto cancel_pending = o_.is_cancel_requested(run.id);
  if (!cancel_pending) {
    tx.redacted_error = cancel_pending.error().to_text();
    return finish_failed(run, before, loop);
  }
  if (*cancel_pending) {
    if (!makes_commit(tx.type)) return cancel_between_steps(run, before, loop);
    const auto landed = exec::reconcile_failed_commit(git, tx);
    if (landed.kind != exec::CommitReconciliation::Kind::Proven) return cancel_between_steps(run, before, loop);
    (void)o_.clear_cancel_request(run.id);
    tx.validation_results.push_back(
        {"Cancellation arrived after the commit ref update and could not stop the completed mutation", true});
  }

  OperationStep step;
  step.sequence = k;
  step.step_type = command->step;
  step.redacted_command = command->redacted();
  step.started_at = iso_now();
  step.cancellation_behavior = command->cancellation;
  exec::progress_step(*o_.events_, run.id, k, loop.total(), command->step);

  static const exec::EnvPairs kNoEnv;
  const exec::EnvPairs& env =
      command->traits.role == commands::StepRole::CommitObject ? loop.commands.author_env : kNoEnv;
  auto ran = exec::run_planned(git, *command, run.repository_id, o_.checkpoints_, env);
  if (!ran) {
    // Git was not started for this step. Before the first command nothing
    // changed, so the run is failed in place; after earlier commands it
    // ends like a failed command, so the checkpoint is honoured.
    if (k == 1) return fail(o_.fail_in_place(tx, std::move(ran).error()));
    tx.redacted_error = ran.error().to_text();
    return finish_failed(run, before, loop);
  }
  if (ran->generated_commit_oid) {
    so_far.generated = ran->generated_commit_oid;
    tx.observations.generated_commit = *so_far.generated;
  }
  tx.command_records.push_back(ran->record);
  // Only a run with a checkpoint can be rolled back: the refs its commands
  // moved are recorded for that rollback alone.
  if (tx.checkpoint_id) loop.run_refs.after_step(git, command->traits.refs, ran->transfer_report);
  const bool succeeded = ran->outcome.has_value();
  if (!succeeded) {
    if (auto recorded = o_.journal_.insert_command_record(run.id, ran->record); !recorded) {
      step.status = StepStatus::Failed;
      step.completed_at = iso_now();
      step.result_summary = ran->outcome.error().summary();
      tx.executed_steps.push_back(std::move(step));
      return persistence_failed(run, before, recorded.error());
    }
    step.completed_at = iso_now();
    step.status = StepStatus::Failed;
    step.result_summary = ran->outcome.error().summary();
    tx.executed_steps.push_back(std::move(step));
    return command_failed(run, before, loop, ran->outcome.error());
  }
  step.completed_at = iso_now();
  if (parks_work(*command)) {
    so_far.push_ran = true;
    const auto top = repo_reads::rev_parse(git, "refs/stash");
    if (top && top != so_far.stash_before_push) so_far.stash_pushed = top;
  }
  step.status = StepStatus::Completed;
  step.result_summary = *ran->outcome;
  tx.executed_steps.push_back(std::move(step));
  // The last command's record, its step and the move to validation are
  // one journal write: the run is in flight either way, and its outcome is
  // written once the checks end. An earlier command's record is flushed
  // before the next command starts; the last one's flush waits for nobody.
  const bool last = k == loop.total();
  if (last) tx.status = OperationStatus::Validating;
  std::optional<app_store::FlushLater> flush_later;
  if (last) flush_later.emplace(o_.journal_.store());
  if (auto written = o_.journal_.record_command_and_update(tx, ran->record); !written) {
    return persistence_failed(run, before, written.error());
  }
  return std::nullopt;
}

// The stash entry a switch parked its work in, applied back: skipped when
// the push saved nothing, refused when another entry is now the newest.
Ended Execution::skip_stash_apply(Run& run, const Before& before, const CommandLoop& loop, std::uint32_t k,
                                  const commands::PlannedCommand& command, const StepsSoFar& so_far) {
  OperationTransaction& tx = run.tx;
  if (!so_far.stash_pushed) {
    OperationStep skipped;
    skipped.sequence = k;
    skipped.step_type = command.step;
    skipped.redacted_command = command.redacted();
    skipped.started_at = iso_now();
    skipped.completed_at = skipped.started_at;
    skipped.status = StepStatus::Skipped;
    skipped.result_summary = "There was nothing to stash, so no stash entry was applied";
    skipped.cancellation_behavior = command.cancellation;
    tx.executed_steps.push_back(std::move(skipped));
    return std::nullopt;
  }
  if (repo_reads::rev_parse(run.git, "refs/stash") != so_far.stash_pushed) {
    tx.redacted_error = KvrError::operation_failed(
                            "stash", textf("the stash entry {} made before the switch is no longer the newest "
                                           "one; it was not applied",
                                           so_far.stash_pushed->substr(0, 12)))
                            .to_text();
    return finish_failed(run, before, loop);
  }
  return std::nullopt;
}

// A command git ran and that failed: a commit that may have landed anyway
// needs review, a conflict stops the run for the user, anything else ends
// as failed (rolled back from the checkpoint when it has one).
Ended Execution::command_failed(Run& run, const Before& reading_before, const CommandLoop& loop,
                                const KvrError& error) {
  OperationTransaction& tx = run.tx;
  const repo_reads::GitCli& git = run.git;
  tx.redacted_error = git_domain::error::text_with_git_reason(error);
  tx.failure_kind = git_domain::error::failure_kind_of(error);
  if (makes_commit(tx.type)) {
    const auto outcome = exec::reconcile_failed_commit(git, tx);
    switch (outcome.kind) {
      case exec::CommitReconciliation::Kind::Proven:
        if (!tx.affected_refs.empty()) tx.affected_refs.front().after = outcome.commit;
        tx.validation_results.push_back(
            {textf("Git reported failure, but the expected ref now contains commit {} with the submitted tree",
                   outcome.commit),
             true});
        return o_.finish_failed_commit_needs_review(git, run.repository_id, std::move(tx),
                                                    std::string(kCommitNeedsReviewProven), reading_before.hash);
      case exec::CommitReconciliation::Kind::Unchanged:
        tx.validation_results.push_back(
            {"The compare-and-swap destination ref remained unchanged after Git reported commit failure", true});
        break;
      case exec::CommitReconciliation::Kind::Unknown:
        tx.validation_results.push_back(
            {"The expected HEAD/ref/tree outcome could not be proven after Git reported commit failure", false});
        return o_.finish_failed_commit_needs_review(git, run.repository_id, std::move(tx),
                                                    std::string(kCommitNeedsReviewUncertain), reading_before.hash);
    }
  }
  const bool conflict = (exec::conflict_capable(tx.type) && repo_reads::operation_in_progress(git)) ||
                        (operations::record_for(tx.type).conflicts == operations::Conflicts::LeavesMarkers &&
                         repo_reads::dirty_facts(git).conflicted > 0);
  if (conflict) {
    // An undo of the stopped run tells what it left from later moves.
    const RepoSnapshot* before = reading_before.reading();
    if (tx.checkpoint_id && before != nullptr && !before->refs_unread) {
      if (auto stopped = read_repo_snapshot(git); stopped && !stopped->refs_unread) {
        tx.observations.result_refs = exec::result_refs(before->refs, stopped->refs);
      }
    }
    return o_.finish_partial_for_conflict(git, run.repository_id, std::move(tx), reading_before.hash);
  }
  if (auto written = o_.journal_.update_operation(tx); !written) {
    return persistence_failed(run, reading_before, written.error());
  }
  return finish_failed(run, reading_before, loop);
}

// Ends a run at a cancellation between steps.
OperationTransaction Execution::cancel_between_steps(Run& run, const Before& before, const CommandLoop& loop) {
  OperationTransaction& tx = run.tx;
  (void)o_.clear_cancel_request(run.id);
  // Stopping a sequence halfway (work parked in a stash, files restored but
  // not yet cleaned) would leave a state the user never chose: once a step
  // has changed something, a cancel puts everything back instead.
  if (!tx.executed_steps.empty() && !makes_commit(tx.type) && tx.rollback_plan.available && tx.checkpoint_id) {
    tx.redacted_error = textf("Cancelled after step {} of {}; the completed steps were undone from the checkpoint.",
                              tx.executed_steps.size(), loop.total());
    return o_.finish_failed(run.git, run.repository_id, std::move(tx), before.hash, /*cancelled=*/true,
                            loop.run_refs.record());
  }
  tx.status = OperationStatus::Cancelled;
  tx.completed_at = iso_now();
  tx.redacted_error = "Cancelled between steps; completed steps are listed in the journal.";
  exec::report_planned_moves_made(run.git, tx);
  if (auto written = o_.journal_.update_operation(tx); !written) {
    return persistence_failed(run, before, written.error());
  }
  o_.record_flight(run.git, run.repository_id, tx, before.hash);
  o_.audit(run.repository_id, tx);
  exec::progress(*o_.events_, tx, 100, "Cancelled");
  return std::move(tx);
}

OperationTransaction Execution::finish_failed(Run& run, const Before& before, const CommandLoop& loop) {
  std::vector<std::string> beyond = note_failed_changes(run, before, loop);
  return o_.finish_failed(run.git, run.repository_id, std::move(run.tx), before.hash, /*cancelled=*/false,
                          loop.run_refs.record(), std::move(beyond));
}

// A command that reported failure may have changed the repository before
// it did (a hook failing after the work, a command that writes and then
// exits with an error). Without a checkpoint nothing puts that back: the
// result names each change, with the refs moved as a finished run lists
// them (an undo is offered from those), and a stash entry the run made is
// named with how to get the changes back. With a checkpoint the rollback
// puts refs, HEAD, the index and files back; returned are the changes it
// cannot put back.
std::vector<std::string> Execution::note_failed_changes(Run& run, const Before& before, const CommandLoop& loop) {
  OperationTransaction& tx = run.tx;
  if (tx.executed_steps.empty() || !loop.before_commands.reading) return {};
  const auto now = read_repo_snapshot(run.git);
  if (!now || now->refs_unread) return {};
  exec::FailedRunChanges changes =
      exec::changes_of_failed_run(tx.type, loop.before_commands, *now, tx.affected_refs, loop.to_run());
  if (tx.checkpoint_id) return std::move(changes.beyond_checkpoint);
  tx.affected_refs = std::move(changes.moves);
  if (const auto keep = operations::record_for(tx.type).keep_after_failure) keep(hook_context(run, before), tx);
  if (changes.lines.empty()) return {};
  std::string lines;
  for (const auto& line : changes.lines) lines += (lines.empty() ? "" : "; ") + line;
  tx.validation_results.push_back(
      {textf("Git reported a failure after the run had changed the repository: {}", lines), false});
  if (changes.stash_entry) {
    tx.validation_results.push_back(
        {textf("The changes set aside are kept in stash entry stash@{0} ({}); apply or pop it to bring them back",
               changes.stash_entry->substr(0, 12)),
         true});
  }
  return {};
}

OperationTransaction Execution::persistence_failed(Run& run, const Before& before, const KvrError& error) {
  return o_.requires_intervention_after_persistence_failure(run.git, run.repository_id, std::move(run.tx), error,
                                                            before.hash);
}

// The checks after the commands, against one reading taken once they ended
// (which also gives the flight event its after hash); what the checks read
// besides it is read alongside. A failed check on a run with a checkpoint
// puts the repository back, as after a failed command.
Goes<Result<RepoSnapshot>> Execution::validate(Run& run, const Before& reading_before, const CommandLoop& loop,
                                                const std::vector<git_domain::operations::RefMovement>& planned_moves,
                                                InProgressKindBefore in_progress_before, GivenBack given_back) {
  OperationTransaction& tx = run.tx;
  const repo_reads::GitCli& git = run.git;
  // The last command's write usually moved the run to validation already.
  if (tx.status != OperationStatus::Validating) {
    tx.status = OperationStatus::Validating;
    if (auto written = o_.journal_.update_operation(tx); !written) {
      return ends(persistence_failed(run, reading_before, written.error()));
    }
  }
  exec::progress(*o_.events_, tx, 90, "Validating postconditions");
  const RepoSnapshot* before = reading_before.reading();
  std::optional<Result<RepoSnapshot>> after_read;
  exec::EarlyReads early;
  {
    // Discarding, staging or unstaging paths moves no ref: the refs are the
    // ones read before, and a move by another program meanwhile is not the
    // run's own.
    const bool refs_unmoved = operations::record_for(tx.type).refs_after == operations::RefsAfter::AsBefore;
    std::jthread beside([&] {
      const RepoFolders folders = before != nullptr ? before->folders() : RepoFolders{};
      after_read.emplace(before == nullptr ? read_repo_snapshot(git)
                             : refs_unmoved    ? read_repo_snapshot_refs_unmoved(git, *before)
                                               : o_.memory_->readings.read(git, &folders));
    });
    early = exec::read_early(git, tx, before);
  }
  early.in_progress_before = std::move(in_progress_before);
  const RepoSnapshot* after = *after_read ? &**after_read : nullptr;
  auto [status, results] = exec::validate_postconditions(git, tx, planned_moves, after, &early);
  tx.validation_results.insert(tx.validation_results.end(), results.begin(), results.end());
  if (status == OperationStatus::Succeeded && given_back == GivenBack::InPart) {
    status = OperationStatus::RequiresIntervention;
  }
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
  if (status == OperationStatus::RequiresIntervention && tx.checkpoint_id && tx.rollback_plan.available &&
      exec::rolls_back_after_failed_checks(tx.type, after)) {
    auto rollback = exec::rollback_record_after_checks(git, tx.type, loop.run_refs.record(), planned_moves,
                                                       after);
    return ends(o_.finish_failed(git, run.repository_id, std::move(tx), reading_before.hash, /*cancelled=*/false,
                                 std::move(rollback)));
  }
  return Goes<Result<RepoSnapshot>>(std::in_place, std::move(*after_read));
}

// Completion. The result names the moves the reading after the run shows,
// with the values the run left (the tip a cherry-pick made, a new stash
// entry), so that an undo can tell whether a ref still holds this
// operation's result before reversing it; a planned move that did not
// happen is not listed.
Result<OperationTransaction> Execution::settle(Run& run, const Before& reading_before, const CommandLoop& loop,
                                              const Result<RepoSnapshot>& after_read) {
  OperationTransaction& tx = run.tx;
  const repo_reads::GitCli& git = run.git;
  const RepoSnapshot* before = reading_before.reading();
  const RepoSnapshot* after = after_read ? &*after_read : nullptr;
  if (after != nullptr && !after->refs_unread) {
    exec::RefScope ran(before != nullptr ? before->head_ref : std::nullopt);
    for (const auto& command : loop.to_run()) ran.add_command(command.traits.refs);
    tx.affected_refs = exec::moves_made(tx.affected_refs, before, *after, &ran);
  } else {
    exec::report_planned_moves_made(git, tx);
  }
  // With a checkpoint, the refs the operation left are kept with it: an undo
  // restores only what still holds the operation's result.
  if (tx.checkpoint_id && before != nullptr && after != nullptr && !before->refs_unread && !after->refs_unread) {
    tx.observations.result_refs = exec::result_refs(before->refs, after->refs);
  }
  tx.completed_at = iso_now();
  tx.progress = OperationProgress{100, "Done"};
  // What is written about a run that ended is flushed with the next write
  // that must be: nothing of the repository's depends on it any more, and
  // a power cut before then leaves the run in flight for the next start.
  const app_store::FlushLater flush_later(o_.journal_.store());
  if (auto written = o_.journal_.update_operation(tx); !written) {
    return persistence_failed(run, reading_before, written.error());
  }
  o_.record_flight(git, run.repository_id, tx, reading_before.hash, after);
  o_.audit(run.repository_id, tx);
  exec::progress(*o_.events_, tx, 100, "Done");
  o_.events_->changed(run.repository_id);
  return std::move(tx);
}

}  // namespace operation_orchestrator::engine
