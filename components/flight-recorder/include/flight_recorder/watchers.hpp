#pragma once
// flight_recorder::watchers::WatcherManager: one watcher thread per monitored
// repository. Each thread listens to the working tree and the Git metadata
// directory, closes a batch of file-system events after 250 ms of quiet and
// sends one `WatchNotice` per batch that touched the repository.
//
// The manager keeps three mutexes (slots, failures, announced starts) and
// never holds two at once; it never waits for a thread while holding one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "flight_recorder/channel.hpp"
#include "git_domain/result.hpp"

namespace flight_recorder::watchers {

// A batch closes after this long without a further file-system event.
inline constexpr std::chrono::milliseconds kDebounce{250};
// ... and at the latest this long after its first event.
inline constexpr std::chrono::milliseconds kMaxBatch{2000};
// Watcher threads are named this prefix and the repository id (cut to the
// 15 bytes a Linux thread name holds).
inline constexpr std::string_view kThreadNamePrefix = "kovra-watch-";

enum class WatchScope : std::uint8_t {
  GitMetadata = 0,  // at least one path of the batch lies under the Git metadata directory
  Worktree = 1,     // only working-tree paths were touched
};

struct WatchNotice {
  std::string repository_id;
  WatchScope scope = WatchScope::Worktree;
  bool overflow = false;  // the watcher reported an error during the batch
  // Whether any path of the batch lies in the working tree. A batch that
  // touched only the Git metadata (the index, refs, objects) changed no
  // working file, so its reading needs no walk of the tree.
  bool worktree_touched = true;
  // When the watcher read the batch's first and last file-system events:
  // events that all came while the application changed the repository
  // itself are its own (see Reconciler::own_events).
  std::chrono::steady_clock::time_point first_event{};
  std::chrono::steady_clock::time_point last_event{};

  // Two notices say the same of their batches whenever their events came.
  friend bool operator==(const WatchNotice& a, const WatchNotice& b) {
    return a.repository_id == b.repository_id && a.scope == b.scope && a.overflow == b.overflow &&
           a.worktree_touched == b.worktree_touched;
  }
};

class WatcherManager;

namespace detail {
struct ManagerState;
}

// While it lives, its repository counts as starting (`is_starting`).
class PendingStart {
 public:
  PendingStart(PendingStart&& other) noexcept = default;
  PendingStart& operator=(PendingStart&&) = delete;
  PendingStart(const PendingStart&) = delete;
  PendingStart& operator=(const PendingStart&) = delete;
  ~PendingStart();

  [[nodiscard]] const std::string& repository_id() const { return repository_id_; }

 private:
  friend class WatcherManager;
  PendingStart(std::string repository_id, std::shared_ptr<detail::ManagerState> manager)
      : repository_id_(std::move(repository_id)), manager_(std::move(manager)) {}
  std::string repository_id_;
  std::shared_ptr<detail::ManagerState> manager_;
};

class WatcherManager {
 public:
  explicit WatcherManager(Sender<WatchNotice> notices);
  ~WatcherManager();
  WatcherManager(const WatcherManager&) = delete;
  WatcherManager& operator=(const WatcherManager&) = delete;

  [[nodiscard]] PendingStart begin_start(const std::string& repository_id);
  // Starts the repository's watcher thread and waits until it watches; does
  // nothing when the repository already has a running or starting watcher.
  git_domain::Status start(const std::string& repository_id, const std::filesystem::path& worktree,
                           const std::filesystem::path& git_dir);
  // Removes the repository's watcher and failure text; joins its thread.
  void stop(const std::string& repository_id);
  // Stops every watcher; failure texts stay.
  void stop_all();

  [[nodiscard]] bool is_watching(const std::string& repository_id) const;
  [[nodiscard]] bool is_starting(const std::string& repository_id) const;
  [[nodiscard]] std::optional<std::string> last_failure(const std::string& repository_id) const;

 private:
  std::shared_ptr<detail::ManagerState> state_;
};

// Whether `path` lies inside `root` (whole components; equal counts).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace flight_recorder::watchers
