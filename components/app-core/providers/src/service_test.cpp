// Connection tests and the authentication state of device-held connections.

#include "installation.hpp"
#include "app_core/providers/provider_service.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "provider_messages.hpp"

namespace app_core::providers {

using git_domain::KvrError;
using git_domain::ProviderKind;
using git_domain::Result;
using git_domain::json::Json;
using namespace git_domain::collaboration;

namespace {

constexpr std::string_view kUnsupportedTest = "connection testing currently supports GitHub and GitLab";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The state a provider failure stands for, or none when the failure is not
// about the connection (rate limits, bad input) and must be reported as is.
std::optional<ProviderConnectionState> rank_failure(const KvrError& error) {
  // Joining and lowering the two texts lets the lower-case words below match whatever capitals the
  // error uses and whichever of the two parts holds them.
  const std::string text = git_domain::text::ascii_lower(error.summary() + " " + error.what_happened());
  if (error.code() == "KVR-PROVIDER-0001") {
    // The leading space keeps "tls" from matching inside a longer word. The space added by the
    // join above provides it when what_happened itself starts with "TLS".
    if (contains(text, "certificate") || contains(text, " tls") || contains(text, "ssl")) {
      return ProviderConnectionState::TlsError;
    }
    return ProviderConnectionState::Unreachable;
  }
  if (error.code() == "KVR-PROVIDER-0002") {
    // The credential code is also used when no provider was contacted at all, so that case is
    // taken out first; otherwise a working credential would be reported as expired.
    if (contains(text, kOfflineBuildName) || contains(text, "cannot contact a provider")) {
      return ProviderConnectionState::Unreachable;
    }
    // Single sign-on is checked before scope: "forbidden: SSO authorization needed" matches both
    // lines and has to end as SsoRequired.
    if (contains(text, "sso")) return ProviderConnectionState::SsoRequired;
    if (contains(text, "scope") || contains(text, "forbidden")) return ProviderConnectionState::InsufficientScope;
    return ProviderConnectionState::Expired;
  }
  if (error.code() == "KVR-PROVIDER-0004") return ProviderConnectionState::ReconnectRequired;
  return std::nullopt;
}

}  // namespace

// Reads the stored connection and its token, asks the provider who the token belongs to, and
// writes the resulting state back through the answer lambda. A gateway-held connection is refused,
// since its token is not on this device. A failed store or credential read is returned as an error
// and leaves the state alone.
Result<ProviderConnectionTestResult> ProviderService::test_connection(std::string_view id) {
  KVR_TRY(auto stored, connection_unscoped(id));
  if (!stored) {
    return git_domain::fail(KvrError::invalid_input("unknown provider connection \"" + std::string(id) + "\""));
  }
  // Taken once, so the stored time, the connection's last_tested_at and checked_at agree.
  const std::string checked_at = git_domain::time::iso_now();
  if (stored->credential_location == ProviderCredentialLocation::Gateway) {
    return git_domain::fail(KvrError::invalid_input(kGatewayHeldText));
  }
  KVR_TRY(auto token, credentials_.retrieve_provider_token(stored->id, stored->kind, stored->login));

  // Writes the state before building the result, so a failed write returns its error instead of a
  // state that was not stored. The record was read before that write, which is why the copy is
  // patched by hand.
  const auto answer = [&](ProviderConnectionState state,
                          std::optional<std::string> message) -> Result<ProviderConnectionTestResult> {
    KVR_TRY_STATUS(connections_.set_state(stored->id, state, checked_at));
    ProviderConnectionTestResult result;
    result.connection = *stored;
    result.connection.state = state;
    result.connection.last_tested_at = checked_at;
    result.status = state;
    result.checked_at = checked_at;
    result.message = std::move(message);
    return result;
  };
  if (!token) {
    return answer(ProviderConnectionState::ReconnectRequired,
                  std::string("The credential is missing from the OS credential store."));
  }
  // Starts out as a failure, so a kind without a branch below, such as Bitbucket, ends with the
  // unsupported text.
  Result<provider_adapters::ProviderIdentity> identity = git_domain::fail(KvrError::invalid_input(kUnsupportedTest));
  if (stored->kind == ProviderKind::Github) {
    KVR_TRY(auto bases, base_urls(ProviderKind::Github, stored->origin));
    identity = github_client_(bases.api_base, bases.web_base, *token).user_profile();
  } else if (stored->kind == ProviderKind::Gitlab) {
    identity = gitlab_client_(stored->origin, *token).user_profile();
  }
  if (identity) {
    // Identity is compared by provider user id, not by login: a stored "42" answered by "7" needs
    // a reconnect even though the token itself works.
    if (identity->provider_user_id != stored->provider_user_id) {
      return answer(ProviderConnectionState::ReconnectRequired,
                    std::string("The credential authenticates a different provider identity."));
    }
    return answer(ProviderConnectionState::Connected, std::nullopt);
  }
  auto state = rank_failure(identity.error());
  // A failure that says nothing about the connection leaves the stored state as it was.
  if (!state) return std::unexpected(std::move(identity).error());
  return answer(*state, identity.error().summary());
}

// Looks the id up as a connection first and delegates to test_connection, which also stores the
// state. Only an id with no connection is tried as an account, where the profile request is made
// here.
Result<Json> ProviderService::auth_state(std::string_view id) {
  KVR_TRY(auto stored, connection_unscoped(id));
  if (stored) {
    KVR_TRY(auto tested, test_connection(id));
    Json answer = Json::object();
    answer["state"] = git_domain::json::to_json(tested.status);
    answer["login"] = stored->login;
    answer["lastTestedAt"] = tested.checked_at;
    answer["message"] = tested.message ? Json(*tested.message) : Json(nullptr);
    return answer;
  }
  KVR_TRY(auto account, accounts_.get(id));
  if (!account) return git_domain::fail(KvrError::invalid_input("unknown account \"" + std::string(id) + "\""));
  KVR_TRY(auto key, credential_broker::provider_token_key(id));
  KVR_TRY(auto token, credentials_.retrieve_provider_token(id, account->kind, account->login));
  if (!token) return Json{{"state", "missing"}};
  KVR_TRY(auto bases, base_urls(account->kind, account->base_url));
  Result<provider_adapters::ProviderIdentity> identity = git_domain::fail(KvrError::invalid_input(kUnsupportedTest));
  if (account->kind == ProviderKind::Gitlab) {
    identity = gitlab_client_(bases.web_base, *token).user_profile();
  } else if (account->kind == ProviderKind::Github) {
    identity = github_client_(bases.api_base, bases.web_base, *token).user_profile();
  }
  // The state write is best effort: its result is dropped, so a failed write does not change the
  // answer.
  if (identity) {
    (void)accounts_.set_state(id, ProviderAccountState::Connected);
    Json answer = Json::object();
    answer["state"] = "connected";
    answer["login"] = identity->login;
    answer["lastTestedAt"] = git_domain::time::iso_now();
    return answer;
  }
  // Here the credential code maps to "expired" as a whole, without the finer states of
  // rank_failure, and both the account and its stored key are marked. Other failures are returned
  // below and leave both unmarked.
  if (identity.error().code() == "KVR-PROVIDER-0002") {
    (void)accounts_.set_state(id, ProviderAccountState::Expired);
    (void)credentials_.set_state(key, CredentialState::Expired);
    Json answer = Json::object();
    answer["state"] = "expired";
    answer["lastTestedAt"] = git_domain::time::iso_now();
    return answer;
  }
  return std::unexpected(std::move(identity).error());
}

}  // namespace app_core::providers
