#pragma once
// What a caller of `CheckpointStore::create` may tell the store beyond the
// capsule's type and label: what the operation can lose, so the capsule
// holds that and no more, and what the run already read of the repository,
// so the capsule does not walk the working tree again for it. Every field
// is optional: a capsule made without them reads the whole working tree
// itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace checkpoint_store {

// HEAD's entries at named paths, as a comparison of HEAD's commit with
// another, which the caller made anyway, gave them: the mode and object id
// (hex) of each, none where HEAD has no file. `commit` is the HEAD they are
// of.
struct HeadEntries {
  std::string commit;
  std::map<std::string, std::optional<std::pair<std::uint32_t, std::string>>, std::less<>> at;
};

struct CaptureInput {
  // Whether the capsule keeps the objects it names reachable (see
  // history_keep.hpp). An operation that moves no ref and drops no stash
  // entry (a discard, staging, a stash push) cannot make any commit
  // unreachable, and keeps none; the staged content its capsule names is
  // kept all the same, since such an operation may drop it from the index.
  enum class History { Keep, None };
  History history = History::Keep;
  // The working-tree paths (git's bytes, relative to the top of the working
  // tree; a folder stands for everything below it) an operation can change.
  // When set, the staged and unstaged patches cover these paths only and the
  // untracked archive holds only the untracked files at or below them; the
  // refs, reflogs, HEAD and the configuration are kept as for any capsule.
  // Of the index, the entries of these paths are kept when the id length is
  // known (see `object_id_bytes`), the whole index otherwise. Each path is
  // matched literally, never as a pattern. Absent: the whole working tree.
  std::optional<std::vector<std::string>> scope_paths;
  // The paths an operation writes whatever stands there (a hard reset's:
  // where HEAD and the target differ, and the untracked files in its way),
  // for an operation that also overwrites every local change of tracked
  // files and nothing else. The capsule then keeps these paths and every
  // tracked path its own reading finds differing from HEAD or the index
  // (see `wants_changed_paths`, which must be set, as must `untracked` and
  // `object_id_bytes`): that reading comes once its copy of the index is
  // open, and the scope is settled from it, so the capsule keeps an index of
  // the scope's entries rather than the whole index of a large tree. The
  // manifest names the scope as for `scope_paths`. The capsule keeps the
  // whole tree instead when that reading fails, names a conflict, or the
  // tree has submodules (whose changes it does not name), when the scope
  // (these paths and the changed ones, each once) is empty or over 256
  // paths (the most an index of the scope's entries is built for; the
  // patches' command lines take 2,000 paths and 64 KB of names), or when
  // the index, or an entry in scope, is not one this store reads entry by
  // entry and puts back as it was. Not given together with `scope_paths`.
  std::optional<std::vector<std::string>> scope_with_changes = std::nullopt;
  // Of a whole-tree capsule: the tracked paths the operation writes whatever
  // stands there (a checkout's: where HEAD and its target differ). Where
  // git's checkout may write other bytes for them than they have on disk,
  // the capsule keeps those bytes (as it does of a scope), so that a restore
  // gives back files git calls unchanged exactly. Nothing else of the
  // capsule changes.
  std::optional<std::vector<std::string>> paths_rewritten = std::nullopt;
  // The untracked files that are not ignored, as a whole-tree
  // "status --porcelain=v2 --untracked-files=all -z" read just before listed
  // them, in git's order and in git's bytes. The archive takes exactly these:
  // the same set "ls-files --others --exclude-standard" gives. A file made
  // after that read is not in the archive; callers that delete or overwrite
  // untracked files check what they will remove against the archive once
  // the capsule exists. Not used together with `scope_paths`.
  std::optional<std::vector<std::string>> untracked;
  // The repository's Git folder and common folder (the main repository's,
  // for a linked worktree), as a reading of the caller's named them a moment
  // ago: the capsule then does not ask git for them again. Both or neither.
  std::optional<std::filesystem::path> git_dir = std::nullopt;
  std::optional<std::filesystem::path> common_dir = std::nullopt;
  // The length of the repository's object ids in bytes (20, or 32 in a
  // SHA-256 repository), when the caller knows it. With `scope_paths`, the
  // capsule then keeps an index of the entries in scope only (the entry
  // "index.scoped"), and the patches and the untracked listing are read
  // against it (git loads the whole index of a large tree for each of them
  // otherwise). Without it, or of an index this store cannot read entry by
  // entry, the capsule keeps the whole index.
  std::optional<std::size_t> object_id_bytes = std::nullopt;
  // Every ref with its object id as a listing of the caller's named them a
  // moment ago, in git's "<id> <name>" lines sorted by name (what
  // "for-each-ref --format='%(objectname) %(refname)'" prints): the
  // capsule's record of HEAD's commit comes from it.
  std::optional<std::string> ref_listing = std::nullopt;
  // When set (a whole-tree capsule, or one of `scope_with_changes`), the
  // capsule first reads which tracked paths differ from HEAD or the index,
  // the whole tree's status without the walk for untracked files, then
  // writes its patches of those paths alone: where nothing else differs
  // they are the whole tree's patches, and the walk the status makes is the
  // only one. The paths come back with the capsule
  // (`CaptureFindings::changed_paths`) for a caller that must look at the
  // same places again once the capsule exists. A capsule of `scope_paths`
  // reads none.
  bool wants_changed_paths = false;
  // With `wants_changed_paths`: the caller's own status of the whole tree without
  // untracked files ("status --porcelain=v2 --untracked-files=no -z"), asked
  // for once the capsule's copy of the index is open. It gives the status
  // only when it can vouch that the index and the working tree are still
  // what that status read; otherwise none, and the capsule reads its own.
  std::function<std::optional<std::string>()> tracked_status = nullptr;
  // With `scope_paths`: HEAD's entries at those paths, where the caller
  // knows them. When HEAD is still that commit and the index's entries of
  // the scope are exactly these, nothing in scope is staged, and the staged
  // patch is known empty without asking git.
  std::optional<HeadEntries> head_entries = std::nullopt;
  // When the capsule's files reach the disk. A caller that flushes them
  // together with its own durable writes just before it changes the
  // repository (see durable_point.hpp) takes them back, waiting, with the
  // capsule (`CheckpointStore::Created::unflushed`); `create`, which hands
  // back the capsule alone, flushes them before it returns either way. The
  // capsule's row is written meanwhile; until the point is flushed, a power
  // cut can leave the capsule damaged.
  enum class Flush { BeforeReturn, ByCaller };
  Flush flush = Flush::BeforeReturn;
};

// What a capsule's creation found on its way that its caller looks at
// again once the capsule exists.
struct CaptureFindings {
  // The tracked paths its reading found differing from HEAD or the index,
  // in git's bytes (both sides of a rename); none when it read none
  // (`wants_changed_paths` unset, a capsule of `scope_paths`, or the status
  // could not be read, when the patches cover the whole tree).
  std::optional<std::vector<std::string>> changed_paths;
  // Whether it asked the caller's `tracked_status`, and what that gave
  // (none where the caller could no longer vouch for its status).
  bool asked_tracked_status = false;
  std::optional<std::string> tracked_status;
};

}  // namespace checkpoint_store
