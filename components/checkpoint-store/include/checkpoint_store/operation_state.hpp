#pragma once
// The names under which a capsule keeps the state of an operation in
// progress, shared by the capture and by every reader that puts it back.
//
// git keeps an unfinished merge, cherry-pick, revert, rebase, bisect or notes
// merge as files and folders of the git directory (a linked worktree's own
// one). All of them together are the operation: MERGE_HEAD without
// MERGE_MODE makes the next commit of a "--no-ff" merge a one-parent commit,
// a rebase folder without its todo list loses the rest of the rebase. So a
// capsule keeps every one of them, and a restore brings back exactly the set
// the capsule saw: each one it saved is written back, each one it looked for
// and did not find is removed.
//
// Entries of a capsule:
//   "operation-state/<file>"               a copy of that file
//   "operation-state/<folder>.dir"          the folder existed ("present\n")
//   "operation-state/<folder>/<path>"       a copy of each regular file in it
//   "operation-state/.captured"             the names looked for, one per line,
//                                           a folder's followed by "/"
//   "operation-state/none"                  nothing of the above was found
// A capsule without ".captured" was written before the whole set was kept:
// its readers put back the few markers it holds and remove nothing on its
// word.

#include <array>
#include <string_view>

#include "git_domain/git_markers.hpp"

namespace checkpoint_store::operation_state {

namespace git_markers = git_domain::git_markers;

inline constexpr std::string_view kPrefix = "operation-state/";
inline constexpr std::string_view kCapturedEntry = "operation-state/.captured";
inline constexpr std::string_view kNoneEntry = "operation-state/none";
inline constexpr std::string_view kFolderSuffix = ".dir";

// Files of the git directory, in the order a capsule takes them (the first
// seven are those every capsule has kept).
inline constexpr auto kFiles = git_markers::names<git_markers::Select::TopFiles>();

// Folders of the git directory whose whole content is the operation's.
inline constexpr auto kFolders = git_markers::names<git_markers::Select::TopFolders>();

// The files of an operation in progress whose lines each begin with an
// object id git reads back: the commits it goes on from or returns to, and
// the autostash that holds the user's uncommitted changes (a commit that no
// ref or reflog names, so git's cleanup deletes it once the operation
// ends). Every id in them is an object, so one the repository lacks is
// always a fault; other files may hold hexadecimal that names no object
// (a rerere id, a message quoting an id) and count only where the capsule
// found the object when it was taken.
inline constexpr auto kObjectIdFiles = git_markers::names<git_markers::Select::ObjectIdFiles>();

// The markers a capsule written before the whole set was kept can hold and
// a restore of it writes back.
inline constexpr std::array<std::string_view, 5> kLegacyMarkers = {
    git_markers::kMergeHead.name, git_markers::kCherryPickHead.name, git_markers::kRevertHead.name,
    git_markers::kOrigHead.name, git_markers::kMergeMsg.name};

}  // namespace checkpoint_store::operation_state
