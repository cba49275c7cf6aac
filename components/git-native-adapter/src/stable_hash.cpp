// A 64-bit fingerprint of a path, used in state tokens to fingerprint the
// target of a symbolic link without storing it.
#include <bit>
#include <cstring>

#include "git_native_adapter/worktree_ops.hpp"

namespace git_native_adapter::ops {

namespace {

// The four words that siphash mixes; additions wrap modulo 2^64. The order of steps and the
// rotation counts decide the result, so a change to either changes the fingerprints.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Reads `n` bytes, lowest first, whatever the host's byte order: 01 02 gives 0x0201. `n` must be
// at most 8; 0 gives 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, int c, int d) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = load_le(data + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c; ++r) s.round();
    s.v0 ^= m;
  }
  // The 0 to 7 leftover bytes share a word with the length modulo 256 in the top byte: 10 bytes
  // leave 2 here, under 0x0A. This word is mixed in even when nothing is left over.
  const std::uint64_t last =
      load_le(data + full, bytes.size() - full) | (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56);
  s.v3 ^= last;
  for (int r = 0; r < c; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < d; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Hashes the path's components without their separators, so "a//b/" and "a/./b" give the same
// value as "a/b".
std::uint64_t stable_hash(std::string_view path) {
  std::string stream;
  stream.reserve(path.size() + 8);
  std::uint64_t counter = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    // A "." right after a separator is dropped; one at the very start is
    // written like any other name.
    const bool skipped_dot = component == "." && start > 0;
    if (!component.empty() && !skipped_dot) {
      stream.append(component);
      // The counter records where components end: "ab/c" and "a/bc" both stream "abc", but end
      // with counters 0x6000000000000000 and 0x9000000000000000.
      counter = std::rotr(counter + component.size(), 2);
    }
    start = end + 1;
  }
  for (int i = 0; i < 8; ++i) stream.push_back(static_cast<char>((counter >> (8 * i)) & 0xFF));
  return siphash(0, 0, stream, 1, 3);
}

// Fills the digits from the right and keeps leading zeros, so the text has a fixed width: 0x1f
// gives "000000000000001f".
std::string hex16(std::uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[value & 0xF];
    value >>= 4;
  }
  return out;
}

}  // namespace git_native_adapter::ops
