#pragma once
// The one SHA-256 of the system (capsule checksums, tree digests, share-rule
// digests). Built on OpenSSL's EVP interface so every caller gets the same
// audited implementation; files are hashed in fixed-size chunks so a
// multi-gigabyte bundle never has to sit in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace git_domain::sha256 {

// The raw 32-byte digest.
using Digest = std::array<std::uint8_t, 32>;

// Incremental hashing: feed any number of chunks, then finish once.
// Allocation failure inside OpenSSL is reported as std::bad_alloc, like any
// other allocation failure; nothing else can fail.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;

  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);
  // Ends the computation; the hasher starts over afterwards.
  [[nodiscard]] Digest finish();
  // The digest as 64 lower-case hexadecimal digits.
  [[nodiscard]] std::string finish_hex();

 private:
  void* ctx_ = nullptr;  // EVP_MD_CTX, kept opaque so OpenSSL headers stay private
};

// 64 lower-case hexadecimal digits.
std::string to_hex(const Digest& digest);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits. It cannot fail.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's content, read in chunks. When `no_follow` is set a
// symbolic link in the last path component is refused (ELOOP) instead of
// followed. The error is the system error of opening or reading; the caller
// words its own message around it.
std::expected<std::string, std::error_code> sha256_hex_file(const std::filesystem::path& path,
                                                            bool no_follow = false);

}  // namespace git_domain::sha256
