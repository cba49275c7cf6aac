// What goes through the index: commit, amend, stage, unstage.

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kCommitPlan = Part<PlanFn>::of(&plan::arms::commit);
constexpr auto kCommitCommands = Part<CommandsFn>::of(commands_of<&commands::arms::commit>);
constexpr auto kStagePlan = Part<PlanFn>::of(&plan::arms::stage);
constexpr auto kStageCommands = Part<CommandsFn>::of(commands_of<&commands::arms::stage>);

// A commit is undone by a soft reset of the branch it moved, while that
// branch is still checked out at the commit it made. An amend, or a commit
// made on a new branch, keeps its checkpoint as the way back.
std::optional<InverseRequest> uncommit(const OperationTransaction& tx, const std::string& repository_id) {
  if (param(tx, "amend") == "true" || !param(tx, "newBranchName").empty()) return std::nullopt;
  return reset_of_head_movement(tx, repository_id, "soft");
}

constexpr OperationSpec kStagingSpecs[] = {
    {.type = T::Commit,
     .family = Family::Staging,
     .parse = kNoParse,
     .plan = kCommitPlan,
     .commands = kCommitCommands,
     .reading = Reading::StagedCount,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::Snapshot,
     .conflicts = Conflicts::Never,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::NewCommit,
     .checks = Checks::Commit,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::CheckpointFirst,
     .inverse = Part<InverseFn>::of(&uncommit),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .with_amend = T::Amend},
    {.type = T::Amend,
     .family = Family::Staging,
     .parse = kNoParse,
     .plan = kCommitPlan,
     .commands = kCommitCommands,
     .reading = Reading::StagedCount,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::Snapshot,
     .conflicts = Conflicts::Never,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::Amend,
     .checks = Checks::Commit,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::Stage,
     .family = Family::Staging,
     .parse = kPathSelection,
     .plan = kStagePlan,
     .commands = kStageCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::SnapshotAndPaths,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Paths,
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .reuse = PlanReuse::CommandsAndReading,
     .refs_after = RefsAfter::AsBefore},
    {.type = T::Unstage,
     .family = Family::Staging,
     .parse = kPathSelection,
     .plan = kStagePlan,
     .commands = kStageCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::SnapshotAndPaths,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Paths,
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .reuse = PlanReuse::CommandsAndReading,
     .refs_after = RefsAfter::AsBefore},
};

}  // namespace

std::span<const OperationSpec> staging_records() { return kStagingSpecs; }

}  // namespace operation_orchestrator::operations
