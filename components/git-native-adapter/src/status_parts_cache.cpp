/*
 * Serves the configuration text and stash list of a repository from memory as long as a key built
 * from file stamps stays the same. The caller passes a key, or a function giving one, together
 * with a reader that runs on a mismatch. Both parts share one entry per repository but match on
 * separate keys, so one can go stale without the other. The mutex guards the map only and is not
 * held while a reader runs, so two callers may read at once and the later store wins.
 */
#include "status_parts_cache.hpp"
#include "git_domain/git_layout.hpp"

#include <system_error>

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter::status_parts {

namespace fs = std::filesystem;

namespace {

// A file written this shortly before the reading may change again within
// the same time stamp.
constexpr std::chrono::milliseconds kSettle{50};

void append(std::string& key, const repo_state::FileStamp& stamp) {
  key += std::to_string(stamp.present) + ":" + std::to_string(stamp.dev) + ":" + std::to_string(stamp.ino) + ":" +
         std::to_string(stamp.size) + ":" + std::to_string(stamp.mtime_ns) + ":" + std::to_string(stamp.ctime_ns) +
         "\n";
}

}  // namespace

std::optional<std::string> stash_key(const repo_state::RepoFacts& facts) {
  // Taken before any stamp, so a file written during the loop below is too recent and gives no
  // key.
  const auto started = std::chrono::system_clock::now();
  std::error_code ec;
  // A failed check counts as a ref table: no key rather than a doubtful one.
  if (fs::exists(facts.common_dir / "reftable", ec) || ec) return std::nullopt;
  const auto settled = std::chrono::duration_cast<std::chrono::nanoseconds>((started - kSettle).time_since_epoch()).count();
  std::string key = facts.common_dir.string() + "\n";
  for (const fs::path& file : {git_layout::stash_reflog(facts.common_dir), git_layout::loose_ref(facts.common_dir, "refs/stash"),
                               git_layout::packed_refs(facts.common_dir), git_layout::loose_ref(facts.common_dir, "refs/replace")}) {
    const repo_state::FileStamp stamp = repo_state::stamp(file);
    // With a start at 1000 ms the limit is 950 ms: a file stamped 960 ms refuses the key, one at
    // 940 ms passes.
    if (stamp.present && (stamp.mtime_ns >= settled || stamp.ctime_ns >= settled)) return std::nullopt;
    append(key, stamp);
  }
  return key;
}

void Cache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

git_domain::Result<std::string> Cache::configuration(const std::string& repository,
                                                     const std::function<std::string()>& key_now,
                                                     const std::function<git_domain::Result<std::string>()>& read) {
  std::string key = key_now();
  if (!key.empty()) {
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(repository); found != entries_.end() && found->second.config_key == key) {
      return found->second.config_text;
    }
  }
  auto text = read();
  // An emptied key makes the store below drop the older text too.
  if (!key.empty() && text && key_now() != key) key.clear();
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[repository];
  entry.config_key = text && !key.empty() ? key : std::string();
  entry.config_text = text ? *text : std::string();
  return text;
}

git_domain::Result<std::vector<git_domain::StashEntry>> Cache::stashes(
    const std::string& repository, const std::optional<std::string>& key,
    const std::function<git_domain::Result<std::vector<git_domain::StashEntry>>()>& read) {
  if (key) {
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(repository); found != entries_.end() && found->second.stash_key == *key) {
      return found->second.stashes;
    }
  }
  auto listed = read();
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[repository];
  // After a failed listing or without a key, the empty key stored here cannot match one from
  // stash_key(), which holds at least a newline.
  entry.stash_key = listed && key ? *key : std::string();
  entry.stashes = listed ? *listed : std::vector<git_domain::StashEntry>{};
  return listed;
}

}  // namespace git_native_adapter::status_parts
