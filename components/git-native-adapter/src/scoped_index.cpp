// The index writer: a small index file standing for the whole one where a
// question names a few paths.

#include "git_native_adapter/scoped_index.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/sha1.hpp"
#include "git_domain/sha256.hpp"
#include "git_native_adapter/index_bytes.hpp"
#include "git_native_adapter/index_walk.hpp"
#include "index_paths.hpp"

namespace git_native_adapter::index_stat {

namespace {

using index_bytes::be32;

using index_walk::kExtended;
using index_walk::kNameMask;
using index_walk::kStatBytes;

}  // namespace

// Walks the whole index once, copies the entries that bear on the paths into a new buffer with
// their names written out in full, then puts a fresh header before them and a checksum after.
// Entries keep the order of the walk, which git needs sorted. Absent when the paths are not
// answerable or the walk fails, even if some entries were already collected. The returned flags
// run parallel to `paths`.
std::optional<ScopedIndex> scoped_index(std::string_view index, std::int64_t written_seconds,
                                        const std::vector<std::string>& paths, std::size_t hash_bytes) {
  if (!answerable(paths, hash_bytes)) return std::nullopt;
  // The folders above each path ("a/" and "a/b/" for "a/b/c"), each still
  // waiting for an entry below it.
  std::vector<std::pair<std::string, bool>> folders;
  for (const std::string& path : paths) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folders.emplace_back(path.substr(0, slash + 1), false);
    }
  }
  const std::size_t fixed = kStatBytes + hash_bytes + 2;
  std::string entries;
  std::uint32_t count = 0;
  bool extended_flags = false;
  std::vector<bool> tracked(paths.size(), false);
  const FirstParts first_parts(paths);
  const bool known = walk(index, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    if (!first_parts.may_concern(name)) return;
    bool keep = false;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const std::string& path = paths[k];
      if (name == path) tracked[k] = true;
      // The last case keeps a file that stands where the path needs a folder: entry "a" for path
      // "a/b".
      keep = keep || at_or_under(name, path) ||
             (path.size() > name.size() && path.starts_with(name) && path[name.size()] == '/');
    }
    for (auto& [folder, found] : folders) {
      // The first entry below each parent folder is kept, so the small index still shows that
      // folder as holding tracked files: for "a/b/c", "a/a" serves "a/" and "a/b/a" serves "a/b/".
      if (!found && name.starts_with(folder)) {
        found = true;
        keep = true;
      }
    }
    if (!keep) return;
    const bool extended = (flags & kExtended) != 0;
    extended_flags = extended_flags || extended;
    const std::size_t start = entries.size();
    entries.append(index.substr(at, fixed + (extended ? 2 : 0)));
    // The name's length as version 2 records it (names of 4095 bytes and
    // more say so and end at their NUL).
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), kNameMask));
    const auto new_flags = static_cast<std::uint16_t>((flags & ~kNameMask) | length);
    entries[start + kStatBytes + hash_bytes] = static_cast<char>(new_flags >> 8);
    entries[start + kStatBytes + hash_bytes + 1] = static_cast<char>(new_flags & 0xFF);
    // An entry modified in or after the second the index was written may have changed unseen. Its
    // size (bytes 36 to 39) is zeroed, as git does for such entries, so that git compares the
    // content instead of trusting the stat data.
    if (static_cast<std::int64_t>(be32(index, at + 8)) >= written_seconds) {
      for (std::size_t k = 36; k < 40; ++k) entries[start + k] = '\0';
    }
    entries.append(name);
    // One to eight NULs, to a multiple of eight bytes.
    const std::size_t used = entries.size() - start;
    // With 70 bytes used, (78 & ~7) - 70 adds 2; with 72 used it adds 8, so the name always ends
    // in a NUL.
    entries.append(((used + 8) & ~std::size_t{7}) - used, '\0');
    ++count;
  });
  if (!known) return std::nullopt;
  std::string out = "DIRC";
  // Version 2 has no room for the second flags word, so one kept entry with extended flags makes
  // the file version 3. Both words are big-endian.
  for (const std::uint32_t word : {extended_flags ? 3U : 2U, count}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((word >> shift) & 0xFF));
  }
  out += entries;
  // The checksum covers the header and entries; no extensions are written between them.
  if (hash_bytes == 20) {
    const auto digest = git_domain::sha1::sha1(out);
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  } else {
    git_domain::sha256::Hasher hasher;
    hasher.update(out);
    const auto digest = hasher.finish();
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  return ScopedIndex{std::move(out), std::move(tracked)};
}

}  // namespace git_native_adapter::index_stat
