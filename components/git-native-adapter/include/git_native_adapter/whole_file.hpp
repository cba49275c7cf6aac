#pragma once
// A file read whole into memory this process has used before. The index of
// a large tree runs to megabytes and is read several times in one user
// action (the plan, the checkpoint, the checks after the command); on some
// virtual machines the first touch of each fresh page costs microseconds, so
// a new buffer for every read costs tens of milliseconds where the reading
// itself costs one or two, and even a copy out of the page cache costs a few.
//
// So the last large files read are kept, each under the identity it had
// when opened (device, inode, size, modification and change times, and its
// last 32 bytes): a later read of a file with the very same identity takes
// the kept bytes. git replaces an index by rename (a new inode) and ends it
// with a checksum of everything before, and any write in place moves the
// change time, which no program can set back; a file whose last bytes are
// all zero (an index written without its checksum) is never kept. Buffers go
// back to a small shared pool when nothing holds them any more.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace git_native_adapter::whole_file {

// What tells one version of a file from another: device, inode, size,
// modification and change times (ns), and its last bytes (an index ends
// with a checksum of everything before them). git replaces an index by
// rename, and any write in place moves the change time, which no program
// can set back.
inline constexpr std::size_t kTailBytes = 32;
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
  std::array<char, kTailBytes> tail{};  // zero-padded for a shorter file
  bool operator==(const Identity&) const = default;
};

// The identity of `bytes`, read whole from a file whose metadata was `st`.
[[nodiscard]] Identity identity_of(const struct stat& st, std::string_view bytes);

// The identity of the file at `path` as it is now; none when it cannot be
// opened or read.
[[nodiscard]] std::optional<Identity> identify(const std::filesystem::path& path);

// Copies the first `size` bytes of the file open as `fd` into `out` through
// a mapping of it, which the read of a large file uses where that is the
// cheaper way on the machine (see its source); false when the file cannot be
// mapped or another program cut it short while it was copied: the fault that
// makes is caught, any other one in the process ends it as before.
[[nodiscard]] bool copy_mapped(int fd, std::size_t size, char* out);

// Memory for the bytes of large files. A buffer of megabytes is taken in
// large pages where the system offers them to a program that asks: on a
// virtual machine where each first touch of a page costs microseconds, a
// fresh buffer for an index of a hundred thousand entries then costs one or
// two milliseconds to fill instead of thirty. Smaller ones come from the
// heap as usual.
void* allocate_bytes(std::size_t size);
void release_bytes(void* memory, std::size_t size) noexcept;

template <class T>
struct LargeFileAllocator {
  using value_type = T;
  LargeFileAllocator() = default;
  template <class U>
  explicit LargeFileAllocator(const LargeFileAllocator<U>& /*other*/) {}
  T* allocate(std::size_t count) { return static_cast<T*>(allocate_bytes(count * sizeof(T))); }
  void deallocate(T* memory, std::size_t count) noexcept { release_bytes(memory, count * sizeof(T)); }
  bool operator==(const LargeFileAllocator&) const = default;
};

// A file's bytes as read.
using Bytes = std::basic_string<char, std::char_traits<char>, LargeFileAllocator<char>>;

class Reading {
 public:
  Reading(std::shared_ptr<const Bytes> bytes, const struct stat& st, std::uint64_t generation)
      : bytes_(std::move(bytes)), st_(st), generation_(generation) {}
  Reading(Reading&& other) noexcept = default;
  Reading& operator=(Reading&&) = delete;
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading();

  [[nodiscard]] std::string_view bytes() const { return std::string_view(bytes_->data(), bytes_->size()); }
  // The file's metadata as it was opened (the bytes are that file's: git
  // replaces an index by rename, it never rewrites one in place).
  [[nodiscard]] const struct stat& stat() const { return st_; }
  // The same number for two readings only when they hold the same bytes of
  // the same file (the second found the first's kept): what is worked out
  // from a reading can be kept under it.
  [[nodiscard]] std::uint64_t generation() const { return generation_; }

 private:
  std::shared_ptr<const Bytes> bytes_;
  struct stat st_ {};
  std::uint64_t generation_ = 0;
};

// Far above any real index: the limit for reading one whole.
constexpr off_t kIndexLimit = off_t{1} << 32;

// The regular file at `path`, whole, when it can be read and is smaller than
// `limit` bytes; otherwise why not, in words. The file is opened once and
// read until its end, so a replacement by rename meanwhile cannot mix two
// versions.
[[nodiscard]] std::expected<Reading, std::string> read(const std::filesystem::path& path, off_t limit);

// Whether a small read goes through a symbolic link in the last place of
// its path. The files of the Git folder are git's own and never links in a
// repository git made; the user's configuration often is one.
enum class Links { refuse, follow };

// Why a small read gave nothing: an error number of the system (ENOENT when
// there is no such file, ELOOP for a link refused), EINVAL when the path is
// not a regular file (a folder, a named pipe, a device), EFBIG when the
// file holds `limit` bytes or more.
using Unread = int;

// The regular file at `path`, whole, when it holds fewer than `limit`
// bytes. Every file of a repository's Git folder the program reads itself
// comes through here or `read`: the open never waits (a named pipe in a
// file's place would block it until something writes to it, for good) and
// anything but a regular file is refused after it, so a planted pipe,
// device or folder answers "cannot tell" at once and the caller asks git,
// which runs under the runner's time limits. Nothing is kept between reads.
[[nodiscard]] std::expected<std::string, Unread> read_small(const std::filesystem::path& path, std::size_t limit,
                                                          Links links = Links::refuse);

// Makes the buffers a read reuses ready for files of up to `size` bytes,
// their memory touched: the first reads of a large index after the program
// started then copy its bytes only, instead of also waiting for the system
// to hand out and clear every page of a new buffer. Meant to run beside
// other work; does nothing where such buffers are ready already.
void make_ready_for(std::size_t size);

// How many times `read` found a file's bytes kept from an earlier read of
// the same file, since the process started.
[[nodiscard]] std::size_t kept_reads_so_far();

}  // namespace git_native_adapter::whole_file
