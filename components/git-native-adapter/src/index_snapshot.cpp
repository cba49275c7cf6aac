/*
 * Copies a Git directory's index into a folder of its own and computes the tree id of what is
 * staged from that copy. The capture functions make the folder, hand it to a snapshot object and
 * then copy the index in. The index_tree_oid functions run write-tree with GIT_INDEX_FILE set to
 * the copy and check the id it prints. An empty dir_ marks a snapshot that owns nothing, and moves
 * and removal both rely on that.
 */
#include "index_snapshot.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "git_domain/git_layout.hpp"
#include "git_domain/log.hpp"
#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

// The index path is built from dir_, not from the moved-from parameter, so dir_ must stay declared
// before index_path_.
TemporaryIndexSnapshot::TemporaryIndexSnapshot(std::filesystem::path dir)
    : dir_(std::move(dir)), index_path_(git_layout::index(dir_)) {}

TemporaryIndexSnapshot::TemporaryIndexSnapshot(TemporaryIndexSnapshot&& other) noexcept
    : dir_(std::move(other.dir_)), index_path_(std::move(other.index_path_)) {
  // A moved-from path has an unspecified value. Clearing it keeps the source's destructor from
  // deleting the folder that now belongs here.
  other.dir_.clear();
  other.index_path_.clear();
}

TemporaryIndexSnapshot& TemporaryIndexSnapshot::operator=(TemporaryIndexSnapshot&& other) noexcept {
  if (this != &other) {
    // The old folder goes first, since its path is about to be overwritten. Without the self-check
    // above, this would delete the folder being assigned.
    remove();
    dir_ = std::move(other.dir_);
    index_path_ = std::move(other.index_path_);
    other.dir_.clear();
    other.index_path_.clear();
  }
  return *this;
}

TemporaryIndexSnapshot::~TemporaryIndexSnapshot() { remove(); }

void TemporaryIndexSnapshot::remove() {
  if (dir_.empty()) return;
  // The non-throwing overload matters: this runs in the destructor and in the noexcept move
  // assignment, where an exception would end the process.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  if (ec) {
    git_domain::log::warning("could not remove temporary index snapshot",
                             {{"path", dir_.string()}, {"error", ec.message()}});
  }
  dir_.clear();
  index_path_.clear();
}

Result<TemporaryIndexSnapshot> TemporaryIndexSnapshot::capture(const GitCli& git) {
  KVR_TRY(const std::filesystem::path git_dir, git.absolute_git_dir());
  return capture_from(git_dir);
}

Result<TemporaryIndexSnapshot> TemporaryIndexSnapshot::capture_from(const std::filesystem::path& git_dir) {
  const std::filesystem::path source = git_layout::index(git_dir);

  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return fail(KvrError::operation_failed(
        "status", "Cannot create a temporary index snapshot: " + ec.message() + "."));
  }
  const std::filesystem::path dir = temp / ("kovra-index-snapshot-" + git_domain::new_uuid_v4());
  // Not recursive, private, and never an existing folder.
  if (mkdir(dir.c_str(), 0700) != 0) {
    return fail(KvrError::operation_failed(
        "status", "Cannot create a temporary index snapshot: " + std::string(std::strerror(errno)) + "."));
  }
  // Ownership starts before the copy, so each return below cleans up the folder.
  TemporaryIndexSnapshot snapshot(dir);

  std::filesystem::copy_file(source, snapshot.index_path(), ec);
  if (ec) {
    // A repository without an index (nothing staged yet) is not an error: git
    // reads the missing copy as an empty index.
    struct stat source_stat {};
    // The copy's error does not say which side failed, so the source itself is checked. With
    // lstat, a dangling symbolic link counts as present and stays an error.
    const bool source_missing = ::lstat(source.c_str(), &source_stat) != 0 && errno == ENOENT;
    if (!source_missing) {
      // The snapshot's destructor removes the folder.
      return fail(KvrError::operation_failed(
          "status", "Cannot copy the repository index for verification: " + ec.message() + "."));
    }
  }
  return snapshot;
}

Result<std::string> GitCli::index_tree_oid() const {
  KVR_TRY(const std::filesystem::path git_dir, absolute_git_dir());
  return index_tree_oid(git_dir);
}

Result<std::string> GitCli::index_tree_oid(const std::filesystem::path& git_dir) const {
  // Must outlive the write-tree run below, as its destructor deletes the file Git reads.
  KVR_TRY(const TemporaryIndexSnapshot snapshot, TemporaryIndexSnapshot::capture_from(git_dir));
  const std::string index_path = snapshot.index_path().string();
  if (!git_domain::text::is_valid_utf8(index_path)) {
    return fail(KvrError::operation_failed("status", "The temporary index snapshot path is not valid UTF-8."));
  }
  KVR_TRY(const GitOutput output,
          run_inner_capped({"write-tree"}, {{"GIT_INDEX_FILE", index_path}, {"GIT_OPTIONAL_LOCKS", "0"}},
                           kDefaultTimeout, false, kDefaultStdoutCap));
  // Git ends the id with a newline: 41 bytes for SHA-1 become 40 before the check.
  const std::string oid(git_domain::text::trim(output.text()));
  if (!ops::is_full_oid(oid)) {
    return fail(KvrError::operation_failed("status", "Git did not return a full index tree object id."));
  }
  return oid;
}

}  // namespace git_native_adapter
