#include "git_domain/url_policy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>

#include "git_domain/text.hpp"

namespace git_domain::url_policy {

namespace {

constexpr std::string_view kNotAbsolute = "the provider URL must be absolute (https://\u2026)";
constexpr std::string_view kNoHost = "the provider URL has no host";
constexpr std::string_view kCredentials = "the provider URL must not embed credentials (user:pass@host)";
constexpr std::string_view kMalformedIpv6 = "the provider URL has a malformed IPv6 host";
constexpr std::string_view kMalformedHost = "the provider URL has a malformed host";
constexpr std::string_view kInvalidPort = "the provider URL has an invalid port";
constexpr std::string_view kHttpsRequired =
    "a provider base URL must use https; the account token would otherwise be sent in clear text";
constexpr std::string_view kPrivateHost =
    "that host is on a private or link-local network; Tarnwick will not send provider credentials there";
constexpr std::string_view kRelativeTarget = "the request target must be a path that begins with a single \"/\"";
constexpr std::string_view kTargetCharacters = "the request target contains a blank or a control character";

KvrError refuse(std::string_view message) { return KvrError::invalid_input(message); }

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Characters of a registered name. Percent-escapes, backslashes and the like
// are refused: HTTP clients and URL parsers disagree about them, and any such
// disagreement would let a URL reach another host than the one checked here.
bool is_reg_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// An IPv4 address literal in every form the system resolver accepts
// (inet_aton): one to four dot-separated parts, each decimal, octal with a
// leading 0, or hexadecimal with 0x; the last part fills the remaining bytes.
std::optional<std::uint32_t> parse_ipv4_literal(std::string_view host) {
  if (host.empty()) return std::nullopt;
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  std::size_t pos = 0;
  while (true) {
    if (count == 4) return std::nullopt;
    std::size_t end = host.find('.', pos);
    std::string_view part = host.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (part.empty()) return std::nullopt;
    unsigned base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
      base = 8;
      part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      if (digit >= base) return std::nullopt;
      value = value * base + digit;
      if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    parts[count++] = value;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  std::uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    address |= parts[i] << (24 - 8 * i);
  }
  const std::uint64_t last = parts[count - 1];
  const unsigned last_bits = 32 - 8 * static_cast<unsigned>(count - 1);
  if (last_bits < 32 && last >= (1ULL << last_bits)) return std::nullopt;
  return static_cast<std::uint32_t>(address | last);
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6_literal(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // A zone ("%eth0", or "%25eth0" as written in URLs) does not change which
  // network the address is on.
  if (const auto zone = host.find('%'); zone != std::string_view::npos) host = host.substr(0, zone);
  if (host.empty() || host.size() > 45 || host.find(':') == std::string_view::npos) return std::nullopt;
  char buffer[64];
  std::memcpy(buffer, host.data(), host.size());
  buffer[host.size()] = '\0';
  std::array<std::uint8_t, 16> address{};
  if (inet_pton(AF_INET6, buffer, address.data()) != 1) return std::nullopt;
  return address;
}

// The IPv4 address an IPv6 literal stands for: IPv4-mapped (::ffff:a.b.c.d)
// and the old IPv4-compatible form (::a.b.c.d) reach the IPv4 host.
std::optional<std::uint32_t> embedded_ipv4(const std::array<std::uint8_t, 16>& a) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (a[i] != 0) return std::nullopt;
  }
  const bool mapped = a[10] == 0xFF && a[11] == 0xFF;
  const bool compatible = a[10] == 0 && a[11] == 0;
  if (!mapped && !compatible) return std::nullopt;
  return (std::uint32_t{a[12]} << 24) | (std::uint32_t{a[13]} << 16) | (std::uint32_t{a[14]} << 8) |
         std::uint32_t{a[15]};
}

bool ipv4_is_loopback(std::uint32_t a) { return (a >> 24) == 127; }

bool ipv4_is_private(std::uint32_t a) {
  return (a >> 24) == 0                // "this host", 0.0.0.0 reaches the local machine
         || (a >> 24) == 10            // 10.0.0.0/8
         || (a >> 24) == 127           // loopback
         || (a >> 16) == 0xA9FE        // 169.254.0.0/16, link-local and cloud metadata
         || (a >> 20) == 0xAC1         // 172.16.0.0/12
         || (a >> 16) == 0xC0A8;       // 192.168.0.0/16
}

bool ipv6_is_loopback(const std::array<std::uint8_t, 16>& a) {
  for (std::size_t i = 0; i < 15; ++i) {
    if (a[i] != 0) return false;
  }
  return a[15] == 1;
}

std::string_view without_trailing_dot(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

std::string trim_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

}  // namespace

std::string Origin::to_string() const {
  const std::uint16_t default_port = scheme == "http" ? 80 : 443;
  std::string out = scheme + "://" + host;
  if (port != default_port) out += ":" + std::to_string(port);
  return out;
}

Result<Origin> parse_origin(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return fail(refuse(kNotAbsolute));

  Origin origin;
  origin.scheme = text::ascii_lower(url.substr(0, sep));
  if (origin.scheme != "http" && origin.scheme != "https") {
    return fail(refuse("the provider URL scheme \"" + origin.scheme + "\" is not supported; use https"));
  }

  std::string_view rest = url.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return fail(refuse(kNoHost));
  if (authority.find('@') != std::string_view::npos) return fail(refuse(kCredentials));

  std::string_view host;
  std::optional<std::string_view> port_text;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(refuse(kMalformedIpv6));
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      // Text after "]" that is not a port would be read differently by
      // different URL parsers; refuse it rather than guess.
      if (after.front() != ':') return fail(refuse(kMalformedIpv6));
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  } else {
    host = authority;
  }

  if (port_text.has_value()) {
    const auto port = parse_port(*port_text);
    if (!port) return fail(refuse(kInvalidPort));
    origin.port = *port;
  } else {
    origin.port = origin.scheme == "http" ? 80 : 443;
  }

  if (host.empty()) return fail(refuse(kNoHost));
  if (host.front() == '[') {
    if (!parse_ipv6_literal(host).has_value() || host.find('%') != std::string_view::npos) {
      return fail(refuse(kMalformedIpv6));
    }
  } else {
    for (char c : host) {
      if (!is_reg_name_char(c)) return fail(refuse(kMalformedHost));
    }
  }
  origin.host = text::ascii_lower(host);
  return origin;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  if (const auto v4 = parse_ipv4_literal(host)) return ipv4_is_loopback(*v4);
  if (const auto v6 = parse_ipv6_literal(host)) {
    if (ipv6_is_loopback(*v6)) return true;
    const auto embedded = embedded_ipv4(*v6);
    // ::ffff:127.0.0.1 reaches the IPv4 loopback; ::1 is handled above and
    // the compatible form ::7f00:1 is not a loopback address.
    return embedded && (*v6)[10] == 0xFF && ipv4_is_loopback(*embedded);
  }
  return false;
}

bool is_private_host(std::string_view host) {
  if (is_loopback_host(host)) return true;
  const std::string_view name = without_trailing_dot(host);
  if (const auto v4 = parse_ipv4_literal(name)) return ipv4_is_private(*v4);
  if (const auto v6 = parse_ipv6_literal(host)) {
    const auto& a = *v6;
    if (const auto embedded = embedded_ipv4(a)) return ipv4_is_private(*embedded);
    return (a[0] & 0xFE) == 0xFC                    // fc00::/7, unique local
           || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);  // fe80::/10, link-local
  }
  // Names under "localhost" resolve to this machine.
  const std::string lowered = text::ascii_lower(name);
  return lowered == "localhost" || lowered.ends_with(".localhost");
}

Result<Origin> validate_base_url(std::string_view base_url, bool allow_http_loopback) {
  KVR_TRY(Origin origin, parse_origin(base_url));
  const bool loopback_allowed = allow_http_loopback && is_loopback_host(origin.host);
  if (origin.scheme == "http" && !loopback_allowed) return fail(refuse(kHttpsRequired));
  if (!loopback_allowed && is_private_host(origin.host)) return fail(refuse(kPrivateHost));
  return origin;
}

Result<std::string> resolve_target(std::string_view base_url, const Origin& pinned, std::string_view target) {
  const auto refuse_other_origin = [&](const Origin& other) {
    return fail(refuse("refused to send provider credentials to " + other.to_string() +
                       ": this connection is pinned to " + pinned.to_string()));
  };
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return fail(refuse(kTargetCharacters));
  }
  if (target.find("://") != std::string_view::npos) {
    KVR_TRY(Origin origin, parse_origin(target));
    if (origin != pinned) return refuse_other_origin(origin);
    return std::string(target);
  }
  // A target such as "//evil.example/x" or "/\evil.example" is read by URL
  // parsers as a reference to another host, so only a plain absolute path is
  // joined to the base.
  if (target.empty() || target.front() != '/' || target.starts_with("//") || target.starts_with("/\\")) {
    return fail(refuse(kRelativeTarget));
  }
  std::string url = trim_trailing_slashes(base_url) + std::string(target);
  // The joined URL must still reach the pinned origin, whatever the base was.
  KVR_TRY(Origin origin, parse_origin(url));
  if (origin != pinned) return refuse_other_origin(origin);
  return url;
}

}  // namespace git_domain::url_policy
