#pragma once
// File-system access of the working-tree operations that touch files
// directly instead of through git: reading a working-tree file without
// following a final symbolic link and without blocking, and writing below a
// directory descriptor whose every component was opened without following
// links, so the directory that was checked is the directory written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "git_native_adapter/child_process.hpp"

namespace git_native_adapter::worktree_fs {

// The system's text for an errno value.
std::string errno_text(int error);

inline constexpr std::string_view kNotRegular = "not a regular file";

struct FileBytes {
  std::string bytes;       // at most `limit` bytes
  bool over_limit = false;  // the file held more than `limit` bytes
};

// Opens `path` with O_NOFOLLOW|O_NONBLOCK (a symbolic link fails, a FIFO
// does not block) and requires a regular file. A file whose size is above
// `limit` is not read (over_limit, no bytes); otherwise at most `limit` + 1
// bytes are read, so a file that grew after its size was taken is still
// bounded and reported over the limit. The error is the system's text, or
// kNotRegular for a link, a directory, a FIFO or a device.
std::expected<FileBytes, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// Opens the directory `canonical_dir`, which must lie under
// `canonical_root`, by walking from the root one component at a time with
// O_NOFOLLOW: a component swapped for a symbolic link after the check fails
// instead of leading elsewhere.
std::expected<UniqueFd, std::string> open_dir_beneath(const std::filesystem::path& canonical_root,
                                                const std::filesystem::path& canonical_dir);

// True when `inner` is `outer` or lies below it, compared component by
// component (so "/repo-other" is not below "/repo").
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace git_native_adapter::worktree_fs
