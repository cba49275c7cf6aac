/*
 * Describes the end of a reflog by its length and the SHA-256 of its last bytes, so that a later
 * look can tell whether the log stayed, grew or was rewritten. `read_end` and `end_of_copy` make
 * such a record from a file or from bytes in memory, `encode` and `decode` carry lists of them to
 * bytes and back, and `check` holds one against the log on disk. The window is at most
 * kWindowBytes, so the cost does not grow with the log.
 */
#include "checkpoint_store/reflog_ends.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "git_domain/sha256.hpp"
#include "git_native_adapter/child_process.hpp"

namespace checkpoint_store::reflog_ends {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops early, and a sign, a blank or a value beyond 64
  // bits fails too.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// `count` bytes of `fd` from `offset`; none when fewer can be read.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
  std::string out(static_cast<std::size_t>(count), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    // pread may return fewer bytes than asked, so the loop goes on from `done`. An interrupted
    // call is repeated, and 0 means the file ended too soon.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return out;
}

std::optional<git_native_adapter::UniqueFd> open_log(const fs::path& log) {
  const int raw = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::nullopt;
  return git_native_adapter::UniqueFd(raw);
}

}  // namespace

std::string encode(const std::vector<End>& ends) {
  std::string out;
  for (const End& end : ends) {
    // The name comes last so that it may contain blanks; a NUL in it would end the record early.
    out += std::to_string(end.length) + ' ' + std::to_string(end.window) + ' ' + end.digest + ' ' + end.name;
    out += '\0';
  }
  return out;
}

// All or nothing: one malformed record rejects the whole list, while empty input is a valid empty
// list.
std::optional<std::vector<End>> decode(std::string_view bytes) {
  std::vector<End> out;
  while (!bytes.empty()) {
    const std::size_t nul = bytes.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    std::string_view record = bytes.substr(0, nul);
    bytes.remove_prefix(nul + 1);
    End end;
    std::string_view* rest = &record;
    // Each call cuts one field off the front of `record`, so the order of the three calls matters,
    // and what remains afterwards is the name.
    const auto field = [rest]() -> std::optional<std::string_view> {
      const std::size_t blank = rest->find(' ');
      if (blank == std::string_view::npos) return std::nullopt;
      const std::string_view value = rest->substr(0, blank);
      rest->remove_prefix(blank + 1);
      return value;
    };
    const auto length = field();
    const auto window = field();
    const auto digest = field();
    if (!length || !window || !digest) return std::nullopt;
    const auto length_value = number(*length);
    const auto window_value = number(*window);
    // A window larger than the length would make the offset `end.length - end.window` in `check`
    // wrap around.
    if (!length_value || !window_value || *window_value > *length_value || !is_hex_digest(*digest) ||
        record.empty()) {
      return std::nullopt;
    }
    end.length = *length_value;
    end.window = *window_value;
    end.digest = std::string(*digest);
    end.name = std::string(record);
    out.push_back(std::move(end));
  }
  return out;
}

std::optional<End> read_end(const fs::path& log, std::string_view name) {
  auto fd = open_log(log);
  if (!fd) return std::nullopt;
  struct stat st{};
  // Refusing an empty file also keeps the back() below from being called on an empty string.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t window = std::min(length, kWindowBytes);
  const auto bytes = read_at(fd->get(), length - window, window);
  // A line being appended right now would leave a partial last line: that
  // reflog is copied instead.
  if (!bytes || bytes->back() != '\n') return std::nullopt;
  return End{std::string(name), length, window, git_domain::sha256::sha256_hex(*bytes)};
}

Prefix check(const fs::path& log, const End& end) {
  auto fd = open_log(log);
  if (!fd) return Prefix::Missing;
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return Prefix::Missing;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length < end.length) return Prefix::Rewritten;
  // Hashes the same byte range as when the record was made: with length 500 and window 200, bytes
  // 300 to 499. If they match, a log now 650 bytes long is Grown and one of 500 is Same.
  const auto bytes = read_at(fd->get(), end.length - end.window, end.window);
  if (!bytes || git_domain::sha256::sha256_hex(*bytes) != end.digest) return Prefix::Rewritten;
  return length == end.length ? Prefix::Same : Prefix::Grown;
}

// Unlike `read_end`, accepts empty bytes and a last line without a newline. Empty bytes give
// length and window 0, which any readable regular file then matches as Same or Grown.
End end_of_copy(std::string_view name, std::string_view bytes) {
  const std::uint64_t window = std::min<std::uint64_t>(bytes.size(), kWindowBytes);
  return End{std::string(name), bytes.size(), window,
             git_domain::sha256::sha256_hex(bytes.substr(bytes.size() - window))};
}

}  // namespace checkpoint_store::reflog_ends
