#pragma once
// One-shot SHA-1, for the places where git's own formats demand it (the
// trailing checksum of the index file). It is not used for anything that
// must resist collisions.

#include <array>
#include <cstdint>
#include <string_view>

namespace repo_discovery::sha1 {

using Digest = std::array<std::uint8_t, 20>;

// The 20-byte SHA-1 digest of the whole input. It cannot fail.
Digest sha1(std::string_view bytes);

}  // namespace repo_discovery::sha1
