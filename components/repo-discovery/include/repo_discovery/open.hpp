#pragma once
// Turning a folder into a new catalogue record.
//
// `open_path` refuses folders that must never become repositories (the root,
// system folders, the home folder itself), asks git what the folder is and
// fills a complete `Repository` record with its identity hash. It stores
// nothing and writes nothing: the caller hands the result to
// `Catalogue::add` or `Catalogue::replace`.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "git_domain/remote.hpp"
#include "git_domain/repository.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace repo_discovery {

// Number of hexadecimal characters of the identity hash.
inline constexpr std::size_t kCanonicalHashLength = 16;

struct OpenedRepository {
  git_domain::Repository repository;  // the new record, not yet stored
  // The repository's identity: the first 16 lower-case hexadecimal digits of
  // the SHA-256 of its canonical absolute git directory. A folder, its
  // subfolders and links to it share it; each linked worktree has its own.
  std::string canonical_hash;
  std::filesystem::path root;     // the top-level working folder; a bare repository's own folder
  std::filesystem::path git_dir;  // canonical absolute git directory
};

// Opens `folder` with the git program at `git_program`. Errors:
// KVR-REPO-DISCOVERY-0006 when the system refuses access to the folder,
// KVR-REPO-DISCOVERY-0004 for a missing path, a file, a folder that cannot
// be resolved, a system or root folder, or the home folder itself, and
// KVR-REPO-DISCOVERY-0003 when git finds no repository at or above it.
git_domain::Result<OpenedRepository> open_path(const std::filesystem::path& git_program,
                                               const std::filesystem::path& folder);

// Refuses (KVR-REPO-DISCOVERY-0004) a repository whose configuration
// (core.worktree) puts its working tree in a folder the user did not pick:
// the working tree must be `chosen` or lie below it, or hold `chosen` and the
// repository's own ".git" (a subfolder of an ordinary repository).
git_domain::Status check_working_tree(const std::filesystem::path& chosen,
                                      const git_native_adapter::RepoPaths& paths);

// The remotes from `git remote -v`, one per name in output order, URLs
// redacted. Any failure gives an empty list.
std::vector<git_domain::RemoteInfo> read_remotes(const git_native_adapter::GitCli& git);
// The same, but a git that fails is an error, not "no remotes".
git_domain::Result<std::vector<git_domain::RemoteInfo>> read_remotes_checked(const git_native_adapter::GitCli& git);
// The remotes of one `git remote -v` listing.
std::vector<git_domain::RemoteInfo> remotes_from_listing(const std::string& text);

// True exactly for the operating system's permission refusals (EACCES, EPERM).
bool is_permission_denied(const std::error_code& error);

// The canonical identity hash of a git directory text (see OpenedRepository).
std::string canonical_hash_of(std::string_view git_dir_text);

}  // namespace repo_discovery
