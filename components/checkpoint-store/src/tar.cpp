/*
 * Packs a list of members into an uncompressed ustar archive held in a string, and unpacks such
 * bytes into members again, with libarchive doing the format work. Writing first checks each path
 * and link target against the header's field sizes, then streams headers and data through a
 * callback that appends to the result. Reading walks the entries in archive order and copies out
 * regular files and symbolic links, skipping other kinds. A symbolic link carries its target in
 * the member's content in both directions. Failures come back as errors with the library's own
 * text where it has one.
 */
#include "checkpoint_store/tar.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "git_domain/text.hpp"

namespace checkpoint_store::tar {

namespace {

using git_domain::KvrError;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameLen = 100;
constexpr std::size_t kLinknameLen = 100;
constexpr std::size_t kPrefixLen = 155;

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;
using EntryPtr = std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)>;

// Whether `path` fits the name and prefix fields. The library splits a long
// path by its own rule; this check only decides, before anything is
// written, whether some split exists, so a refusal names the path's actual
// problem.
git_domain::Status path_refusal(std::string_view path) {
  const std::size_t length = path.size();
  if (length <= kNameLen) return git_domain::ok();
  if (length > 255) {
    return git_domain::fail(KvrError::operation_failed("tar", "Path too long for a ustar archive."));
  }
  // A "/" that leaves a prefix of at most 155 bytes and a name of at most
  // 100 bytes; the "/" itself is not stored.
  for (std::size_t i = length; i-- > 0;) {
    // For 150 bytes with a "/" at index 60, the prefix takes 60 and the name 89, so it fits. If
    // the only "/" is at index 10, the name would need 139 and the path is refused.
    if (path[i] == '/' && i <= kPrefixLen && length - i - 1 <= kNameLen) return git_domain::ok();
  }
  return git_domain::fail(KvrError::operation_failed("tar", "Path cannot be split for a ustar archive."));
}

std::string library_error(struct archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

// Libarchive takes the returned count as bytes consumed, so the full length reports a complete
// write.
la_ssize_t append_to_string(struct archive* /*a*/, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

bool path_fits(std::string_view path) { return path_refusal(path).has_value(); }

// A target has no second field to spill into: 100 bytes fit, 101 do not.
bool link_target_fits(std::string_view target) { return target.size() <= kLinknameLen; }

git_domain::Result<std::string> write_tar(const std::vector<Member>& members) {
  // All members are checked before the archive is started, so one that does not fit costs no
  // partial output.
  for (const auto& member : members) {
    KVR_TRY_STATUS(path_refusal(member.path));
    if (member.symlink && !link_target_fits(member.content)) {
      return git_domain::fail(KvrError::operation_failed("tar", "Link target too long for a ustar archive."));
    }
  }

  // Declared before the writer, so it is destroyed after it: freeing an unclosed writer on an
  // error return may still call the callback that appends here.
  std::string out;
  ArchivePtr writer(archive_write_new(), archive_write_free);
  if (!writer) return git_domain::fail(KvrError::operation_failed("tar", "The archive could not be started."));
  auto failed = [&](const char* fallback) {
    return git_domain::fail(KvrError::operation_failed("tar", library_error(writer.get(), fallback)));
  };
  // Plain ustar, unblocked: the archive is its members and the two end
  // blocks, nothing padded after them.
  if (archive_write_set_format_ustar(writer.get()) != ARCHIVE_OK ||
      archive_write_add_filter_none(writer.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(writer.get(), 0) != ARCHIVE_OK ||
      archive_write_open2(writer.get(), &out, nullptr, append_to_string, nullptr, nullptr) != ARCHIVE_OK) {
    return failed("The archive could not be started.");
  }
  for (const auto& member : members) {
    EntryPtr entry(archive_entry_new(), archive_entry_free);
    if (!entry) return failed("The archive could not be written.");
    archive_entry_copy_pathname(entry.get(), member.path.c_str());
    if (member.symlink) {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_perm(entry.get(), 0777);
      archive_entry_copy_symlink(entry.get(), member.content.c_str());
      archive_entry_set_size(entry.get(), 0);
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), member.executable ? 0755 : 0644);
      // The header precedes the data and records its length, so the size must be set before the
      // header is written.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) return failed("The archive could not be written.");
    if (!member.symlink && !member.content.empty()) {
      const la_ssize_t written = archive_write_data(writer.get(), member.content.data(), member.content.size());
      if (written < 0 || static_cast<std::size_t>(written) != member.content.size()) {
        return failed("The archive could not be written.");
      }
    }
  }
  // Closing writes the end blocks into the string, so it must come before the return; left to the
  // deleter, its failure would go unseen.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return failed("The archive could not be finished.");
  return out;
}

git_domain::Result<std::vector<Member>> read_tar(std::string_view archive) {
  std::vector<Member> members;
  // Less than one header block holds no member.
  if (archive.size() < kBlock) return members;
  ArchivePtr reader(archive_read_new(), archive_read_free);
  if (!reader) return git_domain::fail(KvrError::operation_failed("untar", "The archive could not be opened."));
  auto failed = [&](const char* fallback) {
    return git_domain::fail(KvrError::operation_failed("untar", library_error(reader.get(), fallback)));
  };
  if (archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
      archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return failed("The archive could not be opened.");
  }
  while (true) {
    struct archive_entry* entry = nullptr;
    // The entry belongs to the reader and is reused by the next call, so whatever a member keeps
    // is copied out within this pass.
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // A warning still yields a usable entry, so reading goes on; the writer, in contrast, accepts
    // nothing but a clean result.
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) return failed("The archive could not be read.");
    // Regular files and symbolic links only; a hard link names another
    // member rather than holding content.
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr) continue;
    const char* raw_path = archive_entry_pathname(entry);
    const std::string path = git_domain::text::utf8_lossy(raw_path != nullptr ? raw_path : "");
    if (type == AE_IFREG) {
      std::string content;
      char buffer[64 * 1024];
      while (true) {
        const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
        if (n < 0) return failed("The archive could not be read.");
        // Zero marks the end of this entry's data: 150 KiB arrives as 64, 64 and 22, then 0.
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
      }
      // Only the owner's executable bit is kept, as git keeps it.
      const bool executable = (archive_entry_perm(entry) & 0100) != 0;
      members.push_back(Member{path, std::move(content), executable, false});
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      members.push_back(Member{path, target != nullptr ? target : "", false, true});
    }
  }
  return members;
}

}  // namespace checkpoint_store::tar
