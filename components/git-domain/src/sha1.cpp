#include "git_domain/sha1.hpp"

#include <openssl/evp.h>

#include <memory>
#include <new>

namespace git_domain::sha1 {

Digest sha1(std::string_view bytes) { return sha1(bytes, std::string_view()); }

Digest sha1(std::string_view head, std::string_view body) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx) throw std::bad_alloc();
  Digest digest{};
  unsigned int size = 0;
  // With a valid context and the built-in SHA-1 these calls fail only when
  // OpenSSL cannot allocate, which is reported like any allocation failure.
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), head.data(), head.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), body.data(), body.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace git_domain::sha1
