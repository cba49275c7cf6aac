#pragma once
// One-shot SHA-1, for the places where git's own formats demand it (the
// trailing checksum of the index file). It is not used for anything that
// must resist collisions.

#include <array>
#include <cstdint>
#include <string_view>

namespace git_domain::sha1 {

using Digest = std::array<std::uint8_t, 20>;

// The 20-byte SHA-1 digest of the whole input. It cannot fail (allocation
// failure inside OpenSSL is reported as std::bad_alloc).
Digest sha1(std::string_view bytes);

// The digest of `head` followed by `body`, each read where it lies: a
// large body is hashed without a joined copy of the two.
Digest sha1(std::string_view head, std::string_view body);

}  // namespace git_domain::sha1
