// The last step of every capsule: manifest, checksums, flush, then its row.

#include "seal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "git_domain/atomic_file.hpp"
#include "git_domain/sha256.hpp"
#include "last_error.hpp"

namespace checkpoint_store {

namespace fs = std::filesystem;
using capture::CapsuleWriter;
using detail::last_error;
using git_domain::KvrError;

namespace {

// Written under a name of its own and then given its name, so that it is
// there whole or not at all; flushed with the rest of the capsule (see
// `flush_capsule`), which happens before anything can rely on it.
git_domain::Status write_json_file(const fs::path& path, std::string_view bytes, std::string_view what) {
  const fs::path partial = path.parent_path() / ("." + path.filename().string() + ".partial");
  auto written = git_domain::atomic_file::write_unsynced(partial, bytes, kCapsuleFileMode);
  if (written && ::rename(partial.c_str(), path.c_str()) != 0) written = std::unexpected(last_error());
  if (!written) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return git_domain::fail(KvrError::store("cannot write " + std::string(what) + ": " + written.error().message()));
  }
  return {};
}

}  // namespace

git_domain::Status fsync_path(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return git_domain::fail(KvrError::store("cannot write capsule: " + last_error().message()));
  const int rc = ::fsync(fd);
  const std::error_code ec = rc == 0 ? std::error_code() : last_error();
  ::close(fd);
  if (ec) return git_domain::fail(KvrError::store("cannot write capsule: " + ec.message()));
  return {};
}

namespace {

// Flushes everything written below the capsule folder before its row makes
// the capsule exist: an operation may change the repository right after
// this returns, and a power loss must not leave a row over empty files.
// `outside`: files and folders written elsewhere for the capsule (the
// objects that keep its history), flushed with its own.
//
// Only the capsule's own files, its folders, the folder entry that names
// it and `outside` are flushed, and all of them side by side: the journal
// of the file system commits flushes that wait together in one go, so the
// whole set costs about one commit. A flush of the whole file system
// (syncfs) would also wait for everything other programs left unwritten
// on the disk: on a disk shared with builds it took 7-481 ms (median about
// 100 ms) where the capsule's twenty-odd files and folders flushed side by
// side took 4-8 ms. The order among them does not matter: nothing names
// the capsule until all of them are on disk and its row is written.
git_domain::Status flush_capsule(const fs::path& dir, const std::vector<fs::path>& outside = {}) {
  // The folder entry naming the capsule, and the one naming the
  // repository's folder of capsules (made with its first capsule).
  std::vector<std::pair<fs::path, bool>> paths{
      {dir, true}, {dir.parent_path(), true}, {dir.parent_path().parent_path(), true}};
  const auto add = [&paths](const fs::path& path, fs::file_type kind) {
    if (kind != fs::file_type::directory && kind != fs::file_type::regular) return;
    const bool folder = kind == fs::file_type::directory;
    if (std::ranges::find(paths, std::pair{path, folder}) == paths.end()) paths.emplace_back(path, folder);
  };
  std::error_code ec;
  for (const fs::path& path : outside) add(path, fs::symlink_status(path, ec).type());
  ec.clear();
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto kind = it->symlink_status(ec).type();
    if (ec) break;
    add(it->path(), kind);
  }
  if (ec) return git_domain::fail(KvrError::store("cannot write capsule: " + ec.message()));
  // Enough flushers for every path of a capsule to wait at once; each
  // mostly waits for the disk.
  constexpr std::size_t kFlushers = 8;
  std::atomic<std::size_t> next{0};
  std::mutex failed_mutex;
  std::optional<KvrError> failed;
  const auto flush_some = [&] {
    for (std::size_t k = next++; k < paths.size(); k = next++) {
      auto flushed = fsync_path(paths[k].first, paths[k].second);
      if (flushed) continue;
      const std::lock_guard lock(failed_mutex);
      if (!failed) failed = std::move(flushed).error();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < std::min(kFlushers, paths.size()); ++k) {
      try {
        helpers.emplace_back(flush_some);
      } catch (const std::system_error&) {
        break;  // the flushers there are take every path between them
      }
    }
    flush_some();
  }
  if (failed) return git_domain::fail(std::move(*failed));
  return {};
}

}  // namespace

git_domain::Result<RecoveryCapsule> seal_capsule(CheckpointStore& store, const fs::path& dir, CapsuleWriter& w,
                                                 const CapsuleManifest& manifest,
                                                 std::optional<std::uint32_t> retention_days,
                                                 const std::vector<fs::path>& outside) {
  const std::string manifest_bytes = dump_indented(git_domain::json::to_json(manifest));
  KVR_TRY_STATUS(write_json_file(dir / capsule_entry::kManifest, manifest_bytes, "manifest.json"));
  w.checksums().emplace_back(capsule_entry::kManifest, git_domain::sha256::sha256_hex(manifest_bytes));
  const std::string checksums_bytes = checksums_json(w.checksums());
  KVR_TRY_STATUS(write_json_file(dir / capsule_entry::kChecksums, checksums_bytes, "checksums"));
  KVR_TRY_STATUS(flush_capsule(dir, outside));

  RecoveryCapsule capsule;
  capsule.id = manifest.id;
  capsule.repository_id = manifest.repository_id;
  capsule.type = manifest.type;
  capsule.label = manifest.label;
  capsule.created_at = manifest.created_at;
  capsule.created_by = manifest.created_by;
  capsule.operation_id = manifest.operation_id;
  capsule.size_bytes = dir_size(dir);
  capsule.checksum = git_domain::sha256::sha256_hex(checksums_bytes);
  capsule.domains = manifest.domains;
  capsule.pinned = false;
  if (retention_days) capsule.retention_expires_at = iso_plus_days(capsule.created_at, *retention_days);
  capsule.integrity = CapsuleIntegrity::Unverified;
  capsule.cloud_synced = false;
  capsule.head_ref = manifest.head_ref;
  capsule.head_oid = manifest.head_oid;
  KVR_TRY_STATUS(store.insert_row(capsule));
  return capsule;
}

}  // namespace checkpoint_store
