#pragma once
// Both halves of the zlib streams (RFC 1950/1951) git keeps its objects in,
// for the few objects the program reads or writes itself:
//
//   - `stored`: bytes as a stream of stored (uncompressed) blocks, what git
//     inflates wherever it reads a compressed object or a binary patch
//     hunk, written without a compressor. Worth it for the few small
//     objects and patches the system writes itself, where compressing would
//     save little beside the time and the code it takes.
//   - `inflate_start`: the first bytes a stream holds, decoded without
//     inflating the rest: enough to read an object's header and the first
//     line of a commit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace git_native_adapter::zlib_stream {

[[nodiscard]] std::string stored(std::string_view bytes);

struct Inflated {
  std::string bytes;
  // The stream ended, its checksum matched, before the limit was reached:
  // `bytes` is everything it holds.
  bool whole = false;
};

// The first `limit` bytes the zlib stream at the start of `in` holds, or all
// of them when it holds fewer; none when anything read is malformed. The
// whole output is kept as the window, so a distance reaching before its
// start is refused rather than followed.
[[nodiscard]] std::optional<Inflated> inflate_start(std::span<const std::uint8_t> in, std::size_t limit);

}  // namespace git_native_adapter::zlib_stream
