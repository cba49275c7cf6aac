// The git index reader: signature, version, trailing SHA-1 and entries, as
// far as the bytes allow.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "git_domain/sha1.hpp"
#include "git_domain/text.hpp"
#include "repair_engine/evidence.hpp"

namespace repair_engine::evidence {

namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kTrailerBytes = 20;
constexpr std::size_t kFixedEntryBytes = 62;
constexpr std::uint16_t kExtendedFlag = 0x4000;
constexpr std::uint16_t kNameMask = 0x0FFF;

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

std::uint16_t be16(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + i])); };
  return static_cast<std::uint16_t>((b(0) << 8) | b(1));
}

// SHA-1 of `bytes` compared with the 20 `expected` bytes.
bool sha1_matches(std::string_view bytes, std::string_view expected) {
  const git_domain::sha1::Digest digest = git_domain::sha1::sha1(bytes);
  return expected.size() == digest.size() && std::memcmp(digest.data(), expected.data(), digest.size()) == 0;
}

}  // namespace

IndexFile parse_index_file(std::string_view bytes) {
  IndexFile out;
  if (bytes.size() < 32 || bytes.substr(0, 4) != "DIRC") return out;
  out.version = be32(bytes, 4);
  if (out.version < 2 || out.version > 4) return out;
  const std::uint32_t declared = be32(bytes, 8);
  const std::size_t trailer = bytes.size() - kTrailerBytes;
  out.checksum_ok = sha1_matches(bytes.substr(0, trailer), bytes.substr(trailer));
  if (declared == 0) return out;

  std::size_t at = kHeaderBytes;
  for (std::uint32_t n = 0; n < declared; ++n) {
    if (at > trailer || trailer - at < kFixedEntryBytes) {
      out.truncated = true;
      break;
    }
    const std::uint16_t flags = be16(bytes, at + 60);
    const std::size_t extra = (flags & kExtendedFlag) != 0 ? 2 : 0;
    const std::size_t path_start = at + kFixedEntryBytes + extra;
    if (path_start > trailer) {
      out.truncated = true;
      break;
    }
    if (out.version == 4) {
      // Prefix-compressed paths are not decoded.
      out.truncated = true;
      break;
    }
    const std::size_t name_field = flags & kNameMask;
    std::size_t path_end;
    if (name_field < kNameMask) {
      path_end = std::min(path_start + name_field, trailer);
    } else {
      auto nul = bytes.substr(path_start, trailer - path_start).find('\0');
      path_end = nul == std::string_view::npos ? trailer : path_start + nul;
    }
    const std::size_t path_length = path_end - path_start;
    IndexEntry entry;
    entry.path = git_domain::text::utf8_lossy(bytes.substr(path_start, path_length));
    entry.oid = git_domain::text::to_hex(bytes.substr(at + 40, 20));
    entry.mode = be32(bytes, at + 24);
    entry.stage = static_cast<std::uint8_t>((flags >> 12) & 0x3);
    out.entries.push_back(std::move(entry));
    at += ((path_length + extra + kFixedEntryBytes) / 8) * 8 + 8;
  }
  return out;
}

}  // namespace repair_engine::evidence
