#pragma once
// The capsule's copy of the index, and the index of a scope's entries that
// git reads in place of the whole index while a scoped capsule is taken.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "checkpoint_store/capture_input.hpp"
#include "checkpoint_store/manifest.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/scoped_index.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace checkpoint_store::capture {

// Copies the index into the capsule beside the work that follows: a large
// working tree's index runs to megabytes, and reading, hashing, writing and
// flushing it takes as long as a diff. The file is opened before any of
// those runs start, so the copy holds the bytes of that moment even when a
// diff then writes a refreshed index in its place (git replaces the file, it
// never rewrites it in place).
//
// A capsule scoped to named paths keeps only what a restore of those paths
// writes back: an index of their entries, built from the very bytes read
// here (which the scope's patches and untracked listing then read too, see
// ScopedIndex below), a file of a few hundred bytes where the whole index of
// a large tree is megabytes to write and flush. Without a known id length,
// or of an index this reader does not know fully, the whole file is kept.
// A capsule whose scope is settled only once it read what differs
// (`CaptureInput::scope_with_changes`) keeps the bytes read here until then,
// and is told which of the two to keep (`keep_scope`, `keep_whole`).
class IndexCopy {
 public:
  IndexCopy(const fs::path& capsule, const GitDirs& dirs, const CaptureInput& input);

  // Whether the copy waits to be told what to keep.
  [[nodiscard]] bool deferred() const { return deferred_; }
  // Of a deferred copy: keeps the index of `scope`'s entries, built from
  // the bytes read when the copy was opened. False, keeping nothing yet,
  // when that index cannot be built or an entry in scope carries what a
  // restore of entries one by one does not put back (a mark for git not to
  // look at the file, skip-worktree or assume-unchanged): the caller keeps
  // the whole copy then. Once kept, the check that the index is still
  // current compares every entry, not the scope's alone: the scope came from
  // the index as it was, and the operation overwrites what differs anywhere.
  [[nodiscard]] bool keep_scope(const fs::path& capsule, const std::vector<std::string>& scope);
  // Of a deferred copy: writes and flushes the whole copy beside what
  // follows, as a copy of a whole-tree capsule.
  void keep_whole(const fs::path& capsule);

  // Whether every tracked file of the scope is, as its entry's cached data
  // shows beyond doubt (git's own first judgement, the same one its diff
  // makes), the content of its entry: false when anything is unusual or no
  // scoped copy was made.
  [[nodiscard]] bool scope_files_as_cached(const fs::path& top) const;

  // Whether the index's entries of the scope are exactly `head`'s: every
  // path of the scope is one `head` names, each entry at or below them is
  // one of those at stage 0 with HEAD's mode and object, and HEAD's file at
  // each of them has its entry. False when anything is unusual or no scoped
  // copy was made.
  [[nodiscard]] bool scope_entries_are(const HeadEntries& head) const;

  // Whether the whole index holds the tree `tree` names, as git's own cache
  // of the index's trees says (intended additions aside, which no tree
  // holds): false when that cache is out of date or unknown.
  [[nodiscard]] bool whole_index_is(const std::optional<std::string>& tree, std::size_t hash_bytes) const;

  // The unstaged patch of the scope, written here from the scope's entries
  // and the files (see unstaged_patch_here); none without a scoped copy.
  [[nodiscard]] std::optional<capture::UnstagedHere> unstaged_here(const fs::path& top) const;

  // The tracked regular files (stage 0, intended additions aside) at or
  // below `paths`, and whether the index holds a ".gitattributes" at any
  // path; none when the index cannot be read entry by entry here.
  struct TrackedFiles {
    std::vector<std::string> files;
    bool attributes = false;
  };
  [[nodiscard]] std::optional<TrackedFiles> tracked_files_at(const std::vector<std::string>& paths) const;
  // The index of the scope's entries the capsule keeps, when it keeps one.
  [[nodiscard]] const git_native_adapter::index_stat::ScopedIndex* scoped() const {
    return scoped_ ? &*scoped_ : nullptr;
  }

  // Whether the index the copy holds is still the repository's once the
  // changes were read: they were read against the index in place then,
  // and a copy older than them would put back an index they do not fit (an
  // edit staged meanwhile would be in neither). A file replaced only to
  // refresh its cached data still lists the same entries; for a scoped
  // copy, the same entries of the scope's paths (of every path, for a scope
  // settled from the changes: see `keep_scope`).
  git_domain::Status check_still_current(const git_native_adapter::GitCli& git, const fs::path& capsule,
                                         const GitDirs& dirs);

  // Waits for the copy and adds its entries to the capsule's list.
  git_domain::Status finish(CapsuleWriter& w);

 private:
  // The entries at or below a path of the scope (the scoped copy also holds
  // one below each folder above them, which git needs and which are not
  // the capsule's).
  [[nodiscard]] std::function<bool(std::string_view)> in_scope() const;

  git_domain::Status write(const fs::path& capsule);

  bool present_ = false;
  bool deferred_ = false;
  bool compare_every_entry_ = false;
  struct stat opened_{};
  std::optional<git_native_adapter::whole_file::Reading> reading_;
  std::string_view bytes_;
  std::optional<git_native_adapter::index_stat::ScopedIndex> scoped_;
  std::vector<std::string> scope_;
  std::size_t hash_bytes_ = 0;
  git_domain::Status read_status_;
  git_domain::Status status_;
  ChecksumList checksums_;
  std::jthread worker_;  // last: joined before the rest goes
};

// A scoped capsule's patches and untracked listing ask git about a few
// paths, yet git loads the whole index for each: of a large tree, tens of
// megabytes of entries, the longest part of such a capsule. They read
// instead the index of the scope's entries the capsule keeps (and those git
// consults on the way to them), built from the bytes of the index in place,
// so what they read is what the capsule holds; the check that the index did
// not change meanwhile stands as before. git reads a copy of it in the
// capsule's private folder (a refreshing diff may write its own over it),
// gone before the capsule is counted and made to exist. Without a scope, a
// known id length or an index this reader knows fully, git reads the index
// itself.
class ScopedIndex {
 public:
  ScopedIndex(const fs::path& capsule, const fs::path& top, const IndexCopy& copy,
              const std::optional<std::vector<std::string>>& scope);
  ScopedIndex(const ScopedIndex&) = delete;
  ScopedIndex& operator=(const ScopedIndex&) = delete;
  ~ScopedIndex() { remove(); }

  [[nodiscard]] const GitEnv& env() const { return env_; }
  [[nodiscard]] bool nothing_untracked() const { return nothing_untracked_; }

  // Removes the file and the lock a refreshing diff may have left beside it.
  void remove() const;

 private:
  fs::path file_;
  GitEnv env_;
  bool nothing_untracked_ = false;
};

}  // namespace checkpoint_store::capture
