/*
 * Passes session secret calls on to a credential broker, with one mutex held for the whole of each
 * call, so that reads, writes and deletions through the same store object never overlap.
 */
#include "cloud_sync/broker_secret_store.hpp"

namespace cloud_sync {

// The broker takes over the store handle passed in.
std::shared_ptr<BrokerSessionSecretStore> BrokerSessionSecretStore::platform(app_store::Store store) {
  return std::make_shared<BrokerSessionSecretStore>(credential_broker::CredentialBroker::platform(std::move(store)));
}

git_domain::Result<std::optional<std::string>> BrokerSessionSecretStore::retrieve_token(std::string_view key) {
  std::lock_guard lock(mutex_);
  return broker_.retrieve_token(key);
}

git_domain::Status BrokerSessionSecretStore::store_token(std::string_view key, std::string_view secret) {
  std::lock_guard lock(mutex_);
  return broker_.store_token(key, secret);
}

git_domain::Status BrokerSessionSecretStore::delete_token(std::string_view key) {
  std::lock_guard lock(mutex_);
  return broker_.delete_token(key);
}

}  // namespace cloud_sync
