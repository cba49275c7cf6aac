#pragma once
// What the commit history of a repository depends on, read from the file
// system without starting git.
//
// A history listing over all branches, remote-tracking branches and tags
// changes only when one of these moves: HEAD, a branch, remote-tracking
// branch, tag or replacement ref (loose, packed or in a reftable), the
// shallow boundary, the grafts file or the configuration (upstreams,
// decoration filters, whether replacements apply) in any file git reads:
// the system and global files, the repository's own and every file one of
// them includes. `HistoryState::key` condenses all of them, so a
// reader that kept what one listing produced can tell, at the price of a few
// `stat` calls, whether it may answer from what it kept.
//
// The key holds names and file identities (device, inode, size, modification
// time). Git replaces a ref file by renaming a new one over it, so every
// update gives the file a new inode; a file modified within the last
// moments could still change again within the same time stamp, so a state
// that young has no key at all and nothing may be reused for it.

#include <chrono>
#include <filesystem>
#include <string>

namespace git_native_adapter {

struct HistoryState {
  // Equal non-empty keys mean the history listing is the same. Empty when
  // the repository could not be located or read, or was written just now.
  std::string key;
  // What HEAD names: a commit id when detached, otherwise the ref it points
  // to ("refs/heads/main"); both empty when HEAD could not be read.
  std::string head_oid;
  std::string head_ref;
  // True when the file system alone shows that HEAD names a commit (it is
  // detached, or its branch is a loose ref file or a line of packed-refs);
  // false when only git can say (a reftable, an unborn branch).
  bool head_resolves_on_disk = false;
};

// Files modified less than this long before a reading make the state too
// young to have a key.
inline constexpr std::chrono::milliseconds kHistoryStateSettle{50};

// Reads the state of the repository git would find from `folder` (the
// folder itself, a worktree root holding ".git", or a Git directory).
HistoryState read_history_state(const std::filesystem::path& folder);

// The same kind of key for what `git config` and `git remote -v` answer:
// every configuration file git reads for the repository git would find from
// `folder` (with what they include) and the old "remotes" and "branches"
// folders. Equal non-empty keys mean the answers are the same; empty when
// the repository could not be located or a file was written just now.
std::string read_configuration_key(const std::filesystem::path& folder);

}  // namespace git_native_adapter
