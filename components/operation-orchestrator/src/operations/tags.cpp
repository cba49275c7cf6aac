// Tags, and the branch that brings lost work back (made the way a tag is).

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kTagPlan = Part<PlanFn>::of(&plan::arms::tag_or_recover);
constexpr auto kTagCommands = Part<CommandsFn>::of(commands_of<&commands::arms::tag_or_recover>);

std::optional<InverseRequest> unrecover(const OperationTransaction& tx, const std::string& repository_id) {
  return delete_made_branch(tx, repository_id, param(tx, "branchName"));
}

constexpr OperationSpec kTagSpecs[] = {
    {.type = T::LostWorkRecover,
     .family = Family::Tags,
     .parse = kNoParse,
     .plan = kTagPlan,
     .commands = kTagCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::RecoveredBranch,
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&unrecover),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::TagCreate,
     .family = Family::Tags,
     .parse = kNoParse,
     .plan = kTagPlan,
     .commands = kTagCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    // Deleting a tag is not run by the engine yet.
    {.type = T::TagDelete,
     .family = Family::Tags,
     .parse = kNoParse,
     .plan = Part<PlanFn>::none(),
     .commands = Part<CommandsFn>::none(),
     .reading = Reading::None,
     .checkpoint = Scope::None,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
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

std::span<const OperationSpec> tag_records() { return kTagSpecs; }

}  // namespace operation_orchestrator::operations
