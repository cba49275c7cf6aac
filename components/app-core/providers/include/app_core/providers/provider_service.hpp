#pragma once
// app_core::providers::ProviderService: everything the application core does
// with GitHub and GitLab accounts held on this device.
//
// Device sign-in, personal access tokens, connection tests, pull requests and
// comments, repository links and discovery. Tokens live only in the
// credential broker (the OS secret store), one entry per connection; they
// never reach a record, a log, an error or a JSON result. Every REST adapter
// is built afresh through one of the two factories for each operation and
// dropped at its end.
//
// The service is shared by the command handlers of the task pool. Its only
// in-memory state, the started device sign-ins, sits behind one mutex that
// is never held across a network call or a database access.

#include <chrono>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app_store/store.hpp"
#include "credential_broker/credential_broker.hpp"
#include "git_domain/collaboration/provider_connection.hpp"
#include "git_domain/collaboration/provider_repository.hpp"
#include "git_domain/collaboration/pull_request.hpp"
#include "git_domain/json.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "provider_adapters/connection_store.hpp"
#include "provider_adapters/github.hpp"
#include "provider_adapters/gitlab.hpp"
#include "provider_adapters/mapping.hpp"
#include "provider_adapters/repository_link_store.hpp"
#include "app_core/providers/ssh_alias.hpp"

namespace cloud_sync::sync {
class CloudSync;
}

namespace app_core::providers {

using Scope = std::optional<std::string>;

// The words by which a provider failure names the build made without a
// network client; such a failure means "unreachable", not a bad token.
inline constexpr std::string_view kOfflineBuildName = "offline build";

// The scope GitHub device sign-in asks for.
inline constexpr std::string_view kDeviceFlowScopes = "repo,read:org";
// The "reason" in the details of a refused device sign-in that this copy of
// the program cannot offer for the kind asked (no client registered, or a
// kind that connects with a token only): the user is pointed at a token.
inline constexpr std::string_view kDeviceSignInUnavailable = "device-sign-in-unavailable";

using GithubFactory = std::function<provider_adapters::github::GitHub(
    std::string_view api_base, std::string_view web_base, std::optional<std::string> token)>;
using GitlabFactory =
    std::function<provider_adapters::gitlab::GitLab(std::string_view base, std::optional<std::string> token)>;

// One started device sign-in.
struct PendingFlow {
  git_domain::ProviderKind kind = git_domain::ProviderKind::Github;
  std::string api_base;
  std::string web_base;
  std::string device_code;  // never shown to the interface
  std::uint64_t interval_secs = 5;
  std::uint64_t expires_in_secs = 900;
  std::string started_at;
  std::optional<std::string> replacing_account_id;
  // When the provider stops accepting polls of this flow.
  std::chrono::steady_clock::time_point expires_at = std::chrono::steady_clock::time_point::max();
  // The page where the user types the code, as the provider named it.
  std::string verification_uri;
};

// A repository's provider link checked against its Git remote.
struct LinkedProviderContext {
  git_domain::collaboration::RepositoryProviderLink link;
  git_domain::collaboration::ProviderConnection connection;
  provider_adapters::mapping::ParsedRemote remote;
};

struct LinkedProvider {
  git_domain::collaboration::RepositoryProviderLink link;
  git_domain::collaboration::ProviderConnection connection;
};

// A local pull-request list and, when it came from the cache, its time.
struct LocalPullRequests {
  std::vector<git_domain::collaboration::PullRequest> pull_requests;
  std::optional<std::string> cached_at;
};

// The capability flags of a connection of this kind made on this device.
git_domain::collaboration::ProviderCapabilities local_capabilities(git_domain::ProviderKind kind);

// The remote's fetch URL, credentials redacted.
git_domain::Result<std::string> named_remote_url(const git_native_adapter::GitCli& git, std::string_view remote_name);

// Runs `per_item(client, position, item)` over every item on at most four
// threads, each with its own client from `make_client`; the outputs come back
// in the order of the items whichever worker ends first.
template <class Item, class MakeClient, class PerItem>
auto bounded_ordered_map_with_worker(const std::vector<Item>& items, const MakeClient& make_client,
                                     const PerItem& per_item) {
  using Client = decltype(make_client());
  using Output = decltype(per_item(std::declval<const Client&>(), std::size_t{0}, std::declval<const Item&>()));
  std::vector<Output> outputs;
  if (items.empty()) return outputs;
  const std::size_t workers = std::min<std::size_t>(items.size(), 4);
  std::vector<std::vector<std::pair<std::size_t, Output>>> produced(workers);
  const auto work = [&](std::size_t w) {
    const Client client = make_client();
    for (std::size_t k = w; k < items.size(); k += workers) {
      produced[w].emplace_back(k, per_item(client, k, items[k]));
    }
  };
  std::vector<std::size_t> not_started;
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        threads.emplace_back(work, w);
      } catch (const std::system_error&) {
        // No thread to be had: this share of the items is done here instead,
        // so every item still yields its output.
        not_started.push_back(w);
      }
    }
  }  // every worker joined here, in the order started
  for (std::size_t w : not_started) work(w);
  std::vector<std::pair<std::size_t, Output>> pairs;
  for (auto& list : produced) {
    for (auto& pair : list) pairs.push_back(std::move(pair));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  outputs.reserve(pairs.size());
  for (auto& pair : pairs) outputs.push_back(std::move(pair.second));
  return outputs;
}

class ProviderService {
 public:
  struct Factories {
    GithubFactory github;
    GitlabFactory gitlab;
    SshLocator ssh = system_ssh_program;
  };
  // The adapters' own constructors.
  static Factories default_factories();

  // Over the application database and the platform credential broker.
  explicit ProviderService(app_store::Store store);
  ProviderService(app_store::Store store, credential_broker::CredentialBroker credentials, Factories factories);
  ProviderService(const ProviderService&) = delete;
  ProviderService& operator=(const ProviderService&) = delete;

  // ---- device sign-in and stored connections ----
  git_domain::Result<git_domain::json::Json> connect_start(git_domain::ProviderKind kind,
                                                           const std::optional<std::string>& base_url,
                                                           const std::optional<std::string>& replacing_account_id);
  git_domain::Result<git_domain::json::Json> connect_poll(std::string_view state_id);
  // The page of a live device sign-in where the user types its code: only an
  // https address on the provider's own web origin, so what the browser is
  // given never comes from the interface.
  git_domain::Result<std::string> device_page(std::string_view state_id) const;
  git_domain::Status persist_connected_connection(const git_domain::collaboration::ProviderConnection& connection,
                                                  std::string_view token);

  // ---- token connections, disconnect and accounts ----
  git_domain::Result<git_domain::collaboration::ProviderConnection> connect_token(
      const git_domain::collaboration::ProviderTokenConnectRequest& request);
  git_domain::Status replace_connection_preserving_links(
      std::string_view old_id, const git_domain::collaboration::ProviderConnection& replacement,
      std::string_view token, const Scope& owner);
  git_domain::Status disconnect_scoped(std::string_view id, const Scope& scope);
  git_domain::Result<std::vector<git_domain::collaboration::ProviderAccount>> accounts_list_scoped(
      const Scope& scope) const;

  // ---- tests and authentication state ----
  git_domain::Result<git_domain::collaboration::ProviderConnectionTestResult> test_connection(std::string_view id);
  git_domain::Result<git_domain::json::Json> auth_state(std::string_view id);

  // ---- pull requests and comments ----
  git_domain::Result<LocalPullRequests> prs_snapshot(std::string_view repository_id,
                                                     const git_native_adapter::GitCli& git);
  git_domain::Result<std::vector<git_domain::collaboration::PrComment>> pr_comments(
      std::string_view repository_id, std::uint64_t number, const git_native_adapter::GitCli& git);

  // ---- repository links and discovery ----
  git_domain::Result<git_domain::collaboration::RepositoryProviderLink> link_repository_scoped(
      const git_domain::collaboration::ProviderRepositoryLinkRequest& request, const git_native_adapter::GitCli& git,
      const Scope& scope);
  git_domain::Result<git_domain::collaboration::RepositoryProviderLink> link_gateway_repository(
      const git_domain::collaboration::ProviderRepositoryLinkRequest& request, const git_native_adapter::GitCli& git,
      const Scope& scope, cloud_sync::sync::CloudSync& cloud, std::string_view provider_repository_id);
  git_domain::Result<std::optional<LinkedProviderContext>> linked_provider_context(
      std::string_view repository_id, const git_native_adapter::GitCli& git, const Scope& scope) const;
  git_domain::Result<std::optional<LinkedProvider>> linked_provider_scoped(std::string_view repository_id,
                                                                           const git_native_adapter::GitCli& git,
                                                                           const Scope& scope) const;
  git_domain::Result<std::vector<git_domain::collaboration::RepositoryProviderLink>> repository_links_scoped(
      std::string_view repository_id, const Scope& scope) const;
  git_domain::Status unlink_repository_scoped(std::string_view repository_id, std::string_view remote_name,
                                              const Scope& scope) const;
  git_domain::Result<git_domain::collaboration::ProviderRepositoryPage> discover_repositories(
      std::string_view connection_id, const std::optional<std::string>& cursor, std::uint32_t limit);

  // ---- the stores ----
  [[nodiscard]] const provider_adapters::AccountStore& accounts() const { return accounts_; }
  [[nodiscard]] const provider_adapters::ConnectionStore& connections() const { return connections_; }
  [[nodiscard]] const provider_adapters::RepositoryLinkStore& links() const { return links_; }
  [[nodiscard]] const provider_adapters::ProviderCache& cache() const { return cache_; }
  [[nodiscard]] credential_broker::CredentialBroker& credentials() { return credentials_; }
  [[nodiscard]] std::size_t pending_flow_count() const;

 private:
  using Resolver = std::function<git_domain::Result<git_domain::collaboration::ProviderRepository>(
      const git_domain::collaboration::ProviderConnection& connection,
      const provider_adapters::mapping::ParsedRemote& remote)>;
  git_domain::Result<git_domain::collaboration::RepositoryProviderLink> link_repository_with_resolver(
      const git_domain::collaboration::ProviderRepositoryLinkRequest& request, const git_native_adapter::GitCli& git,
      const Scope& scope, const Resolver& resolver);
  // The token of a connection held on this device, or the failures every
  // local read shares: gateway-held, unreadable, missing.
  git_domain::Result<std::string> local_token(const git_domain::collaboration::ProviderConnection& connection);
  // One stored connection whatever its owner (ConnectionStore::get applies
  // the signed-out scope, which hides gateway-held connections).
  git_domain::Result<std::optional<git_domain::collaboration::ProviderConnection>> connection_unscoped(
      std::string_view id) const;
  git_domain::Result<provider_adapters::ProviderIdentity> read_identity(git_domain::ProviderKind kind,
                                                                        const std::optional<std::string>& base_url,
                                                                        const std::string& token);

  provider_adapters::AccountStore accounts_;
  provider_adapters::ConnectionStore connections_;
  provider_adapters::RepositoryLinkStore links_;
  provider_adapters::ProviderCache cache_;
  credential_broker::CredentialBroker credentials_;
  GithubFactory github_client_;
  GitlabFactory gitlab_client_;
  SshLocator ssh_program_;
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, PendingFlow> pending_flows_;
};

}  // namespace app_core::providers
