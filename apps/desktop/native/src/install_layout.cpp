#include "kovra_desktop/install_layout.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "git_domain/atomic_file.hpp"
#include "git_domain/uuid.hpp"

namespace kovra_desktop_lib::install_layout {

namespace fs = std::filesystem;

namespace {

// A release is a few hundred megabytes at most; anything far beyond is not
// one of ours, and unpacking it would only fill the disk.
constexpr std::int64_t kUnpackedLimit = 4LL * 1024 * 1024 * 1024;
constexpr std::size_t kEntryLimit = 200'000;

constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kLinkPrefix = ".current-";

using ReadArchive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

std::string archive_message(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

// The entry's path inside the version folder, or none when it would leave it.
// "" stands for the folder itself.
std::optional<fs::path> inner_path(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  const fs::path path(name);
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return std::nullopt;
  fs::path inner;
  for (const auto& part : path) {
    const std::string step = part.string();
    if (step.empty() || step == ".") continue;
    if (step == "..") return std::nullopt;
    inner /= part;
  }
  return inner;
}

std::string_view kind_of(mode_t type) {
  switch (type) {
    case AE_IFLNK: return "a symbolic link";
    case AE_IFCHR: return "a character device";
    case AE_IFBLK: return "a block device";
    case AE_IFIFO: return "a pipe";
    case AE_IFSOCK: return "a socket";
    default: return "an unknown kind of entry";
  }
}

std::error_code sync_path(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code failed;
  if (::fsync(fd) != 0) failed = {errno, std::generic_category()};
  ::close(fd);
  return failed;
}

// Everything unpacked reaches the disk before `current` may name it.
std::error_code sync_tree(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (auto failed = sync_path(it->path(), it->is_directory()); failed) return failed;
  }
  if (ec) return ec;
  return sync_path(folder, true);
}

bool is_version_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.size() > 128) return false;
  for (const char c : name) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                       c == '-' || c == '+' || c == '_';
    if (!plain) return false;
  }
  return true;
}

// What an install that was cut short left: a half-unpacked folder, a link
// that was never renamed over `current`.
void remove_leftovers(const Layout& layout) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(layout.versions(), ec)) {
    if (entry.path().filename().string().starts_with(kStagingPrefix)) found.push_back(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(layout.root, ec)) {
    if (entry.path().filename().string().starts_with(kLinkPrefix)) found.push_back(entry.path());
  }
  for (const auto& path : found) fs::remove_all(path, ec);
}

}  // namespace

std::expected<Layout, std::string> of_program(const fs::path& executable) {
  const std::string not_updatable =
      "this copy of the program cannot be updated in place: it is not installed as <folder>/versions/<version>/" +
      executable.filename().string() + " with <folder>/current linking to the version that starts";
  if (executable.empty() || !executable.is_absolute()) return std::unexpected(not_updatable);
  std::error_code ec;
  const fs::path program = fs::canonical(executable, ec);
  if (ec) return std::unexpected(not_updatable);
  Layout layout;
  layout.program = program.filename().string();
  layout.running = program.parent_path();
  const fs::path versions = layout.running.parent_path();
  layout.root = versions.parent_path();
  if (versions.filename() != "versions" || !fs::is_symlink(fs::symlink_status(layout.current(), ec))) {
    return std::unexpected(not_updatable);
  }
  return layout;
}

std::expected<void, std::string> unpack(std::string_view archive, const fs::path& into) {
  ReadArchive reader(archive_read_new(), archive_read_free);
  WriteArchive writer(archive_write_disk_new(), archive_write_free);
  if (!reader || !writer) return std::unexpected("the update package could not be opened: out of memory");
  archive_read_support_format_tar(reader.get());
  // Only the decompressors built into the library: the others would start
  // an outside program.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_xz(reader.get());
  // The paths given to the writer are absolute (under `into`, which is
  // canonical), after the entry's own path was checked above it; the flags
  // still refuse ".." and writing through a link as a second line.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return std::unexpected("the update package is not a readable archive: " + archive_message(reader.get()));
  }
  std::set<fs::path> seen;
  std::int64_t unpacked = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) {
      return std::unexpected("the update package is not a readable archive: " + archive_message(reader.get()));
    }
    const char* name = archive_entry_pathname(entry);
    const std::string shown = name != nullptr ? name : "";
    const auto inner = inner_path(name);
    if (!inner) return std::unexpected("the update package holds the path " + shown + ", which leaves its folder");
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected("the update package holds " + shown + ", a hard link");
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected("the update package holds " + shown + ", " + std::string(kind_of(type)));
    }
    if (inner->empty()) continue;  // the archive's own top folder, "./"
    if (!seen.insert(*inner).second) return std::unexpected("the update package holds " + shown + " twice");
    if (seen.size() > kEntryLimit) return std::unexpected("the update package holds too many files");
    if (type == AE_IFREG) {
      unpacked += archive_entry_size(entry);
      if (unpacked > kUnpackedLimit) return std::unexpected("the update package unpacks to more than allowed");
    }
    const fs::path target = into / *inner;
    archive_entry_set_pathname(entry, target.c_str());
    // No set-id bits, no write access for others, always readable by the owner.
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : ((archive_entry_perm(entry) & 0755) | 0600));
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (archive_read_extract2(reader.get(), entry, writer.get()) != ARCHIVE_OK) {
      // A cut-off archive fails while reading, anything else while writing.
      struct archive* failed = archive_error_string(writer.get()) != nullptr ? writer.get() : reader.get();
      return std::unexpected("the update package could not be unpacked at " + shown + ": " + archive_message(failed));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return std::unexpected("the update package could not be unpacked: " + archive_message(writer.get()));
  }
  return {};
}

std::expected<fs::path, std::string> install(const Layout& layout, std::string_view version, std::string_view archive) {
  if (!is_version_name(version)) {
    return std::unexpected("the update's version " + std::string(version) + " cannot name a folder");
  }
  const fs::path target = layout.versions() / std::string(version);
  if (target == layout.running) return std::unexpected("version " + std::string(version) + " is the running one");
  remove_leftovers(layout);
  std::error_code ec;
  if (fs::is_directory(target, ec) && fs::equivalent(layout.current(), target, ec)) {
    // An earlier install already switched to this version and an older one
    // was started from its own folder: starting `current` is all there is to
    // do, and its folder must not be taken away from under the link.
    return layout.launcher();
  }

  const fs::path staging = layout.versions() / (std::string(kStagingPrefix) + git_domain::new_uuid_v4());
  if (::mkdir(staging.c_str(), 0755) != 0) {
    return std::unexpected("cannot unpack the update beside the running version: " + std::string(std::strerror(errno)));
  }
  const auto abandon = [&](std::string text) -> std::expected<fs::path, std::string> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(std::move(text));
  };
  if (auto unpacked = unpack(archive, staging); !unpacked) return abandon(unpacked.error());
  struct stat info {};
  const fs::path program = staging / layout.program;
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return abandon("the update package holds no executable " + layout.program + " at its top");
  }
  if (auto failed = sync_tree(staging); failed) return abandon("cannot flush the unpacked update: " + failed.message());

  // A folder of this version from an earlier install is replaced whole: its
  // contents were never switched to, or were since switched away from.
  fs::remove_all(target, ec);
  if (ec) return abandon("cannot replace the earlier copy of version " + std::string(version) + ": " + ec.message());
  if (std::rename(staging.c_str(), target.c_str()) != 0) {
    return abandon("cannot put the update in place: " + std::string(std::strerror(errno)));
  }
  (void)git_domain::atomic_file::sync_directory(layout.versions());

  // The switch: a new link beside `current`, renamed over it.
  const fs::path link = layout.root / (std::string(kLinkPrefix) + git_domain::new_uuid_v4());
  const fs::path relative = fs::path("versions") / std::string(version);
  if (::symlink(relative.c_str(), link.c_str()) != 0 || std::rename(link.c_str(), layout.current().c_str()) != 0) {
    const std::string text = std::strerror(errno);
    fs::remove(link, ec);
    fs::remove_all(target, ec);
    return std::unexpected("cannot switch to the new version: " + text);
  }
  (void)git_domain::atomic_file::sync_directory(layout.root);

  // The running version stays, to go back to; nothing older is needed.
  std::vector<fs::path> older;
  for (const auto& entry : fs::directory_iterator(layout.versions(), ec)) {
    if (entry.path() != target && entry.path() != layout.running) older.push_back(entry.path());
  }
  for (const auto& path : older) fs::remove_all(path, ec);
  return layout.launcher();
}

}  // namespace kovra_desktop_lib::install_layout
