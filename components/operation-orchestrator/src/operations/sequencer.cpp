// Going on with, skipping or abandoning the merge, rebase, cherry-pick or
// revert in progress.

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/family.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

using Kind = git_domain::OperationInProgressKind;

// Plans all three operation types, branching on ctx.type twice: first for the in-progress
// precondition, then for risk, wording and rollback. An unmet precondition is recorded in parts as
// false and does not stop the function, so the caller still gets a complete plan along with the
// reasons it cannot run.
Status sequencer(const PlanContext& ctx, PlanParts& parts) {
  std::optional<Kind> kind;
  // When the lookup yields nothing, kind stays empty and planning goes on. Whichever in-progress
  // precondition the switch below adds then comes out false.
  if (auto found = repo_reads::operation_in_progress_kind(ctx.git)) kind = *found;
  // The word used in the continue and abort texts. An empty kind gives "Git operation", so a
  // summary still reads as a sentence: "Continue the Git operation using the staged conflict
  // resolutions."
  const std::string name = [&]() -> std::string {
    if (!kind) return "Git operation";
    switch (*kind) {
      case Kind::Merge: return "merge";
      case Kind::Rebase: return "rebase";
      case Kind::CherryPick: return "cherry-pick";
      case Kind::Revert: return "revert";
      case Kind::Bisect: return "bisect";
      case Kind::Apply: return "apply";
      case Kind::Am: return "patch application";
    }
    // Reached only if kind holds a value outside the cases above. The switch has no default label,
    // so a compiler that checks enum switches can point out a newly added kind.
    return "Git operation";
  }();
  switch (ctx.type) {
    case T::OperationContinue:
      // Bisect and an apply conflict are in-progress states too, but neither can be continued, so
      // both fail here while abort accepts them. The test for an empty kind has to come before the
      // dereferences.
      add(parts, "A merge, rebase, cherry-pick, revert, or patch application is still in progress",
          kind && *kind != Kind::Bisect && *kind != Kind::Apply);
      break;
    case T::OperationSkip:
      // An empty optional compares unequal to every Kind, so no separate has_value test is needed.
      // With a merge in progress this is false, since a merge has no next step to skip to.
      add(parts, "A rebase or patch application is still in progress", kind == Kind::Rebase || kind == Kind::Am);
      break;
    default:
      // Any detected kind will do for an abort, including the bisect and apply states that
      // continue turns down.
      add(parts, "A merge, rebase, cherry-pick, revert, patch application, bisect, or apply conflict is still in progress",
          kind.has_value());
      break;
  }
  // The conflicted paths in status order; a failed status lists none.
  std::vector<std::string> conflicted;
  if (ctx.status()) {
    for (const auto& change : parsers::status_porcelain_v2(*ctx.status()).conflicted) conflicted.push_back(change.path);
  }
  // Unresolved conflicts hold back only continue. With two unmerged paths, a continue gets a false
  // precondition, while a skip or abort gets none, because both throw the conflicted state away.
  if (ctx.type == T::OperationContinue) add(parts, "Every conflicted path has been resolved and staged", conflicted.empty());
  // Copied, not moved: the abort branch below reads conflicted again.
  parts.files_conflicted = conflicted;
  // The last field, the commit the ref ends at, is left empty because it is known only once Git
  // has run. The refs_without_after value in each record below covers that gap for its type.
  parts.ref_movements.push_back({ctx.head, rev_parse(ctx.git, "HEAD"), std::nullopt});
  constexpr std::string_view kAbortWarning =
      "Any edits made only to resolve the current conflict are discarded by Git's abort. The checkpoint preserves an "
      "app-recorded recovery point.";
  switch (ctx.type) {
    case T::OperationContinue:
      parts.risk_level = RiskLevel::Caution;
      parts.summary = textf(
          "Continue the {} using the staged conflict resolutions. Git can stop again if a later step conflicts.", name);
      parts.working_tree_implication =
          "Resolved files are already staged. Git may create the next commit or update the branch, then either finish "
          "or stop at another conflict.";
      set_rollback(parts,
                   {textf("Abort the {} while it is in progress", name),
                    "Restore the pre-continue checkpoint from Activity if a later result needs review"},
                   true);
      parts.simulation_confidence = SimulationConfidence::Advisory;
      parts.simulation_limitations = "Git can encounter a later conflict only when it applies the next operation step.";
      break;
    case T::OperationSkip:
      // The one destructive choice of the three: the skipped patch's changes are left out of the
      // result.
      parts.risk_level = RiskLevel::Destructive;
      parts.summary = "Skip the current rebase patch. That patch is not applied to the destination branch.";
      parts.working_tree_implication =
          "Git discards the current in-progress patch and moves to the next rebase step; it can stop again for another "
          "conflict.";
      parts.provider_policy_warnings.push_back(
          "Skipping does not delete the original commit object, but its changes will not appear in the rebased branch "
          "unless you apply them later.");
      set_rollback(parts,
                   {"Abort the rebase to return to its starting branch state",
                    "Restore the pre-skip checkpoint from Activity if needed"},
                   true);
      parts.simulation_confidence = SimulationConfidence::Advisory;
      parts.simulation_limitations = "The next rebase patch can still conflict when Git applies it.";
      break;
    default:
      parts.risk_level = RiskLevel::Caution;
      // A conflicted apply has no abort command of its own in Git, so its text describes a reset
      // instead. An empty kind does not match and takes the general wording.
      if (kind == Kind::Apply) {
        parts.summary = "Abort the unresolved apply and restore HEAD/index with Git reset --merge.";
        parts.working_tree_implication =
            "Git removes the unmerged index entries and conflict-marker worktree state. The source stash remains "
            "available.";
      } else {
        parts.summary =
            textf("Abort the in-progress {} and return Git to the state before that operation began.", name);
        parts.working_tree_implication =
            "Git discards the in-progress conflict resolutions and restores the operation's pre-run worktree/index "
            "state.";
      }
      parts.provider_policy_warnings.push_back(std::string(kAbortWarning));
      set_rollback(parts,
                   {"Use the new checkpoint in Activity to restore the pre-abort state if you decide to revisit these "
                    "resolutions"},
                   true);
      // Higher than the Advisory of continue and skip, because an abort applies no further step
      // that could conflict.
      parts.simulation_confidence = SimulationConfidence::High;
      if (!conflicted.empty()) parts.files_overwritten = conflicted;
      break;
  }
  // Has to follow the switch, since the scope is derived from the risk level that each branch
  // sets.
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;
using git_domain::Result;
using git_domain::Status;
using Kind = git_domain::OperationInProgressKind;

Commands sequencer(const GitCli& git, OperationType type, const Params&) {
  // Whatever is neither continue nor skip becomes an abort, matching the default branches of the
  // plan. A further type routed here would therefore abort unless it gets its own case.
  const SequencerControl control = type == T::OperationContinue ? SequencerControl::Continue
                                   : type == T::OperationSkip   ? SequencerControl::Skip
                                                                : SequencerControl::Abort;
  // A failure to build the command is returned to the caller here, before any command list exists.
  KVR_TRY(PlannedCommand command, sequencer_control_command(git, control));
  std::vector<PlannedCommand> commands;
  commands.push_back(std::move(command));
  return commands;
}

}  // namespace operation_orchestrator::commands::arms

namespace operation_orchestrator::operations {

namespace {

using namespace family;

// One plan function and one commands function serve all three records, so each tells the types
// apart from the type it is handed.
constexpr auto kSequencerPlan = Part<PlanFn>::of(&plan::arms::sequencer);
constexpr auto kSequencerCommands = Part<CommandsFn>::of(commands_of<&commands::arms::sequencer>);

// The records differ only in type, conflicts and refs_without_after. Continue and skip can stop at
// another conflict and end at a new commit; abort never stops at one and ends where the ref was
// before the operation. The designated initializers must stay in the order OperationSpec declares
// its fields.
constexpr OperationSpec kSequencerSpecs[] = {
    {.type = T::OperationContinue,
     .family = Family::Sequencer,
     .parse = kNoParse,
     .plan = kSequencerPlan,
     .commands = kSequencerCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::StopsInProgress,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
    {.type = T::OperationSkip,
     .family = Family::Sequencer,
     .parse = kNoParse,
     .plan = kSequencerPlan,
     .commands = kSequencerCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::StopsInProgress,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
    {.type = T::OperationAbort,
     .family = Family::Sequencer,
     .parse = kNoParse,
     .plan = kSequencerPlan,
     .commands = kSequencerCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::BeforeOperation},
};

}  // namespace

// The span stays valid for the whole run, because the array it views has static storage.
std::span<const OperationSpec> sequencer_records() { return kSequencerSpecs; }

}  // namespace operation_orchestrator::operations
