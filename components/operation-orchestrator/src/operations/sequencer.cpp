// Going on with, skipping or abandoning the merge, rebase, cherry-pick or
// revert in progress.

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kSequencerPlan = Part<PlanFn>::of(&plan::arms::sequencer);
constexpr auto kSequencerCommands = Part<CommandsFn>::of(commands_of<&commands::arms::sequencer>);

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
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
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
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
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
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
};

}  // namespace

std::span<const OperationSpec> sequencer_records() { return kSequencerSpecs; }

}  // namespace operation_orchestrator::operations
