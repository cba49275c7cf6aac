#include "git_domain/atomic_file.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "git_domain/text.hpp"

namespace git_domain::atomic_file {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the error close gives (a deferred write error on
  // some file systems).
  std::error_code close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

 private:
  int fd_;
};

std::string random_suffix() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::error_code fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

}  // namespace

std::error_code write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string WriteError::message() const { return step + ": " + code.message(); }

std::expected<void, std::error_code> sync_directory(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  Fd dir(fd);
  if (auto ec = fsync_retrying(dir.get())) return std::unexpected(ec);
  return {};
}

std::expected<void, std::error_code> write_unsynced(const std::filesystem::path& target, std::string_view bytes,
                                                    mode_t mode) {
  int raw = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (raw < 0) return std::unexpected(last_error());
  Fd file(raw);
  if (auto ec = write_all(file.get(), bytes)) return std::unexpected(ec);
  if (auto ec = file.close()) return std::unexpected(ec);
  return {};
}

std::expected<void, WriteError> write(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  const std::filesystem::path folder = target.parent_path();
  // A hidden name in the same folder: rename is only atomic within one file
  // system, and the leading dot keeps directory scanners from taking it for
  // the real file.
  // Built by appending: g++ 12 at -O3 reports a false -Wrestrict on chained
  // operator+ of strings.
  std::string temp_name = ".";
  temp_name.append(target.filename().string());
  temp_name.append(".tmp-");
  temp_name.append(random_suffix());
  const std::filesystem::path temp = folder / temp_name;

  int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (raw < 0) return std::unexpected(WriteError{"create", last_error()});
  Fd file(raw);

  auto fail = [&](std::string step, std::error_code ec) -> std::expected<void, WriteError> {
    ::unlink(temp.c_str());
    return std::unexpected(WriteError{std::move(step), ec});
  };

  if (auto ec = write_all(file.get(), bytes)) return fail("write", ec);
  if (auto ec = fsync_retrying(file.get())) return fail("fsync", ec);
  if (auto ec = file.close()) return fail("close", ec);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("rename", last_error());
  if (auto synced = sync_directory(folder); !synced) {
    // The new content is in place; only its durability across a power loss
    // is in doubt, which the caller must still hear about.
    return std::unexpected(WriteError{"sync folder", synced.error()});
  }
  return {};
}

}  // namespace git_domain::atomic_file
