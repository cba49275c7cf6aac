/*
 * Turns paths into bounded byte strings, checked text and line views, and answers simple questions
 * about paths. File system failures come back as an empty optional or false, so a caller cannot
 * tell a missing file from an unreadable one. read_text builds on read_bytes, and split_lines cuts
 * text that is already in memory. Nothing is cached: each call asks the file system again.
 */
#include "file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "git_domain/text.hpp"

namespace repair_engine::evidence::detail {

// A longer file yields its first `limit` bytes with no sign of the cut.
std::optional<std::string> read_bytes(const std::filesystem::path& path, std::size_t limit) {
  // A link in the last place is not followed: a planted link would make the
  // scan read (and a finding quote) a file outside the repository.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The check is made on the open descriptor, so the file tested is the file read. O_NONBLOCK lets
  // the open of a FIFO return and get this far.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  // The size is only a hint for the reserve; the loop reads to end of file or `limit`, even if the
  // file changes meanwhile.
  const auto expected = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  out.reserve(expected < limit ? expected : limit);
  char buffer[65536];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// A cut at `limit` inside a multi-byte character also fails the UTF-8 check and gives nothing.
std::optional<std::string> read_text(const std::filesystem::path& path, std::size_t limit) {
  auto bytes = read_bytes(path, limit);
  if (!bytes || !git_domain::text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// The views point into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool is_dir(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// For base /r and path /r/a/b, /r/a and then /r/a/b are checked with lstat. Each must exist;
// `base` itself is not checked, and a path equal to it gives false.
bool inside_without_links(const std::filesystem::path& base, const std::filesystem::path& path) {
  const std::filesystem::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || relative.is_absolute()) return false;
  std::filesystem::path at = base;
  for (const auto& part : relative) {
    if (part == ".." || part == ".") return false;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

bool exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace repair_engine::evidence::detail
