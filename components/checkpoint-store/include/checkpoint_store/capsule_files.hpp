#pragma once
// File work of the capsule store: writing entries into a capsule folder,
// copying git's ref and reflog trees, and walking a folder.
//
// Capsules hold untracked files, the index and reflogs, so their folders are
// created 0700 and their files 0600. Names that become paths (repository
// ids, capsule ids, entry names) are checked first, so no value can reach
// outside the capsule root.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoint_store/manifest.hpp"
#include "git_domain/result.hpp"

namespace checkpoint_store {

inline constexpr unsigned kCapsuleFolderMode = 0700;
inline constexpr unsigned kCapsuleFileMode = 0600;

// One path component that stays where it is put: not empty, no "/" or "\",
// no NUL, not beginning with "." (so neither "." nor ".." nor a hidden
// scratch name).
bool is_safe_component(std::string_view name);

// An entry name: "/"-separated components, none empty, "." or "..", no NUL,
// not absolute.
bool is_safe_entry_name(std::string_view name);

// Creates `folder` and its missing parents with mode 0700 (before the
// file-creation mask). An existing folder is left as it is.
std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& folder);

// Writes capsule/entry (parents created, an existing file replaced, a link in
// its place not followed) and appends (entry, SHA-256) to the list.
// Errors: store "cannot write {entry}: {error}".
git_domain::Status write_entry(const std::filesystem::path& capsule, std::string_view entry, std::string_view bytes,
                               ChecksumList& checksums);

// Copies every regular file below `source` (as `walk_files` finds it) to the
// same relative path below `target`, a folder inside the capsule, and
// appends a pair for each; the entry name is the path relative to the
// capsule. A missing source copies nothing. A file for which `leave_out`
// (given its path relative to `source`, "/"-separated) says true is left out
// (a linked worktree takes its HEAD reflog from its own git directory, not
// the common one).
// Errors: store "cannot read {path}: {error}", "cannot write capsule: {error}".
git_domain::Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                             ChecksumList& checksums,
                             const std::function<bool(std::string_view relative)>& leave_out = nullptr);

// Every regular file below `folder` (links to files followed, links to
// folders never descended into, so a link loop ends), sorted by path
// components. Unlistable folders and unreadable entries are skipped.
std::vector<std::filesystem::path> walk_files(const std::filesystem::path& folder);

// The total size of the files `walk_files` finds.
std::uint64_t dir_size(const std::filesystem::path& folder);

// Reads a whole file. With `no_follow`, a link in the last component is
// refused.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, bool no_follow = false);

}  // namespace checkpoint_store
