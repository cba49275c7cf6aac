#pragma once
// RepoState: the flight recorder's reading of one repository at one instant,
// its state hash, and the differences between two readings.
//
// A reading is taken entirely through git and a few files of the Git
// metadata directory and never writes to the repository (status runs with
// optional locks off), so a watcher reacting to it does not loop.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git_domain/result.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace flight_recorder::state {

struct RefCreated {
  std::string name;
  std::string oid;
  friend bool operator==(const RefCreated&, const RefCreated&) = default;
};
struct RefDeleted {
  std::string name;
  std::string oid;
  friend bool operator==(const RefDeleted&, const RefDeleted&) = default;
};
struct RefUpdated {
  std::string name;
  std::string before;
  std::string after;
  friend bool operator==(const RefUpdated&, const RefUpdated&) = default;
};
struct HeadMoved {
  std::optional<std::string> before;
  std::optional<std::string> after;
  friend bool operator==(const HeadMoved&, const HeadMoved&) = default;
};
struct HeadSwitched {
  std::optional<std::string> before;
  std::optional<std::string> after;
  friend bool operator==(const HeadSwitched&, const HeadSwitched&) = default;
};
struct IndexChanged {
  friend bool operator==(const IndexChanged&, const IndexChanged&) = default;
};
struct StashChanged {
  friend bool operator==(const StashChanged&, const StashChanged&) = default;
};
struct WorktreesChanged {
  friend bool operator==(const WorktreesChanged&, const WorktreesChanged&) = default;
};
struct OperationStateChanged {
  friend bool operator==(const OperationStateChanged&, const OperationStateChanged&) = default;
};

using StateChange = std::variant<RefCreated, RefDeleted, RefUpdated, HeadMoved, HeadSwitched, IndexChanged,
                                 StashChanged, WorktreesChanged, OperationStateChanged>;

// What the caller of a refresh read moments before for the same refresh: a
// digest of its working-tree status and the stash commit ids, newest first.
struct StatusReading {
  std::string status_hash;
  std::vector<std::string> stash;
  // Where the Git directory is and what HEAD was, as the same status read
  // found them; without it git is asked.
  struct Located {
    std::filesystem::path git_dir;
    std::optional<std::string> head;      // absent on an unborn branch
    std::optional<std::string> head_ref;  // absent when detached
  };
  std::optional<Located> located;
};

// What the caller of an own change read moments before for its own checks:
// where the Git directories are, HEAD, its branch and every ref (the same
// listing a capture makes).
struct RefsReading {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  std::optional<std::string> head;
  std::optional<std::string> head_ref;
  std::map<std::string, std::string> refs;
  bool refs_unread = false;
};

struct RepoState {
  std::optional<std::string> head;      // HEAD's object id; absent on an unborn branch
  std::optional<std::string> head_ref;  // full ref HEAD points to; absent when detached
  std::map<std::string, std::string> refs;  // full name -> object id, ascending by name bytes
  // The index file's content identity (its size and closing checksum, or a
  // SHA-256 of the file when git wrote no checksum), "none" when unreadable.
  std::string index_hash = "none";
  // SHA-256 of the working-tree status as read (porcelain v2, or the status
  // a caller already read and hands over), "unknown" on failure.
  std::string status_hash = "unknown";
  std::vector<std::string> stash;           // stash commit ids, newest first
  std::vector<std::string> worktrees;       // registered worktree paths, main one included
  std::vector<std::string> markers;         // operation-in-progress markers, sorted
  // Parts whose git read failed (or ran over its output cap): their fields
  // are empty, which says nothing about the repository. A reconcile takes
  // the baseline's value for them instead of reporting everything deleted.
  bool refs_unread = false;
  bool worktrees_unread = false;
  // The working-tree status was deliberately not read (see WorkingTree).
  bool status_unread = false;
  // The registered linked worktrees as the Git directory records them (each
  // one's name and the path of its checkout). Neither hashed nor compared:
  // while it holds, a reading may take `worktrees` from its baseline
  // instead of asking git.
  std::string worktree_records;

  // Reads the repository. Fails only when the Git metadata directory cannot
  // be found; any other failed step leaves its field at the fallback.
  // With `given`, the working tree and the stash are not read a second time.
  // Whether a reading walks the working tree for its status. The status only
  // feeds the state hash (a plain file edit yields no event), so a reading
  // taken around the application's own change skips that walk and keeps
  // the baseline's value.
  enum class WorkingTree { Read, Skip };
  // With `baseline`, the worktrees are taken from it while their records
  // in the Git directory are unchanged, as `from_refs_reading` does.
  static git_domain::Result<RepoState> capture(const git_native_adapter::GitCli& git,
                                               std::optional<StatusReading> given = std::nullopt,
                                               WorkingTree working_tree = WorkingTree::Read,
                                               const RepoState* baseline = nullptr);
  // A reading around the application's own change built on `reading`: the
  // index, the markers and the stash (from its log) are read from the Git
  // directory, the worktrees are taken from `baseline` while their records
  // are unchanged, and the working-tree status is not read. Git runs only
  // where the files cannot answer (refs kept elsewhere, a changed worktree
  // registration).
  static RepoState from_refs_reading(const git_native_adapter::GitCli& git, RefsReading reading,
                                     const RepoState* baseline);
  // Only the refs (every other field at its fallback).
  static RepoState capture_refs(const git_native_adapter::GitCli& git);

  // Takes the baseline's value for every part this reading could not read.
  void keep_unread_from(const RepoState& baseline);

  // The text that `state_hash` hashes (one line per field, "v1" first).
  [[nodiscard]] std::string hash_text() const;
  // 64 lower-case hexadecimal characters; equal exactly for equal readings.
  [[nodiscard]] std::string state_hash() const;
  // What leads from `baseline` to this reading. The working-tree status is
  // not compared: a plain file edit changes the hash but yields no change.
  [[nodiscard]] std::vector<StateChange> diff(const RepoState& baseline) const;

  friend bool operator==(const RepoState&, const RepoState&) = default;
};

// "refs/heads/x", "refs/remotes/x" and "refs/tags/x" become "x"; any other
// name is returned unchanged.
std::string short_ref_name(std::string_view name);
// The first 7 characters of an object id (the whole text when shorter).
std::string short_oid(std::string_view oid);

}  // namespace flight_recorder::state
