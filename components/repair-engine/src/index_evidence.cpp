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
#include "git_native_adapter/index_walk.hpp"
#include "repair_engine/evidence.hpp"

namespace repair_engine::evidence {

namespace {

namespace index_walk = git_native_adapter::index_walk;
using git_native_adapter::index_bytes::be32;
using index_walk::kHeaderBytes;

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
  if (bytes.size() < kHeaderBytes + hash_bytes || bytes.size() < 32 || bytes.substr(0, 4) != "DIRC") return out;
  out.version = be32(bytes, 4);
  const auto header = index_walk::header(bytes, hash_bytes);
  if (!header) return out;
  const std::size_t trailer = bytes.size() - hash_bytes;
  out.checksum_ok = trailer_matches(bytes.substr(0, trailer), bytes.substr(trailer), hash_bytes);
  if (header->count == 0) return out;

  // A damaged index is what the doctor looks at: as many entries as fit.
  const auto walked = index_walk::walk_entries<index_walk::Mode::tolerant>(
      bytes, *header, hash_bytes, [&](std::string_view path, std::size_t at, std::uint16_t flags) {
        IndexEntry entry;
        entry.path = git_domain::text::utf8_lossy(path);
        entry.oid = git_domain::text::to_hex(bytes.substr(at + index_walk::kStatBytes, hash_bytes));
        entry.mode = be32(bytes, at + 24);
        entry.stage = static_cast<std::uint8_t>((flags >> 12) & 0x3);
        out.entries.push_back(std::move(entry));
      });
  out.truncated = !walked->whole;
  return out;
}

}  // namespace repair_engine::evidence
