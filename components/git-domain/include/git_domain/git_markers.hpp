#pragma once
// The markers git leaves in the Git folder of one working tree (git_dir)
// while an operation is under way, and its notes of earlier commands: the
// one table of their names. Each row says what it marks and whether it is a
// file or a folder. Everything else asks for a marker here by what it is
// (`git_markers::kMergeHead`), and derives the lists it needs (what a
// capsule keeps, which files hold object ids) from the rows, so a marker
// git adds is one new row, not six edited lists.
//
// Only some markers say by themselves that an operation is in progress
// (`Role::Operation`, listed in `kInProgressOrder` in the order git's own
// status tests them); the others are parts of an operation's state that
// mean nothing alone (a MERGE_MSG without MERGE_HEAD, a REBASE_HEAD left
// after the rebase), or git's notes of the last command that moved HEAD or
// fetched (`Role::Note`), which are never an operation in progress.
// git_native_adapter::ops::in_progress is the one reader of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "git_domain/repository_facts.hpp"

namespace git_domain::git_markers {

enum class Shape : std::uint8_t { File, Folder };

enum class Role : std::uint8_t {
  Operation,  // present, it says an operation is under way
  Part,       // part of an operation's state, nothing alone
  Note,       // git's note of an earlier command
};

struct Marker {
  // Relative to the Git folder: "MERGE_HEAD", or "<folder>/<file>" for a
  // file inside one of the operation's folders.
  std::string_view name;
  // The operation whose state it is; none for a note, a notes merge's state
  // and a folder's files the table lists for their contents alone.
  std::optional<OperationInProgressKind> marks = std::nullopt;
  Shape shape = Shape::File;
  Role role = Role::Part;
  // Each of its lines begins with the id of an object git reads back.
  bool object_ids = false;

  constexpr bool top_level() const { return name.find('/') == std::string_view::npos; }
};

using K = OperationInProgressKind;

// ---- Files of the Git folder, in the order a capsule takes them (the first
// seven are those every capsule has kept).
inline constexpr Marker kMergeHead{"MERGE_HEAD", K::Merge, Shape::File, Role::Operation, true};
inline constexpr Marker kCherryPickHead{"CHERRY_PICK_HEAD", K::CherryPick, Shape::File, Role::Operation, true};
inline constexpr Marker kRevertHead{"REVERT_HEAD", K::Revert, Shape::File, Role::Operation, true};
inline constexpr Marker kBisectLog{"BISECT_LOG", K::Bisect, Shape::File, Role::Operation};
inline constexpr Marker kOrigHead{"ORIG_HEAD", std::nullopt, Shape::File, Role::Note, true};
inline constexpr Marker kFetchHead{"FETCH_HEAD", std::nullopt, Shape::File, Role::Note};
inline constexpr Marker kMergeMsg{"MERGE_MSG", K::Merge};
// Without it the next commit of a "--no-ff" merge has one parent.
inline constexpr Marker kMergeMode{"MERGE_MODE", K::Merge};
// The tree git's last automatic merge produced, conflicts and all.
inline constexpr Marker kAutoMerge{"AUTO_MERGE", K::Merge, Shape::File, Role::Part, true};
inline constexpr Marker kMergeRr{"MERGE_RR", K::Merge};
// The autostash of a merge: a commit no ref names, holding the user's
// uncommitted changes.
inline constexpr Marker kMergeAutostash{"MERGE_AUTOSTASH", K::Merge, Shape::File, Role::Part, true};
inline constexpr Marker kSquashMsg{"SQUASH_MSG", K::Merge};
// The commit a rebase stopped at; git may leave it after the rebase.
inline constexpr Marker kRebaseHead{"REBASE_HEAD", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kBisectStart{"BISECT_START", K::Bisect};
inline constexpr Marker kBisectTerms{"BISECT_TERMS", K::Bisect};
inline constexpr Marker kBisectExpectedRev{"BISECT_EXPECTED_REV", K::Bisect, Shape::File, Role::Part, true};
inline constexpr Marker kBisectAncestorsOk{"BISECT_ANCESTORS_OK", K::Bisect};
inline constexpr Marker kBisectNames{"BISECT_NAMES", K::Bisect};
inline constexpr Marker kBisectFirstParent{"BISECT_FIRST_PARENT", K::Bisect};
inline constexpr Marker kBisectRun{"BISECT_RUN", K::Bisect};
inline constexpr Marker kBisectHead{"BISECT_HEAD", K::Bisect, Shape::File, Role::Part, true};
inline constexpr Marker kNotesMergePartial{"NOTES_MERGE_PARTIAL", std::nullopt, Shape::File, Role::Part, true};
inline constexpr Marker kNotesMergeRef{"NOTES_MERGE_REF"};

// ---- Folders of the Git folder whose whole content is the operation's.
inline constexpr Marker kRebaseMerge{"rebase-merge", K::Rebase, Shape::Folder, Role::Operation};
// A rebase of the apply backend, or `git am` when it holds "applying".
inline constexpr Marker kRebaseApply{"rebase-apply", K::Rebase, Shape::Folder, Role::Operation};
// A sequence of picks or reverts; in progress while its todo names a next
// pick or revert, even after the user committed the one that stopped.
inline constexpr Marker kSequencer{"sequencer", K::CherryPick, Shape::Folder, Role::Operation};
inline constexpr Marker kNotesMergeWorktree{"NOTES_MERGE_WORKTREE", std::nullopt, Shape::Folder};

// ---- Files inside those folders.
inline constexpr Marker kRebaseMergeOrigHead{"rebase-merge/orig-head", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kRebaseMergeOnto{"rebase-merge/onto", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kRebaseMergeAutostash{"rebase-merge/autostash", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kRebaseMergeStoppedSha{"rebase-merge/stopped-sha", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kRebaseMergeAmend{"rebase-merge/amend", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kRebaseMergeSquashOnto{"rebase-merge/squash-onto", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kRebaseApplyOrigHead{"rebase-apply/orig-head", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kRebaseApplyOnto{"rebase-apply/onto", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kRebaseApplyAutostash{"rebase-apply/autostash", K::Rebase, Shape::File, Role::Part, true};
inline constexpr Marker kRebaseApplyAbortSafety{"rebase-apply/abort-safety", K::Rebase, Shape::File, Role::Part,
                                                true};
// Present when the run of rebase-apply/ is `git am` rather than a rebase.
inline constexpr Marker kRebaseApplyApplying{"rebase-apply/applying", K::Am};
inline constexpr Marker kSequencerHead{"sequencer/head", K::CherryPick, Shape::File, Role::Part, true};
inline constexpr Marker kSequencerAbortSafety{"sequencer/abort-safety", K::CherryPick, Shape::File, Role::Part, true};
inline constexpr Marker kSequencerTodo{"sequencer/todo", K::CherryPick};

// Every marker the program knows, in the order above.
inline constexpr std::array kAll = {
    kMergeHead,          kCherryPickHead,        kRevertHead,           kBisectLog,
    kOrigHead,           kFetchHead,             kMergeMsg,             kMergeMode,
    kAutoMerge,          kMergeRr,               kMergeAutostash,       kSquashMsg,
    kRebaseHead,         kBisectStart,           kBisectTerms,          kBisectExpectedRev,
    kBisectAncestorsOk,  kBisectNames,           kBisectFirstParent,    kBisectRun,
    kBisectHead,         kNotesMergePartial,     kNotesMergeRef,        kRebaseMerge,
    kRebaseApply,        kSequencer,             kNotesMergeWorktree,   kRebaseMergeOrigHead,
    kRebaseMergeOnto,    kRebaseMergeAutostash,  kRebaseMergeStoppedSha, kRebaseMergeAmend,
    kRebaseMergeSquashOnto, kRebaseApplyOrigHead, kRebaseApplyOnto,     kRebaseApplyAutostash,
    kRebaseApplyAbortSafety, kRebaseApplyApplying, kSequencerHead,      kSequencerAbortSafety,
    kSequencerTodo};

// The markers that say an operation is under way, in the order git's status
// tests them: the first one found decides which operation it is.
inline constexpr std::array<const Marker*, 7> kInProgressOrder = {&kMergeHead,      &kRebaseMerge, &kRebaseApply,
                                                                  &kCherryPickHead, &kRevertHead,  &kSequencer,
                                                                  &kBisectLog};

// The row of a name of the table; none for a name it does not hold.
constexpr const Marker* find(std::string_view name) {
  for (const Marker& marker : kAll) {
    if (marker.name == name) return &marker;
  }
  return nullptr;
}

// Lists the rows give.
enum class Select : std::uint8_t {
  TopFiles,       // the files directly in the Git folder
  TopFolders,     // the folders directly in the Git folder
  ObjectIdFiles,  // the files, at any depth, whose lines begin with object ids
};

constexpr bool selected(const Marker& marker, Select select) {
  switch (select) {
    case Select::TopFiles: return marker.top_level() && marker.shape == Shape::File;
    case Select::TopFolders: return marker.top_level() && marker.shape == Shape::Folder;
    case Select::ObjectIdFiles: return marker.object_ids;
  }
  return false;
}

// The names of the rows `select` takes, in the table's order.
template <Select S>
consteval auto names() {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const Marker& marker : kAll) n += selected(marker, S) ? 1 : 0;
    return n;
  }();
  std::array<std::string_view, count> out{};
  std::size_t at = 0;
  for (const Marker& marker : kAll) {
    if (selected(marker, S)) out[at++] = marker.name;
  }
  return out;
}

namespace detail {
consteval bool in_progress_order_is_the_operation_rows() {
  std::size_t operations = 0;
  for (const Marker& marker : kAll) {
    if (marker.role != Role::Operation) continue;
    ++operations;
    bool listed = false;
    for (const Marker* ordered : kInProgressOrder) listed = listed || ordered->name == marker.name;
    if (!listed || !marker.top_level()) return false;
  }
  return operations == kInProgressOrder.size();
}
}  // namespace detail
static_assert(detail::in_progress_order_is_the_operation_rows());

}  // namespace git_domain::git_markers
