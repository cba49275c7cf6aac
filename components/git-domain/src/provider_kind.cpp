/*
 * Gives each provider kind a fixed display name.
 */
#include "git_domain/provider_kind.hpp"

namespace git_domain {

std::string_view debug_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Github: return "Github";
    case ProviderKind::Gitlab: return "Gitlab";
    case ProviderKind::Bitbucket: return "Bitbucket";
    case ProviderKind::AzureDevops: return "AzureDevops";
  }
  // Reached only when the value matches no listed enumerator, such as a cast integer.
  return "Unknown";
}

}  // namespace git_domain
