#pragma once
// The one helper for files that must never be seen half-written: capsule
// manifests and checksums, saved reports, anything a crash must leave either
// old or new. The bytes go to a temporary file in the same folder, which is
// flushed to disk and then renamed over the target; the folder itself is
// flushed last so the rename survives a power loss.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace git_domain::atomic_file {

// Why a write failed: the step ("create", "write", "fsync", "rename",
// "sync folder") and the system error.
struct WriteError {
  std::string step;
  std::error_code code;

  // "{step}: {system message}"
  [[nodiscard]] std::string message() const;
};

// Writes `bytes` to `target` atomically. `mode` is the permission of the new
// file (before the process's file-creation mask), so secrets can be written
// 0600 from the start. The folder must exist. On failure the target is
// untouched and the temporary file is removed.
std::expected<void, WriteError> write(const std::filesystem::path& target, std::string_view bytes,
                                      mode_t mode = 0644);

// Writes `bytes` straight into `target`, created with `mode` or truncated (a
// link in its place is refused), with no temporary file and no fsync. Only
// for files inside a folder that is flushed and published as a whole later
// (capsule entries), where a flush per file would be wasted. The folder must
// exist.
std::expected<void, std::error_code> write_unsynced(const std::filesystem::path& target, std::string_view bytes,
                                                    mode_t mode = 0644);

// Writes all of `bytes` to an open descriptor, going on after short writes
// and interrupted calls; the error is the first the system reports.
std::error_code write_all(int fd, std::string_view bytes);

// Flushes a folder's entries (a created or renamed file's name) to disk.
std::expected<void, std::error_code> sync_directory(const std::filesystem::path& folder);

}  // namespace git_domain::atomic_file
