// The core's provider commands: each is forwarded to the one provider
// facade, which picks the cloud gateway or this device's provider service
// for the connection concerned.

#include "app_core/app_core.hpp"
#include "app_core/providers/git_auth.hpp"

namespace app_core {

namespace c = git_domain::collaboration;

// An absent base_url or replacing_account_id is passed on as an empty optional with no default
// filled in, so the facade can tell no value from an empty string. provider_facade_ is
// dereferenced unchecked by the forwarding methods in this group, so it must be set before the
// first provider command.
git_domain::Result<git_domain::json::Json> AppCore::provider_connect_start(
    git_domain::ProviderKind kind, const std::optional<std::string>& base_url,
    const std::optional<std::string>& replacing_account_id) {
  return provider_facade_->provider_connect_start(kind, base_url, replacing_account_id);
}

// The kind and base URL given at the start are not passed again, and nothing is kept here between
// the calls, so whatever a poll needs must be reachable from state_id.
git_domain::Result<git_domain::json::Json> AppCore::provider_connect_poll(std::string_view state_id) {
  return provider_facade_->provider_connect_poll(state_id);
}

git_domain::Result<c::ProviderConnection> AppCore::provider_connect_token(const c::ProviderTokenConnectRequest& request) {
  return provider_facade_->provider_connect_token(request);
}

git_domain::Result<c::ProviderConnectionTestResult> AppCore::provider_connection_test(std::string_view connection_id) {
  return provider_facade_->provider_connection_test(connection_id);
}

git_domain::Status AppCore::provider_disconnect(std::string_view connection_id) {
  return provider_facade_->provider_disconnect(connection_id);
}

git_domain::Result<git_domain::json::Json> AppCore::provider_auth_state(std::string_view connection_id) {
  return provider_facade_->provider_auth_state(connection_id);
}

git_domain::Result<std::vector<c::ProviderAccount>> AppCore::provider_accounts_list() {
  return provider_facade_->provider_accounts_list();
}

git_domain::Result<std::vector<c::ProviderConnection>> AppCore::provider_connections_list() {
  return provider_facade_->provider_connections_list();
}

git_domain::Result<nlohmann::json> AppCore::provider_browser_connect_start(git_domain::ProviderKind kind) {
  return provider_facade_->provider_browser_connect_start(kind);
}

git_domain::Result<git_domain::json::Json> AppCore::provider_browser_connect_poll(std::string_view state_id) {
  return provider_facade_->provider_browser_connect_poll(state_id);
}

git_domain::Result<nlohmann::json> AppCore::provider_app_install_start() {
  return provider_facade_->provider_app_install_start();
}

// The repository is not looked up here, unlike in repository_test_remote, so an unknown id reaches
// the facade and is answered there.
git_domain::Result<c::PullRequestSnapshot> AppCore::provider_prs(std::string_view repository_id) {
  return provider_facade_->provider_prs(repository_id);
}

git_domain::Result<c::PrActivitySnapshot> AppCore::provider_pr_comments(std::string_view repository_id,
                                                                       std::uint64_t number) {
  return provider_facade_->provider_pr_comments(repository_id, number);
}

git_domain::Result<std::string> AppCore::provider_resource_url(std::string_view repository_id, std::string_view url) {
  return provider_facade_->provider_resource_url(repository_id, url);
}

git_domain::Result<c::RepositoryProviderLink> AppCore::provider_repository_link(
    const c::ProviderRepositoryLinkRequest& request) {
  return provider_facade_->provider_repository_link(request);
}

git_domain::Result<std::vector<c::RepositoryProviderLink>> AppCore::provider_repository_links(
    std::string_view repository_id) {
  return provider_facade_->provider_repository_links(repository_id);
}

// The remote name is needed beside the repository id because one repository can have several
// links, as the vector from provider_repository_links shows.
git_domain::Status AppCore::provider_repository_unlink(std::string_view repository_id, std::string_view remote_name) {
  return provider_facade_->provider_repository_unlink(repository_id, remote_name);
}

// Neither cursor nor limit is checked or clamped here: a limit of 0 reaches the facade as 0.
git_domain::Result<c::ProviderRepositoryPage> AppCore::provider_repositories_discover(
    std::string_view connection_id, const std::optional<std::string>& cursor, std::uint32_t limit) {
  return provider_facade_->provider_repositories_discover(connection_id, cursor, limit);
}

// Does not go through the provider facade: the test uses the repository's own git runner, so it
// follows that repository's Safe Mode state and fails early when the repository or git cannot be
// found.
git_domain::Result<git_domain::RemoteAccessCheck> AppCore::repository_test_remote(const std::string& repository_id,
                                                                                const std::string& remote_name) {
  auto found = repo_and_cli(repository_id);
  if (!found) return std::unexpected(found.error());
  // The test gets the core's follow-up work as callbacks, which keeps it independent of AppCore.
  // They capture repository_id by reference, so they must not be kept after this call returns.
  providers::RemoteTestSteps steps;
  // This resolves the repository again and lists its remotes only if the configuration changed
  // since the last remembered listing.
  steps.refresh_remote_metadata = [this, &repository_id]() { return refresh_catalogue_remote_metadata(repository_id); };
  steps.emit_changed = [this, &repository_id]() { emit_changed(repository_id); };
  return providers::repository_test_remote(found->second, repository_id, remote_name, catalogue_, steps);
}

}  // namespace app_core
