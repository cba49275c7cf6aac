/*
 * Checks text bound for git (remote and clone URLs, remote and branch names, repository paths,
 * object ids) by its form alone, without opening a repository or contacting a host. A refusal
 * comes back as an invalid-input error whose message says what was wrong. The URL and name checks
 * judge a trimmed view but return only a status, so a caller that goes on with its original text
 * still has the surrounding white space. The path checks instead return the normalised path, which
 * is the text to use afterwards.
 */
#include "git_native_adapter/ops.hpp"

#include <cstdlib>
#include <vector>

#include "git_domain/text.hpp"

namespace git_native_adapter::ops {
namespace {

using git_domain::KvrError;
using git_domain::fail;
using git_domain::text::ascii_lower;
using git_domain::text::trim;

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool contains_any_of(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

git_domain::Status refuse(std::string detail) { return fail(KvrError::invalid_input(detail)); }

}  // namespace

// Looser than validate_remote_url: schemes, embedded credentials and local paths are not judged
// here, only forms that git would read as an option or that name a program to run.
git_domain::Status validate_remote_url_for_transport(std::string_view url_in) {
  const std::string_view url = trim(url_in);
  if (url.empty()) return refuse("that remote has no configured URL");
  if (starts_with(url, "-")) {
    return refuse("that remote's URL starts with \"-\", which Git would read as a command-line option");
  }
  if (git_domain::text::contains_control(url)) return refuse("that remote's URL contains control characters");
  const std::size_t helper = url.find("::");
  if (helper != std::string_view::npos && helper != 0) {
    const std::string_view transport = url.substr(0, helper);
    if (!contains_any_of(transport, "/:")) {
      return refuse("that remote uses the Git remote-helper transport \"" + std::string(transport) +
                    "::\", which runs a program of the repository's choosing");
    }
  }
  const std::string lower = ascii_lower(url);
  for (const std::string_view option : {"--upload-pack", "--receive-pack", "--exec"}) {
    if (lower.find(" " + std::string(option)) != std::string::npos) {
      return refuse("that remote's URL contains \"" + std::string(option) + "\", which names a program for Git to run");
    }
  }
  return git_domain::ok();
}

git_domain::Status validate_remote_name(std::string_view name_in) {
  const std::string_view name = trim(name_in);
  // A remote's name becomes part of ref names such as refs/remotes/<name>/main, so text that git
  // forbids in refs, or reads as revision or pattern syntax, cannot be used.
  const bool unusable = name.empty() || starts_with(name, "-") || git_domain::text::contains_white_space(name) ||
                        name.find("..") != std::string_view::npos || name.ends_with('.') || name.ends_with('/') ||
                        name.ends_with(".lock") || name.find("@{") != std::string_view::npos ||
                        contains_any_of(name, "*:?[\\^~") || git_domain::text::contains_control(name);
  if (unusable) return refuse("that remote name is not usable");
  return git_domain::ok();
}

git_domain::Status validate_branch_name(std::string_view name_in) {
  const std::string_view name = trim(name_in);
  if (name.empty() || starts_with(name, "-")) return refuse("that branch name is not usable");
  const bool invalid = git_domain::text::contains_white_space(name) || name.find("..") != std::string_view::npos ||
                       name.ends_with('/') || name.ends_with(".lock") || contains_any_of(name, "~^:?*[\\");
  if (invalid) return refuse("\"" + std::string(name) + "\" is not a valid branch name");
  return git_domain::ok();
}

git_domain::Status validate_remote_url(std::string_view url_in) {
  const std::string_view url = trim(url_in);
  if (url.empty() || starts_with(url, "-") || git_domain::text::contains_control(url)) {
    return refuse("a remote URL is required");
  }
  // Any "::" is refused here, even inside an IPv6 address that validate_remote_url_for_transport
  // lets through.
  if (url.size() > 4096 || url.find("::") != std::string_view::npos) {
    return refuse("that remote URL uses an unsupported or unsafe transport");
  }
  const std::string lower = ascii_lower(url);
  const std::size_t sep = lower.find("://");
  if (sep != std::string::npos) {
    const std::string scheme = lower.substr(0, sep);
    if (scheme != "ssh" && scheme != "git" && scheme != "http" && scheme != "file" && scheme != "https") {
      return refuse("use an https, ssh, git, file, or local-path remote URL");
    }
    if (sep + 3 == lower.size() || git_domain::text::contains_white_space(url) || contains_any_of(url, "?#")) {
      return refuse("a network remote URL cannot contain spaces, query parameters, or fragments");
    }
    const std::string_view rest = std::string_view(lower).substr(sep + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (scheme != "ssh") {
      if (authority.find('@') != std::string_view::npos) return refuse("a remote URL must not embed credentials");
      return git_domain::ok();
    }
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos) {
      return refuse("an SSH remote URL must not embed a password");
    }
    return git_domain::ok();
  }
  if (lower.find('@') != std::string::npos && lower.find(':') == std::string::npos) {
    return refuse("an SSH-style remote URL needs a host and path (user@host:path)");
  }
  return git_domain::ok();
}

// Only the exact value "1" turns this on, and the environment is read again at each call.
bool is_explicitly_allowed_local_clone_source(std::string_view url_in) {
  const char* flag = std::getenv("KOVRA_ALLOW_LOCAL_CLONE_SOURCE");
  if (flag == nullptr || std::string_view(flag) != "1") return false;
  const std::string_view url = trim(url_in);
  return ascii_lower(url).starts_with("file://") || starts_with(url, "/");
}

git_domain::Status validate_clone_url(std::string_view url_in) {
  const std::string_view url = trim(url_in);
  if (url.empty()) return refuse("a clone needs a repository URL");
  if (starts_with(url, "-")) {
    return refuse("that URL starts with \"-\", which git would read as a command-line option");
  }
  if (is_explicitly_allowed_local_clone_source(url)) return git_domain::ok();
  if (git_domain::text::contains_white_space(url)) return refuse("a repository URL cannot contain spaces");
  const std::string lower = ascii_lower(url);
  // Must precede the scp-like test below: "ext::a@b" has a colon, an "@" and no "://", and would
  // pass there.
  for (const std::string_view prefix : {"ext::", "file://"}) {
    if (lower.starts_with(prefix)) return refuse("\"" + std::string(prefix) + "\" is not allowed in a clone URL");
  }
  const bool network = lower.starts_with("https://") || lower.starts_with("http://") ||
                       lower.starts_with("ssh://") || lower.starts_with("git://");
  const bool scp_like = lower.find("://") == std::string::npos && lower.find(':') != std::string::npos &&
                        lower.find('@') != std::string::npos;
  if (network || scp_like) return git_domain::ok();
  return refuse("use an https:// or ssh:// repository URL (or user@host:path)");
}

git_domain::Result<std::string> validate_repo_path(std::string_view path) {
  if (starts_with(path, "/")) {
    return fail(KvrError::invalid_input("\"" + std::string(path) + "\" is absolute; repository paths must be relative."));
  }
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  // The bound includes the length itself, so an empty path or one ending in a slash yields a last
  // empty component, which is dropped: "a//./b/" becomes "a/b".
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view component = path.substr(pos, end - pos);
    // Refused wherever it stands, even in "a/../b", which would stay inside the repository.
    if (component == "..") {
      return fail(KvrError::invalid_input("\"" + std::string(path) + "\" escapes the repository."));
    }

    if (!component.empty() && component != ".") kept.push_back(component);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  // Reached for "", "." and "./", which would otherwise name the repository's top folder.
  if (kept.empty()) return fail(KvrError::invalid_input("empty repository path"));
  std::string joined;
  for (const auto component : kept) {
    if (!joined.empty()) joined.push_back('/');
    joined.append(component);
  }
  return joined;
}

git_domain::Result<std::string> validate_read_path(std::string_view path) {
  KVR_TRY(std::string normalised, validate_repo_path(path));
  // The Git directory is not part of the working tree: its files (the
  // configuration with any stored header or token among them) are never
  // shown as repository files.
  std::string_view rest = normalised;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    // Compares whole components at every depth and without regard to case, since some file systems
    // fold it: "sub/.GIT/config" is refused, ".gitignore" and ".github/x" pass.
    if (git_domain::text::ascii_iequals(rest.substr(0, slash), ".git")) {
      return fail(KvrError::invalid_input("\"" + std::string(path) + "\" is inside the Git directory."));
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return normalised;
}

bool is_full_oid(std::string_view text) {
  // The lengths of a SHA-1 and a SHA-256 id in hexadecimal.
  return (text.size() == 40 || text.size() == 64) && git_domain::text::is_hex(text);
}

// Also takes abbreviated ids, from the four digits git needs at least. The text is not trimmed,
// and other revision syntax such as "HEAD~1" is refused.
git_domain::Status validate_oid(std::string_view text) {
  if (text == "HEAD") return git_domain::ok();
  if (text.size() >= 4 && text.size() <= 64 && git_domain::text::is_hex(text)) return git_domain::ok();
  return refuse("\"" + std::string(text) + "\" is not a commit id.");
}

std::string format_patch_range(std::uint64_t start, std::uint64_t count) {
  // Unified diff hunk headers may leave out a count of one: 12 and 1 give "12", 12 and 3 give
  // "12,3". A count of zero must be written, as "12,0".
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + "," + std::to_string(count);
}

}  // namespace git_native_adapter::ops
