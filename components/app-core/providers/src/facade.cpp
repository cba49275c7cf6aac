/*
 * Serves provider requests either from ProviderService, for connections whose token is held on
 * this device, or from the cloud gateway through cloud_. Operations on a stored connection or link
 * read the cached product account with scope(), look the record up under that account, and only
 * then branch on where the credential is held. Gateway connections and repositories go through the
 * mapper functions before they are stored or handed back. The pull request and comment readers
 * follow the gateway's cursors up to a page limit and mark a cut list as partial. A failing step
 * returns at once, so anything stored by an earlier step stays stored.
 */
#include "app_core/providers/facade.hpp"

#include <unordered_set>

#include "cloud_sync/sync.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/url_policy.hpp"

namespace app_core::providers {

using git_domain::KvrError;
using git_domain::ProviderKind;
using git_domain::Result;
using git_domain::Status;
using git_domain::json::Json;
using namespace git_domain::collaboration;

namespace {

constexpr std::string_view kNotAvailable = "the provider connection is not available for the signed-in product account";

// True for Gateway alone. LocalKeychainWithGateway counts as local here, because its token is also
// on this device and the service can use it without the gateway.
bool is_gateway(const ProviderConnection& connection) {
  return connection.credential_location == ProviderCredentialLocation::Gateway;
}

// A gateway page's next cursor. An empty text is taken as the end of the
// list: the gateway call would read it as "no cursor" and serve the first
// page again.
std::optional<std::string> next_cursor(const GatewayJson& page) {
  if (!page.is_object()) return std::nullopt;
  auto it = page.find("nextCursor");
  // A missing, null or numeric cursor also ends the list. The is_string test has to come before
  // get_ref, which throws when the JSON value has another type.
  if (it == page.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Checks whole characters at both ends, since white space outside ASCII takes several bytes in
// UTF-8. Empty text gives false, which also keeps size() - 1 below from wrapping around.
bool starts_or_ends_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  if (git_domain::text::find_white_space(text) == 0) return true;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character.
  // For text ending in E3 80 80 it passes both 80 bytes and stops at E3, so the test below sees
  // the full character instead of a stray byte.
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  return git_domain::text::contains_white_space(text.substr(last));
}

}  // namespace

// Run before the gateway is asked for pull requests or activity, so a connection already recorded
// as unusable fails without a network call. It judges the stored state only and does not refresh
// it.
Status require_connected_gateway_connection(const ProviderConnection& connection) {
  switch (connection.state) {
    case ProviderConnectionState::Connected:
      return {};
    // Both states mean that the account is known but needs more rights, so the message asks for
    // added authorization and not for a new connection.
    case ProviderConnectionState::InsufficientScope:
    case ProviderConnectionState::SsoRequired:
      return git_domain::fail(KvrError::provider_auth_failed(
          "the linked provider connection needs additional authorization; reconnect it in Settings"));
    case ProviderConnectionState::Unreachable:
    case ProviderConnectionState::TlsError:
      return git_domain::fail(KvrError::provider_unreachable(
          "the linked provider server is not currently reachable; test the connection in Settings"));
    // Takes the remaining states, and a state added to the enum later would also land here and ask
    // the user to reconnect.
    default:
      return git_domain::fail(
          KvrError::provider_auth_failed("the linked provider connection must be reconnected in Settings"));
  }
}

// Accepts a page URL only when its origin equals that of the connection. The text checks come
// first, and the URL is returned exactly as received, so the path and query are not rewritten.
Result<std::string> checked_provider_page_url(std::string_view connection_origin, std::string_view url) {
  // Browsers read a backslash in an https address as a slash, so a URL containing one could name a
  // different host to the browser than to the parser. The length limit counts bytes: 4096 passes
  // and 4097 is refused.
  if (url.empty() || url.size() > 4096 || starts_or_ends_with_white_space(url) ||
      url.find('\\') != std::string_view::npos || git_domain::text::contains_control(url)) {
    return git_domain::fail(KvrError::invalid_input("the provider page URL is not a safe absolute URL"));
  }
  KVR_TRY(auto origin, git_domain::url_policy::parse_origin(connection_origin));
  KVR_TRY(auto page, git_domain::url_policy::parse_origin(url));
  if (!(origin == page)) {
    return git_domain::fail(
        KvrError::invalid_input("the provider page is on a different server than the linked repository connection"));
  }
  return std::string(url);
}

// ---- scope and visibility ----------------------------------------------------

Result<Scope> ProviderFacade::scope() const { return cloud_.cached_product_account_id(); }

// The common gate for operations on a connection id. An id that the lookup does not find under
// this scope gets the same message whatever the reason, so the caller does not learn whether it
// exists for another account.
Result<ProviderConnection> ProviderFacade::visible_connection(std::string_view id, const Scope& scope) const {
  KVR_TRY(auto connection, service_.connections().get_scoped(id, scope));
  if (!connection) return git_domain::fail(KvrError::invalid_input(kNotAvailable));
  return std::move(*connection);
}

// For callers that cannot work signed out: an empty scope becomes the sign-in error here, while an
// error from reading the scope is passed on unchanged.
Result<std::string> ProviderFacade::require_provider_product_account_id() {
  KVR_TRY(auto current, scope());
  if (!current) return git_domain::fail(KvrError::cloud_auth_required());
  return *current;
}

// ---- connections -------------------------------------------------------------

Result<Json> ProviderFacade::provider_connect_start(ProviderKind kind, const std::optional<std::string>& base_url,
                                                    const std::optional<std::string>& replacing_account_id) {
  return service_.connect_start(kind, base_url, replacing_account_id);
}

Result<Json> ProviderFacade::provider_connect_poll(std::string_view state_id) { return service_.connect_poll(state_id); }

Result<std::vector<ProviderAccount>> ProviderFacade::provider_accounts_list() {
  KVR_TRY(auto current, scope());
  return service_.accounts_list_scoped(current);
}

Result<std::vector<ProviderConnection>> ProviderFacade::provider_connections_list() {
  KVR_TRY(auto current, scope());
  return service_.connections().list_scoped(current);
}

// Removes a connection on the gateway first, when the gateway takes part in it, and then on this
// device. A LocalKeychainWithGateway connection therefore takes the remote path too, unlike in the
// operations that branch on is_gateway.
Status ProviderFacade::provider_disconnect(std::string_view connection_id) {
  KVR_TRY(auto current, scope());
  KVR_TRY(auto connection, visible_connection(connection_id, current));
  if (connection.credential_location == ProviderCredentialLocation::LocalKeychain) {
    return service_.disconnect_scoped(connection_id, current);
  }
  if (!current) return git_domain::fail(KvrError::cloud_auth_required());
  auto remote = cloud_.provider_disconnect(connection_id);
  // KVR-CLOUD-0404 does not stop the local removal. Any other gateway failure returns before the
  // local record is touched, so the connection stays listed and the disconnect can be tried again.
  if (!remote && remote.error().code() != "KVR-CLOUD-0404") return remote;
  return service_.disconnect_scoped(connection_id, current);
}

Result<Json> ProviderFacade::provider_auth_state(std::string_view connection_id) {
  KVR_TRY(auto current, scope());
  KVR_TRY(auto connection, visible_connection(connection_id, current));
  // A gateway connection is answered from its stored record without asking the gateway, so the
  // state is as old as lastTestedAt, which is null when no test time is stored.
  if (is_gateway(connection)) {
    Json answer = Json::object();
    answer["state"] = git_domain::json::to_json(connection.state);
    answer["login"] = connection.login;
    answer["lastTestedAt"] = connection.last_tested_at ? Json(*connection.last_tested_at) : Json(nullptr);
    return answer;
  }
  return service_.auth_state(connection_id);
}

// A local connection is tested by the service. For a gateway one, the answer holds two parts: the
// connection record, which is mapped and stored, and the health result, which becomes the returned
// status, time and message.
Result<ProviderConnectionTestResult> ProviderFacade::provider_connection_test(std::string_view connection_id) {
  KVR_TRY(auto current, scope());
  KVR_TRY(auto connection, visible_connection(connection_id, current));
  if (!is_gateway(connection)) return service_.test_connection(connection_id);
  if (!current) return git_domain::fail(KvrError::cloud_auth_required());
  KVR_TRY(auto answer, cloud_.provider_connection_test(connection_id));
  if (!answer.is_object() || !answer.contains("connection")) {
    return git_domain::fail(KvrError::cloud_sync("provider test response carried no connection"));
  }
  KVR_TRY(auto mapped, gateway_provider_connection(answer["connection"]));
  // Must stay ahead of the store call: an answer about another connection would otherwise
  // overwrite that connection's record under this account.
  if (mapped.id != connection_id) {
    return git_domain::fail(KvrError::cloud_sync("provider test response belonged to a different connection"));
  }
  // Stored before the health part is read, so the refreshed connection is kept even when a missing
  // or malformed health result makes the call fail.
  KVR_TRY_STATUS(service_.connections().upsert_gateway_reconciled(mapped, *current));
  if (!answer.contains("health")) {
    return git_domain::fail(KvrError::cloud_sync("provider test response carried no health result"));
  }
  const auto& health = answer["health"];
  KVR_TRY(auto status_text, gateway_required_string(health, "status", "provider connection test"));
  KVR_TRY(auto status, gateway_connection_state(status_text));
  KVR_TRY(auto checked_at, gateway_required_string(health, "checkedAt", "provider connection test"));
  ProviderConnectionTestResult result;
  result.connection = std::move(mapped);
  result.status = status;
  result.checked_at = std::move(checked_at);
  // The error code is optional and is passed on as the message. When it is absent or not a string,
  // the result keeps its default message and the test still succeeds.
  if (health.is_object() && health.contains("errorCode") && health["errorCode"].is_string()) {
    result.message = health["errorCode"].get<std::string>();
  }
  return result;
}

// Connects a token on this device and, for GitLab with a base URL and a signed-in account, also
// tries to enrol it with the gateway. The local connection comes first and its failure ends the
// call, while a failed enrolment does not.
Result<ProviderConnection> ProviderFacade::provider_connect_token(const ProviderTokenConnectRequest& request) {
  if (request.kind != ProviderKind::Gitlab || !request.base_url) return service_.connect_token(request);
  const std::string token(git_domain::text::trim(request.token.value));
  const std::string base_url = *request.base_url;
  // Deliberately not wrapped in KVR_TRY: a scope that cannot be read is treated like being signed
  // out, and the token is then connected on this device only.
  auto current = scope();
  if (!current || !*current) return service_.connect_token(request);
  const std::string owner = **current;
  // Looked up before connect_token runs, because that call receives the same replacing id and may
  // change the stored connection. Only a previous connection that was already shared with the
  // gateway is remembered.
  std::optional<ProviderConnection> remembered;
  if (request.replacing_connection_id) {
    auto previous = service_.connections().get_scoped(*request.replacing_connection_id, *current);
    if (previous && *previous &&
        (*previous)->credential_location == ProviderCredentialLocation::LocalKeychainWithGateway) {
      remembered = **previous;
    }
  }
  KVR_TRY(auto local, service_.connect_token(request));
  auto enrolled = cloud_.provider_enroll_pat("gitlab-self-managed", token, base_url);
  if (enrolled && enrolled->is_object() && enrolled->contains("connection")) {
    // An answer that cannot be mapped is dropped without an error and handled like a failed
    // enrolment.
    if (auto gateway = gateway_provider_connection((*enrolled)["connection"])) {
      // Keeps the local record's details but takes the gateway's id, so later gateway calls can
      // name this connection by the id stored here. The record under local.id is replaced, and the
      // token is passed along because credentials are kept per connection.
      ProviderConnection replacement = local;
      replacement.id = gateway->id;
      replacement.credential_location = ProviderCredentialLocation::LocalKeychainWithGateway;
      KVR_TRY_STATUS(service_.replace_connection_preserving_links(local.id, replacement, token, owner));
      return replacement;
    }
  }
  if (remembered) {
    ProviderConnection replacement = local;
    replacement.credential_location = ProviderCredentialLocation::LocalKeychainWithGateway;
    KVR_TRY_STATUS(service_.replace_connection_preserving_links(remembered->id, replacement, token, owner));
    return replacement;
  }
  return local;
}

// Needs a signed-in account, which is checked before the kind. Only the two public services have a
// gateway name here, so any other kind is refused without a network call.
Result<GatewayJson> ProviderFacade::provider_browser_connect_start(ProviderKind kind) {
  KVR_TRY(auto current, scope());
  if (!current) return git_domain::fail(KvrError::cloud_auth_required());
  std::string_view text;
  if (kind == ProviderKind::Github) {
    text = "github";
  } else if (kind == ProviderKind::Gitlab) {
    text = "gitlab";
  } else {
    return git_domain::fail(KvrError::invalid_input(
        "browser authorization is available for the public GitHub and GitLab services only"));
  }
  return cloud_.provider_browser_start(text);
}

// Reports the state of a browser authorization. Once the attempt carries a connection, it is
// stored for the current account before the answer is built, so a caller that sees a connection
// can already find it in the store.
Result<Json> ProviderFacade::provider_browser_connect_poll(std::string_view state_id) {
  KVR_TRY(auto current, scope());
  if (!current) return git_domain::fail(KvrError::cloud_auth_required());
  KVR_TRY(auto answer, cloud_.provider_browser_poll(state_id));
  if (!answer.is_object() || !answer.contains("attempt")) {
    return git_domain::fail(KvrError::cloud_sync("provider authorization response carried no attempt"));
  }
  const auto& attempt = answer["attempt"];
  KVR_TRY(auto status, gateway_required_string(attempt, "status", "provider authorization"));
  Json out = Json::object();
  out["status"] = status;
  // Passed on as the gateway sent it. An attempt that reports an error is still a successful poll,
  // and the caller has to look at status and error.
  if (attempt.contains("error")) out["error"] = Json(attempt["error"]);
  if (attempt.contains("connection")) {
    KVR_TRY(auto connection, gateway_provider_connection(attempt["connection"]));
    KVR_TRY_STATUS(service_.connections().upsert_gateway_reconciled(connection, *current));
    out["connection"] = git_domain::json::to_json(connection);
  }
  return out;
}

Result<GatewayJson> ProviderFacade::provider_app_install_start() {
  KVR_TRY(auto current, scope());
  if (!current) return git_domain::fail(KvrError::cloud_auth_required());
  return cloud_.provider_app_install_start();
}

// ---- pull requests -------------------------------------------------------------

Result<PullRequestSnapshot> ProviderFacade::provider_prs(std::string_view repository_id) {
  KVR_TRY(auto access, repo_and_cli_(repository_id));
  KVR_TRY(auto current, scope());
  KVR_TRY(auto linked, service_.linked_provider_scoped(repository_id, access.second, current));
  // A repository without a usable link is a normal case and gives an empty snapshot, not an error.
  if (!linked) return PullRequestSnapshot{};
  if (is_gateway(linked->connection)) return gateway_prs(repository_id, *linked);
  KVR_TRY(auto local, service_.prs_snapshot(repository_id, access.second));
  PullRequestSnapshot snapshot;
  snapshot.pull_requests = std::move(local.pull_requests);
  for (auto& pr : snapshot.pull_requests) {
    // The cache time is reported once, on the snapshot, so the copies on the single checks are
    // cleared.
    for (auto& check : pr.checks) check.cached_at.reset();
    if (pr.details_partial) snapshot.partial = true;
  }
  snapshot.freshness = local.cached_at ? ProviderDataFreshness::Cached : ProviderDataFreshness::Live;
  snapshot.cached_at = std::move(local.cached_at);
  return snapshot;
}

Result<PullRequestSnapshot> ProviderFacade::gateway_prs(std::string_view repository_id, const LinkedProvider& linked) {
  KVR_TRY_STATUS(require_connected_gateway_connection(linked.connection));
  PullRequestSnapshot snapshot;
  std::optional<std::string> cursor;
  // Pages still allowed after the first. With a limit of 3 it starts at 2 and falls to 1 and 0,
  // and a cursor on the third page then ends the loop with the warning. The limit must be at least
  // 1, or this unsigned value wraps around.
  std::uint32_t further = kGatewayPullRequestPages - 1;
  while (true) {
    std::optional<std::string_view> cursor_view;
    if (cursor) cursor_view = *cursor;
    KVR_TRY(auto page, cloud_.provider_pull_requests(linked.connection.id, linked.link.provider_repository_id, "all",
                                                     cursor_view, kGatewayPullRequestPageSize));
    if (!page.is_object() || !page.contains("pullRequests") || !page["pullRequests"].is_array()) {
      return git_domain::fail(KvrError::cloud_sync("provider response carried no pull request list"));
    }
    for (const auto& element : page["pullRequests"]) {
      // One pull request that cannot be mapped fails the whole call, and the pages gathered so far
      // are discarded.
      KVR_TRY(auto pr, gateway_pull_request(repository_id, element));
      snapshot.pull_requests.push_back(std::move(pr));
    }
    KVR_TRY(auto metadata, gateway_provider_page_metadata(page, "provider pull request list"));
    append_provider_warnings(snapshot.warnings, metadata.warnings);
    if (metadata.partial) snapshot.partial = true;
    // A single cached page marks the whole snapshot as Cached, and a later live page does not turn
    // it back.
    if (metadata.freshness == ProviderDataFreshness::Cached) {
      snapshot.freshness = ProviderDataFreshness::Cached;
      snapshot.cached_at = metadata.cached_at;
    }
    cursor = next_cursor(page);
    if (!cursor) break;
    // Tested only when another page exists, so a list that ends exactly at the limit is complete
    // and gets no warning.
    if (further == 0) {
      append_provider_warnings(snapshot.warnings,
                               {bounded_provider_warning("Only the newest 60 pull or merge requests were loaded. Older "
                                                         "review history remains on the provider.")});
      snapshot.partial = true;
      break;
    }
    --further;
  }
  for (const auto& pr : snapshot.pull_requests) {
    if (pr.details_partial) snapshot.partial = true;
  }
  return snapshot;
}

Result<PrActivitySnapshot> ProviderFacade::provider_pr_comments(std::string_view repository_id, std::uint64_t number) {
  KVR_TRY(auto access, repo_and_cli_(repository_id));
  KVR_TRY(auto current, scope());
  KVR_TRY(auto linked, service_.linked_provider_scoped(repository_id, access.second, current));
  if (!linked) return PrActivitySnapshot{};
  if (is_gateway(linked->connection)) return gateway_activity(*linked, number);
  KVR_TRY(auto comments, service_.pr_comments(repository_id, number, access.second));
  PrActivitySnapshot snapshot;
  snapshot.comments = std::move(comments);
  return snapshot;
}

// Gathers the pages first, then removes duplicates and sorts, because one comment can turn up on
// two pages when new activity shifts the list between calls.
Result<PrActivitySnapshot> ProviderFacade::gateway_activity(const LinkedProvider& linked, std::uint64_t number) {
  KVR_TRY_STATUS(require_connected_gateway_connection(linked.connection));
  PrActivitySnapshot snapshot;
  std::vector<PrComment> collected;
  std::optional<std::string> cursor;
  std::uint32_t pages = 0;
  while (true) {
    std::optional<std::string_view> cursor_view;
    if (cursor) cursor_view = *cursor;
    KVR_TRY(auto page, cloud_.provider_pull_request_activity(linked.connection.id, linked.link.provider_repository_id,
                                                             number, cursor_view, kGatewayActivityPageSize));
    KVR_TRY(auto records, gateway_pull_request_activity(page, number));
    collected.insert(collected.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    KVR_TRY(auto metadata, gateway_provider_page_metadata(page, "provider review activity"));
    append_provider_warnings(snapshot.warnings, metadata.warnings);
    if (metadata.partial) snapshot.partial = true;
    cursor = next_cursor(page);
    if (!cursor) break;
    // Counts pages that had a successor. With a limit of 3, the third page's cursor raises the
    // count to 3 and stops the loop, whereas a third page without a cursor has already left it
    // above.
    if (++pages == kGatewayActivityPages) {
      append_provider_warnings(snapshot.warnings,
                               {bounded_provider_warning("Only the newest 1,000 comments and reviews were loaded. Older "
                                                         "activity remains on the provider.")});
      snapshot.partial = true;
      break;
    }
  }
  std::unordered_set<std::string> seen;
  for (auto& comment : collected) {
    // The first copy of an id wins. insert copies the id into the set before the comment is moved,
    // so the set does not depend on the moved-from record.
    if (seen.insert(comment.id).second) snapshot.comments.push_back(std::move(comment));
  }
  // Sorted last, over all pages together, since the order within single pages says nothing about
  // the merged list.
  sort_comments_by_created_at(snapshot.comments);
  return snapshot;
}

// Returns the URL only for a linked repository, because the link's connection supplies the origin
// to compare with. Unlike the list calls, a missing link is an error here.
Result<std::string> ProviderFacade::provider_resource_url(std::string_view repository_id, std::string_view url) {
  KVR_TRY(auto access, repo_and_cli_(repository_id));
  KVR_TRY(auto current, scope());
  KVR_TRY(auto linked, service_.linked_provider_scoped(repository_id, access.second, current));
  if (!linked) {
    return git_domain::fail(
        KvrError::invalid_input("connect and link this repository to its provider before opening provider pages"));
  }
  return checked_provider_page_url(linked->connection.origin, url);
}

// ---- links and discovery -------------------------------------------------------

Result<RepositoryProviderLink> ProviderFacade::provider_repository_link(const ProviderRepositoryLinkRequest& request) {
  KVR_TRY(auto access, repo_and_cli_(request.repository_id));
  KVR_TRY(auto current, scope());
  KVR_TRY(auto connection, visible_connection(request.connection_id, current));
  if (!is_gateway(connection)) return service_.link_repository_scoped(request, access.second, current);
  if (!current) return git_domain::fail(KvrError::cloud_auth_required());
  return service_.link_gateway_repository(request, access.second, current, cloud_, request.provider_repository_id);
}

// Needs the repository only as a catalogue entry and runs no Git command, so it uses the catalogue
// directly where the linking call uses repo_and_cli_. An unknown id is an error, which sets it
// apart from a known repository without links.
Result<std::vector<RepositoryProviderLink>> ProviderFacade::provider_repository_links(std::string_view repository_id) {
  KVR_TRY(auto repository, catalogue_.get(repository_id));
  if (!repository) return git_domain::fail(KvrError::repo_not_found(repository_id));
  KVR_TRY(auto current, scope());
  return service_.repository_links_scoped(repository_id, current);
}

Status ProviderFacade::provider_repository_unlink(std::string_view repository_id, std::string_view remote_name) {
  KVR_TRY(auto repository, catalogue_.get(repository_id));
  if (!repository) return git_domain::fail(KvrError::repo_not_found(repository_id));
  KVR_TRY(auto current, scope());
  return service_.unlink_repository_scoped(repository_id, remote_name, current);
}

// Fetches a single page and leaves the paging to the caller, who passes the returned cursor back
// in. The limit is handed on unchanged to whichever side holds the connection.
Result<ProviderRepositoryPage> ProviderFacade::provider_repositories_discover(std::string_view connection_id,
                                                                             const std::optional<std::string>& cursor,
                                                                             std::uint32_t limit) {
  KVR_TRY(auto current, scope());
  KVR_TRY(auto connection, visible_connection(connection_id, current));
  if (!is_gateway(connection)) return service_.discover_repositories(connection_id, cursor, limit);
  if (!current) return git_domain::fail(KvrError::cloud_auth_required());
  std::optional<std::string_view> cursor_view;
  if (cursor) cursor_view = *cursor;
  KVR_TRY(auto answer, cloud_.provider_repositories(connection_id, cursor_view, limit));
  if (!answer.is_object() || !answer.contains("repositories") || !answer["repositories"].is_array()) {
    return git_domain::fail(KvrError::cloud_sync("provider discovery carried no repository list"));
  }
  ProviderRepositoryPage page;
  for (const auto& element : answer["repositories"]) {
    // As with pull requests, one element that cannot be mapped refuses the whole page, so the
    // caller does not get a silently shortened list.
    KVR_TRY(auto repository, gateway_provider_repository(element));
    page.repositories.push_back(std::move(repository));
  }
  if (answer.contains("nextCursor") && answer["nextCursor"].is_string()) {
    page.next_cursor = answer["nextCursor"].get<std::string>();
  }
  return page;
}

}  // namespace app_core::providers
