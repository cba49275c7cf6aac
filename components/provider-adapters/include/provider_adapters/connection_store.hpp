#pragma once
// Provider accounts and connections in the app database.
//
// A connection is two rows with the same id: its account row in
// `provider_accounts` and the rest in `provider_connection_metadata`. The
// store keeps each provider identity (kind, origin, provider user id)
// connected once, guards which product account owns a connection held by
// the cloud gateway, decides which connections a product-account scope may
// see, and replaces a connection under a new id without losing the
// repository links that point to it. No secret is stored here: the
// connection id names the token the credential broker keeps.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/collaboration/provider_connection.hpp"
#include "git_domain/result.hpp"

namespace provider_adapters {

class AccountStore {
 public:
  explicit AccountStore(app_store::Store store) : store_(std::move(store)) {}

  // Ordered by login (binary order).
  git_domain::Result<std::vector<git_domain::collaboration::ProviderAccount>> list() const;
  git_domain::Result<std::optional<git_domain::collaboration::ProviderAccount>> get(std::string_view id) const;
  git_domain::Status remove(std::string_view id) const;
  git_domain::Status set_state(std::string_view id, git_domain::collaboration::ProviderAccountState state) const;

 private:
  app_store::Store store_;
};

using OwnedConnection = std::pair<git_domain::collaboration::ProviderConnection, std::optional<std::string>>;

class ConnectionStore {
 public:
  explicit ConnectionStore(app_store::Store store) : store_(std::move(store)) {}

  // Every connection with its owning product account, if any.
  git_domain::Result<std::vector<OwnedConnection>> list_all_owned() const;
  // The connections a scope (the signed-in product account, or none) sees.
  git_domain::Result<std::vector<git_domain::collaboration::ProviderConnection>> list_scoped(
      const std::optional<std::string>& scope) const;
  git_domain::Result<std::optional<git_domain::collaboration::ProviderConnection>> get_scoped(
      std::string_view id, const std::optional<std::string>& scope) const;
  git_domain::Result<std::optional<git_domain::collaboration::ProviderConnection>> get(std::string_view id) const;

  // A connection held on this device.
  git_domain::Status upsert(const git_domain::collaboration::ProviderConnection& connection) const;
  // A connection held by the cloud gateway for the signed-in product account.
  git_domain::Status upsert_gateway_reconciled(const git_domain::collaboration::ProviderConnection& connection,
                                               std::string_view product_account_id) const;
  git_domain::Status replace_preserving_links(std::string_view old_id,
                                              const git_domain::collaboration::ProviderConnection& replacement,
                                              std::string_view product_account_id) const;
  git_domain::Status set_state(std::string_view id, git_domain::collaboration::ProviderConnectionState state,
                               const std::optional<std::string>& last_tested_at) const;
  git_domain::Status remove(std::string_view id) const;

 private:
  git_domain::Status upsert_inner(const git_domain::collaboration::ProviderConnection& connection, bool gateway,
                                  const std::optional<std::string>& owner) const;

  app_store::Store store_;
};

// Whether a connection with this location and owner is visible to a scope.
bool visible_to(git_domain::collaboration::ProviderCredentialLocation location, const std::optional<std::string>& owner,
                const std::optional<std::string>& scope);

}  // namespace provider_adapters
