#pragma once
// Reading a Git remote URL into the provider host, namespace and name behind
// it. A remote that cannot be read gives no result; nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/provider_kind.hpp"

namespace provider_adapters::mapping {

struct ParsedRemote {
  std::string host;       // ASCII letters lower-cased; an IPv6 literal keeps its brackets
  std::string namespace_;  // every path segment but the last, joined by "/"
  std::string name;       // the last segment without one final ".git"
  std::optional<std::uint16_t> port;
  std::optional<git_domain::ProviderKind> kind;

  // "namespace/name": the project path a GitLab request names.
  [[nodiscard]] std::string full_name() const { return namespace_ + "/" + name; }

  friend bool operator==(const ParsedRemote&, const ParsedRemote&) = default;
};

// https, http, ssh and git URLs and the scp form (user@host:path).
std::optional<ParsedRemote> parse_remote_url(std::string_view url);

// The provider of one of the three public hosts, compared exactly.
std::optional<git_domain::ProviderKind> provider_kind_for_host(std::string_view host);

}  // namespace provider_adapters::mapping
