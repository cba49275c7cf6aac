/*
 * Reduces provider base URLs to one comparable text form and derives API and web addresses from
 * it. Both user-supplied bases and the public defaults pass through the same canonical form, so
 * equal installations compare equal as strings. The same form supplies the path that is cut from
 * GitLab remote namespaces when a server lives below a path on its host. Bad input is returned as
 * an error and is not repaired, apart from trailing slashes, which are dropped.
 */
#include "installation.hpp"

#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/url_policy.hpp"

namespace app_core::providers {

using git_domain::KvrError;
using git_domain::ProviderKind;
using git_domain::Result;

namespace {

constexpr std::string_view kNotAbsolute = "the provider URL must be absolute (https://…)";

std::string kind_name(ProviderKind kind) { return std::string(git_domain::debug_name(kind)); }

}  // namespace

Result<std::string> canonical_installation_base(std::string_view url) {
  // With '?' and '#' refused here, everything from the first slash after the host can be taken as
  // path further down.
  if (git_domain::text::trim(url) != url || url.find_first_of("#?\\") != std::string_view::npos ||
      git_domain::text::contains_control(url)) {
    return git_domain::fail(KvrError::invalid_input(
        "the provider base URL must not contain whitespace, query parameters, fragments, or backslashes"));
  }
  // trim() only knows ASCII blanks; a Unicode blank at either end is refused too.
  if (!url.empty()) {
    const std::size_t first = git_domain::text::find_white_space(url);
    if (first == 0) {
      return git_domain::fail(KvrError::invalid_input(
          "the provider base URL must not contain whitespace, query parameters, fragments, or backslashes"));
    }
    // Steps back over UTF-8 continuation bytes to the start of the last character. The ideographic
    // space is E3 80 80, so the walk goes from the final 80 back to E3 and the whole character is
    // tested.
    std::size_t last_start = url.size() - 1;
    while (last_start > 0 && (static_cast<unsigned char>(url[last_start]) & 0xC0) == 0x80) --last_start;
    if (git_domain::text::contains_white_space(url.substr(last_start))) {
      return git_domain::fail(KvrError::invalid_input(
          "the provider base URL must not contain whitespace, query parameters, fragments, or backslashes"));
    }
  }
  KVR_TRY(auto origin, git_domain::url_policy::parse_origin(url));
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return git_domain::fail(KvrError::invalid_input(kNotAbsolute));
  const auto slash = url.find('/', scheme_end + 3);
  std::string path = slash == std::string_view::npos ? std::string() : std::string(url.substr(slash));
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::size_t start = 0;
  // An empty path gives one empty piece and ends. For "/a/.." the pieces are "", "a" and "..", and
  // the last is refused, as dot segments would give one place several spellings.
  while (start <= path.size()) {
    const auto next = path.find('/', start);
    const std::string_view piece =
        std::string_view(path).substr(start, next == std::string::npos ? std::string::npos : next - start);
    if (piece == "." || piece == "..") {
      return git_domain::fail(KvrError::invalid_input("the provider base URL must not contain relative path segments"));
    }
    if (next == std::string::npos) break;
    start = next + 1;
  }
  // The path keeps its letter case: "/Tools/" and "/tools" remain different installations, while
  // "/" and no path are the same.
  return origin.to_string() + path;
}

// Without a base URL the public service of the kind is meant. A given URL is checked before the
// kind, so a bad URL is reported first even for an unsupported kind.
Result<BaseUrls> base_urls(ProviderKind kind, const std::optional<std::string>& base_url) {
  const auto unsupported = [&] {
    return git_domain::fail(
        KvrError::invalid_input("provider kind " + kind_name(kind) + " has no GitHub/GitLab connector"));
  };
  if (base_url) {
    KVR_TRY(auto canonical, canonical_installation_base(*base_url));
    KVR_TRY(auto origin, git_domain::url_policy::parse_origin(canonical));
    if (origin.scheme != "https") {
      return git_domain::fail(
          KvrError::invalid_input("a provider base URL must use HTTPS; TLS verification cannot be disabled"));
    }
    switch (kind) {
      case ProviderKind::Gitlab:
        // GitLab serves its API below the web base, so a server at "/gitlab" gets "/gitlab/api/v4"
        // and the public service needs no special case.
        return BaseUrls{canonical + "/api/v4", canonical};
      case ProviderKind::Github: {
        KVR_TRY(auto public_origin, git_domain::url_policy::parse_origin(kPublicGithubWebBase));
        // Public GitHub has its API on another host, so it can't be derived by adding a path. Only
        // origins are compared; a path after the public host is dropped.
        if (origin == public_origin) {
          return BaseUrls{std::string(kPublicGithubApiBase), std::string(kPublicGithubWebBase)};
        }
        return BaseUrls{canonical + "/api/v3", canonical};
      }
      default:
        return unsupported();
    }
  }
  switch (kind) {
    case ProviderKind::Github:
      return BaseUrls{std::string(kPublicGithubApiBase), std::string(kPublicGithubWebBase)};
    case ProviderKind::Gitlab:
      return BaseUrls{std::string(kPublicGitlabApiBase), std::string(kPublicGitlabWebBase)};
    default:
      return unsupported();
  }
}

Result<std::string> installation_base(ProviderKind kind, const std::optional<std::string>& base_url) {
  KVR_TRY(auto bases, base_urls(kind, base_url));
  // The public constants go through the same function, so leaving the base out and naming the
  // public service give the same text.
  return canonical_installation_base(bases.web_base);
}

// With an installation path of "gitlab", the namespace "gitlab/team" becomes "team". A namespace
// outside that path comes back unchanged. The host is not compared here; the callers do that
// afterwards.
Result<provider_adapters::mapping::ParsedRemote> remote_for_installation(
    const git_domain::collaboration::ProviderConnection& connection, std::string_view remote_url,
    provider_adapters::mapping::ParsedRemote remote) {
  if (connection.kind != ProviderKind::Gitlab) return remote;
  const auto scheme_end = remote_url.find("://");
  if (scheme_end == std::string_view::npos) return remote;
  const std::string scheme = git_domain::text::ascii_lower(remote_url.substr(0, scheme_end));
  // The installation path belongs to web URLs only. SSH remotes, written with a scheme or in the
  // "host:path" form, don't carry it and are left alone.
  if (scheme != "https" && scheme != "http") return remote;
  KVR_TRY(auto base, canonical_installation_base(connection.origin));
  const auto base_scheme_end = base.find("://");
  if (base_scheme_end == std::string::npos) return git_domain::fail(KvrError::invalid_input(kNotAbsolute));
  const auto slash = base.find('/', base_scheme_end + 3);
  if (slash == std::string::npos) return remote;
  std::string_view path = std::string_view(base).substr(slash + 1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return remote;
  // Nothing but the installation path stands before the repository name, so no group or user is
  // left to look up.
  if (remote.namespace_ == path) {
    return git_domain::fail(
        KvrError::invalid_input("the Git remote is missing a provider namespace below the installation root"));
  }
  // The slash test keeps the match on a segment border: path "gitlab" must not cut into the
  // namespace "gitlab-team".
  if (remote.namespace_.size() > path.size() && remote.namespace_.starts_with(path) &&
      remote.namespace_[path.size()] == '/') {
    remote.namespace_.erase(0, path.size() + 1);
  }
  return remote;
}

}  // namespace app_core::providers
