/*
 * Defines the values that describe a provider connection, the account shown for it and the outcome
 * of testing it, together with their JSON forms. Each enumeration is paired with a text table, and
 * the traits at the end build the JSON names from that same table, so a text is spelled in one
 * place. The records are plain values with defaulted equality; their field tuples map the members
 * to camelCase keys. Connection states reach the account view through `account_state_of`, which
 * folds nine states into four. Nothing here does I/O or checks that the members of a record agree
 * with each other.
 */
#pragma once
// A connection to a hosting provider and the account behind it.
//
// A connection never holds its token: its id is the name under which the
// credential broker keeps the token in the OS secret store. The enumerations
// are also stored as their bare texts in the app database.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/enum_table.hpp"
#include "git_domain/provider_kind.hpp"
#include "git_domain/record.hpp"

namespace git_domain::collaboration {

// The order fixes the numeric values from 0 to 8, and the table below follows it. Insert or move
// an enumerator only together with its row.
enum class ProviderConnectionState : std::uint8_t {
  Connected,
  Pending,
  ReconnectRequired,
  Expired,
  Revoked,
  InsufficientScope,
  SsoRequired,
  Unreachable,
  TlsError,
};

// The size is spelled out, so a tenth state needs a new row and a size of 10. An extra row alone
// fails to compile, while a larger size without a row leaves a last entry with value 0 and an
// empty text. Changing a text also changes what is looked for in rows already stored, so old texts
// would no longer match.
inline constexpr std::array<EnumEntry<ProviderConnectionState>, 9> provider_connection_state_table{{
    {ProviderConnectionState::Connected, "connected"},
    {ProviderConnectionState::Pending, "pending"},
    {ProviderConnectionState::ReconnectRequired, "reconnect-required"},
    {ProviderConnectionState::Expired, "expired"},
    {ProviderConnectionState::Revoked, "revoked"},
    {ProviderConnectionState::InsufficientScope, "insufficient-scope"},
    {ProviderConnectionState::SsoRequired, "sso-required"},
    {ProviderConnectionState::Unreachable, "unreachable"},
    {ProviderConnectionState::TlsError, "tls-error"},
}};
// Evaluated by the compiler, so a table that `positions_match` rejects stops the build instead of
// giving wrong texts at run time. It receives only the table, and an enumerator added without a
// row is therefore not something it can be relied on to report.
static_assert(positions_match(provider_connection_state_table));

enum class ProviderAuthMethod : std::uint8_t { BrowserOauth, PersonalAccessToken };

inline constexpr std::array<EnumEntry<ProviderAuthMethod>, 2> provider_auth_method_table{{
    {ProviderAuthMethod::BrowserOauth, "browser-oauth"},
    {ProviderAuthMethod::PersonalAccessToken, "personal-access-token"},
}};
static_assert(positions_match(provider_auth_method_table));

// Where a connection's token lives: only with the cloud gateway, only in this
// device's secret store, or in both.
enum class ProviderCredentialLocation : std::uint8_t { Gateway, LocalKeychain, LocalKeychainWithGateway };

inline constexpr std::array<EnumEntry<ProviderCredentialLocation>, 3> provider_credential_location_table{{
    {ProviderCredentialLocation::Gateway, "gateway"},
    {ProviderCredentialLocation::LocalKeychain, "local-keychain"},
    {ProviderCredentialLocation::LocalKeychainWithGateway, "local-keychain-with-gateway"},
}};
static_assert(positions_match(provider_credential_location_table));

enum class ProviderAppRepositorySelection : std::uint8_t { All, Selected };

inline constexpr std::array<EnumEntry<ProviderAppRepositorySelection>, 2> provider_app_repository_selection_table{{
    {ProviderAppRepositorySelection::All, "all"},
    {ProviderAppRepositorySelection::Selected, "selected"},
}};
static_assert(positions_match(provider_app_repository_selection_table));

// Shares names with ProviderConnectionState but not numbers: Pending is 1 there and 3 here, while
// 1 here is Expired. A numeric cast between the two would turn a pending connection into an
// expired account, so convert with `account_state_of`.
enum class ProviderAccountState : std::uint8_t { Connected, Expired, Revoked, Pending };

inline constexpr std::array<EnumEntry<ProviderAccountState>, 4> provider_account_state_table{{
    {ProviderAccountState::Connected, "connected"},
    {ProviderAccountState::Expired, "expired"},
    {ProviderAccountState::Revoked, "revoked"},
    {ProviderAccountState::Pending, "pending"},
}};
static_assert(positions_match(provider_account_state_table));

// The state of a secret kept by the credential broker.
enum class CredentialState : std::uint8_t { Available, Expired, Missing };

inline constexpr std::array<EnumEntry<CredentialState>, 3> credential_state_table{{
    {CredentialState::Available, "available"},
    {CredentialState::Expired, "expired"},
    {CredentialState::Missing, "missing"},
}};
static_assert(positions_match(credential_state_table));

// The account state that follows from a connection state: every state that
// needs the user to act again reads as expired on the account.
constexpr ProviderAccountState account_state_of(ProviderConnectionState state) {
  // Three states keep their name and the other six collapse into Expired: ReconnectRequired,
  // Expired, InsufficientScope, SsoRequired, Unreachable and TlsError. A provider that is merely
  // Unreachable thus also shows an expired account, and the reason can be learned only from the
  // connection's own state.
  switch (state) {
    case ProviderConnectionState::Connected: return ProviderAccountState::Connected;
    case ProviderConnectionState::Pending: return ProviderAccountState::Pending;
    case ProviderConnectionState::Revoked: return ProviderAccountState::Revoked;
    // Also catches enumerators added later, and a compiler's usual warning about unhandled cases
    // stays silent because of it. A new state that should not read as expired needs its own case.
    default: return ProviderAccountState::Expired;
  }
}

// Every flag starts false, so a capability counts as absent until something sets it. Pull requests
// and merge requests are separate flags, and setting one does not imply the other.
struct ProviderCapabilities {
  bool repository_discovery = false;
  bool pull_requests = false;
  bool merge_requests = false;
  bool reviews = false;
  bool comments = false;
  bool checks = false;
  bool pipelines = false;
  bool write = false;

  friend bool operator==(const ProviderCapabilities&, const ProviderCapabilities&) = default;
};

// A default value says All repositories with no suspension time. Code that builds one from a
// provider's answer has to set the selection itself when access is limited to chosen repositories.
struct ProviderAppInstallation {
  ProviderAppRepositorySelection repository_selection = ProviderAppRepositorySelection::All;
  std::optional<std::string> suspended_at;

  friend bool operator==(const ProviderAppInstallation&, const ProviderAppInstallation&) = default;
};

// Equality compares every member, the timestamps included. Two readings of the same connection
// that differ only in `updated_at` or `last_tested_at` are unequal, so compare `id` to ask whether
// they are the same connection.
struct ProviderConnection {
  std::string id;
  ProviderKind kind = ProviderKind::Github;
  std::string origin;
  std::string provider_user_id;
  std::string login;
  std::string display_name;
  std::optional<std::string> avatar_url;
  ProviderAuthMethod auth_method = ProviderAuthMethod::BrowserOauth;
  // No value differs from an installation holding defaults: the first records no installation at
  // all, the second claims access to all repositories.
  std::optional<ProviderAppInstallation> app_installation;
  ProviderCredentialLocation credential_location = ProviderCredentialLocation::LocalKeychain;
  std::vector<std::string> scopes;
  // Starts as Connected, so code that fills a connection before its token has been proved must set
  // another state explicitly.
  ProviderConnectionState state = ProviderConnectionState::Connected;
  ProviderCapabilities capabilities;
  std::vector<std::string> organizations;
  // Two separate expiry times, each optional; having one says nothing about the other. Like the
  // other times here they are plain strings, and this type does not check their format.
  std::optional<std::string> expires_at;
  std::optional<std::string> refresh_expires_at;
  std::optional<std::string> last_tested_at;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const ProviderConnection&, const ProviderConnection&) = default;
};

// A narrower view than ProviderConnection: it has no capabilities, credential location or
// timestamps, so a connection cannot be rebuilt from it.
struct ProviderAccount {
  std::string id;
  ProviderKind kind = ProviderKind::Github;
  std::string login;
  std::string display_name;
  std::optional<std::string> avatar_color;
  std::optional<std::string> base_url;
  std::vector<std::string> scopes;
  ProviderAccountState state = ProviderAccountState::Connected;
  std::vector<std::string> organizations;

  friend bool operator==(const ProviderAccount&, const ProviderAccount&) = default;
};

// `status` is stored beside `connection.state`, not derived from it. Changing one leaves the other
// as it was, so code that records a test outcome has to set both when they should agree.
struct ProviderConnectionTestResult {
  ProviderConnection connection;
  ProviderConnectionState status = ProviderConnectionState::Connected;
  std::string checked_at;
  std::optional<std::string> message;

  friend bool operator==(const ProviderConnectionTestResult&, const ProviderConnectionTestResult&) = default;
};

}  // namespace git_domain::collaboration

namespace git_domain::json {

// The values come from the table above, so a new state needs no edit here. The specialisation must
// be visible before the first use of the enumeration's JSON form, which is why it sits in the same
// header.
template <>
struct EnumTraits<collaboration::ProviderConnectionState> {
  static constexpr std::string_view name = "ProviderConnectionState";
  static constexpr auto values = enum_text_pairs(collaboration::provider_connection_state_table);
};

template <>
struct EnumTraits<collaboration::ProviderAuthMethod> {
  static constexpr std::string_view name = "ProviderAuthMethod";
  static constexpr auto values = enum_text_pairs(collaboration::provider_auth_method_table);
};

template <>
struct EnumTraits<collaboration::ProviderCredentialLocation> {
  static constexpr std::string_view name = "ProviderCredentialLocation";
  static constexpr auto values = enum_text_pairs(collaboration::provider_credential_location_table);
};

template <>
struct EnumTraits<collaboration::ProviderAppRepositorySelection> {
  static constexpr std::string_view name = "ProviderAppRepositorySelection";
  static constexpr auto values = enum_text_pairs(collaboration::provider_app_repository_selection_table);
};

template <>
struct EnumTraits<collaboration::ProviderAccountState> {
  static constexpr std::string_view name = "ProviderAccountState";
  static constexpr auto values = enum_text_pairs(collaboration::provider_account_state_table);
};

template <>
struct EnumTraits<collaboration::CredentialState> {
  static constexpr std::string_view name = "CredentialState";
  static constexpr auto values = enum_text_pairs(collaboration::credential_state_table);
};

// Each entry ties a JSON key to a member pointer. A member added to the struct but left out of
// this tuple still compiles and still counts in equality, yet is not part of the JSON form. The
// keys are a contract with readers of the JSON: renaming the C++ member is harmless, renaming the
// key is not.
template <>
struct RecordTraits<collaboration::ProviderCapabilities> {
  using C = collaboration::ProviderCapabilities;
  static constexpr std::string_view name = "ProviderCapabilities";
  static constexpr auto fields = std::make_tuple(
      field("repositoryDiscovery", &C::repository_discovery), field("pullRequests", &C::pull_requests),
      field("mergeRequests", &C::merge_requests), field("reviews", &C::reviews), field("comments", &C::comments),
      field("checks", &C::checks), field("pipelines", &C::pipelines), field("write", &C::write));
};

template <>
struct RecordTraits<collaboration::ProviderAppInstallation> {
  using I = collaboration::ProviderAppInstallation;
  static constexpr std::string_view name = "ProviderAppInstallation";
  static constexpr auto fields =
      std::make_tuple(field("repositorySelection", &I::repository_selection), field("suspendedAt", &I::suspended_at));
};

// Nested records and enumerations such as `capabilities`, `appInstallation` and `state` go through
// their own traits, so their keys and texts are changed there and not here.
template <>
struct RecordTraits<collaboration::ProviderConnection> {
  using C = collaboration::ProviderConnection;
  static constexpr std::string_view name = "ProviderConnection";
  static constexpr auto fields = std::make_tuple(
      field("id", &C::id), field("kind", &C::kind), field("origin", &C::origin),
      field("providerUserId", &C::provider_user_id), field("login", &C::login),
      field("displayName", &C::display_name), field("avatarUrl", &C::avatar_url),
      field("authMethod", &C::auth_method), field("appInstallation", &C::app_installation),
      field("credentialLocation", &C::credential_location), field("scopes", &C::scopes), field("state", &C::state),
      field("capabilities", &C::capabilities), field("organizations", &C::organizations),
      field("expiresAt", &C::expires_at), field("refreshExpiresAt", &C::refresh_expires_at),
      field("lastTestedAt", &C::last_tested_at), field("createdAt", &C::created_at),
      field("updatedAt", &C::updated_at));
};

template <>
struct RecordTraits<collaboration::ProviderAccount> {
  using A = collaboration::ProviderAccount;
  static constexpr std::string_view name = "ProviderAccount";
  static constexpr auto fields = std::make_tuple(
      field("id", &A::id), field("kind", &A::kind), field("login", &A::login), field("displayName", &A::display_name),
      field("avatarColor", &A::avatar_color), field("baseUrl", &A::base_url), field("scopes", &A::scopes),
      field("state", &A::state), field("organizations", &A::organizations));
};

// The whole connection is nested under `connection`, which puts its state at `connection.state`,
// next to the top-level `status`.
template <>
struct RecordTraits<collaboration::ProviderConnectionTestResult> {
  using T = collaboration::ProviderConnectionTestResult;
  static constexpr std::string_view name = "ProviderConnectionTestResult";
  static constexpr auto fields = std::make_tuple(field("connection", &T::connection), field("status", &T::status),
                                                 field("checkedAt", &T::checked_at), field("message", &T::message));
};

}  // namespace git_domain::json
