/*
 * Turns a list of entry descriptions into the bytes of a tar archive, optionally gzip-compressed,
 * without touching the disk. Each ArchiveEntry becomes one header, followed by its data if it is a
 * regular file, in the order of the list. A hard link must therefore come after the entry it
 * names. release_archive applies the same path to a fixed layout.
 */
#pragma once
// Builds release archives in memory for the install tests, with libarchive's
// writer, including the kinds of entries an install must refuse.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kovra_desktop_lib::testing {

// With the defaults, a path and some data are enough for a regular file of mode 0644.
struct ArchiveEntry {
  ArchiveEntry(std::string path_, std::string data_ = {}, mode_t type_ = AE_IFREG, mode_t perm_ = 0644,
               std::string link_ = {}, bool hard_ = false)
      : path(std::move(path_)), data(std::move(data_)), type(type_), perm(perm_), link(std::move(link_)),
        hard(hard_) {}

  std::string path;
  std::string data;
  mode_t type;
  mode_t perm;
  std::string link;  // a symbolic link's target, or a hard link's earlier entry when `hard`
  bool hard;
};

enum class Compression { None, Gzip };

inline std::string make_archive(const std::vector<ArchiveEntry>& entries, Compression compression = Compression::None) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  if (compression == Compression::Gzip) archive_write_add_filter_gzip(writer.get());
  // A value of 1 leaves the last block unpadded, so the string ends where the archive does.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  std::string out;
  // The unary plus turns the lambda into the plain function pointer the C interface takes; the
  // output string comes in through the data pointer. Returning the full size reports that every
  // byte was taken.
  const auto on_write = +[](struct archive*, void* data, const void* buffer, std::size_t size) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(writer.get(), &out, nullptr, on_write, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer.get()));
  }
  for (const auto& e : entries) {
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                               archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_filetype(entry.get(), e.type);
    archive_entry_set_perm(entry.get(), e.perm);
    // The hard flag is tested first, so it wins over the entry's type.
    if (e.hard) {
      archive_entry_set_hardlink(entry.get(), e.link.c_str());
    } else if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry.get(), e.link.c_str());
    }
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry.get(), makedev(1, 3));
    // The header states the size before the body follows, so both use the same condition: data
    // given for a folder or a link is ignored and its size is 0.
    archive_entry_set_size(entry.get(), e.type == AE_IFREG && !e.hard ? static_cast<la_int64_t>(e.data.size()) : 0);
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
    if (e.type == AE_IFREG && !e.hard && !e.data.empty()) archive_write_data(writer.get(), e.data.data(), e.data.size());
  }
  // Closing writes the end of the archive and flushes the filter, so the string is complete only
  // after this.
  archive_write_close(writer.get());
  return out;
}

// A release of the program: its file and its resources.
inline std::string release_archive(const std::string& program, const std::string& resource,
                                   Compression compression = Compression::None) {
  // Folders come before their contents; the last entry relies on the default type and mode.
  return make_archive({{"./", "", AE_IFDIR, 0755},
                       {"./kovra", program, AE_IFREG, 0755},
                       {"./resources/", "", AE_IFDIR, 0755},
                       {"./resources/index.txt", resource}},
                      compression);
}

}  // namespace kovra_desktop_lib::testing
