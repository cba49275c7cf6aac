/*
 * Hashing helpers for the audit queue, built on OpenSSL and the shared SHA-256 code; digests are
 * handled as hex text.
 */
#include "crypto.hpp"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <array>

#include "git_domain/sha256.hpp"

namespace cloud_sync::crypto {

// A SHA-256 MAC has 32 bytes, so the result has 64 lower-case characters; byte 0xAF becomes "af",
// high half first.
std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 0x0F]);
  }
  return out;
}

std::string sha256_hex_bytes(std::string_view bytes) { return git_domain::sha256::sha256_hex(bytes); }

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must end
  // here.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace cloud_sync::crypto
