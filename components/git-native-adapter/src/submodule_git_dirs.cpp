#include "submodule_git_dirs.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/dot_git.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter::submodule_git_dirs {

namespace fs = std::filesystem;

namespace {

bool is_git_dir(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(git_layout::config(dir), ec) && fs::exists(git_layout::head(dir), ec);
}

void walk(const fs::path& dir, Found& found, std::size_t& budget) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  found.watched.push_back(dir);
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (found.too_many) return;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (budget == 0) {
      found.too_many = true;
      return;
    }
    --budget;
    const fs::path child = it->path();
    if (is_git_dir(child)) {
      found.git_dirs.push_back(child);
      walk(git_layout::modules(child), found, budget);
    } else {
      walk(child, found, budget);
    }
  }
}

bool file_holds(const fs::path& path, std::string_view needle) {
  if (needle.empty()) return true;
  // Never a pipe or a device, which could block the reader: the file is
  // opened without following a link and without waiting, and must be a
  // regular file once open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // The index of a large working tree runs to megabytes and is looked at
  // whenever it changed: it is read in large blocks and searched with the
  // C library's substring search, the needle's overlap across two blocks
  // kept.
  constexpr std::size_t kBlock = 1 << 20;
  std::string buffer(kBlock + needle.size(), '\0');
  std::size_t carried = 0;
  bool found = false;
  while (!found) {
    const ssize_t n = ::read(fd, buffer.data() + carried, kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t filled = carried + static_cast<std::size_t>(n);
    found = ::memmem(buffer.data(), filled, needle.data(), needle.size()) != nullptr;
    carried = std::min(filled, needle.size() - 1);
    std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
  }
  ::close(fd);
  return found;
}

// The files read for their first line (HEAD, "commondir", a ".git" file)
// hold one line: a path at most.
constexpr std::size_t kFirstLineLimit = 64 * 1024;

std::string first_line(const fs::path& path) {
  // Without waiting, from a regular file only (not a link): a pipe in its
  // place must not hold the read for good.
  const auto text = whole_file::read_small(path, kFirstLineLimit);
  if (!text) return {};
  const std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
  return std::string(git_domain::text::trim(line));
}

// What git accepts as a Git folder: a HEAD and an object store of its own or
// of the common folder.
bool usable_git_dir(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(git_layout::head(dir), ec) && (fs::is_directory(git_layout::objects(dir), ec) || fs::exists(git_layout::commondir(dir), ec));
}

}  // namespace

std::optional<Layout> discover(const fs::path& folder) {
  for (fs::path p = folder.lexically_normal();; p = p.parent_path()) {
    if (const auto own = git_dir_of(p); own && usable_git_dir(*own)) return Layout{*own, common_dir_of(*own), p};
    if (usable_git_dir(p)) return Layout{p, common_dir_of(p), std::nullopt};
    if (p == p.parent_path() || p.empty()) return std::nullopt;
  }
}

Found under_modules(const fs::path& modules, std::size_t budget) {
  Found found;
  walk(modules, found, budget);
  return found;
}

namespace {

// An index entry stores its mode as four bytes, most significant first; a
// submodule's is 0160000.
constexpr char kSubmoduleMode[] = {'\0', '\0', '\xe0', '\0'};

// Whether `bytes` hold a submodule's mode anywhere: found by its one byte
// that is not zero, which turns up in an index about once in 256 bytes of
// object ids, where a substring search starting with two zero bytes stops
// at every zero of a large index.
bool holds_submodule_mode(std::string_view bytes) {
  for (std::size_t at = 2; at + 1 < bytes.size();) {
    const void* hit = std::memchr(bytes.data() + at, '\xe0', bytes.size() - 1 - at);
    if (hit == nullptr) return false;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
    if (bytes[at - 2] == '\0' && bytes[at - 1] == '\0' && bytes[at + 1] == '\0') return true;
    ++at;
  }
  return false;
}

// The answer for the bytes last read, under the reading's generation (the
// same only for the same bytes).
struct KnownSubmoduleMode {
  std::mutex mutex;
  std::uint64_t generation = 0;
  bool answer = false;
  void clear() {
    const std::lock_guard lock(mutex);
    generation = 0;
    answer = false;
  }
};

// The index of a large working tree runs to megabytes and is asked about
// before every git run: the answer is kept in the runner's caches.
bool index_holds_submodule_mode(Caches& caches, const fs::path& index) {
  std::error_code ec;
  // Never through a link; a pipe or a device is refused by the reader.
  if (!fs::is_regular_file(fs::symlink_status(index, ec))) return false;
  const auto read = whole_file::read(index, whole_file::kIndexLimit);
  if (!read) return false;
  KnownSubmoduleMode& known = caches.part<KnownSubmoduleMode>();
  {
    const std::lock_guard lock(known.mutex);
    if (known.generation == read->generation()) return known.answer;
  }
  const bool answer = holds_submodule_mode(read->bytes());
  const std::lock_guard lock(known.mutex);
  known.generation = read->generation();
  known.answer = answer;
  return answer;
}

}  // namespace

bool index_may_hold_submodules(Caches& caches, const fs::path& git_dir) {
  const std::string_view needle(kSubmoduleMode, sizeof kSubmoduleMode);
  if (index_holds_submodule_mode(caches, git_layout::index(git_dir))) return true;
  std::error_code ec;
  fs::directory_iterator it(git_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with("sharedindex.") && file_holds(it->path(), needle)) return true;
  }
  return false;
}

std::vector<std::string> submodule_paths(std::string_view output) {
  std::vector<std::string> paths;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\0', pos);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view record = output.substr(pos, end - pos);
    pos = end + 1;
    // "<mode> <object> <stage>\t<path>"
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos || !record.starts_with("160000 ")) continue;
    std::string path(record.substr(tab + 1));
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace git_native_adapter::submodule_git_dirs

namespace git_native_adapter {

namespace {
constexpr std::size_t kDotGitLimit = 64 * 1024;
}  // namespace

std::filesystem::path common_dir_of(const std::filesystem::path& git_dir) {
  const std::string common = submodule_git_dirs::first_line(git_layout::commondir(git_dir));
  if (common.empty()) return git_dir;
  const std::filesystem::path p(common);
  return (p.is_relative() ? git_dir / p : p).lexically_normal();
}

std::optional<std::filesystem::path> git_dir_of(const std::filesystem::path& worktree) {
  const std::filesystem::path dot_git = git_layout::dot_git(worktree);
  std::error_code ec;
  if (std::filesystem::is_directory(dot_git, ec)) return dot_git;
  if (!std::filesystem::is_regular_file(dot_git, ec)) return std::nullopt;
  // Without waiting, and only a regular file (a link to one counts, as for
  // git): a pipe put there meanwhile is not waited on.
  const auto text = whole_file::read_small(dot_git, kDotGitLimit, whole_file::Links::follow);
  if (!text) return std::nullopt;
  const std::string line = text->substr(0, text->find('\n'));
  constexpr std::string_view kPrefix = "gitdir:";
  if (!std::string_view(line).starts_with(kPrefix)) return std::nullopt;
  std::filesystem::path target(std::string(git_domain::text::trim(std::string_view(line).substr(kPrefix.size()))));
  if (target.empty()) return std::nullopt;
  if (target.is_relative()) target = worktree / target;
  return target.lexically_normal();
}

}  // namespace git_native_adapter
