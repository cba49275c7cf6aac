/*
 * Reads regular files up to a byte limit and opens directories below a root. Both jobs work
 * through open descriptors, so a path renamed midway cannot swap the object already in hand. The
 * directory walk first passes the purely lexical is_within test, then touches the disk. Failures
 * return as text, while an oversized file is a success with a flag set.
 */
#include "worktree_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace git_native_adapter::worktree_fs {

std::string errno_text(int error) { return std::strerror(error); }

std::expected<FileBytes, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    // O_NOFOLLOW refuses a final symbolic link with ELOOP.
    if (errno == ELOOP) return std::unexpected(std::string(kNotRegular));
    return std::unexpected(errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  // Checked on the descriptor, not the path, so the file tested is the file read below.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));

  FileBytes out;
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    out.over_limit = true;
    return out;
  }
  // The extra byte tells a full file from an oversized one. With limit 10, a 10-byte file stops at
  // end of file, while one grown to 12 yields 11 bytes and is cut back to 10.
  const std::uint64_t want = limit + 1;
  const std::uint64_t reserve = static_cast<std::uint64_t>(st.st_size) < want ? static_cast<std::uint64_t>(st.st_size)
                                                                               : want;
  out.bytes.reserve(static_cast<std::size_t>(reserve));
  std::array<char, 65536> buffer{};
  while (out.bytes.size() < want) {
    const std::uint64_t room = want - out.bytes.size();
    const std::size_t chunk = room < buffer.size() ? static_cast<std::size_t>(room) : buffer.size();
    const ssize_t n = ::read(fd.get(), buffer.data(), chunk);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so nothing is lost by retrying.
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    out.bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (out.bytes.size() > limit) {
    out.over_limit = true;
    out.bytes.resize(static_cast<std::size_t>(limit));
  }
  return out;
}

bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // A trailing separator shows up as an empty last component; it names
    // the same directory.
    if (o->empty() && std::next(o) == outer.end()) break;
    // The end test must come first, since an inner path shorter than outer has no component left
    // to dereference.
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::expected<UniqueFd, std::string> open_dir_beneath(const std::filesystem::path& canonical_root,
                                                const std::filesystem::path& canonical_dir) {
  if (!is_within(canonical_dir, canonical_root)) return std::unexpected(std::string("outside the working tree"));
  UniqueFd current(::open(canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return std::unexpected(errno_text(errno));
  const std::filesystem::path relative = canonical_dir.lexically_relative(canonical_root);
  for (const auto& component : relative) {
    const std::string name = component.string();
    // When both paths are equal the relative path is ".", so the root's own descriptor is
    // returned.
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::unexpected(std::string("outside the working tree"));
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::unexpected(errno_text(errno));
    // Each component is looked up in the directory just opened: for "a/b", "b" is resolved inside
    // the descriptor of "a".
    current = std::move(next);
  }
  return current;
}

}  // namespace git_native_adapter::worktree_fs
