// Device sign-in, token connections, replacement, disconnect and accounts.

#include <algorithm>
#include <set>

#include "installation.hpp"
#include "app_core/providers/provider_service.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_domain/url_policy.hpp"
#include "git_domain/uuid.hpp"
#include "provider_messages.hpp"

namespace app_core::providers {

using git_domain::KvrError;
using git_domain::ProviderKind;
using git_domain::Result;
using git_domain::Status;
using git_domain::json::Json;
using namespace git_domain::collaboration;
using git_domain::text::fill;

namespace {

// Creates, renews and removes provider connections, keeping the token in the local credential
// store and the metadata in the database. Device sign-in runs through connect_start, device_page
// and connect_poll, which share the pending flows under one mutex; a pasted token goes through
// connect_token instead. Both ways verify the identity with the provider first and then save
// through persist_connected_connection. The two stores have no common transaction, so the methods
// that write both change the credential first and try to undo that when the metadata write fails.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// GitHub gets pull requests and checks, GitLab gets merge requests and pipelines, and the
// remaining flags do not depend on the kind. Write stays off for both.
ProviderCapabilities local_capabilities(ProviderKind kind) {
  ProviderCapabilities caps;
  caps.repository_discovery = true;
  caps.pull_requests = kind == ProviderKind::Github;
  caps.merge_requests = kind == ProviderKind::Gitlab;
  caps.reviews = true;
  caps.comments = true;
  caps.checks = kind == ProviderKind::Github;
  caps.pipelines = kind == ProviderKind::Gitlab;
  caps.write = false;
  return caps;
}

// The clients are made through replaceable functions, so a caller of the three-argument
// constructor can supply its own without touching the network code.
ProviderService::Factories ProviderService::default_factories() {
  Factories factories;
  factories.github = [](std::string_view api, std::string_view web, std::optional<std::string> token) {
    return provider_adapters::github::GitHub::make(api, web, std::move(token));
  };
  factories.gitlab = [](std::string_view base, std::optional<std::string> token) {
    return provider_adapters::gitlab::GitLab::make(base, std::move(token));
  };
  factories.ssh = system_ssh_program;
  return factories;
}

ProviderService::ProviderService(app_store::Store store)
    : ProviderService(store.clone(), credential_broker::CredentialBroker::platform(store.clone()),
                      default_factories()) {}

// Each repository takes its own clone of the store. The ssh locator alone has a fallback when it
// is left empty; the two client factories are taken as given, so they must be set.
ProviderService::ProviderService(app_store::Store store, credential_broker::CredentialBroker credentials,
                                 Factories factories)
    : accounts_(store.clone()),
      connections_(store.clone()),
      links_(store.clone()),
      cache_(store.clone()),
      credentials_(std::move(credentials)),
      github_client_(std::move(factories.github)),
      gitlab_client_(std::move(factories.gitlab)),
      ssh_program_(factories.ssh ? std::move(factories.ssh) : SshLocator(system_ssh_program)) {}

// Looks through the connections of all owners and drops the owner, so the result says that a
// connection exists, not that the current scope may see it. An unknown id is an empty optional,
// while a store failure is an error.
Result<std::optional<ProviderConnection>> ProviderService::connection_unscoped(std::string_view id) const {
  KVR_TRY(auto all, connections_.list_all_owned());
  for (auto& [connection, owner] : all) {
    if (connection.id == id) return std::optional<ProviderConnection>(std::move(connection));
  }
  return std::optional<ProviderConnection>();
}

// The count can include flows that have expired, because they are removed only when another
// sign-in starts or when they are polled.
std::size_t ProviderService::pending_flow_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_flows_.size();
}

// ---- device sign-in ----------------------------------------------------------

Result<Json> ProviderService::connect_start(ProviderKind kind, const std::optional<std::string>& base_url,
                                            const std::optional<std::string>& replacing_account_id) {
  std::optional<std::string> replacing;
  // All checks on the account to be replaced come before the provider is contacted, so a reconnect
  // that cannot succeed never shows the user a code.
  if (replacing_account_id) {
    KVR_TRY(auto accounts, accounts_.list());
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const ProviderAccount& a) { return a.id == *replacing_account_id; });
    if (it == accounts.end()) {
      return git_domain::fail(KvrError::invalid_input("no provider account with id " + in_quotes(*replacing_account_id)));
    }
    if (it->kind != kind) return git_domain::fail(KvrError::invalid_input("that account belongs to a different provider"));
    KVR_TRY(auto existing, connection_unscoped(it->id));
    // This flow ends by writing a token to the local store, so it cannot renew a connection whose
    // credential lives elsewhere. An account with no connection row passes.
    if (existing && existing->credential_location != ProviderCredentialLocation::LocalKeychain) {
      return git_domain::fail(
          KvrError::invalid_input("this connection must be reconnected through the provider PAT flow"));
    }
    // Both addresses go through the same normalising step before they are compared, so two
    // spellings of one server are not taken for different hosts.
    KVR_TRY(auto requested_base, installation_base(kind, base_url));
    KVR_TRY(auto account_base, installation_base(it->kind, it->base_url));
    if (requested_base != account_base) {
      return git_domain::fail(KvrError::invalid_input(
          fill("that account is on {}; this reconnect targets {}. Add the other host as a separate account instead.",
               {account_base, requested_base})));
    }
    replacing = it->id;
  }
  // The same reason is attached to each refusal that means device sign-in cannot be used here,
  // which lets the caller tell these from the invalid input errors above.
  const Json unavailable{{"reason", std::string(kDeviceSignInUnavailable)}};
  if (kind == ProviderKind::Gitlab) {
    return git_domain::fail(KvrError::invalid_input(
                                "GitLab connects with a personal access token (Settings → Provider connections → Use "
                                "token). Interactive OAuth for self-hosted instances needs per-instance app "
                                "registration and lands with the cloud work (P9).")
                                .with_details(unavailable));
  }
  if (kind != ProviderKind::Github) {
    return git_domain::fail(
        KvrError::invalid_input("provider kind " + std::string(git_domain::debug_name(kind)) + " is not supported yet")
            .with_details(unavailable));
  }
  auto client_id = provider_adapters::github::github_client_id();
  if (!client_id) {
    return git_domain::fail(
        KvrError::invalid_input("no GitHub OAuth client id configured (set "
                                "TARNWICK_DESKTOP_PROVIDER_GITHUB_DEVICE_OAUTH_CLIENT_ID: see "
                                "docs/cloud-and-services-plan.md)")
            .with_details(unavailable));
  }
  KVR_TRY(auto bases, base_urls(kind, base_url));
  // No token exists yet, so the client is built without one. The call is made before the lock is
  // taken, so a slow provider does not block other flows.
  KVR_TRY(auto started, github_client_(bases.api_base, bases.web_base, std::nullopt).device_start(*client_id));
  // The fields are filled by position, so this list must follow the declaration order of
  // PendingFlow. The deadline uses the steady clock, which a change of the system time does not
  // move: with expires_in at 900, the flow ends 900 seconds from now.
  PendingFlow flow{kind,
                   bases.api_base,
                   bases.web_base,
                   started.device_code,
                   started.interval,
                   started.expires_in,
                   git_domain::time::iso_now(),
                   replacing,
                   std::chrono::steady_clock::now() + std::chrono::seconds(started.expires_in),
                   started.verification_uri};
  {
    std::lock_guard lock(pending_mutex_);
    // Flows the interface started and then left are forgotten once the
    // provider no longer accepts them.
    std::erase_if(pending_flows_, [now = std::chrono::steady_clock::now()](const auto& entry) {
      return entry.second.expires_at <= now;
    });
    pending_flows_[started.flow_id] = std::move(flow);
  }
  Json answer = Json::object();
  // This id is the key the flow was just stored under, and the caller hands it back to device_page
  // and connect_poll. The device code is not put in the answer; polling reads it from the stored
  // flow.
  answer["stateId"] = started.flow_id;
  answer["userCode"] = started.user_code;
  answer["verificationUri"] = started.verification_uri;
  answer["expiresInSecs"] = started.expires_in;
  answer["intervalSecs"] = started.interval;
  answer["scopes"] = Json::array({std::string(kDeviceFlowScopes)});
  return answer;
}

// Returns the sign-in page of a running flow only after checking it, since the address came from
// the provider's answer. An expired flow is reported like an unknown one and is left in the map.
Result<std::string> ProviderService::device_page(std::string_view state_id) const {
  std::string page;
  std::string web_base;
  {
    // Both strings are copied out under the lock, because another thread may erase the flow while
    // the checks below run.
    std::lock_guard lock(pending_mutex_);
    auto it = pending_flows_.find(std::string(state_id));
    if (it == pending_flows_.end() || it->second.expires_at <= std::chrono::steady_clock::now()) {
      return git_domain::fail(KvrError::operation_not_found(state_id));
    }
    page = it->second.verification_uri;
    web_base = it->second.web_base;
  }
  const auto refused = []() -> Result<std::string> {
    return git_domain::fail(
        KvrError::invalid_input("the provider named a sign-in page that is not on its own HTTPS address"));
  };
  // Browsers read a backslash in a web address as a slash, so a page containing one could open a
  // different host than the parser sees. Spaces and control characters are refused before parsing
  // for the same reason.
  if (page.empty() || git_domain::text::contains_control(page) || git_domain::text::contains_white_space(page) ||
      page.find('\\') != std::string::npos) {
    return refused();
  }
  auto page_origin = git_domain::url_policy::parse_origin(page);
  auto base_origin = git_domain::url_policy::parse_origin(web_base);
  // The scheme is tested separately because equal origins alone would also accept a plain HTTP
  // page for a server configured with HTTP.
  if (!page_origin || !base_origin || page_origin->scheme != "https" || *page_origin != *base_origin) return refused();
  return page;
}

// One call makes one poll; the caller repeats it at the interval it was given. While the answer is
// pending the flow is kept, and any final answer removes it.
Result<Json> ProviderService::connect_poll(std::string_view state_id) {
  PendingFlow flow;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_flows_.find(std::string(state_id));
    if (it == pending_flows_.end()) return git_domain::fail(KvrError::operation_not_found(state_id));
    // Expiry is decided locally first, which saves a request. The entry is erased here, so the
    // next poll with this id reports an unknown operation instead of expired.
    if (it->second.expires_at <= std::chrono::steady_clock::now()) {
      pending_flows_.erase(it);
      return Json{{"status", "expired"}};
    }
    // Works on a copy so that the lock is not held during the requests below.
    flow = it->second;
  }
  // Takes the lock itself, so it must not be called while the lock is held. Erasing by key does
  // nothing if the entry has already gone.
  const auto forget = [&] {
    std::lock_guard lock(pending_mutex_);
    pending_flows_.erase(std::string(state_id));
  };
  const std::string client_id = provider_adapters::github::github_client_id().value_or("");
  // A failed request returns its error without forgetting the flow, so the caller can poll again
  // with the same id.
  KVR_TRY(auto polled,
          github_client_(flow.api_base, flow.web_base, std::nullopt).device_poll(client_id, flow.device_code));
  using PollKind = provider_adapters::github::DevicePoll::Kind;
  switch (polled.kind) {
    case PollKind::Pending:
      return Json{{"status", "pending"}};
    case PollKind::SlowDown:
      // Still pending for the user, but the extra field tells the caller to wait longer between
      // polls.
      return Json{{"status", "pending"}, {"slowDown", true}};
    case PollKind::Expired:
      forget();
      return Json{{"status", "expired"}};
    case PollKind::Denied:
      forget();
      return Json{{"status", "denied"}};
    case PollKind::Granted:
      break;
  }
  // The grant has been used up, so the flow goes before the remaining steps. If one of them fails,
  // the user has to begin again with connect_start.
  forget();
  const std::string token = std::move(polled.access_token);
  auto client = github_client_(flow.api_base, flow.web_base, token);
  KVR_TRY(auto identity, client.user_profile());
  // Organizations are optional extra data: a failure here is not returned, and the connection is
  // saved with an empty list.
  auto organizations = client.orgs();

  std::string id;
  if (!flow.replacing_account_id) {
    id = "pa-" + git_domain::new_uuid_v4();
  } else {
    // The account is looked up again because it may have been removed between the start of the
    // flow and the user's approval.
    KVR_TRY(auto accounts, accounts_.list());
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const ProviderAccount& a) { return a.id == *flow.replacing_account_id; });
    if (it == accounts.end()) {
      return git_domain::fail(KvrError::invalid_input("the account being reconnected no longer exists"));
    }
    KVR_TRY(auto flow_base, canonical_installation_base(flow.web_base));
    KVR_TRY(auto account_base, installation_base(it->kind, it->base_url));
    if (flow_base != account_base) {
      return git_domain::fail(
          KvrError::invalid_input(fill("that account is on {}; this reconnect targets {}", {account_base, flow_base})));
    }
    // The user may have approved the code while signed in as someone else, and saving that token
    // would silently turn this account into another one.
    if (identity.login != it->login) {
      return git_domain::fail(KvrError::invalid_input(
          fill("this reconnect signed in as \"{}\" but the account is \"{}\"; disconnect it and add the other account "
               "instead",
               {identity.login, it->login})));
    }
    KVR_TRY(auto existing, connection_unscoped(it->id));
    // A login name can pass to another user, so the provider's user id is compared as well. An
    // account without a connection row has no stored id, and then only the login check applies.
    if (existing && existing->provider_user_id != identity.provider_user_id) {
      return git_domain::fail(KvrError::invalid_input(
          "this reconnect authenticated a different provider identity; disconnect it and add the other account "
          "separately"));
    }
    // Keeping the id makes the save below an update of the same connection rather than a second
    // one.
    id = it->id;
  }
  const std::string now = git_domain::time::iso_now();
  KVR_TRY(auto previous, connection_unscoped(id));
  KVR_TRY(auto origin, canonical_installation_base(flow.web_base));
  ProviderConnection connection;
  connection.id = id;
  connection.kind = ProviderKind::Github;
  connection.origin = origin;
  connection.provider_user_id = identity.provider_user_id;
  connection.login = identity.login;
  connection.display_name = identity.display_name;
  connection.avatar_url = identity.avatar_url;
  connection.auth_method = ProviderAuthMethod::BrowserOauth;
  connection.credential_location = ProviderCredentialLocation::LocalKeychain;
  connection.state = ProviderConnectionState::Connected;
  connection.capabilities = local_capabilities(ProviderKind::Github);
  connection.organizations = organizations ? *organizations : std::vector<std::string>{};
  connection.last_tested_at = now;
  // A reconnect keeps its first creation time; only the update and test times move to now.
  connection.created_at = previous ? previous->created_at : now;
  connection.updated_at = now;
  KVR_TRY_STATUS(persist_connected_connection(connection, token));
  // Read after the save because the answer needs the account row under the same id, which the save
  // is expected to have produced.
  KVR_TRY(auto account, accounts_.get(id));
  if (!account) return git_domain::fail(KvrError::store("the connected account row is missing"));
  Json answer = Json::object();
  answer["status"] = "connected";
  answer["account"] = git_domain::json::to_json(*account);
  answer["connection"] = git_domain::json::to_json(connection);
  return answer;
}

// Saves token and metadata as one step as far as two stores allow. The token already held is read
// before it is overwritten, since it could not be recovered afterwards.
Status ProviderService::persist_connected_connection(const ProviderConnection& connection, std::string_view token) {
  KVR_TRY(auto existing, connection_unscoped(connection.id));
  KVR_TRY(auto account, accounts_.get(connection.id));
  std::optional<std::string> previous;
  if (existing) {
    // Stops before anything is written, so a connection held by the gateway does not also gain a
    // local token.
    if (existing->credential_location == ProviderCredentialLocation::Gateway) {
      return git_domain::fail(KvrError::invalid_input(kGatewayHeldText));
    }
    // The stored login is used here, not the new one, because the token being looked up was saved
    // for the old record.
    KVR_TRY(previous, credentials_.retrieve_provider_token(existing->id, existing->kind, existing->login));
  } else if (account) {
    KVR_TRY(previous, credentials_.retrieve_provider_token(account->id, account->kind, account->login));
  }
  // If this write fails, the metadata has not been touched and there is nothing to undo.
  KVR_TRY_STATUS(credentials_.store_provider_token(connection.id, token));
  auto written = connections_.upsert(connection);
  if (written) return {};
  // With an earlier token, that one is put back; for a new connection the fresh token is deleted.
  // Either way the caller then gets the database error, unless the undo fails too, which has its
  // own message below.
  auto restored = previous ? credentials_.store_provider_token(connection.id, *previous)
                           : credentials_.delete_provider_token(connection.id);
  if (restored) return std::unexpected(std::move(written).error());
  return git_domain::fail(KvrError::operation_failed(
      "provider account connection",
      "the account metadata could not be saved and the credential store could not be returned to its prior state: " +
          restored.error().what_happened()));
}

// ---- token connections -------------------------------------------------------


Result<provider_adapters::ProviderIdentity> ProviderService::read_identity(ProviderKind kind,
                                                                           const std::optional<std::string>& base_url,
                                                                           const std::string& token) {
  KVR_TRY(auto bases, base_urls(kind, base_url));
  if (kind == ProviderKind::Gitlab) return gitlab_client_(bases.web_base, token).user_profile();
  return github_client_(bases.api_base, bases.web_base, token).user_profile();
}

// Proves the token by reading its owner's profile before anything is stored, so a rejected token
// leaves both stores as they were.
Result<ProviderConnection> ProviderService::connect_token(const ProviderTokenConnectRequest& request) {
  // Pasted tokens often carry a trailing newline. Trimming removes it, so the check below refuses
  // only control characters inside the token.
  const std::string token(git_domain::text::trim(request.token.value));
  if (token.empty()) return git_domain::fail(KvrError::invalid_input("the provider token is empty"));
  // A line break inside would end the Authorization header and start
  // another one of the pasted text's choosing.
  if (std::any_of(token.begin(), token.end(), [](char c) {
        // Where char is signed, byte 0xC3 would be -61 and pass as lower than 0x20. The cast makes
        // it 195, so only real control characters match.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
      })) {
    return git_domain::fail(KvrError::invalid_input(
        "the provider token contains a line break or another control character; paste the token alone"));
  }
  if (request.kind != ProviderKind::Github && request.kind != ProviderKind::Gitlab) {
    return git_domain::fail(KvrError::invalid_input("token connections currently support GitHub and GitLab"));
  }
  KVR_TRY(auto bases, base_urls(request.kind, request.base_url));
  KVR_TRY(auto canonical, canonical_installation_base(bases.web_base));
  KVR_TRY(auto origin, git_domain::url_policy::parse_origin(canonical));

  provider_adapters::ProviderIdentity identity;
  std::vector<std::string> organizations;
  if (request.kind == ProviderKind::Gitlab) {
    auto client = gitlab_client_(bases.web_base, token);
    KVR_TRY(identity, client.user_profile());
    // A token may be valid yet not allowed to list groups, so that failure leaves the list empty
    // and does not refuse the connection.
    if (auto groups = client.groups()) organizations = std::move(*groups);
  } else {
    auto client = github_client_(bases.api_base, bases.web_base, token);
    KVR_TRY(identity, client.user_profile());
    if (auto orgs = client.orgs()) organizations = std::move(*orgs);
  }

  std::string id;
  std::optional<std::string> created_at;
  if (!request.replacing_connection_id) {
    id = "pa-" + git_domain::new_uuid_v4();
  } else {
    // For a reconnect, the stored connection must agree on provider, server and user before its id
    // is reused.
    KVR_TRY(auto stored, connection_unscoped(*request.replacing_connection_id));
    if (!stored) {
      return git_domain::fail(KvrError::invalid_input(
          fill("no provider connection with id \"{}\"; add this as a separate account", {*request.replacing_connection_id})));
    }
    const auto same_server = KvrError::invalid_input("a reconnect must keep the same provider and server");
    if (stored->kind != request.kind) return git_domain::fail(same_server);
    KVR_TRY(auto stored_origin, git_domain::url_policy::parse_origin(stored->origin));
    // The origins are compared first and then the whole canonical base, so two installations under
    // different paths of one host stay separate.
    if (stored_origin.to_string() != origin.to_string()) return git_domain::fail(same_server);
    KVR_TRY(auto stored_base, canonical_installation_base(stored->origin));
    if (stored_base != canonical) return git_domain::fail(same_server);
    // Only the user id decides here. Someone who renamed their login at the provider can still
    // reconnect, and the new name is saved.
    if (stored->provider_user_id != identity.provider_user_id) {
      return git_domain::fail(KvrError::invalid_input(
          "this token belongs to a different provider identity; add it as a separate account"));
    }
    if (stored->credential_location == ProviderCredentialLocation::Gateway) {
      return git_domain::fail(KvrError::invalid_input(
          "this browser-authorized connection must be reconnected through the provider gateway"));
    }
    id = stored->id;
    // Stays empty for a new connection, which then takes the current time as its creation time.
    created_at = stored->created_at;
  }

  const std::string now = git_domain::time::iso_now();
  ProviderConnection connection;
  connection.id = id;
  connection.kind = request.kind;
  connection.origin = canonical;
  connection.provider_user_id = identity.provider_user_id;
  connection.login = identity.login;
  connection.display_name = identity.display_name;
  connection.avatar_url = identity.avatar_url;
  connection.auth_method = ProviderAuthMethod::PersonalAccessToken;
  connection.credential_location = ProviderCredentialLocation::LocalKeychain;
  connection.state = ProviderConnectionState::Connected;
  connection.capabilities = local_capabilities(request.kind);
  connection.organizations = std::move(organizations);
  connection.last_tested_at = now;
  connection.created_at = created_at.value_or(now);
  connection.updated_at = now;
  KVR_TRY_STATUS(persist_connected_connection(connection, token));
  return connection;
}

// The replacement's token is stored before the record is swapped, so the links never point to a
// connection that has no credential yet.
Status ProviderService::replace_connection_preserving_links(std::string_view old_id,
                                                            const ProviderConnection& replacement,
                                                            std::string_view token, const Scope& owner) {
  KVR_TRY_STATUS(credentials_.store_provider_token(replacement.id, token));
  auto replaced = connections_.replace_preserving_links(old_id, replacement, owner.value_or(""));
  const bool ids_differ = old_id != replacement.id;
  if (replaced) {
    // With equal ids the store call above has already overwritten the old token, and deleting by
    // the old id would remove the new one. The result is ignored because the swap itself has
    // succeeded.
    if (ids_differ) (void)credentials_.delete_provider_token(old_id);
    return {};
  }
  // The swap failed, so the token stored for the new id belongs to no record and is removed.
  if (ids_differ) (void)credentials_.delete_provider_token(replacement.id);
  return replaced;
}

// ---- disconnect --------------------------------------------------------------

Status ProviderService::disconnect_scoped(std::string_view id, const Scope& scope) {
  KVR_TRY(auto visible, connections_.get_scoped(id, scope));
  // There is no local token to delete for these, so removing the record is the whole job.
  if (visible && visible->credential_location == ProviderCredentialLocation::Gateway) {
    return connections_.remove(id);
  }
  ProviderKind kind = ProviderKind::Github;
  std::string login;
  // The branches below only choose the record, its removal and the error texts. The order of the
  // credential steps is then written once for both.
  std::function<Status()> remove_record;
  std::string_view what;
  std::string_view text_prefix;
  if (visible) {
    kind = visible->kind;
    login = visible->login;
    remove_record = [&] { return connections_.remove(id); };
    what = "provider connection disconnect";
    text_prefix = "the connection metadata could not be removed and its credential could not be restored: ";
  } else {
    KVR_TRY(auto account, accounts_.get(id));
    if (!account) return git_domain::fail(KvrError::invalid_input("unknown account " + in_quotes(id)));
    kind = account->kind;
    login = account->login;
    remove_record = [&] { return accounts_.remove(id); };
    what = "provider account disconnect";
    text_prefix = "the account metadata could not be removed and its credential could not be restored: ";
  }
  // Read before the delete, because this copy is the only way to put the token back if the record
  // cannot be removed.
  KVR_TRY(auto token, credentials_.retrieve_provider_token(id, kind, login));
  // If the delete fails, the record stays and the user can try again. Removing the record first
  // could leave a token behind that no entry points to.
  KVR_TRY_STATUS(credentials_.delete_provider_token(id));
  auto removed = remove_record();
  if (removed) return {};
  // Nothing was stored, so there is nothing to put back and the removal error stands alone.
  if (!token) return removed;
  auto restored = credentials_.store_provider_token(id, *token);
  // The token is back and the record is still there, so the caller sees the plain removal error
  // and can repeat the disconnect.
  if (restored) return removed;
  return git_domain::fail(KvrError::operation_failed(what, std::string(text_prefix) + restored.error().what_happened()));
}

// Accounts are read without a scope and then filtered by the ids of the connections the scope can
// see. An account without such a connection is left out, and the order of the account list is
// kept.
Result<std::vector<ProviderAccount>> ProviderService::accounts_list_scoped(const Scope& scope) const {
  KVR_TRY(auto visible, connections_.list_scoped(scope));
  std::set<std::string> ids;
  for (const auto& connection : visible) ids.insert(connection.id);
  KVR_TRY(auto accounts, accounts_.list());
  std::vector<ProviderAccount> out;
  for (auto& account : accounts) {
    if (ids.contains(account.id)) out.push_back(std::move(account));
  }
  return out;
}

}  // namespace app_core::providers
