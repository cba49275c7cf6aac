#pragma once
// app_core::providers::ProviderFacade: the application core's provider
// commands, deciding for each request whether the connection is served by
// the cloud gateway or by the provider service on this device.
//
// The stored credential location alone picks the route: gateway-held
// connections go through the cloud client (and need a signed-in product
// account), device-held ones through `ProviderService`. Every method first
// reads the product-account scope and sees only the connections visible in
// it. The facade keeps no state of its own; `AppCore` owns one and forwards
// its provider methods to it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_core/providers/gateway_mappers.hpp"
#include "app_core/providers/provider_service.hpp"
#include "git_domain/repository.hpp"
#include "repo_discovery/catalogue.hpp"

namespace cloud_sync::sync {
class CloudSync;
}

namespace app_core::providers {

// The catalogued repository and a GitCli for it (AppCore::repo_and_cli).
using RepoAccess = std::function<git_domain::Result<std::pair<git_domain::Repository, git_native_adapter::GitCli>>(
    std::string_view repository_id)>;

inline constexpr std::uint32_t kGatewayPullRequestPageSize = 12;
inline constexpr std::uint32_t kGatewayPullRequestPages = 5;
inline constexpr std::uint32_t kGatewayActivityPageSize = 100;
inline constexpr std::uint32_t kGatewayActivityPages = 10;

class ProviderFacade {
 public:
  ProviderFacade(ProviderService& service, cloud_sync::sync::CloudSync& cloud, repo_discovery::Catalogue catalogue,
                 RepoAccess repo_and_cli)
      : service_(service), cloud_(cloud), catalogue_(std::move(catalogue)), repo_and_cli_(std::move(repo_and_cli)) {}

  // ---- connections ----
  git_domain::Result<git_domain::json::Json> provider_connect_start(
      git_domain::ProviderKind kind, const std::optional<std::string>& base_url,
      const std::optional<std::string>& replacing_account_id);
  git_domain::Result<git_domain::json::Json> provider_connect_poll(std::string_view state_id);
  git_domain::Result<git_domain::collaboration::ProviderConnection> provider_connect_token(
      const git_domain::collaboration::ProviderTokenConnectRequest& request);
  git_domain::Result<git_domain::collaboration::ProviderConnectionTestResult> provider_connection_test(
      std::string_view connection_id);
  git_domain::Status provider_disconnect(std::string_view connection_id);
  git_domain::Result<git_domain::json::Json> provider_auth_state(std::string_view connection_id);
  git_domain::Result<std::vector<git_domain::collaboration::ProviderAccount>> provider_accounts_list();
  git_domain::Result<std::vector<git_domain::collaboration::ProviderConnection>> provider_connections_list();
  git_domain::Result<GatewayJson> provider_browser_connect_start(git_domain::ProviderKind kind);
  git_domain::Result<git_domain::json::Json> provider_browser_connect_poll(std::string_view state_id);
  git_domain::Result<GatewayJson> provider_app_install_start();
  git_domain::Result<std::string> require_provider_product_account_id();

  // ---- pull requests, comments and provider pages ----
  git_domain::Result<git_domain::collaboration::PullRequestSnapshot> provider_prs(std::string_view repository_id);
  git_domain::Result<git_domain::collaboration::PrActivitySnapshot> provider_pr_comments(
      std::string_view repository_id, std::uint64_t number);
  git_domain::Result<std::string> provider_resource_url(std::string_view repository_id, std::string_view url);

  // ---- repository links and discovery ----
  git_domain::Result<git_domain::collaboration::RepositoryProviderLink> provider_repository_link(
      const git_domain::collaboration::ProviderRepositoryLinkRequest& request);
  git_domain::Result<std::vector<git_domain::collaboration::RepositoryProviderLink>> provider_repository_links(
      std::string_view repository_id);
  git_domain::Status provider_repository_unlink(std::string_view repository_id, std::string_view remote_name);
  git_domain::Result<git_domain::collaboration::ProviderRepositoryPage> provider_repositories_discover(
      std::string_view connection_id, const std::optional<std::string>& cursor, std::uint32_t limit);

 private:
  git_domain::Result<Scope> scope() const;
  // The connection visible in the scope, else the not-available refusal.
  git_domain::Result<git_domain::collaboration::ProviderConnection> visible_connection(std::string_view id,
                                                                                       const Scope& scope) const;
  git_domain::Result<git_domain::collaboration::PullRequestSnapshot> gateway_prs(
      std::string_view repository_id, const LinkedProvider& linked);
  git_domain::Result<git_domain::collaboration::PrActivitySnapshot> gateway_activity(const LinkedProvider& linked,
                                                                                     std::uint64_t number);

  ProviderService& service_;
  cloud_sync::sync::CloudSync& cloud_;
  repo_discovery::Catalogue catalogue_;
  RepoAccess repo_and_cli_;
};

// The refusal of a gateway-held connection whose state is not connected.
git_domain::Status require_connected_gateway_connection(
    const git_domain::collaboration::ProviderConnection& connection);
// Checks that a provider page is a plain absolute URL on the connection's server.
git_domain::Result<std::string> checked_provider_page_url(std::string_view connection_origin, std::string_view url);

}  // namespace app_core::providers
