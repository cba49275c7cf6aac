// Branches: switch, check out a remote branch, create, delete, rename, and
// set or unset the branch a branch tracks.

#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kBranchPlan = Part<PlanFn>::of(&plan::arms::branch);
constexpr auto kBranchCommands = Part<CommandsFn>::of(commands_of<&commands::arms::branch>);

// A branch made without a switch is deleted again; one made with a switch
// is undone by that run's checkpoint, if any.
std::optional<InverseRequest> unmake_branch(const OperationTransaction& tx, const std::string& repository_id) {
  if (param(tx, "switch") == "true") return std::nullopt;
  return delete_made_branch(tx, repository_id, param(tx, "name"));
}

// A deleted branch comes back at its old tip, while no branch of that name
// has been made since.
std::optional<InverseRequest> undelete_branch(const OperationTransaction& tx, const std::string& repository_id) {
  const std::string name = param(tx, "name");
  if (name.empty()) return std::nullopt;
  const std::string ref = "refs/heads/" + name;
  std::optional<std::string> before;
  for (const auto& movement : tx.affected_refs) {
    if (movement.ref == ref) {
      before = movement.before;
      break;
    }
  }
  if (!before || before->empty()) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::BranchCreate;
  inverse.parameters = {{"name", name}, {"startPoint", *before}};
  inverse.expect = git_domain::operations::UndoExpectation{{{ref, std::nullopt}}, std::nullopt};
  return inverse;
}

constexpr OperationSpec kBranchSpecs[] = {
    {.type = T::SwitchBranch,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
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
     .cancel = Cancel::BeforeStart,
     .parks_work = true,
     .reuse = PlanReuse::RefAnswers},
    {.type = T::BranchCheckoutRemote,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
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
     .cancel = Cancel::BeforeStart,
     .parks_work = true},
    {.type = T::BranchCreate,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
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
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&unmake_branch),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::BranchDelete,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::NamedBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointFirst,
     .inverse = Part<InverseFn>::of(&undelete_branch),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::BranchRename,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::NamedBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::BranchSetUpstream,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Upstream,
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::BranchUnsetUpstream,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Upstream,
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
};

}  // namespace

std::span<const OperationSpec> branch_records() { return kBranchSpecs; }

namespace family {

std::optional<InverseRequest> delete_made_branch(const OperationTransaction& tx, const std::string& repository_id,
                                                 const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::string ref = "refs/heads/" + name;
  const auto left = ref_left_at(tx, ref);
  if (!left) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::BranchDelete;
  inverse.parameters = {{"force", "true"}, {"name", name}};
  inverse.expect = git_domain::operations::UndoExpectation{{{ref, *left}}, std::nullopt};
  return inverse;
}

}  // namespace family

}  // namespace operation_orchestrator::operations
