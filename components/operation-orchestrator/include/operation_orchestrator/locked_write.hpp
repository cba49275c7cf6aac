#pragma once
// Writing a file of the Git directory back the way git itself does, under
// git's own lock: what a rollback and a restore use to put the index or HEAD
// back. Below both the engine and the restore code, which each use it.

#include <expected>
#include <filesystem>
#include <string>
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
std::expected<void, LockedWriteError> write_git_file_locked(const std::filesystem::path& target,
                                                            std::string_view bytes);

// Writes saved bytes back as the index of `git_dir`. Nothing is written when
// the index already holds them; a lock held by another writer refuses with
// "KVR-OPERATION-0012" and leaves the index untouched.
git_domain::Status restore_index_bytes(const std::filesystem::path& git_dir, std::string_view bytes);
// The same, for a caller that has just read the index: `current` is its
// bytes, not read again.
git_domain::Status restore_index_bytes(const std::filesystem::path& git_dir, std::string_view bytes,
                                       std::string_view current);

}  // namespace operation_orchestrator::exec
