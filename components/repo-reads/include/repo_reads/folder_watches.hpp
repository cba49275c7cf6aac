#pragma once
// Watches on folders over one inotify descriptor, and the events they raise:
// the one way the program learns that a working tree or a Git folder
// changed, for the tree's witness and for the flight recorder alike.
//
// Each watch is added for a folder with a label of the caller's (the name it
// knows the folder by), and each event comes with the label of its folder.
// A watch sees every change made through the folder's entries: content,
// metadata, new, gone and moved names, and the folder itself removed or
// moved; no opens or reads, so git's own reading of a tree raises nothing.
//
// The descriptor never blocks: `read` hands out the events queued so far
// and returns, `wait` waits for some (or for a stop descriptor). One caller
// at a time: a caller that adds watches from several threads gives each its
// own descriptor.

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "git_native_adapter/child_process.hpp"

namespace repo_reads {

class FolderWatches {
 public:
  // A new descriptor, or the error number when none can be had (too many
  // descriptors, or the user's inotify instances all taken).
  static std::expected<FolderWatches, int> open();

  FolderWatches(FolderWatches&&) noexcept = default;
  FolderWatches& operator=(FolderWatches&&) noexcept = default;
  FolderWatches(const FolderWatches&) = delete;
  FolderWatches& operator=(const FolderWatches&) = delete;
  ~FolderWatches() = default;

  struct How {
    // Whether a symbolic link at the path itself is followed; one below it
    // never is, since only the folder's own entries are watched.
    bool follow_link = false;
    // Whether the path must be a folder: a file there is then not watched.
    bool folders_only = true;
  };
  struct NotAdded {
    int error = 0;  // the kernel's answer
    // Refused because no folder is at the path now (gone, or a file or a
    // link in its place); any other refusal may leave a folder unwatched.
    bool gone = false;
    [[nodiscard]] bool out_of_watches() const { return error == ENOSPC || error == ENOMEM; }
  };
  // Watches the folder at `path`, its events told with `label`. A folder
  // watched already keeps its one watch, and takes the new label.
  std::expected<void, NotAdded> add(const std::filesystem::path& path, std::string label, How how);
  std::expected<void, NotAdded> add(const std::filesystem::path& path, std::string label) {
    return add(path, std::move(label), How{});
  }

  struct Event {
    // The label of the watch the event is of; none for a watch not known
    // (an overflow has none, and neither has a watch taken down before).
    const std::string* folder = nullptr;
    std::string_view name;     // the entry changed; empty for the folder itself
    bool is_folder = false;    // the entry is a folder
    bool arrived = false;      // the entry was made, or moved in
    bool moved_out = false;    // the entry was moved out
    bool folder_moved = false;  // the watched folder itself now sits elsewhere, its watch with it
    bool unmounted = false;    // the file system the folder is on went away
    bool watch_gone = false;   // the watch is taken down (its folder deleted, or unmounted): its last event
    bool overflow = false;     // events were lost: the kernel's queue ran full
  };
  // Hands every event queued now to `each`, in order, and returns once none
  // is left. `each` may add watches. Fails with the read's error number, or
  // 0 when the descriptor ended; the events read before are handed out all
  // the same.
  std::expected<void, int> read(const std::function<void(const Event&)>& each);

  enum class Woken { Events, Stop, Nothing };
  // Waits at most `timeout` for an event to be queued, or for `stop_fd`
  // (not owned; -1 for none) to be readable; Stop when both are. Nothing
  // when the time ran out or a signal came first; the error number when
  // the wait failed.
  std::expected<Woken, int> wait(std::chrono::milliseconds timeout, int stop_fd = -1) const;

  // Closes the descriptor from a thread of its own: the kernel takes a
  // descriptor's watches down as it closes it, about a millisecond for every
  // thousand folders, which a caller letting go of a large tree's watches
  // need not wait for.
  void close_aside() &&;

 private:
  explicit FolderWatches(int fd) : fd_(fd) {}

  git_native_adapter::UniqueFd fd_;
  std::unordered_map<int, std::string> folder_of_;  // by watch descriptor
};

}  // namespace repo_reads
