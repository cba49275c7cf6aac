// The git index reader: signature, version, trailing checksum and entries,
// as far as the bytes allow. Versions 2, 3 and 4 (prefix-compressed paths),
// with SHA-1 or SHA-256 object ids.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/sha1.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/index_bytes.hpp"
#include "repair_engine/evidence.hpp"

namespace repair_engine::evidence {

namespace {

using git_native_adapter::index_bytes::be16;
using git_native_adapter::index_bytes::be32;
using git_native_adapter::index_bytes::read_varint;

constexpr std::size_t kHeaderBytes = 12;
// ctime, mtime, dev, ino, mode, uid, gid, size: ten 32-bit words.
constexpr std::size_t kStatBytes = 40;
constexpr std::uint16_t kExtendedFlag = 0x4000;
constexpr std::uint16_t kNameMask = 0x0FFF;

// The trailer is the hash of everything before it. Git writes an all-zero
// trailer when index.skipHash is set and accepts it without checking.
bool trailer_matches(std::string_view bytes, std::string_view expected, std::size_t hash_bytes) {
  if (std::all_of(expected.begin(), expected.end(), [](char c) { return c == '\0'; })) return true;
  if (hash_bytes == 32) {
    git_domain::sha256::Hasher hasher;
    hasher.update(bytes);
    const git_domain::sha256::Digest digest = hasher.finish();
    return expected.size() == digest.size() && std::memcmp(digest.data(), expected.data(), digest.size()) == 0;
  }
  const git_domain::sha1::Digest digest = git_domain::sha1::sha1(bytes);
  return expected.size() == digest.size() && std::memcmp(digest.data(), expected.data(), digest.size()) == 0;
}

}  // namespace

IndexFile parse_index_file(std::string_view bytes, std::size_t hash_bytes) {
  IndexFile out;
  if (hash_bytes != 32) hash_bytes = 20;
  const std::size_t fixed_entry = kStatBytes + hash_bytes + 2;
  if (bytes.size() < kHeaderBytes + hash_bytes || bytes.size() < 32 || bytes.substr(0, 4) != "DIRC") return out;
  out.version = be32(bytes, 4);
  if (out.version < 2 || out.version > 4) return out;
  const std::uint32_t declared = be32(bytes, 8);
  const std::size_t trailer = bytes.size() - hash_bytes;
  out.checksum_ok = trailer_matches(bytes.substr(0, trailer), bytes.substr(trailer), hash_bytes);
  if (declared == 0) return out;

  std::string previous;  // the path of the entry before, for version 4
  std::size_t at = kHeaderBytes;
  for (std::uint32_t n = 0; n < declared; ++n) {
    if (at > trailer || trailer - at < fixed_entry) {
      out.truncated = true;
      break;
    }
    const std::uint16_t flags = be16(bytes, at + kStatBytes + hash_bytes);
    const std::size_t extra = (flags & kExtendedFlag) != 0 ? 2 : 0;
    const std::size_t path_start = at + fixed_entry + extra;
    if (path_start > trailer) {
      out.truncated = true;
      break;
    }
    std::string path;
    std::size_t next;
    if (out.version == 4) {
      // The path is the previous one with its last `strip` bytes removed,
      // followed by a NUL-terminated suffix; no padding follows.
      std::size_t cursor = path_start;
      const auto strip = read_varint(bytes, cursor, trailer);
      if (!strip || *strip > previous.size()) {
        out.truncated = true;
        break;
      }
      const auto nul = bytes.substr(cursor, trailer - cursor).find('\0');
      if (nul == std::string_view::npos) {
        out.truncated = true;
        break;
      }
      path = previous.substr(0, previous.size() - *strip);
      path.append(bytes.substr(cursor, nul));
      next = cursor + nul + 1;
    } else {
      const std::size_t name_field = flags & kNameMask;
      std::size_t path_end;
      if (name_field < kNameMask) {
        path_end = std::min(path_start + name_field, trailer);
      } else {
        auto nul = bytes.substr(path_start, trailer - path_start).find('\0');
        path_end = nul == std::string_view::npos ? trailer : path_start + nul;
      }
      const std::size_t path_length = path_end - path_start;
      path.assign(bytes.substr(path_start, path_length));
      next = at + ((path_length + extra + fixed_entry) / 8) * 8 + 8;
    }
    IndexEntry entry;
    entry.path = git_domain::text::utf8_lossy(path);
    entry.oid = git_domain::text::to_hex(bytes.substr(at + kStatBytes, hash_bytes));
    entry.mode = be32(bytes, at + 24);
    entry.stage = static_cast<std::uint8_t>((flags >> 12) & 0x3);
    out.entries.push_back(std::move(entry));
    previous = std::move(path);
    at = next;
  }
  return out;
}

}  // namespace repair_engine::evidence
