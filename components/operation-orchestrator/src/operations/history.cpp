// What rewrites or adds to history: merge, rebase, interactive rebase,
// cherry-pick, revert.

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kHistoryPlan = Part<PlanFn>::of(&plan::arms::history);
constexpr auto kHistoryCommands = Part<CommandsFn>::of(commands_of<&commands::arms::history>);

// A cherry-pick or revert is undone by a hard reset of the branch it moved,
// while that branch is still checked out at the commit it made.
std::optional<InverseRequest> unpick(const OperationTransaction& tx, const std::string& repository_id) {
  return reset_of_head_movement(tx, repository_id, "hard");
}

constexpr OperationSpec kHistorySpecs[] = {
    {.type = T::Merge,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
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
    {.type = T::Rebase,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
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
    {.type = T::InteractiveRebase,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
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
    {.type = T::CherryPick,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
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
     .undo = Undo::CheckpointFirst,
     .inverse = Part<InverseFn>::of(&unpick),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::Revert,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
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
     .undo = Undo::CheckpointFirst,
     .inverse = Part<InverseFn>::of(&unpick),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
};

}  // namespace

std::span<const OperationSpec> history_records() { return kHistorySpecs; }

}  // namespace operation_orchestrator::operations
