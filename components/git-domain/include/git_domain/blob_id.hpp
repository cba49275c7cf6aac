#pragma once
// The id git gives a blob of exactly these bytes (no filters, no line-ending
// conversion): the hash of "blob <size>\0" followed by the bytes, in the
// repository's object format.

#include <cstddef>
#include <string>
#include <string_view>

namespace git_domain {

// `hash_bytes`: 20 for SHA-1 repositories, 32 for SHA-256 ones (any other
// length is taken as SHA-1). Lower-case hexadecimal digits.
[[nodiscard]] std::string blob_id(std::string_view bytes, std::size_t hash_bytes);

// The same for an object of any type ("blob", "tree", "commit", "tag"):
// the hash of "<type> <size>\0" followed by `body`.
[[nodiscard]] std::string object_id(std::string_view type, std::string_view body, std::size_t hash_bytes);

}  // namespace git_domain
