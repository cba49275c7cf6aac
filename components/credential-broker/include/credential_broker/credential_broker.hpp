#pragma once
// credential_broker::CredentialBroker keeps every secret of the application
// (provider tokens, the cloud session, the cloud audit key) in the OS secret
// store, with one metadata row per key in the app database table
// `credential_entries`. A secret and its row are written and removed
// together: when the row cannot be written or removed, the secret store is
// put back as it was before the call, and the error says so when even that
// fails. Secrets never reach a row, a log or an error text.
//
// Brokers built separately behave as one: they share four process-wide
// mutexes (record level and secret-store level, each with a separate one for
// "cloud/audit-key" so audit work never waits behind other credential work)
// and the same secret-store entries.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_store/store.hpp"
#include "credential_broker/secret_store.hpp"
#include "git_domain/collaboration/provider_connection.hpp"
#include "git_domain/provider_kind.hpp"
#include "git_domain/result.hpp"

namespace credential_broker {

inline constexpr std::string_view kCloudSessionKey = "cloud/session";
inline constexpr std::string_view kCloudAuditKey = "cloud/audit-key";

// "kovra/provider/connection/" and the id, which must be 1 to 128 ASCII
// letters, digits, '.', '_' or '-'.
git_domain::Result<std::string> provider_token_key(std::string_view connection_id);
// The key under which older versions kept a provider token: only read and
// migrated, never written.
std::string legacy_token_key(git_domain::ProviderKind kind, std::string_view login);
// The `target` column text of a key.
std::string target_of(std::string_view key);
std::string_view enum_str(git_domain::collaboration::CredentialState state);

class CredentialBroker {
 public:
  // Over the app database and the Secret Service.
  static CredentialBroker platform(app_store::Store store);
  CredentialBroker(app_store::Store store, std::unique_ptr<SecretStore> secrets)
      : store_(std::move(store)), secrets_(std::move(secrets)) {}

  git_domain::Status store_token(std::string_view key, std::string_view secret);
  git_domain::Result<std::optional<std::string>> retrieve_token(std::string_view key);
  git_domain::Status delete_token(std::string_view key);
  git_domain::Status set_state(std::string_view key, git_domain::collaboration::CredentialState state);

  git_domain::Status store_provider_token(std::string_view connection_id, std::string_view token);
  git_domain::Status delete_provider_token(std::string_view connection_id);
  // The token of a connection; a token still under the legacy key of its
  // account is moved to the connection key on the way.
  git_domain::Result<std::optional<std::string>> retrieve_provider_token(std::string_view connection_id,
                                                                         git_domain::ProviderKind kind,
                                                                         std::string_view login);

 private:
  git_domain::Status store_token_unlocked(std::string_view key, std::string_view secret);
  git_domain::Result<std::optional<std::string>> retrieve_token_unlocked(std::string_view key);
  git_domain::Status delete_token_unlocked(std::string_view key);
  git_domain::Status delete_secret_verified(std::string_view key);
  git_domain::Status restore_or_remove_secret(std::string_view key, const std::optional<std::string>& previous);

  app_store::Store store_;
  std::unique_ptr<SecretStore> secrets_;
};

}  // namespace credential_broker
