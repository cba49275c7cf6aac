// The history state of a repository, read from its Git directory.
#include "git_native_adapter/history_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter {

namespace fs = std::filesystem;

namespace {

// Refs whose movement changes the listing: the three kinds it shows and the
// replacements that rewrite what it walks.
constexpr std::array<std::string_view, 4> kListedRefFolders = {"refs/heads", "refs/remotes", "refs/tags",
                                                               "refs/replace"};
// Single files of the common directory the listing depends on.
constexpr std::array<std::string_view, 4> kCommonFiles = {"packed-refs", "config", "shallow", "info/grafts"};

// HEAD, "commondir" and a ".git" file hold one line: a path at most.
constexpr std::size_t kSmallFileLimit = 64 * 1024;
// A packed-refs file larger than this is not searched for HEAD's branch;
// git is asked instead.
constexpr std::size_t kPackedRefsReadLimit = 64ULL * 1024 * 1024;

struct GitDirs {
  fs::path git_dir;
  fs::path common_dir;
};

// A small file of the Git folder, or of a worktree's ".git" file (which may
// be a link); none when it is absent or cannot be read as a regular file.
std::expected<std::string, whole_file::Unread> read_small_file(const fs::path& path,
                                                               whole_file::Links links = whole_file::Links::refuse) {
  return whole_file::read_small(path, kSmallFileLimit, links);
}

// Whether the packed-refs file has a line "<id> <name>". A freshly cloned
// or packed repository keeps its branches only there.
bool packed_ref_listed(const fs::path& file, std::string_view name) {
  const auto text = whole_file::read_small(file, kPackedRefsReadLimit);
  if (!text) return false;
  const std::string needle = " " + std::string(name) + "\n";
  for (std::size_t at = text->find(needle); at != std::string::npos; at = text->find(needle, at + 1)) {
    const std::size_t line_start = text->rfind('\n', at);
    const std::size_t id_start = line_start == std::string::npos ? 0 : line_start + 1;
    const std::string_view id(text->data() + id_start, at - id_start);
    if ((id.size() == 40 || id.size() == 64) && git_domain::text::is_hex(id)) return true;
  }
  return false;
}

// Whether the branch names a commit as git reads it from the files: its
// loose file decides where there is one (git reads an id from it, and one
// holding anything else is a broken branch whatever the packed refs say);
// only where there is none, or a folder stands there, are the packed refs
// looked at. A link, a pipe or anything else in its place is left to git.
bool branch_on_disk(const fs::path& common_dir, std::string_view ref) {
  const fs::path loose = common_dir / ref;
  struct stat st {};
  if (::lstat(loose.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
  } else if (S_ISREG(st.st_mode)) {
    const auto text = read_small_file(loose);
    if (!text) return false;
    const std::string_view id = std::string_view(*text).substr(0, text->find_first_of(" \t\r\n"));
    return (id.size() == 40 || id.size() == 64) && git_domain::text::is_hex(id);
  } else if (!S_ISDIR(st.st_mode)) {
    return false;
  }
  return packed_ref_listed(git_layout::packed_refs(common_dir), ref);
}

bool is_git_dir(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(git_layout::head(dir), ec) && fs::is_directory(git_layout::objects(dir), ec) &&
         fs::is_directory(git_layout::refs(dir), ec);
}

// The ".git" file of a linked worktree or submodule: "gitdir: <path>".
std::optional<fs::path> follow_git_file(const fs::path& file) {
  const auto text = read_small_file(file, whole_file::Links::follow);
  if (!text) return std::nullopt;
  std::string_view line = git_domain::text::trim(*text);
  constexpr std::string_view kPrefix = "gitdir:";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line = git_domain::text::trim(line.substr(kPrefix.size()));
  if (line.empty()) return std::nullopt;
  fs::path target(line);
  if (target.is_relative()) target = file.parent_path() / target;
  return target.lexically_normal();
}

// The directories git finds from `folder`, looking the way git does: at
// "<dir>/.git" first, then at the folder itself, then one folder up.
std::optional<GitDirs> locate(const fs::path& folder) {
  std::error_code ec;
  fs::path dir = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  dir = dir.lexically_normal();
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  for (;;) {
    const fs::path dot_git = git_layout::dot_git(dir);
    std::optional<fs::path> git_dir;
    const auto status = fs::status(dot_git, ec);
    if (fs::is_directory(status)) {
      git_dir = dot_git;
    } else if (fs::is_regular_file(status)) {
      git_dir = follow_git_file(dot_git);
      if (!git_dir) return std::nullopt;  // git refuses such a folder too
    } else if (is_git_dir(dir)) {
      git_dir = dir;
    }
    if (git_dir) {
      GitDirs dirs{*git_dir, *git_dir};
      const auto common = read_small_file(git_layout::commondir(*git_dir));
      // A "commondir" that is there but cannot be read (a pipe, a folder, a
      // link) leaves the common directory unknown: git is asked.
      if (!common && common.error() != ENOENT) return std::nullopt;
      if (common) {
        fs::path target(std::string(git_domain::text::trim(*common)));
        if (target.is_relative()) target = *git_dir / target;
        dirs.common_dir = target.lexically_normal();
      }
      return dirs;
    }
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

// Appends the identity of one path to the key; remembers the newest
// modification time seen.
class KeyWriter {
 public:
  enum class Links { own, followed };

  void add(std::string_view label, const fs::path& path, Links links = Links::own) {
    key_.append(label);
    key_.push_back('\t');
    struct stat st {};
    const int got = links == Links::followed ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (got != 0) {
      key_.append("-\n");
      return;
    }
    const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    newest_ns_ = std::max(newest_ns_, mtime_ns);
    key_.append(std::to_string(st.st_dev))
        .append(":")
        .append(std::to_string(st.st_ino))
        .append(":")
        .append(std::to_string(st.st_size))
        .append(":")
        .append(std::to_string(mtime_ns))
        .append("\n");
  }

  void add_text(std::string_view label, std::string_view text) {
    key_.append(label).append("\t").append(std::to_string(text.size())).append(":").append(text).append("\n");
  }

  // Every file below `folder`, in name order, by its path relative to the
  // common directory.
  void add_tree(std::string_view label, const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (!it->is_directory(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    key_.append(label).append("/\n");
    for (const auto& f : files) add(f.lexically_relative(folder).generic_string(), f);
  }

  [[nodiscard]] std::int64_t newest_ns() const { return newest_ns_; }
  [[nodiscard]] std::string take() { return std::move(key_); }

 private:
  std::string key_;
  std::int64_t newest_ns_ = 0;
};

}  // namespace

HistoryState read_history_state(const fs::path& folder) {
  HistoryState state;
  const auto started = std::chrono::system_clock::now();
  const auto dirs = locate(folder);
  if (!dirs) return state;

  const auto head = read_small_file(git_layout::head(dirs->git_dir));
  if (!head) return state;
  const std::string_view head_text = git_domain::text::trim(*head);
  if (head_text.starts_with("ref:")) {
    state.head_ref = std::string(git_domain::text::trim(head_text.substr(4)));
  } else if ((head_text.size() == 40 || head_text.size() == 64) && git_domain::text::is_hex(head_text)) {
    state.head_oid = std::string(head_text);
  }
  if (!state.head_oid.empty()) {
    state.head_resolves_on_disk = true;
  } else if (state.head_ref.starts_with("refs/heads/")) {
    state.head_resolves_on_disk = branch_on_disk(dirs->common_dir, state.head_ref);
  }

  KeyWriter key;
  key.add_text("git-dir", dirs->git_dir.string());
  key.add_text("common-dir", dirs->common_dir.string());
  key.add_text("HEAD", head_text);
  key.add("HEAD-file", git_layout::head(dirs->git_dir));
  for (const auto name : kCommonFiles) key.add(name, dirs->common_dir / name);
  if (dirs->git_dir != dirs->common_dir) key.add("config.worktree", git_layout::worktree_config(dirs->git_dir));
  key.add("config.worktree-common", git_layout::worktree_config(dirs->common_dir));
  const std::string configuration = configuration_identity(dirs->git_dir, dirs->common_dir);
  if (configuration.empty()) return state;
  key.add_text("configuration", configuration);
  for (const auto name : kListedRefFolders) key.add_tree(name, dirs->common_dir / name);
  key.add_tree("reftable", dirs->common_dir / "reftable");

  const auto settled_before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  (started - kHistoryStateSettle).time_since_epoch())
                                  .count();
  if (key.newest_ns() >= settled_before) return state;
  state.key = key.take();
  return state;
}

std::string read_configuration_key(const fs::path& folder) {
  const auto started = std::chrono::system_clock::now();
  const auto dirs = locate(folder);
  if (!dirs) return {};
  KeyWriter key;
  key.add_text("git-dir", dirs->git_dir.string());
  key.add_text("common-dir", dirs->common_dir.string());
  const std::string configuration = configuration_identity(dirs->git_dir, dirs->common_dir);
  if (configuration.empty()) return {};
  key.add_text("configuration", configuration);
  key.add_tree("remotes", dirs->common_dir / "remotes");
  key.add_tree("branches", dirs->common_dir / "branches");
  const auto settled_before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  (started - kHistoryStateSettle).time_since_epoch())
                                  .count();
  if (key.newest_ns() >= settled_before) return {};
  return key.take();
}

std::string configuration_identity_at(const fs::path& folder) {
  const auto dirs = locate(folder);
  if (!dirs) return {};
  return configuration_identity(dirs->git_dir, dirs->common_dir);
}

}  // namespace git_native_adapter
