#pragma once
// The last step of every capsule, shared by the whole checkpoint and the
// checkpoint of files: its manifest and checksums written, everything it
// holds flushed, and only then its row.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "capture.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "checkpoint_store/durable_point.hpp"
#include "checkpoint_store/manifest.hpp"
#include "git_domain/result.hpp"

namespace checkpoint_store {

// Flushes one file, or one folder's entries: each of a capsule's (see
// `DurablePoint`), and a large file written early (a whole index) beside
// the work that follows.
git_domain::Status fsync_path(const std::filesystem::path& path, bool folder);

// The last steps of every capsule: its manifest and checksums written,
// everything it holds (and `outside`, what it made elsewhere) flushed, and
// only then its row, so that nothing names a capsule that is not on disk.
// `made_parent`: the repository's folder of capsules was made for this one.
// With `CaptureInput::Flush::ByCaller`, the flush is left to the caller: the
// row is written at once, and the files still waiting come back with the
// capsule, for the caller to flush before it changes anything the capsule
// keeps (a power cut before then leaves a capsule its checksums refuse).
struct Sealed {
  RecoveryCapsule capsule;
  DurablePoint unflushed;  // empty unless the caller flushes
};
git_domain::Result<Sealed> seal_capsule(CheckpointStore& store, const std::filesystem::path& dir,
                                        capture::CapsuleWriter& w, const CapsuleManifest& manifest,
                                        std::optional<std::uint32_t> retention_days,
                                        const std::vector<std::filesystem::path>& outside, bool made_parent,
                                        CaptureInput::Flush flush);

}  // namespace checkpoint_store
