#pragma once
// The first steps of every capsule, shared by the whole checkpoint and the
// checkpoint of files: the scope it was asked for checked, its folder made,
// the repository's folders found, and the program's version and
// configuration listing read.

#include <filesystem>
#include <optional>
#include <string>

#include "capture.hpp"
#include "checkpoint_store/capture_input.hpp"
#include "git_calls.hpp"
#include "git_domain/result.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace checkpoint_store {

// A scope names paths inside the working tree, at least one: an empty list
// would make the patches cover everything while the manifest promised
// nothing, and a path git refuses ("../x", "/etc") would leave the capsule
// without the changes it claims to keep.
git_domain::Status check_scope(const CaptureInput& input);

// The capsule's own new folder, and the repository's folder of capsules
// when this is its first, both private to the program. Gives whether that
// folder of capsules was made now.
git_domain::Result<bool> create_capsule_folder(const std::filesystem::path& dir);

// The Git folder and the common folder: those the caller gave, when both
// are absolute, else git's own answer.
git_domain::Result<capture::GitDirs> locate_git_dirs(const git_native_adapter::GitCli& git, const CaptureInput& input);

// The program's version and the repository's configuration listing, with
// the key the listing is kept under for later capsules.
struct VersionAndConfig {
  std::string git_version;
  std::optional<std::string> key;  // taken before git listed the configuration
  git_domain::Result<git_calls::Output> listing;
  bool known = false;  // the listing was kept under `key`
};
VersionAndConfig read_version_and_config(const git_native_adapter::GitCli& git, const capture::GitDirs& dirs);

}  // namespace checkpoint_store
