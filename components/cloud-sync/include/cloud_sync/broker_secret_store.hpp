#pragma once
// The cloud client's secret store backed by the credential broker, which
// keeps the secrets in the operating system's secret store and one
// bookkeeping row per secret in the app database.

#include <memory>
#include <mutex>

#include "app_store/store.hpp"
#include "cloud_sync/session_secret_store.hpp"
#include "credential_broker/credential_broker.hpp"

namespace cloud_sync {

class BrokerSessionSecretStore final : public SessionSecretStore {
 public:
  explicit BrokerSessionSecretStore(credential_broker::CredentialBroker broker) : broker_(std::move(broker)) {}

  // Over the platform broker of the given database.
  static std::shared_ptr<BrokerSessionSecretStore> platform(app_store::Store store);

  git_domain::Result<std::optional<std::string>> retrieve_token(std::string_view key) override;
  git_domain::Status store_token(std::string_view key, std::string_view secret) override;
  git_domain::Status delete_token(std::string_view key) override;

 private:
  std::mutex mutex_;
  credential_broker::CredentialBroker broker_;
};

}  // namespace cloud_sync
