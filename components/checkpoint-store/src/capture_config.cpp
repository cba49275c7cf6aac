// The repository's configuration listing a capsule keeps, and the listings
// earlier capsules were given.

#include <cstdlib>
#include <map>
#include <mutex>

#include "capture.hpp"
#include "git_domain/sha256.hpp"

namespace checkpoint_store::capture {

using git_domain::KvrError;

namespace {

// The listing of the repository's own configuration ("config --local
// --list") follows from that one file's bytes: it follows no includes and
// leaves out what the command line and the environment set. A capsule of an
// unchanged file takes the listing an earlier capsule of it was given, for
// the same git program; only listings git gave without complaint are kept.
class ConfigListings {
 public:
  static ConfigListings& shared() {
    static ConfigListings listings;
    return listings;
  }
  std::optional<std::string> find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = known_.find(key);
    if (found == known_.end()) return std::nullopt;
    return found->second;
  }
  void put(const std::string& key, std::string listing) {
    const std::lock_guard lock(mutex_);
    if (known_.size() >= kLimit) known_.clear();
    known_.insert_or_assign(key, std::move(listing));
  }

 private:
  static constexpr std::size_t kLimit = 64;
  std::mutex mutex_;
  std::map<std::string, std::string> known_;
};

}  // namespace

// What a listing is known by: the program, its version, the environment
// variable `git config` reads a file name from, and the file's bytes. None
// when the file cannot be read (git then answers).
std::optional<std::string> config_listing_key(const git_native_adapter::GitCli& git, const std::string& version,
                                              const GitDirs& dirs) {
  if (version == "unknown") return std::nullopt;
  auto bytes = read_file(dirs.common_dir / "config", /*no_follow=*/true);
  if (!bytes) return std::nullopt;
  const char* named = std::getenv("GIT_CONFIG");
  return git_calls::program(git).string() + '\0' + version + '\0' + (named == nullptr ? "-" : std::string("=") + named) +
         '\0' + git_domain::sha256::sha256_hex(*bytes);
}

std::optional<git_calls::Output> known_config_listing(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  auto listing = ConfigListings::shared().find(*key);
  if (!listing) return std::nullopt;
  return git_calls::Output{std::move(*listing), {}, 0};
}

// Kept under `key` (taken before git ran) only when the file still holds
// the same bytes: git read those.
void remember_config_listing(const git_native_adapter::GitCli& git, const std::string& version, const GitDirs& dirs,
                             const std::optional<std::string>& key, const git_calls::Output& listed) {
  if (!key || !listed.succeeded() || !listed.err.empty()) return;
  if (config_listing_key(git, version, dirs) == key) ConfigListings::shared().put(*key, listed.out);
}

}  // namespace checkpoint_store::capture
