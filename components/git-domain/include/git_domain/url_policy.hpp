#pragma once
// Which web addresses may receive the user's provider and cloud credentials.
// A base URL is reduced to its origin and a connection is pinned to it; URLs
// that would leak a token (plain http, embedded user information, hosts on
// private, loopback or link-local networks) are refused, and every request
// target is resolved against the pinned base. Every refusal is an
// invalid-input error whose whatHappened says why.

#include <cstdint>
#include <string>
#include <string_view>

#include "git_domain/result.hpp"

namespace git_domain::url_policy {

struct Origin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-case; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;

  // "https://host", with ":port" only when it differs from the scheme's default.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an absolute http or https URL.
Result<Origin> parse_origin(std::string_view url);

// The origin of a provider or cloud base URL that credentials may be sent
// to: https to a public host, or plain http to a loopback host when the
// caller allows it.
Result<Origin> validate_base_url(std::string_view base_url, bool allow_http_loopback);

// The absolute URL of a request target: an absolute URL on the pinned
// origin, or a path beginning with a single "/" appended to the base.
Result<std::string> resolve_target(std::string_view base_url, const Origin& pinned, std::string_view target);

// "localhost", the IPv6 loopback address, or an IPv4 address literal in
// 127.0.0.0/8 (a name that merely starts with "127." is not).
bool is_loopback_host(std::string_view host);

// Loopback hosts, "localhost" names, and address literals (in any form a
// resolver accepts: dotted, short, octal, hexadecimal, IPv4-mapped IPv6) on
// this-host, private or link-local networks.
bool is_private_host(std::string_view host);

}  // namespace git_domain::url_policy
