#pragma once
// Records and limits of the history, comparison, remote and Git LFS reads of
// GitCli, and of clone and fetch. git_cli.hpp includes this header so that
// the member declarations in git_cli_history_methods.inc can name these
// types.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "git_domain/commit_detail.hpp"
#include "git_domain/diff.hpp"
#include "git_domain/file_diff.hpp"
#include "git_domain/history.hpp"
#include "git_domain/lfs_status.hpp"
#include "git_domain/ref_comparison.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/remote.hpp"

namespace git_native_adapter {

// ---- history reads ----
// Largest page of history, and largest file history or reflog, asked of git.
inline constexpr std::uint32_t kLogPageMax = 100'000;
inline constexpr std::uint32_t kFileLogMax = 1'000;
inline constexpr std::uint32_t kReflogMax = 1'000;
// Standard-output cap of the ref listing and the history identity. A
// repository with 100,000 tags prints more than the runner's default 8 MiB
// there, and its branch list must still load.
inline constexpr std::uint64_t kRefListStdoutCap = 256ULL * 1024 * 1024;

// ---- commit and comparison diffs ----
// Commits listed by a comparison (the full number is still counted).
inline constexpr std::uint32_t kCompareCommitLimit = 500;
// Above this many changed files a commit's lines are not counted.
inline constexpr std::size_t kCommitCountThreshold = 1'000;
inline constexpr std::size_t kCompareRefMaxBytes = 1'024;

// ---- remote access test ----
inline constexpr std::chrono::seconds kRemoteTestTimeout{20};

// ---- clone and fetch ----
// A transfer is stopped when git has written no progress line for this long.
inline constexpr std::chrono::seconds kTransferIdleTimeout{300};
// ... and in any case after this long, however steadily it progresses.
inline constexpr std::chrono::hours kTransferOverallCap{6};

// Time limits of one clone or fetch.
struct TransferLimits {
  std::chrono::nanoseconds idle = kTransferIdleTimeout;
  std::chrono::nanoseconds overall = kTransferOverallCap;
};

// The choices of one clone.
struct CloneOptions {
  std::optional<std::uint32_t> depth;  // shallow clone with this many commits
  bool partial = false;                // blobless partial clone
  bool sparse = false;                 // start with a sparse checkout
  bool submodules = false;             // clone submodules recursively
  // Fetch Git LFS contents during the checkout; without it the clone runs
  // with GIT_LFS_SKIP_SMUDGE=1 and leaves pointer files.
  bool lfs = false;

  friend bool operator==(const CloneOptions&, const CloneOptions&) = default;
};

// ---- Git LFS ----
// A Git LFS pointer file is never larger than this, so a file is tested for
// being a pointer from at most this many of its first bytes.
inline constexpr std::size_t kLfsPointerMaxBytes = 1'024;

}  // namespace git_native_adapter
