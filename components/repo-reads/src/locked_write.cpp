// Replacing a file of the Git directory under git's own lock.

#include "repo_reads/locked_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "git_domain/atomic_file.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::exec {

namespace fs = std::filesystem;
using git_domain::fail;
using git_domain::KvrError;
using git_domain::Status;

namespace {

std::string sys_message(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

// The lock file is also the new content: the bytes go to `<target>.lock`, and renaming it over the
// target both publishes them and gives up the lock. Readers see the old file or the new one, not a
// half-written one.
std::expected<void, LockedWriteError> write_git_file_locked(const fs::path& target, std::string_view bytes,
                                                            std::optional<struct timespec> modified) {
  fs::path lock = target;
  lock += ".lock";
  // O_EXCL makes creation the act of locking. When the file is already there, it belongs to
  // another writer, so it is reported as Locked and left in place.
  const int raw = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (raw < 0) {
    const int err = errno;
    if (err == EEXIST) return std::unexpected(LockedWriteError{LockedWriteError::Kind::Locked, lock, sys_message(err)});
    return std::unexpected(LockedWriteError{LockedWriteError::Kind::Io, lock, sys_message(err)});
  }
  git_native_adapter::UniqueFd fd(raw);
  // For failures after the lock was created: removes it, or later writers would find the target
  // locked. Callers save errno first, since closing and removing can change it.
  auto abandon = [&](int err) {
    std::error_code ec;
    fs::remove(lock, ec);
    return std::unexpected(LockedWriteError{LockedWriteError::Kind::Io, lock, sys_message(err)});
  };
  if (const std::error_code written = git_domain::atomic_file::write_all(fd.get(), bytes)) {
    fd.reset();
    return abandon(written.value());
  }
  if (modified) {
    // Set after the last write, which would move the modification time again, and before the
    // fsync, so the flush covers it. The access time becomes now.
    const struct timespec times[2] = {{0, UTIME_NOW}, *modified};
    if (::futimens(fd.get(), times) != 0) {
      const int err = errno;
      fd.reset();
      return abandon(err);
    }
  }
  // Flushed before the rename, so a crash cannot leave the target's name on content that never
  // reached the disk.
  if (::fsync(fd.get()) != 0) {
    const int err = errno;
    fd.reset();
    return abandon(err);
  }
  // release() gives up ownership, so the descriptor is closed once and close's own error can be
  // seen.
  if (::close(fd.release()) != 0) return abandon(errno);
  if (::rename(lock.c_str(), target.c_str()) != 0) return abandon(errno);
  (void)git_domain::atomic_file::sync_directory(target.parent_path());
  // The target is already replaced here, so the result of the directory sync does not turn the
  // write into a failure.
  return {};
}

namespace {

// Writes `bytes` as the index under git's lock; `exists`: an index stands
// there now, so a lock beside it is another writer's.
Status write_index(const fs::path& git_dir, std::string_view bytes, bool exists,
                   std::optional<struct timespec> cached_at) {
  const fs::path index = git_layout::index(git_dir);
  fs::path lock = index;
  lock += ".lock";
  if (exists) {
    std::error_code ec;
    if (fs::exists(lock, ec)) {
      return fail(KvrError::rollback_blocked_by_index_lock(git_domain::text::utf8_lossy(lock.string())));
    }
  }
  // The lock can still appear after the check above, or with no index present; the exclusive
  // create catches that and gives the same error.
  auto written = write_git_file_locked(index, bytes, cached_at);
  if (!written) {
    if (written.error().kind == LockedWriteError::Kind::Locked) {
      return fail(KvrError::rollback_blocked_by_index_lock(git_domain::text::utf8_lossy(lock.string())));
    }
    return fail(KvrError::operation_failed("rollback", "cannot restore index: " + written.error().message));
  }
  return git_domain::ok();
}

}  // namespace

Status restore_index_bytes(const fs::path& git_dir, std::string_view bytes, std::optional<struct timespec> cached_at) {
  const fs::path index = git_layout::index(git_dir);
  std::error_code ec;
  if (!fs::exists(index, ec)) return write_index(git_dir, bytes, false, cached_at);
  // An index that cannot be read counts as different and is written over.
  const auto current = git_native_adapter::whole_file::read(index, git_native_adapter::whole_file::kIndexLimit);
  // Already as saved: nothing to write (the index of a large tree is
  // megabytes, and writing it again would only change its times).
  if (current && current->bytes() == bytes) return git_domain::ok();
  return write_index(git_dir, bytes, true, cached_at);
}

// For a caller that already holds the index's bytes: the comparison uses `current` and does not
// read the disk. When they match, cached_at is not applied either.
Status restore_index_bytes(const fs::path& git_dir, std::string_view bytes, std::string_view current,
                           std::optional<struct timespec> cached_at) {
  if (current == bytes) return git_domain::ok();
  return write_index(git_dir, bytes, true, cached_at);
}

}  // namespace operation_orchestrator::exec
