/*
 * Computes SHA-256 through OpenSSL: in pieces with a hasher object, in one call for bytes in
 * memory, or over a regular file read in chunks. The hasher owns an OpenSSL context through an
 * untyped pointer that is cast back at each use. Finishing prepares the context for the next
 * message, so one hasher can serve several in turn. Hashing failures are thrown as allocation
 * failures, while file errors come back as error codes.
 */
#include "git_domain/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "git_domain/text.hpp"

namespace git_domain::sha256 {

namespace {

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

void init_or_throw(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

}  // namespace

Hasher::Hasher() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  ctx_ = ctx;
  // A destructor does not run for an object whose constructor threw, so the context has to be
  // freed here.
  try {
    init_or_throw(ctx);
  } catch (...) {
    EVP_MD_CTX_free(ctx);
    ctx_ = nullptr;
    throw;
  }
}

// Freeing null does nothing, which lets a moved-from hasher be destroyed.
Hasher::~Hasher() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Hasher::Hasher(Hasher&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(as_ctx(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Hasher::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Hasher::update(const void* data, std::size_t size) {
  // Returns before the context is touched, so an empty view with a null pointer is fine.
  if (size == 0) return;
  if (EVP_DigestUpdate(as_ctx(ctx_), data, size) != 1) throw std::bad_alloc();
}

Digest Hasher::finish() {
  Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &length) != 1 || length != out.size()) throw std::bad_alloc();
  // A finalised context takes no more data until it is initialised again.
  init_or_throw(as_ctx(ctx_));
  return out;
}

std::string Hasher::finish_hex() { return to_hex(finish()); }

std::string to_hex(const Digest& digest) {
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view bytes) {
  Hasher hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

std::expected<std::string, std::error_code> sha256_hex_file(const std::filesystem::path& path, bool no_follow) {
  // Without waiting, and of a regular file only: a named pipe in a file's
  // place would hold the open (and the read) until something writes to it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // This concerns the last component only; links in the folders above are still followed.
  if (no_follow) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  Hasher hasher;
  // Not zeroed: a capsule's many small files are hashed one after another,
  // and clearing a megabyte for each cost more than hashing it.
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  const std::unique_ptr<char[]> buffer(new char[kBuffer]);
  for (;;) {
    // A short read is normal and harmless: the digest does not depend on where the chunks are cut.
    ssize_t n = ::read(fd, buffer.get(), kBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    hasher.update(buffer.get(), static_cast<std::size_t>(n));
  }
  return hasher.finish_hex();
}

}  // namespace git_domain::sha256
