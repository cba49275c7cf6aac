#pragma once
// One-shot SHA-256 over a whole byte string: the catalogue's identity hash
// and the search index's path digests. It is the system's one SHA-256
// (git_domain::sha256) under the call shape these callers use.

#include <string>
#include <string_view>

#include "git_domain/sha256.hpp"

namespace repo_discovery::sha256 {

using Digest = git_domain::sha256::Digest;

// The 32-byte digest. It cannot fail.
Digest sha256(std::string_view bytes);

// The digest as exactly 64 lower-case hexadecimal digits, high digit first.
std::string sha256_hex(std::string_view bytes);

}  // namespace repo_discovery::sha256
