#pragma once
// A file read whole into memory this process has used before. The index of
// a large tree runs to megabytes and is read several times in one user
// action; on some virtual machines the first touch of each fresh page costs
// microseconds, so a new buffer for every read costs tens of milliseconds
// where the reading itself costs one or two. Buffers go back to a small
// shared pool when the reading is dropped.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace git_native_adapter::whole_file {

class Reading {
 public:
  Reading(std::string bytes, const struct stat& st) : bytes_(std::move(bytes)), st_(st) {}
  Reading(Reading&& other) noexcept;
  Reading& operator=(Reading&&) = delete;
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading();

  [[nodiscard]] std::string_view bytes() const { return bytes_; }
  // The file's metadata as it was opened (the bytes are that file's: git
  // replaces an index by rename, it never rewrites one in place).
  [[nodiscard]] const struct stat& stat() const { return st_; }

 private:
  std::string bytes_;
  struct stat st_ {};
  bool owned_ = true;
};

// Far above any real index: the limit for reading one whole.
constexpr off_t kIndexLimit = off_t{1} << 32;

// The regular file at `path`, whole, when it can be read and is smaller than
// `limit` bytes; otherwise why not, in words. The file is opened once and
// read until its end, so a replacement by rename meanwhile cannot mix two
// versions.
[[nodiscard]] std::expected<Reading, std::string> read(const std::filesystem::path& path, off_t limit);

}  // namespace git_native_adapter::whole_file
