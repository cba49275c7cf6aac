// The files and folders of a change flushed side by side at one moment.

#include "checkpoint_store/durable_point.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "seal.hpp"

namespace checkpoint_store {

namespace fs = std::filesystem;
using git_domain::KvrError;

void DurablePoint::add(const fs::path& path, Kind kind) {
  const std::pair<fs::path, Kind> entry{path, kind};
  if (std::ranges::find(paths_, entry) == paths_.end()) paths_.push_back(entry);
}

// Every path is flushed on its own and all of them at once: the journal of
// the file system commits flushes that wait together in one go, so the
// whole set costs about one commit. A flush of the whole file system
// (syncfs) would be one call, but it also waits for everything other
// programs left unwritten on the disk. On a disk shared with builds, of 76
// points each way, syncfs took 50-100 ms five times where twenty-odd files
// and folders flushed side by side never passed 70 ms and passed 30 ms
// four times; a change is judged by its slowest runs, though syncfs's
// median was lower (5 ms against 11). The order among them does not
// matter: nothing relies on any of them until all are on disk.
git_domain::Status DurablePoint::flush(const std::function<git_domain::Status()>& beside) {
  const auto paths = std::exchange(paths_, {});
  // Enough flushers for every path of a capsule to wait at once; each
  // mostly waits for the disk.
  constexpr std::size_t kFlushers = 8;
  std::atomic<std::size_t> next{0};
  std::mutex failed_mutex;
  std::optional<KvrError> failed;
  const auto flush_some = [&] {
    for (std::size_t k = next++; k < paths.size(); k = next++) {
      auto flushed = fsync_path(paths[k].first, paths[k].second == Kind::Folder);
      if (flushed) continue;
      const std::lock_guard lock(failed_mutex);
      if (!failed) failed = std::move(flushed).error();
    }
  };
  git_domain::Status mine = git_domain::ok();
  {
    // The calling thread runs `beside` when there is one, and flushes
    // otherwise.
    const std::size_t flushers = std::min(kFlushers, paths.size());
    const std::size_t helpers_wanted = beside || flushers == 0 ? flushers : flushers - 1;
    std::vector<std::jthread> helpers;
    for (std::size_t k = 0; k < helpers_wanted; ++k) {
      try {
        helpers.emplace_back(flush_some);
      } catch (const std::system_error&) {
        break;  // the flushers there are take every path between them
      }
    }
    if (beside) mine = beside();
    flush_some();
  }
  if (!mine) return mine;
  if (failed) return git_domain::fail(std::move(*failed));
  return git_domain::ok();
}

}  // namespace checkpoint_store
