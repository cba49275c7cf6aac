// The repository's configuration listing a capsule keeps, and the listings
// earlier capsules were given.

#include "capture.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace checkpoint_store::capture {

using git_domain::KvrError;

// The listing of the repository's own configuration ("config --local
// --list") a capsule keeps follows from the program and its version and from
// the configuration git reads; a capsule while neither changed takes the
// listing an earlier one was given, from the runner's caches. Only listings
// git gave without complaint are kept.
//
// What a listing is known by. None when the configuration's identity cannot
// be told (git then answers).
std::optional<std::string> config_listing_key(const git_native_adapter::GitCli& git, const std::string& version,
                                              const GitDirs& dirs) {
  if (version == "unknown") return std::nullopt;
  const std::string configuration = git_native_adapter::configuration_identity(dirs.git_dir, dirs.common_dir);
  if (configuration.empty()) return std::nullopt;
  return "capsule configuration listing" + std::string(1, '\0') + git_calls::program(git).string() + '\0' +
         version + '\0' + configuration;
}

std::optional<git_calls::Output> known_config_listing(const git_native_adapter::GitCli& git,
                                                      const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  auto listing = git.caches().find_text(*key);
  if (!listing) return std::nullopt;
  return git_calls::Output{std::move(*listing), {}, 0};
}

// Kept under `key` (taken before git ran) only when the configuration still
// has the same identity: git read that one.
void remember_config_listing(const git_native_adapter::GitCli& git, const std::string& version, const GitDirs& dirs,
                             const std::optional<std::string>& key, const git_calls::Output& listed) {
  if (!key || !listed.succeeded() || !listed.err.empty()) return;
  if (config_listing_key(git, version, dirs) == key) git.caches().keep_text(*key, listed.out);
}

}  // namespace checkpoint_store::capture
