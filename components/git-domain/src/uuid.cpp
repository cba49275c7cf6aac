#include "git_domain/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <random>

namespace git_domain {

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel randomness: the id only has to be unique, so the standard
      // generator will do rather than retrying forever.
      std::random_device device;
      for (std::size_t i = filled; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(device());
      break;
    }
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace git_domain
