// Git LFS status: read only, never contacting a remote.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git_domain/git_layout.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_engine/media.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter {

using git_domain::LfsLock;
using git_domain::LfsStatus;
using git_domain::Result;

namespace {

// Lines split at line feeds, a carriage return before the line feed dropped.
// The largest .gitattributes read for the tracked patterns.
constexpr std::size_t kAttributesMaxBytes = 1024 * 1024;

// The content of a regular file of at most `max` bytes, read without
// following a link at its name and without waiting on a FIFO or device;
// none for anything else, or a file that is larger.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& file, std::size_t max) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max) {
    return std::nullopt;
  }
  std::string bytes(max + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max) return std::nullopt;  // grew while being read
  bytes.resize(got);
  return bytes;
}

// Patterns the top-level .gitattributes routes through the LFS filter.
std::vector<std::string> tracked_patterns(const std::filesystem::path& worktree) {
  std::vector<std::string> patterns;
  const auto raw = read_small_regular_file(worktree / ".gitattributes", kAttributesMaxBytes);
  if (!raw) return patterns;
  const std::string text = git_domain::text::utf8_lossy(*raw);
  for (const std::string_view untrimmed : git_domain::text::lines(text)) {
    const std::string_view line = git_domain::text::trim(untrimmed);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.find("filter=lfs") == std::string_view::npos) continue;
    std::size_t end = 0;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    patterns.emplace_back(line.substr(0, end));
  }
  return patterns;
}

// The first bytes of a working-tree file, at most as many as a pointer can
// have; none when it cannot be opened or read.
std::optional<std::string> read_pointer_prefix(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes(kLfsPointerMaxBytes, '\0');
  std::size_t got = 0;
  bool failed = false;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (failed) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// Where Git LFS keeps objects: below the common Git directory, which for a
// linked worktree is the main repository's (named by its "commondir" file).
std::filesystem::path lfs_objects_dir(const std::filesystem::path& git_dir) {
  const auto commondir = read_small_regular_file(git_layout::commondir(git_dir), 4096);
  if (commondir) {
    const std::string_view trimmed = git_domain::text::trim(std::string_view(*commondir).substr(0, commondir->find('\n')));
    if (!trimmed.empty()) return git_layout::lfs_objects((git_dir / std::filesystem::path(trimmed)).lexically_normal());
  }
  return git_layout::lfs_objects(git_dir);
}

enum class Content { Missing, NotPointer, Pointer };

// Whether opening the file would wait: a FIFO nobody writes blocks the
// reader in open(), a device may. `follow` says whether git follows a link
// at that name (it does not for the working tree's own attribute files).
bool could_block(const std::filesystem::path& file, bool follow) {
  struct stat st {};
  const int got = follow ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st);
  if (got != 0) return false;  // absent (or unreachable): git skips it as well
  return !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Whether any attributes file git may open while comparing the working
// tree could make it wait: the ".gitattributes" of the top folder and of
// every folder holding a tracked file, the repository's info/attributes and
// a core.attributesFile the configuration names. A listing that cannot be
// read counts as a hazard, so an unknown tree never makes git wait.
bool attributes_could_block(const GitCli& git, const std::filesystem::path& worktree,
                            const std::filesystem::path& common_dir) {
  if (could_block(git_layout::info_attributes(common_dir), true)) return true;
  if (auto configured = git.run_allow_failure({"config", "--path", "--get", "core.attributesFile"});
      configured && configured->success()) {
    const std::string_view name = git_domain::text::trim(configured->stdout);
    if (!name.empty() && could_block(std::filesystem::path(std::string(name)), true)) return true;
  }
  auto listed = git.run_allow_failure({"ls-files", "-z"});
  if (!listed || !listed->success()) return true;
  std::set<std::string, std::less<>> folders{""};
  std::string_view rest = listed->stdout;
  std::string_view last_folder;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view path = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view folder = path.substr(0, slash);
    if (folder == last_folder) continue;  // the listing is sorted: a folder's files come together
    last_folder = folder;
    for (std::size_t at = folder.find('/'); ; at = folder.find('/', at + 1)) {
      folders.emplace(folder.substr(0, at));
      if (at == std::string_view::npos) break;
    }
  }
  for (const std::string& folder : folders) {
    if (could_block(worktree / folder / ".gitattributes", false)) return true;
  }
  return false;
}

}  // namespace

Result<LfsStatus> GitCli::lfs_status() const {
  LfsStatus status;
  KVR_TRY(GitOutput env, run_allow_failure({"lfs", "env"}));
  if (!env.success() || env.text().find("git-lfs") == std::string::npos) return status;
  status.enabled = true;
  status.tracked_patterns = tracked_patterns(cwd());

  KVR_TRY(const RepoPaths paths, repo_paths());
  // Listing without a commit compares the working tree, which makes git
  // open attribute files; one that would make it wait leaves only the
  // listing of the commit HEAD names, which reads no working-tree file.
  const bool compare_worktree =
      paths.worktree && !attributes_could_block(*this, *paths.worktree, paths.common_dir);
  KVR_TRY(GitOutput listed, compare_worktree ? run_allow_failure({"lfs", "ls-files", "-n"})
                                             : run_allow_failure({"lfs", "ls-files", "-n", "HEAD"}));
  const std::filesystem::path objects = lfs_objects_dir(paths.git_dir);

  const std::string listing = listed.text();
  for (const std::string_view raw_line : git_domain::text::lines(listing)) {
    const std::string path(git_domain::text::trim(raw_line));
    if (path.empty()) continue;
    ++status.object_count;

    // The staged blob first. A pointer is small, so a blob larger than any
    // pointer is content that is not one.
    std::optional<std::string> content;
    Content kind = Content::Missing;
    auto staged = run_inner_capped({"show", ":" + path}, {}, kDefaultTimeout, /*allow_failure=*/true,
                                   kLfsPointerMaxBytes);
    if (staged && staged->success()) {
      content = std::move(staged->stdout);
    } else if (!staged && staged.error().code() == "KVR-GIT-RUNTIME-0005") {
      kind = Content::NotPointer;
    } else if (auto file = contained_worktree_file(path, "LFS status")) {
      content = read_pointer_prefix(*file);
    }
    if (content) kind = media::is_lfs_pointer(*content) ? Content::Pointer : Content::NotPointer;

    if (kind == Content::Missing) {
      ++status.missing_local;
    } else if (kind == Content::Pointer) {
      const auto oid = media::lfs_pointer_oid(git_domain::text::utf8_lossy(*content));
      if (!oid) continue;
      std::error_code ec;
      const auto object = objects / oid->substr(0, 2) / oid->substr(2, 2) / *oid;
      if (!std::filesystem::is_regular_file(object, ec)) ++status.missing_local;
    }
  }

  KVR_TRY(GitOutput locks, run_allow_failure({"lfs", "locks", "--cached"}));
  const std::string lock_text = locks.text();
  for (const std::string_view line : git_domain::text::lines(lock_text)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view path = git_domain::text::trim(line.substr(0, tab));
    if (path.empty()) continue;
    const std::string_view rest = line.substr(tab + 1);
    const std::string_view owner = git_domain::text::trim(rest.substr(0, rest.find('\t')));
    status.locks.push_back(LfsLock{std::string(path), std::string(owner)});
  }
  return status;
}

}  // namespace git_native_adapter
