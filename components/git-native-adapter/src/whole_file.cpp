#include "git_native_adapter/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace git_native_adapter::whole_file {

namespace {

// Two buffers cover the readings that overlap in one action (a check run
// beside another); more would only hold memory.
constexpr std::size_t kPooled = 2;

std::mutex& pool_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& pool() {
  static std::vector<std::string> buffers;
  return buffers;
}

std::string take_buffer() {
  const std::lock_guard lock(pool_mutex());
  if (pool().empty()) return {};
  std::string buffer = std::move(pool().back());
  pool().pop_back();
  return buffer;
}

void give_buffer(std::string buffer) {
  buffer.clear();  // keeps its memory
  const std::lock_guard lock(pool_mutex());
  if (pool().size() < kPooled) pool().push_back(std::move(buffer));
}

}  // namespace

Reading::Reading(Reading&& other) noexcept : bytes_(std::move(other.bytes_)), st_(other.st_) {
  other.owned_ = false;
}

Reading::~Reading() {
  if (owned_) give_buffer(std::move(bytes_));
}

std::expected<Reading, std::string> read(const std::filesystem::path& path, off_t limit) {
  const auto failed = [](int error) { return std::unexpected(std::system_category().message(error)); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  if (!S_ISREG(st.st_mode) || st.st_size >= limit) {
    ::close(fd);
    return std::unexpected(std::string(!S_ISREG(st.st_mode) ? "not a regular file" : "too large"));
  }
  std::string bytes = take_buffer();
  // Sized to the file and one byte more, so that the read finding its end
  // has room without growing (and copying) a buffer of megabytes; a file
  // that grew meanwhile is read on.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t filled = 0;
  std::string why;
  for (;;) {
    if (filled == bytes.size()) {
      if (static_cast<off_t>(bytes.size()) >= limit) {
        why = "too large";
        break;
      }
      bytes.resize(bytes.size() + (1 << 16));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::system_category().message(errno);
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  Reading reading(std::move(bytes), st);
  if (!why.empty()) return std::unexpected(std::move(why));
  return reading;
}

}  // namespace git_native_adapter::whole_file
