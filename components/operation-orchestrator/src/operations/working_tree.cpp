// The working tree's operations: discard, checkout, reset, restore, clean.

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kWorkingTreePlan = Part<PlanFn>::of(&plan::arms::working_tree);
constexpr auto kWorkingTreeCommands = Part<CommandsFn>::of(&commands::arms::working_tree);

constexpr OperationSpec kWorkingTreeSpecs[] = {
    {.type = T::Discard,
     .family = Family::WorkingTree,
     .parse = kPathSelection,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::Paths,
     .history = History::None,
     .fingerprint = Print::SnapshotAndPaths,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::DeletesFiles,
     .commit = Commits::No,
     .checks = Checks::Paths,
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .reuse = PlanReuse::Commands,
     .refs_after = RefsAfter::AsBefore},
    {.type = T::Checkout,
     .family = Family::WorkingTree,
     .parse = kNoParse,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::KeepWhenDetached,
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
    // A reset shows the staged, modified and conflicted paths it overwrites
    // and never the untracked files, which it leaves alone.
    {.type = T::Reset,
     .family = Family::WorkingTree,
     .parse = kNoParse,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::TrackedOnly,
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
     .cancel = Cancel::BeforeStart,
     .reuse = PlanReuse::RefAnswers,
     .rollback_reads_orig_head = true},
    {.type = T::Restore,
     .family = Family::WorkingTree,
     .parse = kNoParse,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::WholeTree,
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
    {.type = T::Clean,
     .family = Family::WorkingTree,
     .parse = kNoParse,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::DeletesFiles,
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

std::span<const OperationSpec> working_tree_records() { return kWorkingTreeSpecs; }

git_domain::Result<Parsed> parse_path_selection(const Params& params) {
  PathSelection selection;
  KVR_TRY(selection.partial, commands::partial_diff_request(params));
  if (selection.partial) {
    selection.paths.push_back(selection.partial->path);
    return Parsed(std::move(selection));
  }
  KVR_TRY(selection.paths, gitops::param_paths(params));
  return Parsed(std::move(selection));
}

}  // namespace operation_orchestrator::operations
