// Opening a folder as a repository record.

#include "repo_discovery/open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "git_domain/git_layout.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/redact.hpp"
#include "repo_discovery/sha256.hpp"

namespace git_layout = git_domain::git_layout;

namespace repo_discovery {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::RemoteInfo;
using git_domain::Repository;
using git_domain::Result;
using git_native_adapter::GitCli;

namespace {

// Folders that hold the operating system, never a user's project. Compared
// with the canonical path so a link into one of them is refused as well.
constexpr std::array<std::string_view, 9> kSystemFolders{
    "/System", "/Library", "/Applications", "/usr", "/bin", "/sbin", "/etc", "/private/etc", "/private/var/db"};

std::string path_text(const fs::path& path) { return git_domain::text::utf8_lossy(path.native()); }

bool is_system_folder(std::string_view canonical) {
  if (canonical == "/") return true;
  for (std::string_view entry : kSystemFolders) {
    if (canonical == entry) return true;
    if (canonical.size() > entry.size() && canonical.starts_with(entry) && canonical[entry.size()] == '/') return true;
  }
  return false;
}

bool is_home_folder(const fs::path& canonical) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return false;
  std::error_code ec;
  const fs::path home_canonical = fs::canonical(home, ec);
  if (ec) return false;
  return home_canonical == canonical;
}

// The trimmed value of one configuration key, when git gives one.
std::optional<std::string> config_value(const GitCli& git, const std::string& key) {
  auto output = git.run_allow_failure({"config", "--get", key});
  if (!output || !output->success()) return std::nullopt;
  return std::string(git_domain::text::trim(output->text()));
}

// The first two white-space separated words of a line.
struct Words {
  std::string_view first;
  std::string_view second;
};

std::optional<Words> first_two_words(std::string_view line) {
  auto next_word = [](std::string_view& rest) -> std::string_view {
    rest = git_domain::text::trim_start(rest);
    const std::size_t end = git_domain::text::find_white_space(rest);
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return word;
  };
  std::string_view rest = line;
  Words words{next_word(rest), next_word(rest)};
  if (words.first.empty() || words.second.empty()) return std::nullopt;
  return words;
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// Whether `inner` is `outer` or lies below it (both canonical).
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The first line of a small regular file: a ".git" file names its Git folder
// in one line. Never waits on a FIFO or device, and never follows a link
// for the file itself.
std::optional<std::string> first_line_of_small_file(const fs::path& file) {
  constexpr std::size_t kMax = 4096;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMax) {
    bytes.resize(kMax);
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  if (bytes.empty()) return std::nullopt;
  bytes.resize(std::min(bytes.find('\n'), bytes.size()));
  if (bytes.ends_with('\r')) bytes.pop_back();
  return bytes;
}

// Whether `<worktree>/.git` is the Git folder itself or a ".git" file naming
// it: the layout git makes, with the folder kept beside its files.
bool dot_git_names(const fs::path& worktree, const fs::path& git_dir) {
  std::error_code ec;
  const fs::path dot_git = git_layout::dot_git(worktree);
  const fs::path wanted = fs::canonical(git_dir, ec);
  if (ec) return false;
  if (fs::is_directory(fs::status(dot_git, ec))) {
    const fs::path found = fs::canonical(dot_git, ec);
    return !ec && found == wanted;
  }
  const auto line = first_line_of_small_file(dot_git);
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!line || !line->starts_with(kPrefix)) return false;
  const fs::path named = fs::path(line->substr(kPrefix.size()));
  const fs::path found = fs::canonical(named.is_absolute() ? named : worktree / named, ec);
  return !ec && found == wanted;
}

// A repository may say in its configuration (core.worktree) that its files
// are somewhere else. Its working tree is taken only when it is the chosen
// folder or lies below it, or when the chosen folder lies inside it and the
// working tree holds the repository's own ".git" (opening a subfolder of an
// ordinary repository). Anything else would show and change files of a
// folder the user never picked.
bool working_tree_is_chosen(const fs::path& chosen, const fs::path& worktree, const fs::path& git_dir) {
  std::error_code ec;
  const fs::path tree = fs::canonical(worktree, ec);
  if (ec) return false;
  if (is_within(tree, chosen)) return true;
  return is_within(chosen, tree) && dot_git_names(tree, git_dir);
}

}  // namespace

git_domain::Status check_working_tree(const fs::path& chosen, const git_native_adapter::RepoPaths& paths) {
  if (!paths.worktree) return git_domain::ok();
  std::error_code ec;
  const fs::path canonical = fs::canonical(chosen, ec);
  if (!ec && working_tree_is_chosen(canonical, *paths.worktree, paths.git_dir)) return git_domain::ok();
  return git_domain::fail(KvrError::path_rejected(
      path_text(ec ? chosen : canonical),
      "its Git configuration (core.worktree) puts its working tree in another folder, \"" +
          path_text(*paths.worktree) + "\", outside the folder you chose"));
}

bool is_permission_denied(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

std::string canonical_hash_of(std::string_view git_dir_text) {
  return sha256::sha256_hex(git_dir_text).substr(0, kCanonicalHashLength);
}

std::vector<RemoteInfo> read_remotes(const GitCli& git) {
  auto output = git.run_allow_failure({"remote", "-v"});
  if (!output) return {};
  // The exit status is not judged: whatever git listed is used.
  return remotes_from_listing(output->text());
}

Result<std::vector<RemoteInfo>> read_remotes_checked(const GitCli& git) {
  KVR_TRY(const auto output, git.run({"remote", "-v"}));
  return remotes_from_listing(output.text());
}

std::vector<RemoteInfo> remotes_from_listing(const std::string& text) {
  const std::vector<std::string_view> lines = output_lines(text);

  std::vector<RemoteInfo> remotes;
  for (std::string_view line : lines) {
    auto words = first_two_words(line);
    if (!words) continue;
    bool known = false;
    for (const RemoteInfo& remote : remotes) known = known || remote.name == words->first;
    if (known) continue;

    RemoteInfo remote;
    remote.name = std::string(words->first);
    remote.url_redacted = git_native_adapter::redact::redact(words->second);
    remote.protocol = git_domain::remote_protocol_for_url(words->second);
    for (std::string_view other : lines) {
      auto push = first_two_words(other);
      if (!push || push->first != words->first || !other.ends_with("(push)")) continue;
      if (push->second == words->second) continue;
      remote.push_url_redacted = git_native_adapter::redact::redact(push->second);
      break;
    }
    remotes.push_back(std::move(remote));
  }
  return remotes;
}

// A path that names nothing is not "not a folder": it says the path does
// not exist, and its advice fits (a typing mistake, or a folder not made).
namespace {
KvrError folder_missing(std::string_view given) {
  return KvrError::make("KVR-REPO-DISCOVERY-0004", "This folder cannot be added as a repository.",
                        git_domain::text::fill("\"{}\" does not exist.", {given}), "Nothing on disk was touched.",
                        "Check the path for a typing mistake, or pick the folder with Browse…");
}
}  // namespace

Result<OpenedRepository> open_path(const fs::path& git_program, const fs::path& folder) {
  const std::string given = path_text(folder);

  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) return git_domain::fail(folder_missing(given));
  if (ec) {
    if (is_permission_denied(ec)) return git_domain::fail(KvrError::folder_permission_denied(given));
    return git_domain::fail(KvrError::path_rejected(given, "it is not a folder"));
  }
  if (!fs::is_directory(status)) return git_domain::fail(KvrError::path_rejected(given, "it is not a folder"));

  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) {
    if (is_permission_denied(ec)) return git_domain::fail(KvrError::folder_permission_denied(given));
    return git_domain::fail(KvrError::path_rejected(given, "cannot resolve it: " + ec.message()));
  }
  const std::string canonical_text = path_text(canonical);

  if (is_system_folder(canonical_text)) {
    return git_domain::fail(
        KvrError::path_rejected(canonical_text, "system and root folders cannot be repositories"));
  }
  if (is_home_folder(canonical)) {
    return git_domain::fail(KvrError::path_rejected(
        canonical_text, "your home folder itself cannot be a repository; pick a project folder"));
  }

  const GitCli git(git_program, canonical, false);
  auto paths = git.repo_paths();
  if (!paths) {
    // git's own complaint is not shown: what matters to the user is whether
    // the folder could be looked at at all.
    fs::directory_iterator listing(canonical, ec);
    if (ec && is_permission_denied(ec)) return git_domain::fail(KvrError::folder_permission_denied(given));
    return git_domain::fail(KvrError::not_a_repository(canonical_text));
  }

  KVR_TRY_STATUS(check_working_tree(canonical, *paths));

  OpenedRepository opened;
  Repository& record = opened.repository;
  if (paths->is_bare) {
    record.type = git_domain::RepositoryType::Bare;
  } else if (paths->git_dir == paths->common_dir) {
    record.type = git_domain::RepositoryType::Standard;
  } else {
    record.type = git_domain::RepositoryType::WorktreeLink;
  }
  // A bare repository stands for its git directory, also when one of its
  // subfolders was picked, so the record never points into objects/ or refs/.
  opened.root = paths->worktree ? *paths->worktree : (paths->is_bare ? paths->git_dir : canonical);
  opened.git_dir = paths->git_dir;

  if (config_value(git, "extensions.objectformat") == "sha256") {
    record.object_format = git_domain::ObjectFormat::Sha256;
  }
  if (config_value(git, "extensions.refstorage") == "reftable") {
    record.ref_format = git_domain::RefFormat::Reftable;
  }
  record.remotes = read_remotes(git);

  const fs::path last = opened.root.filename();
  record.display_name = last.empty() ? std::string("repository") : path_text(last);
  record.path_alias = path_text(opened.root);
  opened.canonical_hash = canonical_hash_of(path_text(opened.git_dir));

  record.id = git_domain::new_uuid_v4();
  record.default_backend = git_domain::GitBackend::Native;
  record.workspace_id = "default";
  record.pinned = false;
  record.archived = false;
  record.monitoring_enabled = record.type != git_domain::RepositoryType::Bare;
  record.last_activity_at = git_domain::time::iso_now();
  return opened;
}

}  // namespace repo_discovery
