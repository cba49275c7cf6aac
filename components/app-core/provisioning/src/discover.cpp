/*
 * Turns a discover request into clamped limits and a checked root, runs the repository scan and
 * words what went wrong with it. validate_discover_root checks the root; run_discover expands the
 * same root again without repeating those checks, so validation has to come first. Finds leave one
 * at a time through the callback while the scan runs, and its outcome then feeds scan_note. No
 * state is kept between calls.
 */
#include "discover.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app_core/provisioning/jobs.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"

#include "git_domain/fill.hpp"

namespace app_core::provisioning {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::text::fill;

ScanLimits scan_limits(const DiscoverJobRequest& request) {
  ScanLimits limits;
  // An absent value keeps the default and a value above the cap is lowered to it, so 50 becomes
  // 12. The minimum is taken in 64 bits before the cast, since narrowing first would turn
  // 4294967297 into 1.
  if (request.max_depth) limits.max_depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(*request.max_depth, kMaxScanDepth));
  if (request.max_results) {
    limits.max_results = static_cast<std::uint32_t>(std::min<std::uint64_t>(*request.max_results, kMaxScanResults));
  }
  return limits;
}

git_domain::Result<fs::path> validate_discover_root(const DiscoverJobRequest& request) {
  const auto root = expand_home(request.root);
  const auto label = fill("\"{}\" is not a folder that can be scanned", {root.string()});
  if (auto ok = require_existing_dir(root, label); !ok) return std::unexpected(ok.error());
  // stat follows links, so a link to a folder passes, and its errno tells a refused folder from
  // other failures.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    if (errno == EACCES || errno == EPERM) {
      return std::unexpected(KvrError::folder_permission_denied(git_domain::text::utf8_lossy(root.native())));
    }
    return std::unexpected(KvrError::invalid_input(label));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(KvrError::invalid_input(label));
  return root;
}

namespace {

// Falls back to the path as given when it cannot be resolved, so a catalogue folder that is gone
// does not stop the scan.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace

git_domain::Result<repo_discovery::ScanOutcome> run_discover(const DiscoverJobRequest& request,
                                                             const std::vector<std::string>& known_paths,
                                                             const std::atomic<bool>& cancel,
                                                             const DiscoveredCallback& on_found) {
  const auto limits = scan_limits(request);
  const auto root = expand_home(request.root);
  std::vector<fs::path> known;
  known.reserve(known_paths.size());
  for (const auto& path : known_paths) known.push_back(canonical_or_same(path));
  return repo_discovery::scan(root, limits.max_depth, limits.max_results, cancel,
                              [&](const repo_discovery::DiscoveredRepository& found) {
                                const auto canonical = canonical_or_same(found.path);
                                // Both sides are canonical, so a repository reached through a link
                                // still matches its catalogue entry. The path reported is the one
                                // found, not the resolved one.
                                const bool added = std::find(known.begin(), known.end(), canonical) != known.end();
                                on_found(DiscoveredRepositoryDto{git_domain::text::utf8_lossy(found.path.native()),
                                                                 found.name, found.is_bare, added});
                              });
}

std::optional<std::string> scan_note(const repo_discovery::ScanOutcome& outcome) {
  std::vector<std::string> sentences;
  if (!outcome.unreadable.empty()) {
    std::string list = "\"" + git_domain::text::utf8_lossy(outcome.unreadable.front().native()) + "\"";
    const auto n = outcome.unreadable.size();
    if (n == 2) list += " and 1 other folder";
    // One folder is named and the rest are counted: three refused folders give the first name and
    // " and 2 other folders".
    if (n > 2) list += fill(" and {} other folders", {std::to_string(n - 1)});
    sentences.push_back(fill("macOS did not allow Tarnwick to read {}, so nothing inside was scanned. Grant access "
                             "under System Settings → Privacy & Security → Files and Folders, then scan again.",
                             {list}));
  }
  // A cancelled scan gets no advice about limits, even when it is also marked truncated.
  if (outcome.truncated && !outcome.cancelled) sentences.emplace_back("Stopped early: narrow the folder or depth.");
  if (sentences.empty()) return std::nullopt;
  std::string note;
  for (const auto& sentence : sentences) {
    if (!note.empty()) note += ' ';
    note += sentence;
  }
  return note;
}

}  // namespace app_core::provisioning
