#pragma once
// The discover job: looks for repositories under a folder so the interface
// can offer them for adding, marking those the catalogue already holds.
// It adds nothing to the catalogue and runs no git.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_core/provisioning/progress_event.hpp"
#include "app_core/provisioning/requests.hpp"
#include "git_domain/result.hpp"
#include "repo_discovery/scan.hpp"

namespace app_core::provisioning {

inline constexpr std::uint32_t kDefaultScanDepth = 6;
inline constexpr std::uint32_t kMaxScanDepth = 12;
inline constexpr std::uint32_t kDefaultScanResults = 500;
inline constexpr std::uint32_t kMaxScanResults = 2000;
// Finds are reported in batches of this many.
inline constexpr std::size_t kDiscoverBatch = 10;

struct ScanLimits {
  std::uint32_t max_depth = kDefaultScanDepth;
  std::uint32_t max_results = kDefaultScanResults;
  friend bool operator==(const ScanLimits&, const ScanLimits&) = default;
};
ScanLimits scan_limits(const DiscoverJobRequest& request);

using DiscoveredCallback = std::function<void(DiscoveredRepositoryDto)>;

// The checks made before a job exists; gives the root folder to scan.
git_domain::Result<std::filesystem::path> validate_discover_root(const DiscoverJobRequest& request);
// The scan itself; `known_paths` are the catalogue's folders.
git_domain::Result<repo_discovery::ScanOutcome> run_discover(const DiscoverJobRequest& request,
                                                             const std::vector<std::string>& known_paths,
                                                             const std::atomic<bool>& cancel,
                                                             const DiscoveredCallback& on_found);
// The note about refused folders and an early stop, if any.
std::optional<std::string> scan_note(const repo_discovery::ScanOutcome& outcome);

}  // namespace app_core::provisioning
