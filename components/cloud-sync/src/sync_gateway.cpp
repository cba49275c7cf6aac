// Authorised calls: the provider gateway, the provider hand-off pages and
// the hosted AI completion.

#include <algorithm>

#include "cloud_sync/sync.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/url_policy.hpp"

namespace cloud_sync::sync {

using git_domain::text::textf;
namespace {

using git_domain::fail;
using transport::JsonResponse;

// Sends authorised requests to the cloud gateway and turns each answer into JSON or a KvrError.
// The provider calls check ids, cursors and page sizes first, because these are pasted unescaped
// into the path, then go through authorized_gateway_call. That call holds the process guard,
// refresh_mutex_ and session_mutex_, refreshes the session when due and retries once after
// KVR-CLOUD-0401. Browser authorization spans several calls: a start call stores one pending
// hand-off under its own mutex, and opening the page or polling must name the same attempt id.
// ai_complete shares the locks and the retry but reads the response status itself.
bool is_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The prefixes run past the host into the path, so a host that merely begins with the same letters
// cannot match. The two OAuth prefixes end in '?', which pins the whole path as well.
constexpr std::string_view kGithubOauthPrefix = "https://github.com/login/oauth/authorize?";
constexpr std::string_view kGitlabOauthPrefix = "https://gitlab.com/oauth/authorize?";
// Stops before the app name, so validate_provider_handoff_url has to check the rest of the path
// and the query separately.
constexpr std::string_view kGithubAppPrefix = "https://github.com/apps/";

// The text is fixed and leaves the address out, so a rejected URL does not travel on in the error
// message.
KvrError unexpected_destination() {
  return KvrError::cloud_sync("the provider authorization response carried an unexpected browser destination");
}

// Used both when nothing is pending and when a different attempt is, so a caller cannot tell the
// two cases apart.
KvrError no_longer_pending() { return KvrError::cloud_sync("this provider authorization attempt is no longer pending"); }

}  // namespace

// ---- path segments -------------------------------------------------------------

Result<std::string_view> connector_path_segment(std::string_view value, std::string_view what) {
  // Accepts 1 to 128 ASCII letters, digits, '-' or '_'. Slash, dot, '?', '&' and '%' all fail, so
  // the value stays one path segment when inserted as it is.
  if (value.empty() || value.size() > 128 || !std::all_of(value.begin(), value.end(), is_segment_char)) {
    return fail(KvrError::invalid_input(textf("invalid {} id", what)));
  }
  // The result is a view of the caller's text, not a copy, and lives only as long as that text.
  return value;
}

// Keeps the id as text, so a 32-digit value cannot overflow an integer. A leading zero is refused,
// which rules out "0" and "007" while "42" passes, and leaves one spelling for each number.
Result<std::string_view> connector_numeric_segment(std::string_view value, std::string_view what) {
  if (value.empty() || value.size() > 32 || value.front() == '0' || !std::all_of(value.begin(), value.end(), is_digit)) {
    return fail(KvrError::invalid_input(textf("invalid {} id", what)));
  }
  return value;
}

// Treats an absent cursor and an empty one alike: both succeed with no value, and callers then
// leave the parameter out. Unlike repository ids, a cursor may start with zero, so "0" is
// accepted.
Result<std::optional<std::string_view>> optional_numeric_cursor(std::optional<std::string_view> cursor) {
  if (!cursor || cursor->empty()) return std::optional<std::string_view>();
  if (cursor->size() > 32 || !std::all_of(cursor->begin(), cursor->end(), is_digit)) {
    return fail(KvrError::invalid_input("invalid provider page cursor"));
  }
  return cursor;
}

// ---- authorised sending --------------------------------------------------------

KvrError CloudSync::clear_after_refusal(KvrError refusal) {
  // When the cleanup fails, its error replaces the refusal, so the caller learns that local
  // account data may remain. The refusal comes back only after the whole cleanup succeeded.
  if (auto cleared = clear_local_session_locked(); !cleared) return std::move(cleared).error();
  return refusal;
}

// Sends at most twice. The caller must already hold the session locks, because this may refresh or
// clear the stored session.
Result<JsonResponse> CloudSync::send_with_one_retry(
    const std::string& origin, const std::string& token,
    const std::function<Result<JsonResponse>(const std::string& origin, const std::string& token)>& send) {
  auto first = send(origin, token);
  // Only an error with this code leads to a refresh. A delivered response is returned whatever its
  // HTTP status, and so is a failure of another kind.
  if (first || first.error().code() != "KVR-CLOUD-0401") return first;
  // Forced, because the service has just refused the token even if the stored expiry still looks
  // good; an unforced refresh could return without doing anything.
  if (auto refreshed = refresh_session_locked(true); !refreshed) {
    KvrError error = std::move(refreshed).error();
    // A 0401 from the refresh means the refresh token is refused too, so the local session and
    // account data are cleared. Other refresh errors pass through without this extra clearing.
    if (error.code() == "KVR-CLOUD-0401") return fail(clear_after_refusal(std::move(error)));
    return fail(std::move(error));
  }
  // Reads the session again because the refresh has replaced it; the token parameter still holds
  // the refused value.
  KVR_TRY(auto again, session());
  if (!again) return fail(KvrError::cloud_auth_required());
  auto second = send(origin, again->session_token);
  // A refusal of the renewed token is final: the account is cleared instead of starting another
  // round.
  if (!second && second.error().code() == "KVR-CLOUD-0401") {
    return fail(clear_after_refusal(std::move(second).error()));
  }
  return second;
}

// Expects the process guard, refresh_mutex_ and session_mutex_ to be held, as both callers here
// arrange. It takes none of them itself.
Result<JsonResponse> CloudSync::authorized_send(
    const std::function<Result<JsonResponse>(const std::string& origin, const std::string& token)>& send) {
  // Must come before the session is read, otherwise the request would carry the token that the
  // refresh has just replaced.
  KVR_TRY_STATUS(refresh_session_locked(false));
  KVR_TRY(auto stored, session());
  if (!stored) return fail(KvrError::cloud_auth_required());
  KVR_TRY(auto origin, gateway_url());
  return send_with_one_retry(origin, stored->session_token, send);
}

// Maps the answer in three steps: not found gets its own error, any other 2xx status yields the
// body, and the rest becomes a general error naming the label and the status.
Result<Json> CloudSync::authorized_gateway_call(GatewayMethod method, const std::string& path,
                                                const std::optional<Json>& body, std::string_view label) {
  // Running the exchange in a lambda limits the locks to it: they are released on return, before
  // the answer is interpreted. They do cover the refresh and the retry, so authorised calls on
  // this object run one at a time.
  Result<JsonResponse> answer = [&]() -> Result<JsonResponse> {
    KVR_TRY(auto guard, session_process_guard());
    // Same order as in refresh_session and ai_complete: process guard, refresh_mutex_,
    // session_mutex_. Taking the two mutexes in another order elsewhere could deadlock two
    // threads.
    std::lock_guard refresh_lock(refresh_mutex_);
    std::lock_guard session_lock(session_mutex_);
    const std::string full_path = origin_policy::api_path(path);
    return authorized_send([&](const std::string& origin, const std::string& token) -> Result<JsonResponse> {
      switch (method) {
        case GatewayMethod::Get: return transport_->get_json(origin, full_path, std::string_view(token));
        case GatewayMethod::Delete: return transport_->delete_json(origin, full_path, std::string_view(token));
        case GatewayMethod::Post:
          // A POST without a body still sends an empty JSON object.
          return transport_->post_json(origin, full_path, body.value_or(Json::object()), std::string_view(token));
      }
      return fail(KvrError::invalid_input("unknown gateway method"));
    });
  }();
  if (!answer) return fail(std::move(answer).error());
  // Gives no value when the body is not an object, the key is missing or the member is not a
  // string, so an oddly shaped error answer falls back to the default texts below.
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (!answer->body.is_object() || !answer->body.contains(key) || !answer->body[key].is_string()) return std::nullopt;
    return answer->body[key].get<std::string>();
  };
  // Tested before the success range because the code in the body counts on its own: a 200 answer
  // carrying KVR-CLOUD-0404 is still reported as not found.
  if (answer->status == 404 || text_member("code") == "KVR-CLOUD-0404") {
    return fail(KvrError::cloud_resource_not_found(text_member("summary").value_or("The cloud resource does not exist."),
                                                   text_member("recommendedAction")
                                                       .value_or("Refresh the authoritative list and retry.")));
  }
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  return fail(KvrError::cloud_sync(
      textf("the gateway refused {} with HTTP {}", label, std::to_string(answer->status))));
}

// ---- connections ---------------------------------------------------------------

Result<Json> CloudSync::provider_browser_start(std::string_view kind) {
  // Only these two literal values get through, so kind can go into the path without a segment
  // check.
  if (kind != "github" && kind != "gitlab") {
    return fail(KvrError::invalid_input("browser authorization is available for github or gitlab cloud only"));
  }
  KVR_TRY(auto answer, authorized_gateway_call(GatewayMethod::Post, textf("/oauth/{}/start", kind),
                                               Json::object(), "provider authorization start"));
  return remember_provider_handoff(answer, kind, kind);
}

Result<Json> CloudSync::provider_app_install_start() {
  KVR_TRY(auto answer, authorized_gateway_call(GatewayMethod::Post, "/oauth/github-app/start", Json::object(),
                                               "provider app installation start"));
  // The two kinds differ here: "github-app" selects the installation-page rules for the URL, while
  // the caller is told "github".
  return remember_provider_handoff(answer, "github-app", "github");
}

Result<Json> CloudSync::provider_browser_poll(std::string_view state_id) {
  KVR_TRY_STATUS(connector_path_segment(state_id, "provider authorization attempt"));
  {
    // The block drops the mutex before the network call, so a slow gateway does not hold up a new
    // start or the opening of the page.
    std::lock_guard handoff_lock(pending_provider_handoff_mutex_);
    if (!pending_provider_handoff_ || pending_provider_handoff_->attempt_id != state_id) return fail(no_longer_pending());
  }
  KVR_TRY(auto answer, authorized_gateway_call(GatewayMethod::Get, textf("/oauth/attempts/{}", state_id),
                                               std::nullopt, "provider authorization status"));
  const Json* status = nullptr;
  // Checks the type at every level, so an answer of another shape ends in the error below. The
  // pointer refers into answer and is valid only while answer is left unmoved.
  if (answer.is_object() && answer.contains("attempt") && answer["attempt"].is_object() &&
      answer["attempt"].contains("status") && answer["attempt"]["status"].is_string()) {
    status = &answer["attempt"]["status"];
  }
  if (!status) return fail(KvrError::cloud_sync("provider authorization status carried no attempt state"));
  // Any status other than "pending" ends the attempt, including values this code does not know.
  if (status->get_ref<const std::string&>() != "pending") {
    std::lock_guard handoff_lock(pending_provider_handoff_mutex_);
    // Compares the id again because the mutex was free during the request. If a new start replaced
    // attempt A with B meanwhile, the late poll for A must not discard B.
    if (pending_provider_handoff_ && pending_provider_handoff_->attempt_id == state_id) pending_provider_handoff_.reset();
  }
  return answer;
}

Result<Json> CloudSync::provider_enroll_pat(std::string_view kind, std::string_view token,
                                            std::optional<std::string_view> base_url) {
  // The kind becomes a path segment, so it may not carry anything that
  // would change which path is asked for.
  KVR_TRY_STATUS(connector_path_segment(kind, "provider kind"));
  Json body{{"token", token}};
  // The member is left out when no base URL was given, rather than sent as null.
  if (base_url) body["baseUrl"] = *base_url;
  return authorized_gateway_call(GatewayMethod::Post, textf("/oauth/{}/pat", kind), body,
                                 "gateway PAT enrollment");
}

Status CloudSync::provider_disconnect(std::string_view connection_id) {
  KVR_TRY_STATUS(connector_path_segment(connection_id, "provider connection"));
  // Success needs a 2xx answer, whose body is dropped. A connection the gateway does not know
  // comes back as the not-found error, not as success.
  KVR_TRY_STATUS(authorized_gateway_call(GatewayMethod::Delete, textf("/oauth/connections/{}", connection_id),
                                         std::nullopt, "provider disconnect"));
  return {};
}

Result<Json> CloudSync::provider_connection_test(std::string_view connection_id) {
  KVR_TRY_STATUS(connector_path_segment(connection_id, "provider connection"));
  return authorized_gateway_call(GatewayMethod::Post, textf("/oauth/connections/{}/test", connection_id),
                                 Json::object(), "provider connection test");
}

Result<std::optional<std::string>> CloudSync::cached_product_account_id() const {
  KVR_TRY(auto profile, cached_profile());
  // No cached profile is a normal result without an id, whereas a profile that lacks a userId is
  // an error.
  if (!profile) return std::optional<std::string>();
  KVR_TRY(auto id, required_string(*profile, {"userId"}, "account id", "cached profile"));
  return std::optional<std::string>(std::move(id));
}

// ---- hand-off pages --------------------------------------------------------------

Status validate_provider_handoff_url(std::string_view kind, std::string_view address) {
  // The prefix chosen by kind drives both the text match and the origin comparison further down.
  // An unknown kind fails here, before the address is looked at.
  std::string_view prefix;
  if (kind == "github-app") {
    prefix = kGithubAppPrefix;
  } else if (kind == "github") {
    prefix = kGithubOauthPrefix;
  } else if (kind == "gitlab") {
    prefix = kGitlabOauthPrefix;
  } else {
    return fail(KvrError::invalid_input("browser authorization is available for github or gitlab cloud only"));
  }
  if (address.size() > 4096) return fail(unexpected_destination());
  // The guard is needed because front() and back() have no meaning on empty text. An empty address
  // moves on and fails the prefix test.
  if (!address.empty()) {
    // Decoded to code points because some Unicode white space takes several bytes, which a look at
    // the first and last byte would miss.
    const std::u32string points = origin_policy::code_points(address);
    if (origin_policy::is_unicode_white_space(points.front()) || origin_policy::is_unicode_white_space(points.back())) {
      return fail(unexpected_destination());
    }
  }
  // Browsers read a backslash in an https address as a slash, so the text checked here could
  // differ from the page opened.
  if (address.find('\\') != std::string_view::npos) return fail(unexpected_destination());
  if (address.find('#') != std::string_view::npos) return fail(unexpected_destination());
  for (char ch : address) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, pass as <= 0x1F
    // and cause valid non-ASCII text to be refused.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x1F || c == 0x7F) return fail(unexpected_destination());
  }
  // C1 controls (U+0080 to U+009F) are the two-byte sequences C2 80 to C2 9F.
  for (std::size_t i = 0; i + 1 < address.size(); ++i) {
    const auto a = static_cast<unsigned char>(address[i]);
    const auto b = static_cast<unsigned char>(address[i + 1]);
    if (a == 0xC2 && b >= 0x80 && b <= 0x9F) return fail(unexpected_destination());
  }
  if (!address.starts_with(prefix)) return fail(unexpected_destination());
  if (kind == "github-app") {
    const auto q = address.find('?');
    // Without a '?', q is npos and this takes the whole address; the query is then empty and the
    // missing state refuses it.
    const std::string_view before = address.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : address.substr(q + 1);
    if (!before.ends_with("/installations/new")) return fail(unexpected_destination());
    bool has_state = false;
    std::size_t start = 0;
    // With "a=1&state=x" the first '&' is at 3, so the pieces are "a=1" and, from 4, "state=x".
    // The <= lets an empty query or a trailing '&' yield one empty piece, after which the missing
    // '&' ends the loop.
    while (start <= query.size()) {
      const auto amp = query.find('&', start);
      const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      const auto eq = piece.find('=');
      // The name must be exactly "state" and its value not empty. For "state=" eq is 5 and the
      // size 6, so 6 < 6 fails.
      if (eq != std::string_view::npos && piece.substr(0, eq) == "state" && eq + 1 < piece.size()) has_state = true;
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
    if (!has_state) return fail(unexpected_destination());
  }
  // Beyond the text match, the parsed origins must agree too, so the address has to satisfy both
  // readings.
  KVR_TRY(auto address_origin, git_domain::url_policy::parse_origin(address));
  KVR_TRY(auto prefix_origin, git_domain::url_policy::parse_origin(prefix));
  if (!(address_origin == prefix_origin)) return fail(unexpected_destination());
  return {};
}

// The fields are all checked before the slot is written, so a malformed response leaves an earlier
// pending attempt as it was.
Result<Json> CloudSync::remember_provider_handoff(const Json& answer, std::string_view validating_kind,
                                                  std::string_view reported_kind) {
  if (!answer.is_object() || !answer.contains("attempt")) {
    return fail(KvrError::cloud_sync("provider authorization response carried no attempt"));
  }
  const Json& attempt = answer["attempt"];
  constexpr std::string_view context = "provider authorization response";
  KVR_TRY(auto attempt_id, required_string(attempt, {"state"}, "attempt id", context));
  // The id comes from the service but later goes into the polling path, so it must meet the same
  // rule that provider_browser_poll applies.
  KVR_TRY_STATUS(connector_path_segment(attempt_id, "provider authorization attempt"));
  KVR_TRY(auto url, required_string(attempt, {"authorizationUrl"}, "authorization URL", context));
  KVR_TRY_STATUS(validate_provider_handoff_url(validating_kind, url));
  KVR_TRY(auto expires_at, required_string(attempt, {"expiresAt"}, "expiry", context));
  {
    std::lock_guard handoff_lock(pending_provider_handoff_mutex_);
    // There is a single slot: a new start replaces the previous attempt, whose id is then answered
    // as no longer pending. The validating kind is stored because the URL is checked again before
    // it is opened.
    pending_provider_handoff_ = PendingProviderHandoff{attempt_id, std::string(validating_kind), url};
  }
  // The URL is left out on purpose of the result's shape: callers get the stateId and reach the
  // page through with_provider_handoff_url.
  return Json{{"stateId", attempt_id}, {"kind", reported_kind}, {"expiresAt", expires_at}};
}

Result<OpenerOutcome> CloudSync::with_provider_handoff_url(std::string_view state_id, const Opener& opener) {
  KVR_TRY_STATUS(connector_path_segment(state_id, "provider authorization attempt"));
  // Held while the opener runs, so the URL cannot be replaced under it. The opener must therefore
  // not call back into a method that takes this mutex, and a slow one delays polling and new
  // starts.
  std::lock_guard handoff_lock(pending_provider_handoff_mutex_);
  if (!pending_provider_handoff_ || pending_provider_handoff_->attempt_id != state_id) return fail(no_longer_pending());
  KVR_TRY_STATUS(validate_provider_handoff_url(pending_provider_handoff_->kind,
                                               pending_provider_handoff_->authorization_url));
  // The attempt stays pending afterwards, so the page can be opened again until a poll sees it
  // settled or another start replaces it.
  return opener(pending_provider_handoff_->authorization_url);
}

// ---- repositories and pull requests -------------------------------------------------

Result<Json> CloudSync::provider_repositories(std::string_view connection_id, std::optional<std::string_view> cursor,
                                              std::uint32_t limit) {
  KVR_TRY_STATUS(connector_path_segment(connection_id, "provider connection"));
  if (limit < 1 || limit > 100) {
    return fail(KvrError::invalid_input("provider repository page size must be between 1 and 100"));
  }
  KVR_TRY(auto page, optional_numeric_cursor(cursor));
  std::string path =
      textf("/oauth/connections/{}/repositories?limit={}", connection_id, std::to_string(limit));
  // The cursor holds digits only at this point, so it needs no URL escaping.
  if (page) path += textf("&cursor={}", *page);
  return authorized_gateway_call(GatewayMethod::Get, path, std::nullopt, "provider repository discovery");
}

Result<Json> CloudSync::provider_repository(std::string_view connection_id, std::string_view repository_id) {
  KVR_TRY_STATUS(connector_path_segment(connection_id, "provider connection"));
  KVR_TRY_STATUS(connector_numeric_segment(repository_id, "provider repository"));
  return authorized_gateway_call(GatewayMethod::Get,
                                 textf("/oauth/connections/{}/repositories/{}", connection_id, repository_id),
                                 std::nullopt, "provider repository lookup");
}

Result<Json> CloudSync::provider_pull_requests(std::string_view connection_id, std::string_view repository_id,
                                               std::string_view state, std::optional<std::string_view> cursor,
                                               std::uint32_t limit) {
  KVR_TRY_STATUS(connector_path_segment(connection_id, "provider connection"));
  KVR_TRY_STATUS(connector_numeric_segment(repository_id, "provider repository"));
  // The fixed list also keeps state free of characters that would alter the query string.
  if (state != "all" && state != "open" && state != "closed" && state != "merged") {
    return fail(KvrError::invalid_input("invalid pull request state"));
  }
  // This cap is 12, while the repository and activity lists allow up to 100, so a page size cannot
  // be shared between them.
  if (limit < 1 || limit > 12) {
    return fail(KvrError::invalid_input("provider pull request page size must be between 1 and 12"));
  }
  KVR_TRY(auto page, optional_numeric_cursor(cursor));
  std::string path = textf("/oauth/connections/{}/repositories/{}/pull-requests?state={}&limit={}",
                           connection_id, repository_id, state, std::to_string(limit));
  if (page) path += textf("&cursor={}", *page);
  return authorized_gateway_call(GatewayMethod::Get, path, std::nullopt, "provider pull request list");
}

Result<Json> CloudSync::provider_pull_request_activity(std::string_view connection_id, std::string_view repository_id,
                                                       std::uint64_t number, std::optional<std::string_view> cursor,
                                                       std::uint32_t limit) {
  KVR_TRY_STATUS(connector_path_segment(connection_id, "provider connection"));
  KVR_TRY_STATUS(connector_numeric_segment(repository_id, "provider repository"));
  if (number == 0) return fail(KvrError::invalid_input("provider pull request number must be positive"));
  if (limit < 1 || limit > 100) {
    return fail(KvrError::invalid_input("provider activity page size must be between 1 and 100"));
  }
  KVR_TRY(auto page, optional_numeric_cursor(cursor));
  std::string path = textf("/oauth/connections/{}/repositories/{}/pull-requests/{}/activity?limit={}",
                           connection_id, repository_id, std::to_string(number), std::to_string(limit));
  if (page) path += textf("&cursor={}", *page);
  return authorized_gateway_call(GatewayMethod::Get, path, std::nullopt, "provider pull request activity");
}

// ---- hosted AI ----------------------------------------------------------------------

Result<Json> CloudSync::ai_complete(std::string_view feature, const Json& messages, std::uint32_t max_tokens,
                                    const std::optional<Json>& response_schema) {
  Json body{{"feature", feature}, {"maxTokens", max_tokens}, {"messages", messages}};
  // Without a schema the member is absent, not null.
  if (response_schema) body["responseSchema"] = *response_schema;
  const std::string path = origin_policy::api_path("/ai/explain-commit");
  // The locks stay held for the whole completion, so other authorised calls and refreshes on this
  // object wait until it ends.
  Result<JsonResponse> answer = [&]() -> Result<JsonResponse> {
    KVR_TRY(auto guard, session_process_guard());
    std::lock_guard refresh_lock(refresh_mutex_);
    std::lock_guard session_lock(session_mutex_);
    return authorized_send([&](const std::string& origin, const std::string& token) {
      // The body is captured by reference and built once, so a retry after a refresh sends the
      // same request with the new token.
      return transport_->post_json_slow(origin, path, body, std::string_view(token), std::chrono::seconds(65));
    });
  }();
  if (!answer) return fail(std::move(answer).error());
  // Has no special case for 404, unlike authorized_gateway_call: a 404 ends in the general message
  // below.
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  return fail(KvrError::cloud_sync(
      textf("the AI service refused the request with HTTP {}", std::to_string(answer->status))));
}

}  // namespace cloud_sync::sync
