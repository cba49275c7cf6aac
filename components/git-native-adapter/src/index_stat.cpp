#include "git_native_adapter/index_stat.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "git_native_adapter/index_bytes.hpp"

namespace git_native_adapter::index_stat {

namespace {

namespace fs = std::filesystem;
using index_bytes::be16;
using index_bytes::be32;
using index_bytes::read_varint;

constexpr std::size_t kHeaderBytes = 12;
// ctime, mtime (seconds and nanoseconds each), dev, ino, mode, uid, gid,
// size: ten 32-bit words before the object id.
constexpr std::size_t kStatBytes = 40;
constexpr std::uint16_t kAssumeValid = 0x8000;
constexpr std::uint16_t kExtended = 0x4000;
constexpr std::uint16_t kStageMask = 0x3000;
constexpr std::uint16_t kNameMask = 0x0FFF;
// Beyond this many paths a walk comparing each entry with each path costs
// more than it saves; git answers instead.
constexpr std::size_t kPathLimit = 256;
constexpr off_t kIndexLimit = off_t{1} << 30;

std::optional<std::string> read_whole(const fs::path& file, struct stat& st) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < kIndexLimit;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (ok && got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

// What the index holds for one asked path.
struct Seen {
  int exact = 0;          // entries with exactly this name (several: a conflict)
  bool below = false;     // entries under it: the path is a folder in the index
  std::size_t entry = 0;  // where the (last) exact entry starts
  std::uint16_t flags = 0;
};

bool matches_stat(std::string_view index, std::size_t at, const struct stat& st) {
  const auto word = [&](std::size_t k) { return be32(index, at + 4 * k); };
  const auto low = [](auto value) { return static_cast<std::uint32_t>(value); };
  return word(0) == low(st.st_ctim.tv_sec) && word(1) == low(st.st_ctim.tv_nsec) && word(2) == low(st.st_mtim.tv_sec) &&
         word(3) == low(st.st_mtim.tv_nsec) && word(4) == low(st.st_dev) && word(5) == low(st.st_ino) &&
         word(7) == low(st.st_uid) && word(8) == low(st.st_gid) && word(9) == low(st.st_size);
}

// The mode git records for what is on disk, for the kinds this check
// settles: a regular file (executable or not) or a symbolic link.
std::optional<std::uint32_t> mode_on_disk(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return 0120000u;
  if (S_ISREG(st.st_mode)) return (st.st_mode & S_IXUSR) != 0 ? 0100755u : 0100644u;
  return std::nullopt;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether a path can be compared with entry names byte for byte, as git
// matches it when it is given literally: relative, without a trailing
// slash, a NUL or a "." or ".." part.
bool plain_path(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/' || path.find('\0') != std::string::npos) return false;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = std::string_view(path).substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Walks every entry of an index this reader knows fully, calling
// `visit(name, entry_offset, flags)`, then checks that only optional
// extensions follow (an optional one, whose signature starts with a capital,
// only adds cached data; any other, such as a split index's link to its
// shared part or a sparse index's folded folders, changes what the entries
// mean). False when the file is not such an index.
template <class Visit>
bool walk(std::string_view index, std::size_t hash_bytes, Visit&& visit) {
  if (index.size() < kHeaderBytes + hash_bytes || !index.starts_with("DIRC")) return false;
  const std::uint32_t version = be32(index, 4);
  if (version < 2 || version > 4) return false;
  const std::uint32_t count = be32(index, 8);
  const std::size_t end = index.size() - hash_bytes;
  const std::size_t fixed = kStatBytes + hash_bytes + 2;
  std::string name;  // the entry's full name (version 4 builds on the one before)
  std::size_t at = kHeaderBytes;
  for (std::uint32_t n = 0; n < count; ++n) {
    if (at > end || end - at < fixed) return false;
    const std::uint16_t flags = be16(index, at + kStatBytes + hash_bytes);
    const bool extended = (flags & kExtended) != 0;
    if (extended && version < 3) return false;
    std::size_t name_at = at + fixed + (extended ? 2 : 0);
    if (name_at > end) return false;
    std::size_t next = 0;
    if (version == 4) {
      const auto strip = read_varint(index, name_at, end);
      if (!strip || *strip > name.size()) return false;
      const std::size_t nul = index.find('\0', name_at);
      if (nul == std::string_view::npos || nul >= end) return false;
      name.resize(name.size() - *strip);
      name.append(index.substr(name_at, nul - name_at));
      next = nul + 1;
    } else {
      std::size_t length = flags & kNameMask;
      if (length == kNameMask) {
        const std::size_t nul = index.find('\0', name_at);
        if (nul == std::string_view::npos || nul >= end) return false;
        length = nul - name_at;
      }
      if (name_at + length >= end || index[name_at + length] != '\0') return false;
      name.assign(index.substr(name_at, length));
      // Padded with one to eight NULs to a multiple of eight bytes.
      next = at + (((name_at - at) + length + 8) & ~std::size_t{7});
    }
    visit(std::string_view(name), at, flags);
    at = next;
  }
  while (at < end) {
    if (end - at < 8) return false;
    const char first = index[at];
    if (first < 'A' || first > 'Z') return false;
    const std::size_t size = be32(index, at + 4);
    if (size > end - at - 8) return false;
    at += 8 + size;
  }
  return true;
}

bool at_or_under(std::string_view name, const std::string& path) {
  return name.starts_with(path) && (name.size() == path.size() || name[path.size()] == '/');
}

// The index's bytes, when the question is one this reader answers: a few
// plain paths and a known id length.
std::optional<std::string> read_for(const fs::path& index_file, const std::vector<std::string>& paths,
                                    std::size_t hash_bytes, struct stat& index_st) {
  if (paths.empty() || paths.size() > kPathLimit || (hash_bytes != 20 && hash_bytes != 32)) return std::nullopt;
  if (!std::ranges::all_of(paths, plain_path)) return std::nullopt;
  return read_whole(index_file, index_st);
}

}  // namespace

std::optional<std::vector<std::string>> entries_at_or_under(const fs::path& index_file,
                                                            const std::vector<std::string>& paths,
                                                            std::size_t hash_bytes) {
  struct stat index_st {};
  const auto read = read_for(index_file, paths, hash_bytes, index_st);
  if (!read) return std::nullopt;
  std::vector<std::string> names;
  const bool known = walk(*read, hash_bytes, [&](std::string_view name, std::size_t, std::uint16_t) {
    if (!std::ranges::any_of(paths, [&](const std::string& path) { return at_or_under(name, path); })) return;
    names.emplace_back(name);
  });
  if (!known) return std::nullopt;
  return names;
}

bool certainly_unchanged(const fs::path& index_file, const fs::path& top, const std::vector<std::string>& paths,
                         std::size_t hash_bytes) {
  struct stat index_st {};
  const auto read = read_for(index_file, paths, hash_bytes, index_st);
  if (!read) return false;
  const std::string_view index = *read;
  std::vector<Seen> seen(paths.size());
  const bool known = walk(index, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const std::string& path = paths[k];
      if (name == path) {
        ++seen[k].exact;
        seen[k].entry = at;
        seen[k].flags = flags;
      } else if (at_or_under(name, path)) {
        seen[k].below = true;
      }
    }
  });
  if (!known) return false;

  for (std::size_t k = 0; k < paths.size(); ++k) {
    const Seen& s = seen[k];
    if (s.below || s.exact > 1) return false;
    struct stat st {};
    const fs::path file = top / paths[k];
    if (::lstat(file.c_str(), &st) != 0) {
      // Neither tracked nor on disk: nothing to show for it. A tracked file
      // gone from disk is a change.
      if (errno == ENOENT && s.exact == 0) continue;
      return false;
    }
    if (s.exact == 0) return false;  // on disk and not in the index: untracked
    if ((s.flags & (kAssumeValid | kExtended | kStageMask)) != 0) return false;
    const auto mode = mode_on_disk(st);
    if (!mode || *mode != be32(index, s.entry + 24) || !matches_stat(index, s.entry, st)) return false;
    // Written in the instant the index was (or after): the cached data
    // cannot tell a later rewrite of the same size apart.
    if (!earlier(st.st_mtim, index_st.st_mtim)) return false;
  }
  return true;
}

}  // namespace git_native_adapter::index_stat
