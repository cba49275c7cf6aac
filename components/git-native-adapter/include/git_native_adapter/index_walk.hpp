#pragma once
// The one reader of git's index file: its header, its entries in order and
// the extensions after them. Every part of the program that walks index
// entries walks them here; what each entry's stat data, id and flags mean
// is left to the caller, which gets the entry's offset.
//
// Versions 2 to 4. An entry is ten 32-bit stat words, the object id, a
// 16-bit flags word (a second one when the extended bit is set), then the
// name: NUL-ended and padded to a multiple of eight bytes from the entry's
// start (versions 2 and 3), or, in version 4, a count of bytes to strip
// from the name before it and the rest of the name, NUL-ended, unpadded.
// The file ends with a hash of everything before it.
//
// Two modes. A strict walk takes the file for what git wrote or not at
// all: any entry that does not fit makes it fail, so a caller falls back to
// asking git. A tolerant walk, for the doctor looking at a damaged index,
// reads as many entries as it can and says where it had to stop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "git_native_adapter/index_bytes.hpp"

namespace git_native_adapter::index_walk {

inline constexpr std::size_t kHeaderBytes = 12;  // "DIRC", version, entry count
// ctime, mtime (seconds and nanoseconds each), dev, ino, mode, uid, gid,
// size: ten 32-bit words before the object id.
inline constexpr std::size_t kStatBytes = 40;
inline constexpr std::uint16_t kAssumeValid = 0x8000;
inline constexpr std::uint16_t kExtended = 0x4000;
inline constexpr std::uint16_t kStageMask = 0x3000;
inline constexpr std::uint16_t kNameMask = 0x0FFF;
// The bits of the extended flags word git knows: intent-to-add and
// skip-worktree.
inline constexpr std::uint16_t kKnownExtendedFlags = 0x6000;

struct Header {
  std::uint32_t version = 0;
  std::uint32_t count = 0;  // entries the file says it holds
};

// The header of an index file of a version this reader knows; none when
// the bytes are no such file (too short to hold a header and the trailing
// hash, another signature, another version).
[[nodiscard]] inline std::optional<Header> header(std::string_view index, std::size_t hash_bytes) {
  if (index.size() < kHeaderBytes + hash_bytes || !index.starts_with("DIRC")) return std::nullopt;
  const Header h{index_bytes::be32(index, 4), index_bytes::be32(index, 8)};
  if (h.version < 2 || h.version > 4) return std::nullopt;
  return h;
}

enum class Mode { strict, tolerant };

struct Walked {
  std::size_t end = 0;  // where the extensions begin, or where a tolerant walk stopped
  bool whole = true;    // every entry the header counts was read
};

// Calls `visit(name, entry_offset, flags)` for each entry in the file's
// order. The name is a view into `index` for versions 2 and 3 (a large
// index has a hundred thousand of them: none is copied) and into a buffer
// rebuilt entry by entry for version 4, good until the next call.
//
// Strict: none when an entry does not fit the file, claims the extended
// flags word in version 2, sets an extended flag git does not know, or has a
// name other than the one git reads from its length field (a NUL inside it,
// or elsewhere than the field says). Tolerant: stops (whole = false) at the
// first entry that does not fit or whose name is not the one git reads,
// takes an extended flags word in any version, and takes a version 2 or 3
// name as its length field says, cut at the hash, without asking for its
// NUL.
template <Mode mode = Mode::strict, class Visit>
std::optional<Walked> walk_entries(std::string_view index, const Header& header, std::size_t hash_bytes,
                                   Visit&& visit) {
  constexpr bool strict = mode == Mode::strict;
  const std::size_t end = index.size() - hash_bytes;
  const std::size_t fixed = kStatBytes + hash_bytes + 2;
  std::string name;  // version 4: the entry's full name, built on the one before
  std::size_t at = kHeaderBytes;
  const auto stop = [&]() -> std::optional<Walked> {
    if constexpr (strict) return std::nullopt;
    return Walked{at, false};
  };
  for (std::uint32_t n = 0; n < header.count; ++n) {
    if (at > end || end - at < fixed) return stop();
    const std::uint16_t flags = index_bytes::be16(index, at + kStatBytes + hash_bytes);
    const bool extended = (flags & kExtended) != 0;
    if (strict && extended && header.version < 3) return stop();
    std::size_t name_at = at + fixed + (extended ? 2 : 0);
    if (name_at > end) return stop();
    // git refuses the whole index for an extended flag it does not know
    // ("unknown index entry format"); a copy must not carry one on either.
    if (strict && extended && (index_bytes::be16(index, name_at - 2) & ~kKnownExtendedFlags) != 0) return stop();
    if (header.version == 4) {
      const auto strip = index_bytes::read_varint(index, name_at, end);
      if (!strip || *strip > name.size()) return stop();
      const std::size_t nul = index.find('\0', name_at);
      if (nul == std::string_view::npos || nul >= end) return stop();
      name.resize(name.size() - *strip);
      name.append(index.substr(name_at, nul - name_at));
      // git takes the name's length from the length field when it is below
      // 4095 and reads that many bytes: a name whose NUL stands elsewhere
      // is not the name git reads.
      // A tolerant walk stops there too: such an entry is damage, and the
      // names after it are not those git reads.
      if ((flags & kNameMask) != kNameMask && (flags & kNameMask) != name.size()) return stop();
      visit(std::string_view(name), at, flags);
      at = nul + 1;
      continue;
    }
    std::size_t length = flags & kNameMask;
    if (length == kNameMask) {
      const std::size_t nul = index.find('\0', name_at);
      if (nul == std::string_view::npos || nul >= end) {
        if constexpr (strict) return stop();
        length = end - name_at;
      } else {
        length = nul - name_at;
      }
    }
    if constexpr (strict) {
      if (name_at + length >= end || index[name_at + length] != '\0') return stop();
    } else {
      length = std::min(length, end - name_at);
    }
    // A NUL inside the counted name: git keeps a name that every other
    // reader of it takes shorter. Damage, where a tolerant walk stops too.
    if (index.substr(name_at, length).find('\0') != std::string_view::npos) return stop();
    visit(index.substr(name_at, length), at, flags);
    // Padded with one to eight NULs to a multiple of eight bytes.
    at += ((name_at - at) + length + 8) & ~std::size_t{7};
  }
  return Walked{at, true};
}

// Calls `on_extension(signature, body)` for each extension from `at` up to
// the trailing hash; a false answer stops the walk. False when an
// extension runs past the hash, bytes too few for one are left over, or
// `on_extension` said no.
template <class OnExtension>
bool walk_extensions(std::string_view index, std::size_t at, std::size_t hash_bytes, OnExtension&& on_extension) {
  const std::size_t end = index.size() - hash_bytes;
  while (at < end) {
    if (end - at < 8) return false;
    const std::size_t size = index_bytes::be32(index, at + 4);
    if (size > end - at - 8) return false;
    if (!on_extension(index.substr(at, 4), index.substr(at + 8, size))) return false;
    at += 8 + size;
  }
  return true;
}

}  // namespace git_native_adapter::index_walk
