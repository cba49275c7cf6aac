#pragma once
// Bytes as a zlib stream of stored (uncompressed) blocks (RFC 1950/1951):
// what git inflates wherever it reads a compressed object or a binary
// patch hunk, written without a compressor. Worth it for the few small
// objects and patches the system writes itself, where compressing would
// save little beside the time and the code it takes.

#include <string>
#include <string_view>

namespace git_domain {

[[nodiscard]] std::string zlib_stored(std::string_view bytes);

}  // namespace git_domain
