#include "inotify_watcher.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

namespace flight_recorder::watchers::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

std::string errno_text(int error) { return std::system_category().message(error); }

}  // namespace

bool is_ignored_component(std::string_view name) {
  for (std::string_view ignored : {"node_modules", "dist", "target", ".turbo", ".cache", ".next", "build"}) {
    if (name == ignored) return true;
  }
  return false;
}

std::expected<std::unique_ptr<InotifyWatcher>, std::string> InotifyWatcher::create(int stop_fd) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(fd, stop_fd));
}

std::expected<void, std::string> InotifyWatcher::add_one(const fs::path& dir, bool is_root) {
  const int wd = inotify_add_watch(fd_.get(), dir.c_str(), is_root ? kMask : kMask | IN_DONT_FOLLOW);
  if (wd < 0) {
    const int error = errno;
    // A directory below the root that vanished or that we may not read is
    // simply not watched; running out of watches is a real failure.
    if (!is_root && error != ENOSPC && error != ENOMEM) return {};
    return std::unexpected(errno_text(error));
  }
  directories_[wd] = dir;
  return {};
}

std::expected<void, std::string> InotifyWatcher::add_recursive(const fs::path& root) {
  // Symbolic links below the root are never followed: a committed link to
  // "/" or the home folder would otherwise have the watcher walk and report
  // a tree outside the repository. Each directory (device and inode) is
  // still entered once, against hard-linked or bind-mounted loops.
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<std::pair<fs::path, bool>> stack{{root, true}};
  while (!stack.empty()) {
    auto [dir, is_root] = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if ((is_root ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) != 0) {
      if (is_root) return std::unexpected(errno_text(errno));
      continue;
    }
    if (!S_ISDIR(st.st_mode) || !seen.emplace(st.st_dev, st.st_ino).second) continue;
    if (auto added = add_one(dir, is_root); !added) return added;
    std::error_code ec;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path child = it->path();
      if (is_ignored_component(child.filename().native())) continue;
      std::error_code type_ec;
      if (it->is_symlink(type_ec) || type_ec) continue;
      if (it->is_directory(type_ec)) stack.emplace_back(child, false);
    }
  }
  return {};
}

void InotifyWatcher::read_events() {
  alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
  while (true) {
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) pending_.push_back({{}, "cannot read events: " + errno_text(errno)});
      return;
    }
    if (got == 0) return;
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        pending_.push_back({{}, "the event queue overflowed"});
        continue;
      }
      const auto dir = directories_.find(event->wd);
      if (dir == directories_.end()) continue;
      if ((event->mask & IN_IGNORED) != 0) {
        directories_.erase(dir);
        continue;
      }
      fs::path path = dir->second;
      if (event->len > 0) path /= std::string(event->name);
      if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
          !is_ignored_component(path.filename().native())) {
        if (auto added = add_recursive(path); !added) pending_.push_back({{}, added.error()});
      }
      pending_.push_back({{std::move(path)}, std::nullopt});
    }
  }
}

NextStatus InotifyWatcher::next(std::chrono::milliseconds timeout, WatchItem& out) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (!pending_.empty()) {
      out = std::move(pending_.front());
      pending_.pop_front();
      return NextStatus::Item;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::array<pollfd, 2> fds{{{fd_.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), stop_fd_ >= 0 ? 2 : 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno != EINTR) {
      out = {{}, "cannot wait for events: " + errno_text(errno)};
      return NextStatus::Item;
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) return NextStatus::Stopped;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      read_events();
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return NextStatus::Timeout;
  }
}

}  // namespace flight_recorder::watchers::detail
