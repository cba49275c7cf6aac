// The folder walk behind repository discovery.

#include "repo_discovery/scan.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "repo_discovery/open.hpp"

namespace git_layout = git_domain::git_layout;

namespace repo_discovery {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Result;

namespace {

// Folders whose content is never a user's repository: installed
// dependencies and environments, build output and caches, system and
// user-library folders. Hidden folders are skipped by their leading ".".
constexpr std::array<std::string_view, 19> kNeverEntered{
    "node_modules", "vendor", "Pods", "venv", ".venv", "__pycache__",
    "dist", "build", "target", ".next", ".turbo", ".gradle", ".cache",
    "Library", "System", "Applications", "AppData", ".Trash", "$RECYCLE.BIN"};

// Matching is exact and case-sensitive, so "build" is skipped but "Build" is entered. The dot rule
// would also refuse ".git", which is why scan must test for that name before it calls this.
bool never_entered(std::string_view name) {
  if (name.starts_with('.')) return true;
  for (std::string_view skipped : kNeverEntered) {
    if (name == skipped) return true;
  }
  return false;
}

// The error_code overloads turn a missing or unreadable entry into a plain false instead of an
// exception.
bool has_bare_layout(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(git_layout::head(folder), ec) && fs::is_directory(git_layout::objects(folder), ec) &&
         fs::is_directory(git_layout::refs(folder), ec);
}

// The last path component is empty for a root such as "/" or a path with a trailing slash; the
// whole path then serves as the name.
std::string display_name(const fs::path& folder) {
  const fs::path last = folder.filename();
  return git_domain::text::utf8_lossy(last.empty() ? folder.native() : last.native());
}

}  // namespace

Result<ScanOutcome> scan(const fs::path& root, std::uint32_t max_depth, std::uint32_t max_results,
                         const std::atomic<bool>& cancel, const DiscoveredCallback& on_found) {
  const std::string root_text = git_domain::text::utf8_lossy(root.native());
  std::error_code ec;
  // This follows links, so the root itself may be a link to a folder, unlike the entries found
  // below it.
  const fs::file_status status = fs::status(root, ec);
  if (ec && is_permission_denied(ec)) return git_domain::fail(KvrError::folder_permission_denied(root_text));
  if (ec || !fs::is_directory(status)) {
    return git_domain::fail(KvrError::invalid_input("\"" + root_text + "\" is not a directory that can be scanned"));
  }

  ScanOutcome outcome;
  std::vector<std::pair<fs::path, std::uint32_t>> stack;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    if (cancel.load(std::memory_order_relaxed)) {
      outcome.cancelled = true;
      outcome.truncated = true;
      break;
    }
    // The check runs while a folder is still waiting, so truncated means work was left. With a
    // limit of 1 and a repository as the root, the stack is already empty and the outcome stays
    // complete.
    if (outcome.found >= max_results) {
      outcome.truncated = true;
      break;
    }

    // A folder counts as read even when the listing below fails.
    ++outcome.folders_read;
    fs::directory_iterator listing(folder, ec);
    if (ec) {
      if (is_permission_denied(ec)) outcome.unreadable.push_back(folder);
      continue;
    }
    bool has_git_folder = false;
    std::vector<fs::path> children;
    for (; listing != fs::directory_iterator(); listing.increment(ec)) {
      // An entry that cannot be read ends this listing; what was read counts.
      if (ec) break;
      const fs::directory_entry& entry = *listing;
      std::error_code type_ec;
      // The entry's own type: a link is never followed, whatever it points at.
      const fs::file_status own = entry.symlink_status(type_ec);
      if (type_ec || own.type() != fs::file_type::directory) continue;
      const std::string name = git_domain::text::utf8_lossy(entry.path().filename().native());
      if (name == ".git") {
        has_git_folder = true;
        continue;
      }
      if (never_entered(name)) continue;
      children.push_back(entry.path());
    }
    ec.clear();

    const bool bare = !has_git_folder && has_bare_layout(folder);
    if (has_git_folder || bare) {
      ++outcome.found;
      on_found(DiscoveredRepository{folder, display_name(folder), bare});
      // A repository's subfolders are dropped here, so repositories nested inside it are not
      // reported.
      continue;
    }
    // The root has depth 0: a max_depth of 0 reads only the root, and 1 adds its direct children.
    // Stopping here marks the outcome truncated only if there were children left to enter.
    if (depth < max_depth) {
      for (fs::path& child : children) stack.emplace_back(std::move(child), depth + 1);
    } else if (!children.empty()) {
      outcome.truncated = true;
    }
  }
  return outcome;
}

}  // namespace repo_discovery
