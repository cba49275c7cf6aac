/*
 * Watches folders through one inotify descriptor and a map from watch numbers to the labels
 * callers gave. A folder enters the map when it is added, a poll tells whether events or a stop
 * request are waiting, and a read drains the queue and hands each record on with a pointer to its
 * label. An entry stays until the kernel reports its watch gone.
 */
#include "repo_reads/folder_watches.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace repo_reads {

namespace {

constexpr std::uint32_t kEveryChange = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

std::expected<FolderWatches, int> FolderWatches::open() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return FolderWatches(fd);
}

std::expected<void, FolderWatches::NotAdded> FolderWatches::add(const std::filesystem::path& path, std::string label,
                                                                How how) {
  std::uint32_t mask = kEveryChange;
  if (!how.follow_link) mask |= IN_DONT_FOLLOW;
  if (how.folders_only) mask |= IN_ONLYDIR;
  const int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask);
  if (wd >= 0) {
    // inotify returns the same number for a folder already watched, so adding it again replaces
    // its label.
    folder_of_[wd] = std::move(label);
    return {};
  }
  // errno is saved before lstat can overwrite it. A folder that is back by the time of the lstat
  // is not reported as gone.
  NotAdded not_added{errno};
  if (not_added.error == ENOENT || not_added.error == ENOTDIR) {
    struct stat st {};
    not_added.gone = ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
  }
  return std::unexpected(not_added);
}

std::expected<void, int> FolderWatches::read(const std::function<void(const Event&)>& each) {
  // Not cleared: only what a read filled is looked at.
  alignas(struct inotify_event) std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(0);
    for (std::size_t at = 0; at + sizeof(struct inotify_event) <= static_cast<std::size_t>(n);) {
      struct inotify_event raw {};
      std::memcpy(&raw, buffer.data() + at, sizeof raw);
      // raw.len counts the NUL padding after the name, so the step to the next record uses it
      // whole and the name is cut at the first NUL.
      const std::string_view padded(buffer.data() + at + sizeof raw, raw.len);
      at += sizeof raw + raw.len;
      const auto folder = folder_of_.find(raw.wd);
      Event event;
      // The label stays where it is while `each` adds watches: a map's
      // elements do not move when it grows.
      event.folder = folder == folder_of_.end() ? nullptr : &folder->second;
      event.name = padded.substr(0, padded.find('\0'));
      event.is_folder = (raw.mask & IN_ISDIR) != 0;
      event.arrived = (raw.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      event.moved_out = (raw.mask & IN_MOVED_FROM) != 0;
      event.folder_moved = (raw.mask & IN_MOVE_SELF) != 0;
      event.unmounted = (raw.mask & IN_UNMOUNT) != 0;
      event.watch_gone = (raw.mask & IN_IGNORED) != 0;
      event.overflow = (raw.mask & IN_Q_OVERFLOW) != 0;
      each(event);
      // Erased only after the callback, because event.folder points into this entry.
      if (event.watch_gone) folder_of_.erase(raw.wd);
    }
  }
}

std::expected<FolderWatches::Woken, int> FolderWatches::wait(std::chrono::milliseconds timeout, int stop_fd) const {
  std::array<pollfd, 2> fds{{{fd_.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}}};
  // poll takes a negative timeout as endless, so it is raised to 0. Without a stop descriptor only
  // the first entry is polled and the second keeps revents at 0.
  const int ready = ::poll(fds.data(), stop_fd >= 0 ? 2 : 1, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
  if (ready < 0) {
    if (errno == EINTR) return Woken::Nothing;
    return std::unexpected(errno);
  }
  // Stop wins when both descriptors are ready.
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) return Woken::Stop;
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) return Woken::Events;
  return Woken::Nothing;
}

void FolderWatches::close_aside() && {
  // Released first, so that the destructor cannot close the number a second time.
  const int fd = fd_.release();
  folder_of_.clear();
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

}  // namespace repo_reads
