#pragma once
// Where a provider installation lives and how it is written.
//
// A connection belongs to one installation: the public GitHub or GitLab
// service, a GitHub Enterprise Server, or a GitLab server of the user's own,
// possibly below a path on its host. Two connections are on the same
// installation exactly when their canonical bases are equal. Nothing here
// performs I/O.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "git_domain/collaboration/provider_connection.hpp"
#include "git_domain/provider_kind.hpp"
#include "git_domain/result.hpp"
#include "provider_adapters/mapping.hpp"

namespace app_core::providers {

inline constexpr std::string_view kPublicGithubApiBase = "https://api.github.com";
inline constexpr std::string_view kPublicGithubWebBase = "https://github.com";
inline constexpr std::string_view kPublicGitlabWebBase = "https://gitlab.com";
inline constexpr std::string_view kPublicGitlabApiBase = "https://gitlab.com/api/v4";

struct BaseUrls {
  std::string api_base;
  std::string web_base;
  friend bool operator==(const BaseUrls&, const BaseUrls&) = default;
};

// The origin's text form followed by the URL's path without trailing '/'.
git_domain::Result<std::string> canonical_installation_base(std::string_view url);
// The REST API base and the web base of an installation; https only.
git_domain::Result<BaseUrls> base_urls(git_domain::ProviderKind kind, const std::optional<std::string>& base_url);
// The canonical base of the web base that `base_urls` gives.
git_domain::Result<std::string> installation_base(git_domain::ProviderKind kind,
                                                  const std::optional<std::string>& base_url);
// Drops a GitLab installation's path from the namespace of an http(s)
// remote that points into it.
git_domain::Result<provider_adapters::mapping::ParsedRemote> remote_for_installation(
    const git_domain::collaboration::ProviderConnection& connection, std::string_view remote_url,
    provider_adapters::mapping::ParsedRemote remote);

}  // namespace app_core::providers
