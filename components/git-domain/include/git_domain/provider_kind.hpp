#pragma once
// The hosting providers, shared by the repository, provider, pull-request
// and share records. Stored in database columns as its bare text
// ("azure-devops"), which also forms the legacy credential-store keys.

#include <cstdint>
#include <string_view>

#include "git_domain/record.hpp"

namespace git_domain {

enum class ProviderKind : std::uint8_t { Github, Gitlab, Bitbucket, AzureDevops };

// The diagnostic name of a kind ("Github", "AzureDevops"); never a JSON text.
std::string_view debug_name(ProviderKind kind);

}  // namespace git_domain

namespace git_domain::json {

template <>
struct EnumTraits<ProviderKind> {
  static constexpr std::string_view name = "ProviderKind";
  static constexpr std::array values{
      std::pair{ProviderKind::Github, std::string_view("github")},
      std::pair{ProviderKind::Gitlab, std::string_view("gitlab")},
      std::pair{ProviderKind::Bitbucket, std::string_view("bitbucket")},
      std::pair{ProviderKind::AzureDevops, std::string_view("azure-devops")},
  };
};

}  // namespace git_domain::json
