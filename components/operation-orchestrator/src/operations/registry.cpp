// The registry: every operation type's record, found by its type, and the
// entry points that dispatch through it.

#include <array>

#include "git_domain/text.hpp"
#include "operation_orchestrator/ref_ends.hpp"
#include "operations/family.hpp"

namespace operation_orchestrator::operations {

namespace {

// Slots are addressed by the numeric value of the type, so each record's type must be below this
// count: the write into the index has no bounds check.
constexpr std::size_t kTypeCount = git_domain::operations::operation_type_table.size();

using Index = std::array<const OperationSpec*, kTypeCount>;

Index index_records() {
  Index index{};
  for (const auto family :
       {working_tree_records, staging_records, branch_records, tag_records, stash_records, remote_records, network_records,
        history_records, sequencer_records, worktree_records, lfs_and_submodule_records, not_run_here_records}) {
    // The index keeps addresses, not copies, so the records behind each span must live as long as
    // the program. If two records share a type, the one read last takes the slot.
    for (const OperationSpec& spec : family()) index[static_cast<std::size_t>(spec.type)] = &spec;
  }
  return index;
}

// What a type without a record (which the registry's test rules out) is
// taken for: a type the engine does not run.
constexpr OperationSpec kMissing{.type = OperationType::Init,
                                 .family = Family::NotRunHere,
                                 .parse = Part<ParseFn>::none(),
                                 .plan = Part<PlanFn>::none(),
                                 .commands = Part<CommandsFn>::none(),
                                 .verify = Part<CheckFn>::none(),
                                 .inverse = Part<InverseFn>::none()};

}  // namespace

const OperationSpec& record_for(OperationType type) {
  // Built once, on the first call; the language makes concurrent first callers wait until it is
  // complete.
  static const Index index = index_records();
  const auto at = static_cast<std::size_t>(type);
  // The range test must come first, as it guards the read of the slot. A type with an empty slot
  // gets the fallback, whose absent parts make build_commands refuse it.
  if (at >= index.size() || index[at] == nullptr) return kMissing;
  return *index[at];
}

std::optional<std::string> ref_left_at(const git_domain::operations::OperationTransaction& tx, std::string_view ref) {
  for (const auto& movement : tx.affected_refs) {
    if (movement.ref == ref) {
      // The first movement of the ref decides. An empty value counts as none recorded, and later
      // movements of the same ref are not looked at.
      if (movement.after && !movement.after->empty()) return movement.after;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

namespace family {

// Turns a recorded branch move into the reset that takes it back: if refs/heads/main went from A
// to B, the request targets A and expects main still at B.
std::optional<InverseRequest> reset_of_head_movement(const OperationTransaction& tx, const std::string& repository_id,
                                                     std::string_view mode) {
  const git_domain::operations::RefMovement* moved = nullptr;
  for (const auto& movement : tx.affected_refs) {
    // Other refs, such as tags, are passed over, and the search ends at the first branch or HEAD.
    // With HEAD listed ahead of refs/heads/main, the test below therefore gives no inverse.
    if (movement.ref.starts_with("refs/heads/") || movement.ref == "HEAD") {
      moved = &movement;
      break;
    }
  }
  if (moved == nullptr || !moved->ref.starts_with("refs/heads/")) return std::nullopt;
  // Both ends are needed: the old value becomes the reset's target, the new one its expectation.
  if (!moved->before || moved->before->empty() || !moved->after || moved->after->empty()) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::Reset;
  inverse.parameters = {{"mode", std::string(mode)}, {"target", *moved->before}};
  inverse.expect = git_domain::operations::UndoExpectation{{{moved->ref, *moved->after}}, moved->ref};
  return inverse;
}

}  // namespace family

}  // namespace operation_orchestrator::operations

namespace operation_orchestrator::commands {

git_domain::Result<std::vector<PlannedCommand>> build_commands(const GitCli& git, OperationType type,
                                                               const Params& params,
                                                               const git_domain::operations::Observations& seen,
                                                               const IndexFile* index) {
  const auto& spec = operations::record_for(type);
  // Tested before the call because an absent part holds a null function pointer. The types in the
  // not-run-here records are refused at this point.
  if (!spec.commands.given()) {
    return git_domain::fail(git_domain::KvrError::invalid_input(git_domain::text::textf(
        "operation type {} is not supported by the engine yet", git_domain::operations::display_name(type))));
  }
  return spec.commands.fn(git, type, params, seen, index);
}

git_domain::Result<std::optional<std::vector<std::string>>> checkpoint_scope_paths(OperationType type,
                                                                                   const Params& params) {
  const auto& spec = operations::record_for(type);
  // A successful result holding no list means that no paths narrow the checkpoint. This differs
  // from an error, which comes only from parsing the parameters.
  if (spec.checkpoint != operations::CheckpointScope::Paths || !spec.parse.given()) {
    return std::optional<std::vector<std::string>>{};
  }
  KVR_TRY(auto parsed, spec.parse.fn(params));
  // std::get throws on another alternative, so if Parsed gains one, records with the Paths scope
  // must still parse to a PathSelection.
  auto& selection = std::get<operations::PathSelection>(parsed);
  // An empty selection is reported as no list, so that it is not taken for a checkpoint of zero
  // paths.
  if (selection.paths.empty()) return std::optional<std::vector<std::string>>{};
  return std::optional<std::vector<std::string>>(std::move(selection.paths));
}

}  // namespace operation_orchestrator::commands

namespace operation_orchestrator {

std::optional<git_domain::operations::RefEnd> refs_without_after(git_domain::operations::OperationType type) {
  // A type without a record gives none here too, since the fallback keeps this field's default.
  return operations::record_for(type).refs_without_after;
}

}  // namespace operation_orchestrator
