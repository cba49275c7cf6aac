#pragma once
// The parts of a capsule that CheckpointStore::create captures, one file
// each: refs and HEAD (capture_refs.cpp), the index (index_copy.cpp), the
// patches and file modes (capture_patches.cpp), the state of an operation
// in progress (capture_operation_state.cpp), the untracked files
// (capture_untracked.cpp) and the configuration listing
// (capture_config.cpp). Private to the store; create.cpp takes them as its
// steps, and seal.cpp writes the manifest and the row.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checkpoint_store/capsule_files.hpp"
#include "checkpoint_store/capture_input.hpp"
#include "checkpoint_store/manifest.hpp"
#include "checkpoint_store/working_files.hpp"
#include "git_calls.hpp"
#include "git_domain/result.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace checkpoint_store::capture {

namespace fs = std::filesystem;


// The runner's usual 8 MiB output cap is too small for the patches of a
// large working tree (a few modified binaries exceed it) and for the
// untracked listing of a big tree; hitting it would block every risky
// operation there. These caps still bound what a capsule holds in memory.
inline constexpr std::uint64_t kPatchCap = 1024ull * 1024 * 1024;
inline constexpr std::uint64_t kUntrackedListingCap = 256ull * 1024 * 1024;

inline bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

inline bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The first `count` characters of a text.
inline std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, git_domain::text::char_prefix_bytes(text, count)));
}

using GitEnv = std::vector<std::pair<std::string, std::string>>;

struct GitDirs {
  fs::path git_dir;     // HEAD, index, logs/HEAD, operation state
  fs::path common_dir;  // refs, packed-refs, logs/refs
  [[nodiscard]] bool linked() const { return git_dir != common_dir; }
};

class CapsuleWriter {
 public:
  CapsuleWriter(fs::path dir) : dir_(std::move(dir)) {}

  git_domain::Status entry(std::string_view name, std::string_view bytes) {
    return write_entry(dir_, name, bytes, checksums_);
  }

  [[nodiscard]] const fs::path& dir() const { return dir_; }
  ChecksumList& checksums() { return checksums_; }
  std::vector<std::string>& notes() { return notes_; }

 private:
  fs::path dir_;
  ChecksumList checksums_;
  std::vector<std::string> notes_;
};

// HEAD's ref and commit as "symbolic-ref HEAD" and "rev-parse HEAD" give
// them, read from the HEAD file and the refs the capsule saved (or the
// caller's listing of them). Nothing when only git can tell: HEAD holds
// neither a ref nor an id, or names a ref the refs at hand lack (an unborn
// branch, or refs kept other than in files).
struct HeadValues {
  std::optional<std::string> ref;
  std::optional<std::string> oid;
};

// ---- refs (capture_refs.cpp) ------------------------------------------------
git_domain::Status capture_refs(CapsuleWriter& w, const GitDirs& dirs);
std::optional<HeadValues> head_from_refs(std::string_view head_file,
                                         const std::vector<std::pair<std::string, std::string>>& refs);
std::vector<std::pair<std::string, std::string>> listed_refs(std::string_view listing);
std::optional<std::string> head_value(const git_native_adapter::GitCli& git, std::vector<std::string> args);

// ---- patches (capture_patches.cpp) --------------------------------------------
// `files_as_cached`: every tracked file the patches cover is, as the
// index's cached file data shows beyond doubt, the content of its entry:
// the unstaged patch is empty without asking git. `index_as_head`: every
// index entry the patches cover is HEAD's, as a status just read says or
// HEAD's entries the caller gave do: the staged patch is empty without
// asking git.
// The unstaged patch of named paths and the bytes of the files it keeps,
// written here (see unstaged_patch_here).
struct UnstagedHere {
  std::string patch;
  std::vector<working_files::Kept> kept;
};
// `here`: the unstaged patch was written here, and git is not asked for
// it; its kept bytes are the capsule's "working-files".
git_domain::Status capture_patches(CapsuleWriter& w, const git_native_adapter::GitCli& git,
                                   const std::vector<std::string>& scope, const GitEnv& env,
                                   bool files_as_cached = false, bool index_as_head = false,
                                   UnstagedHere* here = nullptr);
// The unstaged patch of `scope_paths` (the capsule's scope), written here
// without starting git, where it can be told beyond doubt what git stores
// each file as: each path is one plain file's entry in `scoped_index` (the
// capsule's index of the scope), at stage 0, not a link, submodule, folder
// or intended addition, nor marked for git not to look at; the file is a
// regular one with the entry's executable bit; no attributes can apply to
// it (none in the tree above it, on disk or in `whole_index`; the caller
// checks those outside the tree); and it holds no carriage return, so no
// line-ending setting changes it. A file whose bytes are not the entry's
// content gets a binary patch of its whole new content ("literal"), which
// git applies over the entry's content and checks by both ids; others get
// nothing, as in git's diff. None when anything is otherwise: git writes
// the patch.
std::optional<UnstagedHere> unstaged_patch_here(const fs::path& top, std::string_view whole_index,
                                                std::string_view scoped_index,
                                                const std::vector<std::string>& scope_paths,
                                                std::size_t hash_bytes);
// The tracked paths whose index entry differs from HEAD or whose file
// differs from the index, as a whole-tree status without the walk for
// untracked files names them (both sides of a rename, a conflicted path
// once), in git's bytes, and whether any index entry differs from HEAD's
// and any file from its entry, and whether any path is in conflict. It
// leaves the index file as it is. None when git cannot tell or prints a
// record this reader does not know.
struct ChangedPaths {
  std::vector<std::string> paths;
  bool staged = false;
  bool unstaged = false;
  bool conflicted = false;
};
std::optional<ChangedPaths> changed_tracked_paths(const git_native_adapter::GitCli& git);
// The bytes on disk of the files `unstaged_patch` leaves with content, as
// the entry "working-files" (none when there are none).
git_domain::Status capture_working_files(CapsuleWriter& w, const fs::path& top, std::string_view unstaged_patch);
// The same paths named by a status read without untracked files ("-z",
// renames paired or not: both sides of a pair are named).
std::optional<ChangedPaths> changed_tracked_paths_in(std::string_view status);
// The pathspecs after "--" that limit the patches to `paths`, each matched
// as the exact name it is; none when they would not fit one command line.
std::optional<std::vector<std::string>> literal_pathspecs(const std::vector<std::string>& paths);
git_domain::Status capture_file_modes(CapsuleWriter& w, const git_native_adapter::GitCli& git,
                                      const std::vector<std::string>& scope, const GitEnv& env,
                                      std::string_view config_listing);

// ---- operation state (capture_operation_state.cpp) ----------------------------
git_domain::Status capture_operation_state(CapsuleWriter& w, const GitDirs& dirs);

// ---- untracked files (capture_untracked.cpp) ----------------------------------
git_domain::Result<git_calls::Output> list_untracked(const git_native_adapter::GitCli& git,
                                                     const std::vector<std::string>& scope, const GitEnv& env);
git_domain::Result<git_calls::Output> listing_of(const std::vector<std::string>& paths);
git_domain::Status capture_untracked(CapsuleWriter& w, const git_native_adapter::GitCli& git,
                                     git_domain::Result<git_calls::Output> listed, std::vector<std::string>& skipped);

// ---- configuration listing (capture_config.cpp) -------------------------------
std::optional<std::string> config_listing_key(const git_native_adapter::GitCli& git, const std::string& version,
                                              const GitDirs& dirs);
std::optional<git_calls::Output> known_config_listing(const git_native_adapter::GitCli& git,
                                                      const std::optional<std::string>& key);
void remember_config_listing(const git_native_adapter::GitCli& git, const std::string& version, const GitDirs& dirs,
                             const std::optional<std::string>& key, const git_calls::Output& listed);

}  // namespace checkpoint_store::capture
