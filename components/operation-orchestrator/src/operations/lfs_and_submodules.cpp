// Large-file content and submodules: what they change lies outside the
// repository's own refs and tree, so their runs take no checkpoint.

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kLfsPlan = Part<PlanFn>::of(&plan::arms::lfs_or_submodule);
constexpr auto kLfsCommands = Part<CommandsFn>::of(commands_of<&commands::arms::lfs_or_submodule>);

constexpr OperationSpec kLfsAndSubmodulesSpecs[] = {
    {.type = T::SubmoduleUpdate,
     .family = Family::LfsAndSubmodules,
     .parse = kNoParse,
     .plan = kLfsPlan,
     .commands = kLfsCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::None,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Submodule,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::LfsFetch,
     .family = Family::LfsAndSubmodules,
     .parse = kNoParse,
     .plan = kLfsPlan,
     .commands = kLfsCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::None,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Lfs,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::NeverOnceStarted},
};

}  // namespace

std::span<const OperationSpec> lfs_and_submodule_records() { return kLfsAndSubmodulesSpecs; }

}  // namespace operation_orchestrator::operations
