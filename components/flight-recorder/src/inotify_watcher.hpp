#pragma once
// A recursive file-system watcher over Linux inotify (through the folder
// watches the tree's witness uses too), driven by its caller's thread:
// `next` waits for the next item (the paths of one file-system event, or an
// error such as a queue overflow) or for the stop descriptor.
//
// Watches follow symbolic links, and new directories are watched as they
// appear. Only changes are reported (no opens or reads), so the git commands
// a reconcile runs do not themselves cause notices.

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flight_recorder/watchers.hpp"
#include "repo_reads/folder_watches.hpp"

namespace flight_recorder::watchers::detail {

struct WatchItem {
  std::vector<std::filesystem::path> paths;  // empty for an error item
  std::optional<std::string> error;
};

enum class NextStatus { Item, Timeout, Stopped };

class InotifyWatcher {
 public:
  // `stop_fd` is polled alongside the inotify descriptor (not owned).
  static std::expected<std::unique_ptr<InotifyWatcher>, std::string> create(int stop_fd);
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // Watches `root` and every directory below it.
  std::expected<void, std::string> add_recursive(const std::filesystem::path& root);

  // Waits at most `timeout` for the next item; reports a stop request
  // without consuming it.
  NextStatus next(std::chrono::milliseconds timeout, WatchItem& out);

 private:
  InotifyWatcher(repo_reads::FolderWatches watches, int stop_fd) : watches_(std::move(watches)), stop_fd_(stop_fd) {}
  std::expected<void, std::string> add_one(const std::filesystem::path& dir, bool is_root);
  void read_events();

  repo_reads::FolderWatches watches_;  // each labelled with its directory's path
  int stop_fd_ = -1;
  std::deque<WatchItem> pending_;
};

// What one batch of items touched.
struct Batch {
  bool git_metadata = false;
  bool worktree = false;
  bool overflow = false;
  // When the first and the last item were read.
  std::chrono::steady_clock::time_point first_event{};
  std::chrono::steady_clock::time_point last_event{};
};

// Folds one item, read at `read_at`, into the batch: an error marks an
// overflow; an event path marks the Git metadata directory or the working
// tree it lies in, unless a component of it below that root is an ignored
// build or cache folder.
void collect_event(Batch& batch, const WatchItem& item, const std::filesystem::path& worktree,
                   const std::filesystem::path& git_dir,
                   std::chrono::steady_clock::time_point read_at = std::chrono::steady_clock::now());

// The notice a closed batch sends, if any. An overflow alone still sends one
// (as a metadata change): the events it lost may have touched anything.
std::optional<WatchNotice> notice_for(const Batch& batch, const std::string& repository_id);

// Directory names whose contents are build output or caches; nothing below
// them is watched or reported.
bool is_ignored_component(std::string_view name);

}  // namespace flight_recorder::watchers::detail
