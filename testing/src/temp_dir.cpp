/*
 * Provides temporary directories that delete themselves, along with small file helpers. Scratch
 * space comes from KOVRA_TEST_SCRATCH if that is a directory, then from /dev/shm if it has enough
 * room, then from the system's temporary directory. A caller that needs a real disk asks for
 * Medium::Disk, which skips the first two.
 */
#include "kovra_testing/temp_dir.hpp"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kovra_testing {

namespace {

// Below this much free room a RAM-backed file system is left alone: a
// container's default /dev/shm is a few tens of MiB, which the suite's
// repositories would fill.
constexpr unsigned long long kRoomForScratch = 2ull * 1024 * 1024 * 1024;

// A failed statfs counts as not RAM-backed, and room is written only when the result is true.
bool ram_backed(const std::filesystem::path& folder, unsigned long long* room = nullptr) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0 || static_cast<unsigned long>(info.f_type) != TMPFS_MAGIC) return false;
  if (room != nullptr) {
    *room = static_cast<unsigned long long>(info.f_bavail) * static_cast<unsigned long long>(info.f_bsize);
  }
  return true;
}

bool ram_backed_with_room(const std::filesystem::path& folder) {
  unsigned long long room = 0;
  return ram_backed(folder, &room) && room >= kRoomForScratch && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::filesystem::path disk_root() {
  std::filesystem::path temp = std::filesystem::temp_directory_path();
  // A TMPDIR (or /tmp) that is itself in memory gives no disk's behaviour.
  if (ram_backed(temp) && std::filesystem::is_directory("/var/tmp")) temp = "/var/tmp";
  return temp;
}

}  // namespace

std::filesystem::path scratch_root() {
  // Chosen once per process, so changing the variable after the first call has no effect.
  static const std::filesystem::path root = [] {
    const char* chosen = std::getenv("KOVRA_TEST_SCRATCH");
    if (chosen != nullptr && *chosen != '\0' && std::filesystem::is_directory(chosen)) {
      return std::filesystem::path(chosen);
    }
    if (ram_backed_with_room("/dev/shm")) return std::filesystem::path("/dev/shm");
    return std::filesystem::temp_directory_path();
  }();
  return root;
}

TempDir::TempDir(const std::string& prefix, Medium medium) {
  const std::filesystem::path base = medium == Medium::Disk ? disk_root() : scratch_root();
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolving symlinks lets tests compare this path with the resolved paths that other programs
  // print.
  path_ = std::filesystem::canonical(buf.data());
}

// Clearing the source stops its destructor from deleting the directory that now belongs to this
// object.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests chmod folders to provoke errors; give permissions back first so
  // cleanup never leaves anything behind.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows symlinks, so without the second test a link could change permissions on
    // a folder outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The iterator visits only what is inside path_, so the top folder needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // A bare file name has no parent to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, without an exception.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace kovra_testing
