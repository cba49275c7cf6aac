#pragma once
// The number encodings of git's index file: big-endian 16- and 32-bit
// words, and the variable-length prefix-strip count of a version-4 entry.
// Callers check that the bytes they read lie inside the data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace git_native_adapter::index_bytes {

inline std::uint32_t be32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

inline std::uint16_t be16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// Seven bits a byte, the high bit on all but the last, each continuation
// adding one first (git's offset encoding). Advances `at`; nothing when the
// number runs past `end` or overflows.
inline std::optional<std::size_t> read_varint(std::string_view bytes, std::size_t& at, std::size_t end) {
  if (at >= end) return std::nullopt;
  auto c = static_cast<unsigned char>(bytes[at++]);
  std::uint64_t value = c & 0x7F;
  while ((c & 0x80) != 0) {
    if (at >= end || value > (std::uint64_t{1} << 48)) return std::nullopt;
    c = static_cast<unsigned char>(bytes[at++]);
    value = ((value + 1) << 7) | (c & 0x7F);
  }
  return static_cast<std::size_t>(value);
}

}  // namespace git_native_adapter::index_bytes
