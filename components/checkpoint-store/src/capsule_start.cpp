// The first steps of every capsule (see capsule_start.hpp).

#include "capsule_start.hpp"

#include <sys/stat.h>

#include <system_error>
#include <utility>
#include <vector>

#include "checkpoint_store/capsule_files.hpp"
#include "git_domain/text.hpp"
#include "last_error.hpp"

namespace checkpoint_store {

namespace fs = std::filesystem;
using git_domain::KvrError;

// Rules out contradictory requests first, then looks at each path of whichever list was given;
// with neither list there are no paths to check.
git_domain::Status check_scope(const CaptureInput& input) {
  const auto refuse = [](std::string_view why) {
    return git_domain::fail(KvrError::invalid_input("a checkpoint scope " + std::string(why)));
  };
  // A listing of the whole tree's untracked files is not a scope's.
  if (input.scope_paths && input.untracked) return refuse("cannot be given with a whole-tree listing");
  if (input.scope_paths && input.scope_with_changes) return refuse("is either named or settled from the changes");
  // A scope settled from the changes reads them, and takes the untracked
  // files from the caller: nothing would otherwise tell what it keeps.
  if (input.scope_with_changes && (!input.wants_changed_paths || !input.untracked)) {
    return refuse("settled from the changes needs them read and the untracked files listed");
  }
  // Only a named scope must hold a path: an empty list settled from the changes passes.
  if (input.scope_paths && input.scope_paths->empty()) return refuse("needs at least one path");
  const std::vector<std::string>* named = input.scope_paths       ? &*input.scope_paths
                                          : input.scope_with_changes ? &*input.scope_with_changes
                                                                     : nullptr;
  if (named == nullptr) return {};
  for (const std::string& path : *named) {
    if (path.empty() || path.starts_with('/') || path.find('\0') != std::string::npos) {
      return refuse("takes only paths relative to the top of the working tree");
    }
    // Whole parts are compared, so "a..b" passes while "a/../b" is refused, though it would stay
    // inside the tree.
    for (std::string_view part : git_domain::text::records(path, '/')) {
      if (part == "..") return refuse("takes only paths inside the working tree");
    }
  }
  return {};
}

git_domain::Result<bool> create_capsule_folder(const fs::path& dir) {
  std::error_code ec;
  // Asked before the folders are made, since afterwards nothing would tell a new parent from an
  // old one.
  const bool made_parent = !fs::is_directory(dir.parent_path(), ec);
  if (auto made = create_private_dirs(dir.parent_path()); !made) {
    return git_domain::fail(KvrError::store("cannot create capsule dir: " + made.error().message()));
  }
  // A plain mkdir, so a folder already there is an error (EEXIST) and two capsules cannot share
  // one.
  if (::mkdir(dir.c_str(), kCapsuleFolderMode) != 0) {
    return git_domain::fail(KvrError::store("cannot create capsule dir: " + detail::last_error().message()));
  }
  return made_parent;
}

git_domain::Result<capture::GitDirs> locate_git_dirs(const git_native_adapter::GitCli& git, const CaptureInput& input) {
  // One folder alone, or a relative one, is not used: git is then asked for both.
  if (input.git_dir && input.common_dir && input.git_dir->is_absolute() && input.common_dir->is_absolute()) {
    // Made canonical as git's own answer is below, so the two compare
    // equal exactly when they are one folder.
    const auto canonical = [](const fs::path& path) {
      std::error_code ec;
      // Resolves links in the part of the path that exists; if that fails, the path is only
      // normalized as text, "/r/x/../.git" becoming "/r/.git".
      fs::path made = fs::weakly_canonical(path, ec);
      return ec ? path.lexically_normal() : made;
    };
    return capture::GitDirs{canonical(*input.git_dir), canonical(*input.common_dir)};
  }
  KVR_TRY(git_calls::GitFolders folders, git_calls::git_folders(git));
  return capture::GitDirs{std::move(folders.git_dir), std::move(folders.common_dir)};
}

// A version that cannot be read does not stop the capsule: "unknown" gives no key, so git lists
// the configuration and remember_config_listing keeps nothing.
VersionAndConfig read_version_and_config(const git_native_adapter::GitCli& git, const capture::GitDirs& dirs) {
  auto version = git_calls::version(git);
  std::string git_version = version ? *version : "unknown";
  // Taken before git lists the configuration: remember_config_listing compares it with a fresh key
  // and keeps the listing only when the two are equal, so a configuration changed in between is
  // not stored under the old key.
  std::optional<std::string> key = capture::config_listing_key(git, git_version, dirs);
  if (std::optional<git_calls::Output> known = capture::known_config_listing(git, key)) {
    return {std::move(git_version), std::move(key), std::move(*known), true};
  }
  auto listing = git_calls::run_allow_failure(git, {"config", "--local", "--list"});
  return {std::move(git_version), std::move(key), std::move(listing), false};
}

}  // namespace checkpoint_store
