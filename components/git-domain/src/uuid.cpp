#include "git_domain/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <random>

#include "git_domain/text.hpp"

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
  const std::string hex = text::to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace git_domain
