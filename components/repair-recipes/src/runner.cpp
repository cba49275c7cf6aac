// The lifecycle of one repair run: preconditions, lease, checkpoint,
// journal, steps, then verification or rollback, and the final journal
// update.

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "operation_orchestrator/failure_outcomes.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/run_record.hpp"
#include "repo_reads/repo_queries.hpp"
#include "repair_recipes/runner.hpp"

namespace repair_engine::runner {

namespace {

using git_domain::KvrError;
using git_domain::doctor::CheckpointPolicy;
using git_domain::doctor::RepairResult;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationTransaction;
using git_domain::operations::ValidationResult;

// Joins the descriptions of the failed checks with "; ". Two failures "A" and "B" among passed
// ones give "A; B". When all checks passed the text is empty, and run_recipe takes that empty text
// as success.
std::string join_failed(const std::vector<ValidationResult>& checks) {
  std::string out;
  for (const auto& check : checks) {
    if (check.passed) continue;
    if (!out.empty()) out += "; ";
    out += check.description;
  }
  return out;
}

// Whether a cancel may stop the run before step `index`: only when the
// step says it is safe to stop before it starts.
bool cancellable_before(const std::vector<git_domain::operations::OperationStep>& planned, std::size_t index) {
  // An index past the planned steps has no step left to protect, so stopping there is allowed;
  // this also keeps the lookup below in range.
  if (index >= planned.size()) return true;
  using git_domain::operations::CancellationBehavior;
  const auto behaviour = planned[index].cancellation_behavior;
  return behaviour == CancellationBehavior::SafeBeforeStart || behaviour == CancellationBehavior::SafeAnytime;
}

// "<title> before its first step", or "<title> after step k of n (kinds)".
std::string what_ran(const repair_recipes::RepairRecipeDef& recipe, std::size_t steps_run) {
  if (steps_run == 0) return recipe.title + " before its first step";
  std::string kinds;
  for (std::size_t i = 0; i < steps_run; ++i) {
    if (!kinds.empty()) kinds += ", ";
    kinds += recipe.steps[i].kind();
  }
  return recipe.title + " after step " + std::to_string(steps_run) + " of " + std::to_string(recipe.steps.size()) +
         " (" + kinds + ")";
}

}  // namespace

// Refusals before the first step, and failures to write the journal, come back as an error. Once
// the steps loop is reached, a failed step, a cancel or a failed check is not an error: it comes
// back as a RunOutcome whose result and transaction status tell what happened. So a caller must
// look at the result even when the call succeeds.
git_domain::Result<RunOutcome> run_recipe(const RunContext& context) {
  if (context.orchestrator == nullptr || context.git == nullptr || context.evidence == nullptr) {
    return std::unexpected(KvrError::invalid_input("a repair run needs the orchestrator, git and evidence"));
  }
  auto recipe = repair_recipes::find(context.recipe_id);
  if (!recipe) {
    return std::unexpected(KvrError::invalid_input("unknown repair recipe \"" + context.recipe_id + "\""));
  }

  // The runner's own copy of git: hooks stay off when the repository is in
  // Safe Mode, for the checkpoint, every step and the rollback.
  const git_native_adapter::GitCli git(context.git->program(), context.git->cwd(), context.safe_mode,
                                       context.git->shared_caches());
  std::optional<FlightCapture> flight;
  // The captured branch counts only as a pair; a ref without its tip, or the reverse, is treated
  // as no capture.
  if (context.flight_ref && context.flight_tip) flight = FlightCapture{*context.flight_ref, *context.flight_tip};

  // Judged on the evidence the caller passed in, not on a fresh capture, which is why the refusal
  // below asks for a rescan.
  const std::vector<Check> preconditions = evaluate_preconditions(*recipe, *context.evidence, flight);
  for (const auto& [text, satisfied] : preconditions) {
    if (!satisfied) {
      return std::unexpected(KvrError::operation_failed(
          "repair", "Recipe precondition is not satisfied: " + text + ". The finding may have changed: rescan first."));
    }
  }

  // Nothing has been written yet: a cancel here leaves no trace at all.
  if (context.cancel.requested()) return std::unexpected(KvrError::cancelled(recipe->title));

  // The id is made before the checkpoint because both the capsule and the journal row carry it.
  const std::string operation_id = "op-" + git_domain::new_uuid_v4();
  operation_orchestrator::Orchestrator& orchestrator = *context.orchestrator;
  // The lease comes before the checkpoint, so the state that is saved is the state the steps start
  // from.
  auto lease = orchestrator.acquire_lease_for_change(context.repository_id, git);
  if (!lease) return std::unexpected(lease.error());

  checkpoint_store::CheckpointStore checkpoints = orchestrator.checkpoints();
  // Only the Light policy gets a light capsule; every other policy falls back to Standard.
  const auto capsule_type = recipe->checkpoint_policy == CheckpointPolicy::Light
                                ? git_domain::operations::CapsuleType::LightCheckpoint
                                : git_domain::operations::CapsuleType::Standard;
  // The checkpoint must exist before the journal row and the steps: the row names it in its
  // rollback plan, and roll_back restores from it. If it cannot be made, the run ends here with no
  // journal row and no step run.
  auto capsule = checkpoints.create(git, context.repository_id, capsule_type,
                                    "repair " + recipe->id + " pre-checkpoint",
                                    git_domain::operations::CapsuleCreatedBy::Doctor, operation_id,
                                    orchestrator.checkpoint_retention_days());
  if (!capsule) return std::unexpected(capsule.error());

  OperationTransaction transaction;
  transaction.id = operation_id;
  transaction.repository_id = context.repository_id;
  transaction.type = git_domain::operations::OperationType::Repair;
  transaction.intent = recipe->title + " (" + recipe->id + ")";
  transaction.initiator = git_domain::operations::Initiator::User;
  transaction.origin = git_domain::operations::OperationOrigin::Desktop;
  transaction.risk_level = git_domain::operations::RiskLevel::Caution;
  transaction.status = OperationStatus::Executing;
  transaction.recipe_version = recipe->version;
  transaction.input_parameters = {{"recipeId", recipe->id}};
  transaction.preconditions = as_preconditions(preconditions);
  // Must stay in the same order as recipe->steps: the loop below uses one index for both, to ask
  // whether planned step i may be cancelled and then to run recipe step i.
  transaction.planned_steps = repair_recipes::planned_steps(recipe->steps);
  transaction.checkpoint_id = capsule->id;
  transaction.rollback_plan.available = true;
  transaction.rollback_plan.checkpoint_id = capsule->id;
  transaction.rollback_plan.steps = recipe->rollback_steps;
  transaction.started_at = git_domain::time::iso_now();
  // Inserted before any step runs, since run_git files its command records under this
  // transaction's id while the steps are under way.
  if (auto inserted = orchestrator.journal().insert_operation(transaction, std::nullopt); !inserted) {
    return std::unexpected(inserted.error());
  }

  // From here on the journal row exists: an error leaves it executing, and
  // crash recovery marks it for intervention at the next start.
  auto git_dir = git.absolute_git_dir();
  if (!git_dir) return std::unexpected(git_dir.error());
  auto capsule_dir = checkpoints.capsule_dir(context.repository_id, capsule->id);
  if (!capsule_dir) return std::unexpected(capsule_dir.error());

  StepState state;
  // The state only borrows the context, the git copy and the transaction, so all three must
  // outlive the loop. Steps append their executed steps, command records and validation results
  // straight into this transaction.
  state.context = &context;
  state.git = &git;
  state.transaction = &transaction;
  state.journal = &orchestrator.journal();
  state.git_dir = *git_dir;
  // Quarantined files are kept in the checkpoint's own folder under their path relative to the git
  // directory. The reconstruct-index step looks here first for the damaged index that an earlier
  // step moved away.
  state.quarantine_dir = *capsule_dir / "quarantine";
  state.evidence = context.evidence;
  // The index rebuild promises to leave the working tree alone; that is
  // checked, not assumed.
  std::optional<std::vector<std::string>> work_tree_before;
  // Stays empty for other recipes and for a repository without a working tree; the comparison
  // after the steps is then skipped.
  std::optional<std::filesystem::path> work_tree;
  if (recipe->id == "repair-index-rebuild") {
    if (auto paths = git.repo_paths(); paths && paths->worktree) {
      work_tree = *paths->worktree;
      work_tree_before = work_tree_fingerprint(*work_tree);
    }
  }
  std::optional<std::string> cancelled;
  for (std::size_t i = 0; i < recipe->steps.size(); ++i) {
    // Asked before each step, never during one. A request that arrives while the last step runs is
    // not seen here, so the run goes on to verification as usual.
    if (context.cancel.requested() && cancellable_before(transaction.planned_steps, i)) {
      cancelled = what_ran(*recipe, i);
      break;
    }
    execute_step(state, recipe->steps[i]);
    // step_failed records the failure in the state; later steps must not build on a step that did
    // not finish.
    if (state.failure) break;
  }

  // The refs the recipe's own steps made are the only new refs the rollback
  // may delete.
  const auto roll_back = [&] {
    operation_orchestrator::restore::RunRecord run;
    for (const auto& ref : state.created_refs) {
      // A created ref that no longer resolves is left out of the record, as there is no value to
      // match it against.
      if (auto value = repo_reads::rev_parse(git, ref)) run.created.emplace(ref, *value);
    }
    return operation_orchestrator::exec::rollback_from_checkpoint(checkpoints, git, context.repository_id, capsule->id,
                                                                  run);
  };
  // Starts as healthy and is lowered by each branch that ends otherwise; only the fully verified
  // path leaves it alone.
  RepairResult result = RepairResult::VerifiedHealthy;
  // A cancel and a failure cannot both be set, because either one ends the loop at once.
  if (cancelled) {
    transaction.redacted_error = "Cancelled: " + *cancelled;
    result = RepairResult::RolledBack;
    // No executed step means the cancel came before step 0, so there is nothing to roll back.
    if (transaction.executed_steps.empty()) {
      transaction.status = OperationStatus::Cancelled;
      transaction.validation_results.push_back({"Cancelled before the first step; nothing was changed", true});
    } else {
      // A repair stopped halfway can leave the repository worse than
      // before (an index quarantined and not yet rebuilt), so the steps
      // that ran are undone.
      auto rolled_back = roll_back();
      if (rolled_back) {
        transaction.status = OperationStatus::Cancelled;
        transaction.validation_results.push_back(
            {"Cancelled; the completed steps were undone from checkpoint " + capsule->id, true});
      } else {
        // The repository may now be half repaired, so the run is reported as Failed and not as
        // cancelled, though the outcome still carries the cancel text.
        transaction.status = OperationStatus::RequiresIntervention;
        transaction.validation_results.push_back({"Rollback failed: " + rolled_back.error().to_text(), false});
        result = RepairResult::Failed;
      }
    }
  } else if (state.failure) {
    transaction.redacted_error = *state.failure;
    auto rolled_back = roll_back();
    if (rolled_back) {
      transaction.status = OperationStatus::RolledBack;
      // The passed mark speaks of the rollback, not of the repair; the step's error is kept in the
      // text and in redacted_error.
      transaction.validation_results.push_back(
          {"Rolled back from checkpoint " + capsule->id + ": " + *state.failure, true});
      result = RepairResult::RolledBack;
    } else {
      transaction.status = OperationStatus::RequiresIntervention;
      transaction.validation_results.push_back({"Rollback failed: " + rolled_back.error().to_text(), false});
      result = RepairResult::Failed;
    }
  } else {
    std::optional<FlightCapture> recovered;
    if (recipe->id == "deleted-branch-recovery") {
      // The same binding the steps use for their branch name and tip, so verification looks at the
      // branch that was actually restored.
      auto [name, tip] = bound_branch(context, *context.evidence);
      if (name && tip) recovered = FlightCapture{*name, *tip};
    }
    if (work_tree) {
      // A missing first fingerprint fails the check, as there is nothing to compare with.
      transaction.validation_results.push_back({"Working-tree files are byte-identical to before the repair",
                                                work_tree_before && work_tree_fingerprint(*work_tree) == *work_tree_before});
    }
    for (auto& [text, passed] : verify_postconditions(*context.git, *recipe, recovered, context.evidence,
                                                      state.created_refs)) {
      transaction.validation_results.push_back({std::move(text), passed});
    }
    // A promise nothing checked is not a passed one.
    for (const auto& text : recipe->postconditions) {
      // Matched by the exact text of the description, so a check must repeat the postcondition
      // word for word. A promise "X" without such an entry is added as "X (not checked)" and
      // failed, which makes the whole run partial.
      const bool checked = std::any_of(transaction.validation_results.begin(), transaction.validation_results.end(),
                                       [&](const ValidationResult& r) { return r.description == text; });
      if (!checked) transaction.validation_results.push_back({text + " (not checked)", false});
    }
    // Also covers results the steps themselves pushed, such as "2 staged blob(s) missing" from the
    // index rebuild. One failed entry is enough for PartiallySucceeded; the finished steps are
    // kept, not rolled back.
    const std::string failed = join_failed(transaction.validation_results);
    if (failed.empty()) {
      transaction.status = OperationStatus::Succeeded;
    } else {
      transaction.status = OperationStatus::PartiallySucceeded;
      transaction.redacted_error = "Repair is partial; remaining: " + failed;
      result = RepairResult::Partial;
    }
  }

  transaction.completed_at = git_domain::time::iso_now();
  // Stores the final status over the executing row. If this fails the caller gets the error
  // instead of the outcome, although the steps have already run.
  if (auto updated = orchestrator.journal().update_operation(transaction); !updated) {
    return std::unexpected(updated.error());
  }

  RunOutcome outcome;
  outcome.run.id = "rrn-" + git_domain::new_uuid_v4();
  outcome.run.finding_group_id = context.finding_group_id;
  outcome.run.recipe_id = recipe->id;
  outcome.run.recipe_version = recipe->version;
  outcome.run.operation_id = operation_id;
  outcome.run.result = result;
  outcome.run.started_at = transaction.started_at;
  outcome.run.completed_at = transaction.completed_at;
  // Any result short of healthy keeps all the findings open, even when some of the checks passed.
  if (result != RepairResult::VerifiedHealthy) outcome.run.remaining_finding_ids = context.finding_ids;
  // Copied before the transaction is moved into the outcome on the next line; the order matters,
  // as do the time stamps read above.
  outcome.checks = transaction.validation_results;
  outcome.transaction = std::move(transaction);
  outcome.cancelled = std::move(cancelled);
  return outcome;
}

}  // namespace repair_engine::runner

namespace repair_recipes {

git_domain::Result<repair_engine::runner::RunOutcome> CatalogueRunner::run_recipe(
    const repair_engine::runner::RunContext& context) const {
  return repair_engine::runner::run_recipe(context);
}

// Describes a recipe without running it: the preconditions are judged against evidence captured
// now, so the caller sees which of them hold at present.
git_domain::Result<git_domain::doctor::RepairRecipe> CatalogueRunner::recipe(const git_native_adapter::GitCli& git,
                                                                             std::string_view recipe_id) const {
  auto def = find(recipe_id);
  if (!def) {
    return std::unexpected(
        git_domain::KvrError::invalid_input("unknown repair recipe \"" + std::string(recipe_id) + "\""));
  }
  const auto pack = repair_engine::evidence::capture(git, false);
  // No captured branch is passed, so preconditions are judged from the evidence alone; run_recipe
  // may judge them differently when its context carries one.
  return def->to_ipc(repair_engine::runner::as_preconditions(
      repair_engine::runner::evaluate_preconditions(*def, pack, std::nullopt)));
}

}  // namespace repair_recipes
