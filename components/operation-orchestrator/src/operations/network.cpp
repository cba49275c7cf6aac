// What talks to a remote: fetch, pull, push, force-push.

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kNetworkPlan = Part<PlanFn>::of(&plan::arms::network);
constexpr auto kNetworkCommands = Part<CommandsFn>::of(commands_of<&commands::arms::network>);

constexpr OperationSpec kNetworkSpecs[] = {
    {.type = T::Fetch,
     .family = Family::Network,
     .parse = kNoParse,
     .plan = kNetworkPlan,
     .commands = kNetworkCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::Pull,
     .family = Family::Network,
     .parse = kNoParse,
     .plan = kNetworkPlan,
     .commands = kNetworkCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::StopsInProgress,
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
    {.type = T::Push,
     .family = Family::Network,
     .parse = kNoParse,
     .plan = kNetworkPlan,
     .commands = kNetworkCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Push,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .remote_tip = RemoteTip::Checked,
     .refuses_when_behind = true},
    {.type = T::ForcePush,
     .family = Family::Network,
     .parse = kNoParse,
     .plan = kNetworkPlan,
     .commands = kNetworkCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Push,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .remote_tip = RemoteTip::CheckedAndKept},
};

}  // namespace

std::span<const OperationSpec> network_records() { return kNetworkSpecs; }

}  // namespace operation_orchestrator::operations
