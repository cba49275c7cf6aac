#include "inotify_watcher.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

namespace flight_recorder::watchers::detail {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::system_category().message(error); }

}  // namespace

bool is_ignored_component(std::string_view name) {
  for (std::string_view ignored : {"node_modules", "dist", "target", ".turbo", ".cache", ".next", "build"}) {
    if (name == ignored) return true;
  }
  return false;
}

std::expected<std::unique_ptr<InotifyWatcher>, std::string> InotifyWatcher::create(int stop_fd) {
  auto opened = repo_reads::FolderWatches::open();
  if (!opened) return std::unexpected(errno_text(opened.error()));
  return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(std::move(*opened), stop_fd));
}

std::expected<void, std::string> InotifyWatcher::add_one(const fs::path& dir, bool is_root) {
  const auto added = watches_.add(dir, dir.native(), {.follow_link = is_root, .folders_only = false});
  if (!added) {
    // A directory below the root that vanished or that we may not read is
    // simply not watched; running out of watches is a real failure.
    if (!is_root && !added.error().out_of_watches()) return {};
    return std::unexpected(errno_text(added.error().error));
  }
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
  const auto read = watches_.read([this](const repo_reads::FolderWatches::Event& event) {
    if (event.overflow) {
      pending_.push_back({{}, "the event queue overflowed"});
      return;
    }
    if (event.folder == nullptr || event.watch_gone) return;
    fs::path path = *event.folder;
    if (!event.name.empty()) path /= std::string(event.name);
    if (event.is_folder && event.arrived && !is_ignored_component(path.filename().native())) {
      if (auto added = add_recursive(path); !added) pending_.push_back({{}, added.error()});
    }
    pending_.push_back({{std::move(path)}, std::nullopt});
  });
  // A descriptor that ended has nothing more to tell.
  if (!read && read.error() != 0) pending_.push_back({{}, "cannot read events: " + errno_text(read.error())});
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
    const auto woken = watches_.wait(left, stop_fd_);
    if (!woken) {
      out = {{}, "cannot wait for events: " + errno_text(woken.error())};
      return NextStatus::Item;
    }
    if (*woken == repo_reads::FolderWatches::Woken::Stop) return NextStatus::Stopped;
    if (*woken == repo_reads::FolderWatches::Woken::Events) {
      read_events();
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return NextStatus::Timeout;
  }
}

}  // namespace flight_recorder::watchers::detail
