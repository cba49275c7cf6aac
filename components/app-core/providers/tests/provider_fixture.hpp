/*
 * Gives provider tests a service whose provider clients talk to loopback servers and whose tokens
 * sit in a map. SetUp creates the shared secret state first and then builds the service, whose
 * factories refer back to the fixture. A test registers replies on the servers, seeds a
 * connection, calls the service, and may then flip a switch or change a reply to see how the next
 * call copes. Stored records keep the public origins, while the factories swap in loopback
 * addresses when a client is made.
 */
#pragma once
// A provider service over a real app database in a temporary folder, an
// in-memory secret store, loopback servers standing in for GitHub, GitLab
// and the cloud service, and a cloud client that talks to the last.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "../../../cloud-sync/tests/cloud_fixture.hpp"
#include "app_core/providers/facade.hpp"
#include "app_core/providers/provider_service.hpp"
#include "credential_broker/credential_broker.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/time.hpp"

namespace providers_test {

using cloud_test::LoopbackCloud;
using cloud_test::Reply;
using cloud_test::SeenRequest;
using git_domain::KvrError;
using git_domain::ProviderKind;
using Json = nlohmann::json;
namespace c = git_domain::collaboration;

// Secrets kept in memory, with switches that make each operation fail.
struct SecretState {
  std::mutex mutex;
  std::map<std::string, std::string> secrets;
  // Makes writes fail before the map is touched, so an earlier value under the same key survives.
  bool fail_store = false;
  bool fail_retrieve = false;
};

// The broker takes ownership of the store object, so the data lives in a shared SecretState that
// the fixture can still inspect and switch afterwards.
class MemoryProviderSecrets : public credential_broker::SecretStore {
 public:
  explicit MemoryProviderSecrets(std::shared_ptr<SecretState> state) : state_(std::move(state)) {}
  git_domain::Status store_secret(std::string_view key, std::string_view secret) override {
    std::lock_guard lock(state_->mutex);
    if (state_->fail_store) return std::unexpected(KvrError::store("secret store write refused"));
    state_->secrets[std::string(key)] = std::string(secret);
    return {};
  }
  git_domain::Result<std::optional<std::string>> retrieve(std::string_view key) override {
    std::lock_guard lock(state_->mutex);
    if (state_->fail_retrieve) return std::unexpected(KvrError::store("secret store read refused"));
    auto it = state_->secrets.find(std::string(key));
    // A missing key is a success holding an empty optional; only fail_retrieve yields an error, so
    // callers can tell an absent token from a failing store.
    if (it == state_->secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  git_domain::Status remove(std::string_view key) override {
    std::lock_guard lock(state_->mutex);
    // Erasing an absent key does nothing, so removal succeeds however often it is repeated.
    state_->secrets.erase(std::string(key));
    return {};
  }

 private:
  std::shared_ptr<SecretState> state_;
};

inline c::ProviderConnection connection_record(const std::string& id, ProviderKind kind, const std::string& origin,
                                               const std::string& user_id, const std::string& login,
                                               c::ProviderCredentialLocation location =
                                                   c::ProviderCredentialLocation::LocalKeychain) {
  c::ProviderConnection connection;
  connection.id = id;
  connection.kind = kind;
  connection.origin = origin;
  connection.provider_user_id = user_id;
  connection.login = login;
  connection.display_name = login;
  connection.auth_method = c::ProviderAuthMethod::PersonalAccessToken;
  connection.credential_location = location;
  connection.state = c::ProviderConnectionState::Connected;
  connection.capabilities = app_core::providers::local_capabilities(kind);
  connection.created_at = "2026-01-01T00:00:00Z";
  connection.updated_at = "2026-01-01T00:00:00Z";
  return connection;
}

// A gateway connection object as the cloud gateway sends it.
inline Json gateway_connection_json(const std::string& id, const std::string& provider = "github",
                                    const std::string& status = "connected") {
  // Only the origin follows the provider: a name starting with "gitlab" gets the gitlab.com
  // origin, everything else github.com. The capability flags stay the same for both, and the
  // account id is "g-" plus the connection id, so "x1" gives "g-x1".
  return Json{{"id", id},
              {"provider", provider},
              {"origin", provider.starts_with("gitlab") ? "https://gitlab.com" : "https://github.com"},
              {"account", {{"id", "g-" + id}, {"login", "octo"}, {"displayName", "Octo Cat"}}},
              {"authMethod", "oauth"},
              {"capabilities",
               {{"repositoryDiscovery", true},
                {"pullRequests", true},
                {"mergeRequests", false},
                {"reviews", true},
                {"comments", true},
                {"checks", true},
                {"pipelines", false},
                {"write", false}}},
              {"scopes", Json::array({"repo"})},
              {"status", status},
              {"createdAt", "2026-01-01T00:00:00Z"},
              {"updatedAt", "2026-01-02T00:00:00Z"}};
}

class ProviderFixture : public cloud_test::CloudFixture {
 protected:
  void SetUp() override {
    cloud_test::CloudFixture::SetUp();
    // Must come before make_service, which copies this pointer into the broker's secret store.
    secret_state = std::make_shared<SecretState>();
    service = make_service();
  }

  // Each call returns a separate service over a clone of the store and the same secret_state, so
  // tokens written through one are visible to another. The factories capture this, so no service
  // may outlive the fixture.
  std::unique_ptr<app_core::providers::ProviderService> make_service() {
    app_core::providers::ProviderService::Factories factories;
    factories.github = [this](std::string_view api, std::string_view web, std::optional<std::string> token) {
      {
        std::lock_guard lock(bases_mutex);
        // Keeps the addresses the service asked for, since the client itself is pointed elsewhere
        // and would not reveal them.
        github_bases.emplace_back(std::string(api), std::string(web));
      }
      // Read when a client is made, so flipping github_down affects later clients and not existing
      // ones. Loopback port 1 normally has no listener, so the connection itself fails instead of
      // returning an HTTP status.
      const std::string target = github_down ? std::string("http://127.0.0.1:1") : github.origin();
      return provider_adapters::github::GitHub::make(target, target, std::move(token), [](std::uint64_t) {});
    };
    factories.gitlab = [this](std::string_view base, std::optional<std::string> token) {
      {
        std::lock_guard lock(bases_mutex);
        gitlab_bases.emplace_back(base);
      }
      return provider_adapters::gitlab::GitLab::make(gitlab.origin(), std::move(token), [](std::uint64_t) {});
    };
    // Reads ssh_program at call time, so a test can set it after SetUp.
    factories.ssh = [this]() { return ssh_program; };
    credential_broker::CredentialBroker broker(store->clone(), std::make_unique<MemoryProviderSecrets>(secret_state));
    return std::make_unique<app_core::providers::ProviderService>(store->clone(), std::move(broker),
                                                                  std::move(factories));
  }

  std::optional<std::string> token_of(const std::string& connection_id) {
    std::lock_guard lock(secret_state->mutex);
    auto it = secret_state->secrets.find("kovra/provider/connection/" + connection_id);
    if (it == secret_state->secrets.end()) return std::nullopt;
    return it->second;
  }

  // Stores a device-held connection with its token.
  void seed(const c::ProviderConnection& connection, const std::optional<std::string>& token = "tok") {
    // A gateway connection returns here without storing a token, so the token argument is ignored
    // for it.
    if (connection.credential_location == c::ProviderCredentialLocation::Gateway) {
      ASSERT_TRUE(service->connections().upsert_gateway_reconciled(connection, "u-1"));
      return;
    }
    ASSERT_TRUE(service->connections().upsert(connection));
    if (token) {
      ASSERT_TRUE(service->credentials().store_provider_token(connection.id, *token));
    }
  }

  // GitHub's "/user" for one identity.
  void serve_github_user(const std::string& login = "octo", std::int64_t id = 42) {
    // Login and id are captured by copy because the handler runs after this function has returned.
    // Calling this again replaces the identity served.
    github.on("GET", "/user", [=](const SeenRequest&) {
      return Reply::json(200, {{"login", login}, {"id", id}, {"name", "Octo Cat"}});
    });
    github.on("GET", "/user/orgs", [](const SeenRequest&) { return Reply::json(200, Json::array({{{"login", "acme"}}})); });
  }

  LoopbackCloud github;
  LoopbackCloud gitlab;
  std::atomic<bool> github_down{false};
  std::mutex bases_mutex;
  std::vector<std::pair<std::string, std::string>> github_bases;
  std::vector<std::string> gitlab_bases;
  std::optional<std::filesystem::path> ssh_program;
  std::shared_ptr<SecretState> secret_state;
  // Declared last and so destroyed first, while the servers and the mutex used by its factories
  // still exist.
  std::unique_ptr<app_core::providers::ProviderService> service;
};

}  // namespace providers_test
