#pragma once
// Signing helpers of the audit queue.

#include <string>
#include <string_view>

namespace cloud_sync::crypto {

// HMAC-SHA-256 of the message's bytes under the key's bytes, as 64
// lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex_bytes(std::string_view bytes);

// Whether the two texts are equal, taking the same time whatever their
// contents (only their lengths show), so a signature check reveals nothing
// about how much of a forged signature was right.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace cloud_sync::crypto
