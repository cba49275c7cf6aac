/*
 * Lists every type of operation and gives each a stored text and a display name in one constexpr
 * table. The enumerator's position, the table row and the JSON value list must agree: a
 * static_assert checks the first two, and the traits derive the third from the table. The stored
 * text goes through the JSON traits, while display_name reads the other column for prose.
 */
#pragma once
// What an operation does. The positions are fixed: other code tests types
// singly, by ranges of positions and by bit sets over them, and the journal
// stores the text form.

#include <array>
#include <cstdint>
#include <string_view>

#include "git_domain/enum_table.hpp"

namespace git_domain::operations {

// Positions run from 0 (Commit) to 56 (Init). Inserting or moving an enumerator shifts all that
// follow it, and with them any range or bit set over positions. A bit set needs 57 bits: a 64-bit
// word has room for seven more types, while a 32-bit one already ends at OperationContinue (31).
enum class OperationType : std::uint8_t {
  // Position 0, so a value-initialised OperationType is Commit and cannot be told apart from a
  // real commit.
  Commit,
  Amend,
  Stage,
  Unstage,
  Discard,
  Checkout,
  SwitchBranch,
  BranchCheckoutRemote,
  BranchCreate,
  BranchDelete,
  BranchRename,
  BranchSetUpstream,
  BranchUnsetUpstream,
  LostWorkRecover,
  TagCreate,
  TagDelete,
  Fetch,
  Pull,
  Push,
  // A type apart from Push, so a test for Push alone does not match a forced push.
  ForcePush,
  RemoteAdd,
  RemoteRename,
  RemoteSetUrl,
  RemoteRemove,
  RemotePrune,
  RemoteBranchDelete,
  Merge,
  Rebase,
  InteractiveRebase,
  CherryPick,
  Revert,
  // Continue, skip and abort (31 to 33) are types of their own. A test for Rebase (27) or Merge
  // (26) does not match them, whatever git operation they act on.
  OperationContinue,
  OperationSkip,
  OperationAbort,
  Reset,
  Restore,
  Clean,
  StashCreate,
  StashApply,
  StashBranch,
  StashDrop,
  StashClear,
  WorktreeCreate,
  WorktreeRemove,
  WorktreeLock,
  WorktreeUnlock,
  WorktreePrune,
  SubmoduleUpdate,
  LfsFetch,
  CapsuleCreate,
  CapsuleRestore,
  Repair,
  Maintenance,
  AgentSession,
  ChangeSetSync,
  Clone,
  Init,
};

// The size is written out, so an added type needs a new number here as well as a new row. Too many
// rows fail to compile by themselves; too few would leave default-filled rows at the end, which
// the check below is there to catch. The second column is the text the journal keeps, so rewording
// it cuts off rows already stored, while the third can change without touching stored data.
inline constexpr std::array<EnumEntry<OperationType>, 57> operation_type_table{{
    {OperationType::Commit, "commit", "Commit"},
    {OperationType::Amend, "amend", "Amend"},
    {OperationType::Stage, "stage", "Stage"},
    {OperationType::Unstage, "unstage", "Unstage"},
    {OperationType::Discard, "discard", "Discard"},
    {OperationType::Checkout, "checkout", "Checkout"},
    {OperationType::SwitchBranch, "switch-branch", "SwitchBranch"},
    {OperationType::BranchCheckoutRemote, "branch-checkout-remote", "BranchCheckoutRemote"},
    {OperationType::BranchCreate, "branch-create", "BranchCreate"},
    {OperationType::BranchDelete, "branch-delete", "BranchDelete"},
    {OperationType::BranchRename, "branch-rename", "BranchRename"},
    {OperationType::BranchSetUpstream, "branch-set-upstream", "BranchSetUpstream"},
    {OperationType::BranchUnsetUpstream, "branch-unset-upstream", "BranchUnsetUpstream"},
    {OperationType::LostWorkRecover, "lost-work-recover", "LostWorkRecover"},
    {OperationType::TagCreate, "tag-create", "TagCreate"},
    {OperationType::TagDelete, "tag-delete", "TagDelete"},
    {OperationType::Fetch, "fetch", "Fetch"},
    {OperationType::Pull, "pull", "Pull"},
    {OperationType::Push, "push", "Push"},
    {OperationType::ForcePush, "force-push", "ForcePush"},
    {OperationType::RemoteAdd, "remote-add", "RemoteAdd"},
    {OperationType::RemoteRename, "remote-rename", "RemoteRename"},
    {OperationType::RemoteSetUrl, "remote-set-url", "RemoteSetUrl"},
    {OperationType::RemoteRemove, "remote-remove", "RemoteRemove"},
    {OperationType::RemotePrune, "remote-prune", "RemotePrune"},
    {OperationType::RemoteBranchDelete, "remote-branch-delete", "RemoteBranchDelete"},
    {OperationType::Merge, "merge", "Merge"},
    {OperationType::Rebase, "rebase", "Rebase"},
    {OperationType::InteractiveRebase, "interactive-rebase", "InteractiveRebase"},
    {OperationType::CherryPick, "cherry-pick", "CherryPick"},
    {OperationType::Revert, "revert", "Revert"},
    {OperationType::OperationContinue, "operation-continue", "OperationContinue"},
    {OperationType::OperationSkip, "operation-skip", "OperationSkip"},
    {OperationType::OperationAbort, "operation-abort", "OperationAbort"},
    {OperationType::Reset, "reset", "Reset"},
    {OperationType::Restore, "restore", "Restore"},
    {OperationType::Clean, "clean", "Clean"},
    {OperationType::StashCreate, "stash-create", "StashCreate"},
    {OperationType::StashApply, "stash-apply", "StashApply"},
    {OperationType::StashBranch, "stash-branch", "StashBranch"},
    {OperationType::StashDrop, "stash-drop", "StashDrop"},
    {OperationType::StashClear, "stash-clear", "StashClear"},
    {OperationType::WorktreeCreate, "worktree-create", "WorktreeCreate"},
    {OperationType::WorktreeRemove, "worktree-remove", "WorktreeRemove"},
    {OperationType::WorktreeLock, "worktree-lock", "WorktreeLock"},
    {OperationType::WorktreeUnlock, "worktree-unlock", "WorktreeUnlock"},
    {OperationType::WorktreePrune, "worktree-prune", "WorktreePrune"},
    {OperationType::SubmoduleUpdate, "submodule-update", "SubmoduleUpdate"},
    {OperationType::LfsFetch, "lfs-fetch", "LfsFetch"},
    {OperationType::CapsuleCreate, "capsule-create", "CapsuleCreate"},
    {OperationType::CapsuleRestore, "capsule-restore", "CapsuleRestore"},
    {OperationType::Repair, "repair", "Repair"},
    {OperationType::Maintenance, "maintenance", "Maintenance"},
    {OperationType::AgentSession, "agent-session", "AgentSession"},
    {OperationType::ChangeSetSync, "change-set-sync", "ChangeSetSync"},
    {OperationType::Clone, "clone", "Clone"},
    {OperationType::Init, "init", "Init"},
}};
// Compares the table with the enumeration at compile time. Swapping two rows, say "push" and
// "force-push", stops the build instead of giving one type the other's text.
static_assert(positions_match(operation_type_table));

// The name used where the system's own prose names the type ("ForcePush");
// never written to JSON or the database.
constexpr std::string_view display_name(OperationType value) { return display_of(operation_type_table, value); }

}  // namespace git_domain::operations

// Kept in the same header as the enumeration, so that code which can name the type also sees this
// specialisation before it first uses the traits.
template <>
struct git_domain::json::EnumTraits<git_domain::operations::OperationType> {
  static constexpr std::string_view name = "OperationType";
  // Taken from the table, so a new type becomes readable and writable as JSON once it has a row
  // there.
  static constexpr auto values = enum_text_pairs(git_domain::operations::operation_type_table);
};
