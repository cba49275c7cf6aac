#pragma once
// Where git keeps each thing inside a repository: the one place the program
// spells the names of git's own files and folders. Code that reads, copies,
// stats or watches one of them asks for it here by what it is, so a reader
// can find every place that touches, say, the index by looking for
// `git_layout::index`.
//
// Two folders matter. The Git folder of one working tree (`git_dir`: the
// `.git` folder, or `.git/worktrees/<name>` for a linked worktree, or the
// repository itself when bare) holds what belongs to that checkout: HEAD, the
// index, the markers of an operation under way. The common folder
// (`common_dir`: the same folder, except for a linked worktree, where it is
// the main Git folder) holds what all worktrees share: objects, refs,
// reflogs, configuration. Each function below says which one it takes.

#include <filesystem>
#include <string_view>

#include "git_domain/git_markers.hpp"

namespace git_domain::git_layout {

using Path = std::filesystem::path;

// The name of the Git folder (or of the file that names it) in a working
// tree.
inline constexpr std::string_view kDotGit = ".git";
inline Path dot_git(const Path& work_tree) { return work_tree / kDotGit; }

// A bare repository or a Git folder has these three; git itself takes a
// folder for one only when they are there.
inline constexpr std::string_view kHead = "HEAD";
inline constexpr std::string_view kObjects = "objects";
inline constexpr std::string_view kRefs = "refs";

// The name git gives the index file, and the lock it takes beside it.
inline constexpr std::string_view kIndex = "index";
inline constexpr std::string_view kLockSuffix = ".lock";

// ---- In the Git folder of one working tree (git_dir).

inline Path head(const Path& git_dir) { return git_dir / kHead; }
inline Path index(const Path& git_dir) { return git_dir / kIndex; }
inline Path index_lock(const Path& git_dir) { return git_dir / "index.lock"; }
// The file of a linked worktree's Git folder that names the common folder.
inline Path commondir(const Path& git_dir) { return git_dir / "commondir"; }
inline Path worktree_config(const Path& git_dir) { return git_dir / "config.worktree"; }
inline Path sparse_checkout(const Path& git_dir) { return git_dir / "info" / "sparse-checkout"; }
inline Path hooks(const Path& git_dir) { return git_dir / "hooks"; }

// The markers of an operation under way, named in git_markers.hpp's table.
inline Path marker(const Path& git_dir, const git_markers::Marker& marker) { return git_dir / marker.name; }
inline Path orig_head(const Path& git_dir) { return marker(git_dir, git_markers::kOrigHead); }
inline Path merge_head(const Path& git_dir) { return marker(git_dir, git_markers::kMergeHead); }
inline Path cherry_pick_head(const Path& git_dir) { return marker(git_dir, git_markers::kCherryPickHead); }
inline Path revert_head(const Path& git_dir) { return marker(git_dir, git_markers::kRevertHead); }
inline Path bisect_log(const Path& git_dir) { return marker(git_dir, git_markers::kBisectLog); }
inline Path bisect_start(const Path& git_dir) { return marker(git_dir, git_markers::kBisectStart); }
inline Path rebase_merge(const Path& git_dir) { return marker(git_dir, git_markers::kRebaseMerge); }
inline Path rebase_apply(const Path& git_dir) { return marker(git_dir, git_markers::kRebaseApply); }
// Present in rebase-apply/ when the run is `git am` rather than a rebase.
inline Path rebase_apply_applying(const Path& git_dir) { return marker(git_dir, git_markers::kRebaseApplyApplying); }
inline Path sequencer_todo(const Path& git_dir) { return marker(git_dir, git_markers::kSequencerTodo); }

// ---- In the common folder (common_dir).

inline Path config(const Path& common_dir) { return common_dir / "config"; }
inline Path packed_refs(const Path& common_dir) { return common_dir / "packed-refs"; }
inline Path shallow(const Path& common_dir) { return common_dir / "shallow"; }
inline Path info_attributes(const Path& common_dir) { return common_dir / "info" / "attributes"; }

// Refs as files: the folder, and the loose file of one full ref name
// ("refs/heads/main"), which lives at that relative path.
inline Path refs(const Path& common_dir) { return common_dir / kRefs; }
inline Path loose_ref(const Path& common_dir, std::string_view full_name) { return common_dir / full_name; }

// Reflogs: the folder, the reflog of one full ref name, and HEAD's (which is
// kept per working tree, in git_dir).
inline Path logs(const Path& dir) { return dir / "logs"; }
inline Path reflog(const Path& dir, std::string_view full_name) { return logs(dir) / full_name; }
inline Path stash_reflog(const Path& common_dir) { return reflog(common_dir, "refs/stash"); }
inline Path head_reflog(const Path& git_dir) { return reflog(git_dir, kHead); }

// The object database: loose objects in two-hex-digit folders, packs, and
// what can make git read objects from elsewhere or through a graph.
inline Path objects(const Path& common_dir) { return common_dir / kObjects; }
inline Path packs(const Path& objects_dir) { return objects_dir / "pack"; }
inline Path alternates(const Path& objects_dir) { return objects_dir / "info" / "alternates"; }
inline Path commit_graph(const Path& objects_dir) { return objects_dir / "info" / "commit-graph"; }
inline Path commit_graphs(const Path& objects_dir) { return objects_dir / "info" / "commit-graphs"; }

// Linked worktrees: the folder of registrations, and in each registration
// the file naming the worktree's `.git` file and the marker of a lock.
inline Path worktrees(const Path& common_dir) { return common_dir / "worktrees"; }
inline Path registration_gitdir(const Path& registration) { return registration / "gitdir"; }
inline Path registration_lock(const Path& registration) { return registration / "locked"; }

// The Git folders of submodules, nested under the owning repository's.
inline Path modules(const Path& common_dir) { return common_dir / "modules"; }

// Large-file storage keeps its objects beside git's.
inline Path lfs_objects(const Path& common_dir) { return common_dir / "lfs" / "objects"; }

// ---- The user's own files, outside any repository.

// `$XDG_CONFIG_HOME/git/<name>` (or `~/.config/git/<name>`): git's per-user
// configuration ("config") and attributes ("attributes").
inline Path user_file(const Path& config_home, std::string_view name) { return config_home / "git" / name; }

}  // namespace git_domain::git_layout
