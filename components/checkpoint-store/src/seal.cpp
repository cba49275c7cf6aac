// The last step of every capsule: manifest, checksums, flush, then its row.

#include "seal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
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
// `name_capsule_files`), before anything can rely on it.
git_domain::Status write_json_file(const fs::path& path, std::string_view bytes, std::string_view what) {
  const fs::path partial = path.parent_path() / ("." + path.filename().string() + ".partial");
  auto written = git_domain::atomic_file::write_unsynced(partial, bytes, kCapsuleFileMode);
  if (written && ::rename(partial.c_str(), path.c_str()) != 0) written = std::unexpected(last_error());
  if (!written) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return git_domain::fail(KvrError::checkpoint_write("cannot write " + std::string(what) + ": " + written.error().message()));
  }
  return {};
}

}  // namespace

git_domain::Status fsync_path(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return git_domain::fail(KvrError::checkpoint_write("cannot write capsule: " + last_error().message()));
  const int rc = ::fsync(fd);
  const std::error_code ec = rc == 0 ? std::error_code() : last_error();
  ::close(fd);
  if (ec) return git_domain::fail(KvrError::checkpoint_write("cannot write capsule: " + ec.message()));
  return {};
}

namespace {

// Names everything written below the capsule folder for `point`, which
// flushes it before anything relies on the capsule: an operation changes
// the repository only once it is on disk, and a power loss before then
// leaves a capsule its checksums refuse. `outside`: files and folders
// written elsewhere for the capsule (the objects that keep its history).
// `made_parent`: whether the repository's folder of capsules was made with
// this capsule, so that the folder naming it must be flushed too.
git_domain::Status name_capsule_files(const fs::path& dir, const std::vector<fs::path>& outside, bool made_parent,
                                      DurablePoint& point) {
  using Kind = DurablePoint::Kind;
  // The folder entry naming the capsule, and the one naming the
  // repository's folder of capsules when that is new.
  point.add(dir, Kind::Folder);
  point.add(dir.parent_path(), Kind::Folder);
  if (made_parent) point.add(dir.parent_path().parent_path(), Kind::Folder);
  const auto add = [&point](const fs::path& path, fs::file_type kind) {
    if (kind != fs::file_type::directory && kind != fs::file_type::regular) return;
    point.add(path, kind == fs::file_type::directory ? Kind::Folder : Kind::File);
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
  if (ec) return git_domain::fail(KvrError::checkpoint_write("cannot write capsule: " + ec.message()));
  return {};
}

}  // namespace

git_domain::Result<Sealed> seal_capsule(CheckpointStore& store, const fs::path& dir, CapsuleWriter& w,
                                        const CapsuleManifest& manifest, std::optional<std::uint32_t> retention_days,
                                        const std::vector<fs::path>& outside, bool made_parent,
                                        CaptureInput::Flush flush) {
  const std::string manifest_bytes = dump_indented(git_domain::json::to_json(manifest));
  KVR_TRY_STATUS(write_json_file(dir / capsule_entry::kManifest, manifest_bytes, "manifest.json"));
  w.checksums().emplace_back(capsule_entry::kManifest, git_domain::sha256::sha256_hex(manifest_bytes));
  const std::string checksums_bytes = checksums_json(w.checksums());
  KVR_TRY_STATUS(write_json_file(dir / capsule_entry::kChecksums, checksums_bytes, "checksums"));
  // Flushed now, or at the caller's point before it changes anything.
  DurablePoint unflushed;
  KVR_TRY_STATUS(name_capsule_files(dir, outside, made_parent, unflushed));
  if (flush == CaptureInput::Flush::BeforeReturn) KVR_TRY_STATUS(unflushed.flush());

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
  return Sealed{std::move(capsule), std::move(unflushed)};
}

}  // namespace checkpoint_store
