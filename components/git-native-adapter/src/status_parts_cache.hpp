#pragma once
// Parts of a status read that change only when files of the Git directory
// or the configuration do: the configuration values the status shows and
// the stash list. Each is kept per repository with the identities of the
// files it comes from, so a refresh of a repository where none of them
// changed does not ask git again; any change of those files (or one too
// recent to be told from the next) reads again.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "git_domain/repository_status.hpp"
#include "git_domain/result.hpp"
#include "repo_state.hpp"

namespace git_native_adapter::status_parts {

// What the stash list depends on: the stash's log and ref, and the packed
// refs and replacements; none with a ref table (whose files say nothing
// about one ref) or when a file was written just now.
std::optional<std::string> stash_key(const repo_state::RepoFacts& facts);

// One lives in each Caches.
class Cache {
 public:
  void clear();

  // The configuration listing the status reads, through `read` unless the
  // one kept under the key `key_now()` gives stands. The key is taken again
  // after a read, and the listing kept only when it is the same: a change
  // while git read is never kept under the older key. An empty key reads
  // without keeping.
  git_domain::Result<std::string> configuration(const std::string& repository,
                                                const std::function<std::string()>& key_now,
                                                const std::function<git_domain::Result<std::string>()>& read);
  git_domain::Result<std::vector<git_domain::StashEntry>> stashes(
      const std::string& repository, const std::optional<std::string>& key,
      const std::function<git_domain::Result<std::vector<git_domain::StashEntry>>()>& read);

 private:
  struct Entry {
    std::string config_key;
    std::string config_text;
    std::string stash_key;
    std::vector<git_domain::StashEntry> stashes;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace git_native_adapter::status_parts
