/*
 * Writes entries into a capsule folder and reads files back, adding each written entry's name and
 * SHA-256 digest to the caller's checksum list. Bytes held in memory go in through write_entry; a
 * folder on disk goes in through copy_tree, which gets its files from walk_files and their bytes
 * from read_file. Both make the parent folders first and list a checksum only once the write has
 * succeeded. walk_files and dir_size pass over what they cannot look at instead of failing.
 */
#include "checkpoint_store/capsule_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "git_domain/atomic_file.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"
#include "last_error.hpp"

namespace checkpoint_store {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

using detail::last_error;

// The name a checksum is listed under: backslashes become separators and leading slashes go, so
// "/a\b" gives "a/b". A name of slashes alone comes out empty.
std::string entry_name_of(const fs::path& relative_to_capsule) {
  std::string name = git_domain::text::utf8_lossy(relative_to_capsule.generic_string());
  std::replace(name.begin(), name.end(), '\\', '/');
  name.erase(0, name.find_first_not_of('/'));
  return name;
}

}  // namespace

bool is_safe_component(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // The length is given because the literal holds a NUL: without it the set would end there, and a
  // name containing a NUL would pass.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Checks the parts between slashes in turn. For "a/" the second round starts at 2, the end of the
// name, and refuses the empty part found there; "a/.b" passes, unlike in is_safe_component.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::expected<void, std::error_code> create_private_dirs(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  const fs::path parent = folder.parent_path();
  // The recursion ends at a folder that exists, at the root, which is its own parent, or at the
  // first part of a relative path.
  if (!parent.empty() && parent != folder) {
    if (auto made = create_private_dirs(parent); !made) return made;
  }
  // Another process may have made the folder since the check above, so EEXIST is let through; the
  // next check tells a folder from a file of that name.
  if (::mkdir(folder.c_str(), kCapsuleFolderMode) != 0 && errno != EEXIST) return std::unexpected(last_error());
  if (!fs::is_directory(folder, ec)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

git_domain::Status write_entry(const fs::path& capsule, std::string_view entry, std::string_view bytes,
                               ChecksumList& checksums) {
  if (!is_safe_entry_name(entry)) {
    return git_domain::fail(KvrError::store("cannot write " + std::string(entry) + ": unusable entry name"));
  }
  const fs::path target = capsule / fs::path(std::string(entry));
  if (auto made = create_private_dirs(target.parent_path()); !made) {
    return git_domain::fail(KvrError::checkpoint_write("cannot write capsule: " + made.error().message()));
  }
  // A large entry (a large tree's index, megabytes) is hashed beside its
  // writing: both only read the bytes, and each takes milliseconds.
  constexpr std::size_t kHashedBeside = std::size_t{1} << 20;
  std::string digest;
  // Declared after the digest so that it is destroyed first: on an early return the thread is
  // joined while the string it writes to still exists.
  std::optional<std::jthread> hasher;
  if (bytes.size() >= kHashedBeside) {
    try {
      hasher.emplace([&digest, bytes] {
        // An exception leaving the thread's function would end the program.
        try {
          digest = git_domain::sha256::sha256_hex(bytes);
        } catch (...) {
          digest.clear();  // hashed again below, where a failure is the caller's
        }
      });
    } catch (const std::system_error&) {
    }
  }
  if (auto written = git_domain::atomic_file::write_unsynced(target, bytes, kCapsuleFileMode); !written) {
    return git_domain::fail(KvrError::checkpoint_write("cannot write " + std::string(entry) + ": " + written.error().message()));
  }
  // Joins the thread; the digest may not be read before this.
  hasher.reset();
  // Still empty for an entry under 1 MiB, a thread that could not start, or a hash that threw.
  if (digest.empty()) digest = git_domain::sha256::sha256_hex(bytes);
  checksums.emplace_back(std::string(entry), std::move(digest));
  return {};
}

// Succeeds without copying when the source is not a folder. Names are listed relative to the
// target's parent, so the target has to lie directly in the capsule: "y/z" copied to "capsule/x"
// is listed as "x/y/z". The first failure ends the copy and leaves earlier files in place.
git_domain::Status copy_tree(const fs::path& source, const fs::path& target, ChecksumList& checksums,
                             const std::function<bool(std::string_view relative)>& leave_out) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return {};
  const fs::path capsule = target.parent_path();
  for (const fs::path& file : walk_files(source)) {
    fs::path relative = file.lexically_relative(source);
    if (relative.empty()) relative = file;
    if (leave_out && leave_out(relative.generic_string())) continue;
    auto bytes = read_file(file);
    if (!bytes) {
      return git_domain::fail(KvrError::store("cannot read " + file.string() + ": " + bytes.error().message()));
    }
    const fs::path destination = target / relative;
    if (auto made = create_private_dirs(destination.parent_path()); !made) {
      return git_domain::fail(KvrError::checkpoint_write("cannot write capsule: " + made.error().message()));
    }
    if (auto written = git_domain::atomic_file::write_unsynced(destination, *bytes, kCapsuleFileMode); !written) {
      return git_domain::fail(KvrError::checkpoint_write("cannot write capsule: " + written.error().message()));
    }
    checksums.emplace_back(entry_name_of(destination.lexically_relative(capsule)),
                           git_domain::sha256::sha256_hex(*bytes));
  }
  return {};
}

std::vector<fs::path> walk_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      std::error_code sec;
      const fs::file_status own = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(own)) {
        stack.push_back(path);
        continue;
      }
      if (fs::is_regular_file(own)) {
        files.push_back(path);
        continue;
      }
      if (fs::is_symlink(own)) {
        // A link to a file counts as that file; a link to a folder is never
        // followed, so a loop of links cannot keep the walk going.
        const fs::file_status target = fs::status(path, sec);
        if (!sec && fs::is_regular_file(target)) files.push_back(path);
      }
    }
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::uint64_t dir_size(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const fs::path& file : walk_files(folder)) {
    std::error_code ec;
    // Follows links, so a linked file counts with its target's size.
    const auto size = fs::file_size(file, ec);
    if (!ec) total += size;
  }
  return total;
}

std::expected<std::string, std::error_code> read_file(const fs::path& path, bool no_follow) {
  int flags = O_RDONLY | O_CLOEXEC;
  // Refuses a link only as the last part of the path; links among the folders above are still
  // followed.
  if (no_follow) flags |= O_NOFOLLOW;
  int raw = ::open(path.c_str(), flags);
  if (raw < 0) return std::unexpected(last_error());
  git_native_adapter::UniqueFd fd(raw);
  std::string out;
  struct stat st{};
  // The size is only a hint for reserving: the loop reads to the end of the file, so one that
  // reports size 0 is still read whole.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace checkpoint_store
