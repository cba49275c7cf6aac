#pragma once
// Writing a file of the Git directory back the way git itself does, under
// git's own lock: what a rollback and a restore use to put the index or HEAD
// back. Below both the engine and the restore code, which each use it.

#include <expected>
#include <filesystem>
#include <string>
#include <ctime>
#include <optional>
#include <string_view>

#include "git_domain/result.hpp"

namespace operation_orchestrator::exec {

// Replaces a file of the git directory the way git itself does: create
// "<name>.lock" exclusively (an existing lock means another writer, and the
// file is left alone), write, flush to disk, rename over the file. Errors
// carry the file-system message.
struct LockedWriteError {
  enum class Kind { Locked, Io };
  Kind kind = Kind::Io;
  std::filesystem::path lock_path;
  std::string message;
};
// `modified`: the modification time the file is given before it is
// renamed into place (see restore_index_bytes).
std::expected<void, LockedWriteError> write_git_file_locked(const std::filesystem::path& target,
                                                            std::string_view bytes,
                                                            std::optional<struct timespec> modified = std::nullopt);

// Writes saved bytes back as the index of `git_dir`. Nothing is written when
// the index already holds them; a lock held by another writer refuses with
// "KVR-OPERATION-0012" and leaves the index untouched.
// `cached_at`: the time of the index file the bytes were read from, which
// the index written back carries. git trusts the file data an entry caches
// only when it is older than the index's own time; dated now, the index
// would vouch for an entry cached in the very second its file was
// rewritten with the same size.
git_domain::Status restore_index_bytes(const std::filesystem::path& git_dir, std::string_view bytes,
                                       std::optional<struct timespec> cached_at);
// The same, for a caller that has just read the index: `current` is its
// bytes, not read again.
git_domain::Status restore_index_bytes(const std::filesystem::path& git_dir, std::string_view bytes,
                                       std::string_view current, std::optional<struct timespec> cached_at);

}  // namespace operation_orchestrator::exec
