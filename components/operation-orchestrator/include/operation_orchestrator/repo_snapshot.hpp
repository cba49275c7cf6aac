#pragma once
// One cheap reading of what an operation's plan rests on: HEAD, the refs,
// the index file's identity and the operation markers of the Git directory.
//
// The lifecycle takes it when it plans and again just before it executes:
// equal fingerprints mean the plan was made from the state the commands are
// about to meet, so the full re-plan can be skipped. The flight recorder's
// state hash is taken from the same reading, so a run reads the repository
// once before and once after its commands instead of once per consumer.
//
// A reading starts two small git processes side by side (one rev-parse, one
// ref listing; a later reading in the same action only the listing; no
// status, nothing that walks the working tree, nothing that loads the
// index). HEAD's branch, the index's identity (its file's metadata
// and trailing checksum), the markers and the hooks are read from the Git
// directory directly.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/operations/operation_type.hpp"
#include "git_domain/result.hpp"
#include "repo_reads/parameters.hpp"

namespace operation_orchestrator {

// Where a repository's Git data lives, as a reading found it.
struct RepoFolders {
  std::filesystem::path git_dir;     // absolute
  std::filesystem::path common_dir;  // absolute; differs from git_dir in a linked worktree
  bool bare = false;
};

struct RepoSnapshot {
  std::filesystem::path git_dir;     // absolute
  std::filesystem::path common_dir;  // absolute; differs from git_dir in a linked worktree
  bool bare = false;
  std::optional<std::string> head;      // HEAD's object id; absent on an unborn branch
  std::optional<std::string> head_ref;  // the full ref HEAD points to; absent when detached
  std::map<std::string, std::string> refs;  // full name -> object id
  // Each branch's configured upstream as git names it (full ref name), for
  // the branches that have one; whether that ref exists is in `refs`.
  std::map<std::string, std::string> upstreams;
  // The symbolic refs among `refs` (refs/remotes/origin/HEAD, say) and the
  // ref each names; `refs` holds the id that ref resolves to.
  std::map<std::string, std::string> symrefs;
  bool refs_unread = false;
  // How many refs the listing named, the checkpoint store's own left out.
  std::size_t refs_listed = 0;
  // Device, inode, size, modification time and trailing checksum of the
  // index file: git replaces the file (and writes a new checksum) whenever it
  // changes the index. "none" when there is no index, "unreadable" when it
  // cannot be examined.
  std::string index_identity = "none";
  // Whether the index file starts with git's index signature.
  bool index_readable = false;
  std::vector<std::string> markers;    // operation-in-progress markers, sorted
  std::vector<std::string> worktrees;  // names of linked worktrees, sorted
  std::vector<std::string> hooks;      // executable hooks, sorted

  // What a plan depends on: HEAD, its ref, the refs, the index, the markers
  // and the hooks. Empty when a part could not be read (an unknown state
  // never matches).
  [[nodiscard]] std::string fingerprint() const;
  // The flight recorder's state hash: the fingerprint's parts plus the
  // linked worktrees.
  [[nodiscard]] std::string state_hash() const;
  // Whether a commit landed where the ref names it: HEAD is attached to
  // `ref` (or detached when `ref` is "HEAD") and both point at `commit`.
  [[nodiscard]] bool head_at(const std::string& ref, const std::string& commit) const;
  // The branch HEAD is on as `git symbolic-ref --short HEAD` names it: no
  // branch when detached. Unknown (the outer optional empty) when only git
  // can say: HEAD on a ref outside refs/heads/, refs not read, or a short
  // name another ref shares (git then names it longer).
  [[nodiscard]] std::optional<std::optional<std::string>> short_branch() const;
  [[nodiscard]] RepoFolders folders() const { return {git_dir, common_dir, bare}; }
};

git_domain::Result<RepoSnapshot> read_repo_snapshot(const repo_reads::GitCli& git);

// A reading of the same repository whose folders an earlier reading of the
// same action named a moment ago: only the refs are listed (one process),
// and HEAD's id is taken from its file and that listing. A full reading when
// the HEAD file says something else than a ref under refs/ or an id (a ref
// backend that keeps HEAD elsewhere), HEAD's branch is not among the refs
// listed (unborn, or broken), or the refs cannot be listed.
git_domain::Result<RepoSnapshot> read_repo_snapshot(const repo_reads::GitCli& git, const RepoFolders& known);

// The reading after commands that move no ref and never HEAD (a discard,
// staging or unstaging of paths): HEAD and the refs as `before` read them,
// everything else (the index, the markers, the worktrees, the hooks) read
// again. A ref some other program moved meanwhile is then not taken for the
// run's own move (an undo would put it back) but is left for the flight
// recorder to find as a change made outside. A full reading when HEAD's file
// no longer says what `before` read.
git_domain::Result<RepoSnapshot> read_repo_snapshot_refs_unmoved(const repo_reads::GitCli& git,
                                                                 const RepoSnapshot& before);

// A reading with `known`'s folders, HEAD and refs, and everything read from
// the Git directory's own files (the index, the markers, the worktrees, the
// hooks) read again now.
RepoSnapshot with_git_dir_files_read_again(const RepoSnapshot& known);

// A reading with `known`'s folders and refs, HEAD as its file says now
// (the id of the branch it names taken from `known`'s refs, or the id a
// detached HEAD's file holds), and the Git directory's own files read again:
// a switch of branches writes HEAD's file and no ref. None when the file
// says something else than a ref under refs/ or an id, or names a branch
// `known`'s refs lack (unborn, or broken): git must say.
std::optional<RepoSnapshot> with_head_read_again(const RepoSnapshot& known);

// Whether a plan of `type` rests only on what `plan_fingerprint` covers, so
// an unchanged fingerprint at execution spares the re-plan.
bool plan_fingerprint_covers(git_domain::operations::OperationType type);

// The fingerprint a plan of `type` with `params` is checked against: the
// snapshot's, and for a discard, stage or unstage of whole paths also the
// identity (type, size, times, inode) of each path it names in the working
// tree. Empty when the type is not covered or a named path is a folder,
// whose contents no identity of its own describes.
std::string plan_fingerprint(const RepoSnapshot& snapshot, const repo_reads::GitCli& git,
                             git_domain::operations::OperationType type, const repo_reads::Params& params);

// The identity of the configuration git reads in this repository (see
// git_native_adapter/configuration_identity.hpp). Empty when it cannot be
// told; an empty identity never equals another.
std::string configuration_identity(const RepoSnapshot& snapshot);

// The state hash of the given parts; RepoSnapshot::state_hash and every
// other reading that must hash like it (the flight recorder's reconciler)
// go through this one function.
std::string repository_state_hash(const std::optional<std::string>& head, const std::optional<std::string>& head_ref,
                                  const std::map<std::string, std::string>& refs, bool refs_unread,
                                  const std::string& index_identity, const std::vector<std::string>& markers,
                                  const std::vector<std::string>& worktrees);

}  // namespace operation_orchestrator
