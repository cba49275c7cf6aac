/*
 * Hashes a byte string with git_domain's SHA-256, giving either the raw digest or its hex text.
 */
#include "repo_discovery/sha256.hpp"

namespace repo_discovery::sha256 {

Digest sha256(std::string_view bytes) {
  git_domain::sha256::Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string sha256_hex(std::string_view bytes) { return git_domain::sha256::sha256_hex(bytes); }

}  // namespace repo_discovery::sha256
