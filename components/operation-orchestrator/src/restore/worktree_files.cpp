/*
 * Each path-based call splits its path into components and walks down from a freshly opened root
 * descriptor, so no state is kept between calls. open_parent does the walk for writers and returns
 * the last folder's descriptor with the leaf name, the pair that entry_at, holds_member and
 * create_member work on. remove_file combines that walk with a check of what stands at the leaf,
 * then prunes emptied folders upwards. obstacle_on_the_way and folder_without_files only look and
 * change nothing.
 */
#include "worktree_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "git_domain/atomic_file.hpp"

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;

namespace {

// Keeps empty pieces so that callers can refuse them: "a//b" gives "a", "", "b", and "a/" gives
// "a", "". The `<=` in the loop makes even an empty path yield one empty component, so the result
// is never an empty vector.
std::vector<std::string> components(std::string_view relative) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    out.emplace_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// An empty component also marks an absolute path, since "/a" splits into "" and "a". ".." has to
// be refused by name because it is no link and O_NOFOLLOW would let it climb out.
bool usable_component(const std::string& c) { return !c.empty() && c != "." && c != ".."; }

std::string errno_text(int err) { return std::strerror(err); }

// O_NOFOLLOW guards only the last component of a path, so `name` must be a single component.
Fd open_folder_at(int at, const std::string& name) {
  return Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool read_all(int fd, std::string& out) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// readlinkat adds no terminating NUL and returns the byte count, hence the resize.
std::optional<std::string> link_target_at(int folder, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (n < 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace

// Lowers ASCII letters by arithmetic, independent of the locale: ".GIT" matches, while
// ".gitignore" is skipped by its length.
bool has_git_component(std::string_view relative) {
  for (const std::string& c : components(relative)) {
    if (c.size() != 4) continue;
    std::string lower = c;
    for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (lower == ".git") return true;
  }
  return false;
}

// The whole path is checked before anything is opened or made, so a refused path leaves no new
// folders behind. For "a/b/c.txt" the result is the descriptor of "a/b" and the leaf "c.txt"; for
// "c.txt" it is the root itself. The leaf is not looked up.
std::expected<Parent, std::string> open_parent(const fs::path& root, std::string_view relative, bool create) {
  std::vector<std::string> parts = components(relative);
  for (const auto& c : parts) {
    if (!usable_component(c)) return std::unexpected("the path is not a plain relative path");
  }
  // The root alone may be reached through a link; links are refused from the first component below
  // it.
  Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected("the working tree cannot be opened: " + errno_text(errno));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next = open_folder_at(folder.get(), parts[i]);
    if (!next && errno == ENOENT && create) {
      // EEXIST means someone else made the name since the failed open; opening it again decides
      // whether it is a real folder.
      if (::mkdirat(folder.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected("cannot create a parent folder: " + errno_text(errno));
      }
      next = open_folder_at(folder.get(), parts[i]);
    }
    if (!next) {
      // Saved first, because building the error text may change errno.
      const int err = errno;
      if (err == ELOOP) return std::unexpected("a parent folder is a symbolic link");
      if (err == ENOTDIR) return std::unexpected("a parent folder is not a folder");
      // remove_file compares against this exact text, so the two must change together.
      if (err == ENOENT) return std::unexpected("a parent folder does not exist");
      return std::unexpected("cannot open a parent folder: " + errno_text(err));
    }
    folder = std::move(next);
  }
  return Parent{std::move(folder), parts.back()};
}

// A failed fstatat reads as Missing whatever its cause. Only the owner's execute bit counts as
// executable.
Entry entry_at(int folder, const std::string& name) {
  struct stat st{};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (S_ISREG(st.st_mode)) return {EntryKind::File, (st.st_mode & S_IXUSR) != 0};
  if (S_ISLNK(st.st_mode)) return {EntryKind::Link, false};
  if (S_ISDIR(st.st_mode)) return {EntryKind::Folder, false};
  return {EntryKind::Other, false};
}

// Runs the cheap checks first: kind and mode, then size, then the bytes. A file that cannot be
// opened or read gives false too.
bool holds_member(int folder, const std::string& name, const checkpoint_store::tar::Member& member) {
  const Entry entry = entry_at(folder, name);
  if (member.symlink) {
    if (entry.kind != EntryKind::Link) return false;
    const auto target = link_target_at(folder, name);
    return target && *target == member.content;
  }
  if (entry.kind != EntryKind::File || entry.executable != member.executable) return false;
  Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return false;
  struct stat st{};
  // Checked again on the open descriptor, since the name may have been replaced after entry_at
  // looked.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != member.content.size()) return false;
  std::string bytes;
  bytes.reserve(member.content.size());
  return read_all(file.get(), bytes) && bytes == member.content;
}

// A name already taken fails with EEXIST, so the caller has to clear it first.
std::expected<void, std::string> create_member(int folder, const std::string& name,
                                               const checkpoint_store::tar::Member& member) {
  if (member.symlink) {
    if (::symlinkat(member.content.c_str(), folder, name.c_str()) != 0) return std::unexpected(errno_text(errno));
    return {};
  }
  const mode_t mode = member.executable ? 0777 : 0666;
  Fd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return std::unexpected(errno_text(errno));
  if (const std::error_code written = git_domain::atomic_file::write_all(file.get(), member.content)) {
    (void)::unlinkat(folder, name.c_str(), 0);  // never leave a half-written file behind
    // Uses the code write_all returned, as the unlinkat may have changed errno.
    return std::unexpected(errno_text(written.value()));
  }
  return {};
}

std::expected<bool, std::string> remove_file(const fs::path& root, std::string_view relative) {
  auto parent = open_parent(root, relative, /*create=*/false);
  if (!parent) {
    // A missing folder means the file is gone already; anything else in the
    // way (a link, a file) is not ours to remove through.
    if (parent.error() == "a parent folder does not exist") return false;
    return std::unexpected(parent.error());
  }
  const Entry entry = entry_at(parent->folder.get(), parent->leaf);
  if (entry.kind == EntryKind::Missing) return false;
  if (entry.kind != EntryKind::File && entry.kind != EntryKind::Link) {
    return std::unexpected("something other than a file stands there");
  }
  // Without AT_REMOVEDIR this fails on a folder that took the name after the check.
  if (::unlinkat(parent->folder.get(), parent->leaf.c_str(), 0) != 0) return std::unexpected(errno_text(errno));

  // Folders that held only this file go too, as git itself does.
  std::string prefix(relative);
  // For "a/b/c.txt" this tries "a/b", then "a", and stops with no slash left, so the root stays. A
  // folder that still holds something makes unlinkat fail and ends the climb; the result remains
  // true.
  for (std::size_t slash = prefix.rfind('/'); slash != std::string::npos; slash = prefix.rfind('/')) {
    prefix.resize(slash);
    auto up = open_parent(root, prefix, /*create=*/false);
    if (!up) break;
    if (::unlinkat(up->folder.get(), up->leaf.c_str(), AT_REMOVEDIR) != 0) break;
  }
  return true;
}

// With a file at "a/b", the path "a/b/c" gives {"a/b", File}. A root that cannot be opened gives
// nothing, the same as a clear way.
std::optional<Obstacle> obstacle_on_the_way(const fs::path& root, std::string_view relative) {
  const std::vector<std::string> parts = components(relative);
  Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  std::string prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix += (i == 0 ? "" : "/") + parts[i];
    const Entry entry = entry_at(folder.get(), parts[i]);
    const bool last = i + 1 == parts.size();
    if (entry.kind == EntryKind::Missing) return std::nullopt;
    if (last) {
      if (entry.kind == EntryKind::Folder) return Obstacle{prefix, EntryKind::Folder};
      return std::nullopt;
    }
    if (entry.kind != EntryKind::Folder) return Obstacle{prefix, entry.kind};
    Fd next = open_folder_at(folder.get(), parts[i]);
    // Seen as a folder but not openable: reported as Other rather than passed as clear.
    if (!next) return Obstacle{prefix, EntryKind::Other};
    folder = std::move(next);
  }
  return std::nullopt;
}

namespace {

// Failures and nesting beyond the limit give false, so true is returned only after the walk met
// nothing but folders. Each level keeps a descriptor open, which the depth limit bounds.
bool folder_fd_without_files(Fd folder, int depth) {
  if (depth > 256) return false;
  // Lent, not released: if fdopendir fails, `folder` still owns the descriptor.
  DIR* listing = ::fdopendir(folder.get());
  if (listing == nullptr) return false;
  // The listing owns the descriptor from here on.
  const int fd = folder.release();
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{listing};
  while (const dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const Entry entry = entry_at(fd, name);
    if (entry.kind != EntryKind::Folder) return false;
    Fd sub = open_folder_at(fd, name);
    if (!sub || !folder_fd_without_files(std::move(sub), depth + 1)) return false;
  }
  return true;
}

}  // namespace

// False also covers a path that is missing or is a link, so it does not prove that files exist.
bool folder_without_files(const fs::path& root, std::string_view relative) {
  auto parent = open_parent(root, relative, /*create=*/false);
  if (!parent) return false;
  Fd folder = open_folder_at(parent->folder.get(), parent->leaf);
  if (!folder) return false;
  return folder_fd_without_files(std::move(folder), 0);
}

}  // namespace operation_orchestrator::restore_detail
