/*
 * Splits a Git remote address into host, port, namespace and repository name. Text with "://" is
 * read as a URL and other text as the short "user@host:path" form; the two branches only fill in
 * the host, port and raw path. Both then share the same path cleaning and splitting. Input that
 * fits neither form gives an empty optional and no partial result.
 */
#include <algorithm>
#include <cctype>
#include <vector>

#include "provider_adapters/http/http_client.hpp"
#include "provider_adapters/mapping.hpp"

namespace provider_adapters::mapping {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::uint16_t> parse_port(std::string_view text) {
  auto v = http::parse_decimal_u64(text);
  // The range check must come before the narrowing cast, which would turn 65536 into 0.
  if (!v || *v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

}  // namespace

std::optional<git_domain::ProviderKind> provider_kind_for_host(std::string_view host) {
  if (host == "github.com") return git_domain::ProviderKind::Github;
  if (host == "gitlab.com") return git_domain::ProviderKind::Gitlab;
  if (host == "bitbucket.org") return git_domain::ProviderKind::Bitbucket;
  return std::nullopt;
}

std::optional<ParsedRemote> parse_remote_url(std::string_view url) {
  while (!url.empty() && is_blank(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_blank(url.back())) url.remove_suffix(1);
  if (url.empty()) return std::nullopt;

  ParsedRemote out;
  std::string_view path;
  if (const auto sep = url.find("://"); sep != std::string_view::npos) {
    const auto scheme = ascii_lower(url.substr(0, sep));
    if (scheme != "https" && scheme != "http" && scheme != "ssh" && scheme != "git") return std::nullopt;
    const auto rest = url.substr(sep + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
    // User info ends at the last '@'. It is removed before colons are counted, so the one inside
    // "user:pw@host:22" is not taken for a port separator.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
    if (authority.front() == '[') {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      // The brackets stay in the host: "[::1]:22" gives host "[::1]" and port 22.
      out.host = std::string(authority.substr(0, close + 1));
      const auto after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        auto port = parse_port(after.substr(1));
        if (!port) return std::nullopt;
        out.port = port;
      }
    } else {
      const auto colons = std::count(authority.begin(), authority.end(), ':');
      // Without brackets, several colons leave no way to tell where the host ends and the port
      // begins.
      if (colons >= 2) return std::nullopt;
      if (colons == 1) {
        const auto colon = authority.find(':');
        const auto host = authority.substr(0, colon);
        const auto port_text = authority.substr(colon + 1);
        if (host.empty() || port_text.empty()) return std::nullopt;
        auto port = parse_port(port_text);
        if (!port) return std::nullopt;
        out.host = std::string(host);
        out.port = port;
      } else {
        out.host = std::string(authority);
      }
    }
  } else {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto user_host = url.substr(0, colon);
    path = url.substr(colon + 1);
    if (user_host.find('/') != std::string_view::npos) return std::nullopt;  // a local path
    if (user_host.size() == 1 && std::isalpha(static_cast<unsigned char>(user_host[0])) && path.starts_with('/')) {
      return std::nullopt;  // a Windows drive path
    }
    auto host = user_host;
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.empty()) return std::nullopt;
    out.host = std::string(host);
  }
  // Lower-cased before the provider lookup below, which compares exactly, so "GitHub.COM" is still
  // recognised.
  out.host = ascii_lower(out.host);

  while (path.starts_with('/')) path.remove_prefix(1);
  // The order of these cuts matters: "o/r.git/?x=1" becomes "o/r.git/", then "o/r.git", then
  // "o/r". Testing for ".git" any earlier would miss it.
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.size() >= 4 && path.ends_with(".git")) path.remove_suffix(4);

  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    // Empty segments are dropped, so "o//r" reads like "o/r".
    if (slash > start) segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // The last segment is the name and the rest form the namespace: "group/sub/repo" gives
  // "group/sub" and "repo". A single segment has no namespace and is refused.
  if (segments.size() < 2) return std::nullopt;
  out.name = std::string(segments.back());
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (i > 0) out.namespace_ += '/';
    out.namespace_ += segments[i];
  }
  // An unknown host, such as a self-hosted server, still gives a parsed remote, only without a
  // kind.
  out.kind = provider_kind_for_host(out.host);
  return out;
}

}  // namespace provider_adapters::mapping
