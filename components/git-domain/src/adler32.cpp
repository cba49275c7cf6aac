/*
 * Computes the Adler-32 checksum; empty input gives 1.
 */
#include "git_domain/adler32.hpp"

namespace git_domain {

std::uint32_t adler32(std::string_view bytes) {
  constexpr std::uint32_t kModulus = 65521;
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up from being added as negatives.
    a = (a + static_cast<unsigned char>(c)) % kModulus;
    b = (b + a) % kModulus;
  }
  return (b << 16) | a;
}

}  // namespace git_domain
