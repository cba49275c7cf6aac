/*
 * Computes git object ids by hashing a type and size header ahead of the content.
 */
#include "git_domain/blob_id.hpp"

#include "git_domain/sha1.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"

namespace git_domain {

std::string blob_id(std::string_view bytes, std::size_t hash_bytes) { return object_id("blob", bytes, hash_bytes); }

std::string object_id(std::string_view type, std::string_view bytes, std::size_t hash_bytes) {
  // The zero byte is built explicitly because appending the literal "\0" would add nothing. Five
  // blob bytes get "blob 5" and that byte.
  const std::string header = std::string(type) + " " + std::to_string(bytes.size()) + std::string(1, '\0');
  if (hash_bytes == 32) {
    sha256::Hasher hasher;
    hasher.update(header);
    hasher.update(bytes);
    return hasher.finish_hex();
  }
  const sha1::Digest digest = sha1::sha1(header, bytes);
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace git_domain
