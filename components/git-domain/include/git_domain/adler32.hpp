#pragma once
// The Adler-32 checksum that ends a zlib stream (RFC 1950): git compresses
// every object and every binary patch hunk that way.

#include <cstdint>
#include <string_view>

namespace git_domain {

[[nodiscard]] std::uint32_t adler32(std::string_view bytes);

}  // namespace git_domain
