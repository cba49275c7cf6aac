#pragma once
// Finding the Git repositories below a folder, so the user can pick which
// ones to add to the catalogue.
//
// The scan looks at folder entries only: it never runs git and never writes
// anything. It walks depth-first with an explicit stack, never follows a
// symbolic link to a folder (so link loops cannot trap it), never enters
// dependency, build, system or hidden folders, and never descends into a
// repository it found (so nested repositories and submodules stay
// unreported). Each find is reported at once through the callback, on the
// scanning thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git_domain/result.hpp"

namespace repo_discovery {

struct DiscoveredRepository {
  std::filesystem::path path;  // the root joined with the folder names walked, not canonicalised
  std::string name;            // the folder's last component (invalid UTF-8 replaced)
  bool is_bare = false;        // found by the bare layout rather than by a ".git" folder
};

struct ScanOutcome {
  std::vector<std::filesystem::path> unreadable;  // listing refused for lack of permission, in walk order
  std::uint64_t folders_read = 0;  // folders taken up for listing, including those that failed
  std::uint64_t found = 0;         // repositories reported
  // Eligible folders were left unread: the depth limit, the result limit
  // with folders still waiting, or cancellation.
  bool truncated = false;
  bool cancelled = false;
};

using DiscoveredCallback = std::function<void(const DiscoveredRepository&)>;

// Walks `root` at most `max_depth` levels down and stops after `max_results`
// finds. `cancel` is read before each folder is listed. Only the root itself
// can make the scan fail: KVR-REPO-DISCOVERY-0006 when the system refuses to
// show it, KVR-OPERATION-0002 when it is missing or not a folder.
git_domain::Result<ScanOutcome> scan(const std::filesystem::path& root, std::uint32_t max_depth,
                                     std::uint32_t max_results, const std::atomic<bool>& cancel,
                                     const DiscoveredCallback& on_found);

}  // namespace repo_discovery
