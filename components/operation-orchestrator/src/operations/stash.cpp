// The stash: save, apply (or pop), make a branch of an entry, drop, clear.

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kStashPlan = Part<PlanFn>::of(&plan::arms::stash);
constexpr auto kStashCommands = Part<CommandsFn>::of(commands_of<&commands::arms::stash>);

// A saved entry is popped again, while it is still the one on top. What was
// staged comes back staged; an entry made keeping the index left the staged
// changes in place, so there is no index to put back.
std::optional<InverseRequest> pop_saved(const OperationTransaction& tx, const std::string& repository_id) {
  const auto left = ref_left_at(tx, "refs/stash");
  if (!left) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::StashApply;
  inverse.parameters = {{"index", "0"}, {"pop", "true"}};
  if (param(tx, "keepIndex") != "true") inverse.parameters["restoreIndex"] = "true";
  inverse.needs_stash_oid = 0;
  inverse.expect = git_domain::operations::UndoExpectation{{{"refs/stash", *left}}, std::nullopt};
  return inverse;
}

constexpr OperationSpec kStashSpecs[] = {
    {.type = T::StashCreate,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::StashCreated,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&pop_saved),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::StashApply,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::LeavesMarkers,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Stash,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::Applies,
     .cancel = Cancel::BeforeStart},
    {.type = T::StashBranch,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Stash,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::Applies,
     .cancel = Cancel::BeforeStart},
    {.type = T::StashDrop,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Stash,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::Drops,
     .cancel = Cancel::BeforeStart},
    {.type = T::StashClear,
     .family = Family::Stash,
     .parse = kNoParse,
     .plan = kStashPlan,
     .commands = kStashCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Stash,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
};

}  // namespace

std::span<const OperationSpec> stash_records() { return kStashSpecs; }

}  // namespace operation_orchestrator::operations
