#pragma once
// The names by which a run hands what it kept to the run that undoes it:
// the parameter by which a branch's recreation names the deletion whose
// journal row keeps the reflog and settings git deleted with the branch,
// and the names under which the rows keep git's bytes. The record that
// keeps a value and the record that gives it back read one name.

#include <string_view>

namespace operation_orchestrator::exec {

inline constexpr std::string_view kReflogOfDeletion = "reflogOfDeletion";
// A rename back names the rename it undoes; a change of a branch's tracking
// names the change whose settings it puts back.
inline constexpr std::string_view kRenameBackOf = "renameBackOf";
inline constexpr std::string_view kSettingsOf = "settingsOf";
// Any other undo names the change it undoes (its journal id) by this one.
inline constexpr std::string_view kUndoOf = "undoOf";

// Under `Observations::kept`.
inline constexpr std::string_view kKeptReflog = "reflog";
inline constexpr std::string_view kKeptReflogWhyNot = "reflogNotKept";
inline constexpr std::string_view kKeptSettings = "settings";
inline constexpr std::string_view kKeptSettingsAfter = "settingsAfter";
inline constexpr std::string_view kKeptNewNameSettings = "newNameSettings";
// A remote's settings as digests of their values in file order, who uses
// the remote, and who already used the name a rename gives it.
inline constexpr std::string_view kKeptRemoteSettings = "remoteSettings";
inline constexpr std::string_view kKeptRemoteUsers = "remoteUsers";
inline constexpr std::string_view kKeptNewNameUsers = "newNameUsers";
// The reflog of each symbolic ref below a renamed remote's folder (which git
// makes anew, without it), under this prefix and its name below the folder.
inline constexpr std::string_view kKeptSymrefReflogPrefix = "symrefReflog:";
// A worktree's lock as an unlock found it: "locked" or "unlocked", and its
// reason when it had one.
inline constexpr std::string_view kKeptLock = "lock";
inline constexpr std::string_view kKeptLockReason = "lockReason";
// Present when a run whose git reported a failure had left the repository
// as a finished run leaves it: its undo is then the finished run's.
inline constexpr std::string_view kKeptLeftAsFinished = "leftAsFinished";

}  // namespace operation_orchestrator::exec
