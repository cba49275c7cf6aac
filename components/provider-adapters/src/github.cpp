/*
 * Talks to GitHub through two HTTP clients: web_ carries the two device sign-in calls, and api_
 * carries the REST reads. Sign-in runs in order: device_start obtains the codes, then device_poll
 * is called with the returned device_code until it reports something other than Pending or
 * SlowDown. Reads build a path, fetch and parse the body, and return early with an error if one of
 * these steps fails. Repository and user reads come back as typed records, while pull requests,
 * reviews, comments and checks stay raw JSON that the mapping functions convert.
 */
#include "provider_adapters/github.hpp"

#include <cstdlib>

#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "json_fields.hpp"

namespace provider_adapters::github {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::collaboration::ProviderRepository;
using git_domain::collaboration::ProviderRepositoryPage;
using gitlab::url_encode;
namespace f = fields;

namespace {

// For fields a result cannot do without: an absent one becomes a provider_unreachable error naming
// the key. Optional fields are read with f::text directly, so their absence is not an error.
Result<std::string> str_field(const Value& v, std::string_view key) {
  if (auto t = f::text(v, key)) return *t;
  return std::unexpected(KvrError::provider_unreachable("missing field \"" + std::string(key) + "\" in provider response"));
}

// Copies the items out, so the list outlives the parsed body. A value that is not an array gives
// an empty list, not an error, so callers cannot tell it from a list with no entries.
std::vector<Value> elements(const Value& v) {
  if (!v.is_array()) return {};
  return std::vector<Value>(v.begin(), v.end());
}

// The GitHub device endpoints answer form-encoded unless JSON is asked for.
const http::HeaderList kAcceptJson{{"Accept", "application/json"}};

}  // namespace

// Gives nullopt when the variable is unset, empty or not valid UTF-8, so callers have one "not
// configured" case to handle. The text is copied because the buffer getenv returns can change when
// the environment does.
std::optional<std::string> github_client_id() {
  const char* raw = std::getenv(std::string(kClientIdVariable).c_str());
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  if (value.empty() || !git_domain::text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

// Both clients need the token, so the first call passes a copy and only the second moves it.
// Swapping that order would hand the API client a moved-from value.
GitHub GitHub::make(std::string_view api_base_url, std::string_view web_base_url, std::optional<std::string> token) {
  auto api = http::HttpClient::make(api_base_url, token);
  auto web = http::HttpClient::make(web_base_url, std::move(token));
  return GitHub(std::move(api), std::move(web));
}

// Same construction with a caller-supplied sleeper, shared by both clients; it too is copied first
// and moved last.
GitHub GitHub::make(std::string_view api_base_url, std::string_view web_base_url, std::optional<std::string> token,
                    http::Sleeper sleeper) {
  auto api = http::HttpClient::make(api_base_url, token, sleeper);
  auto web = http::HttpClient::make(web_base_url, std::move(token), std::move(sleeper));
  return GitHub(std::move(api), std::move(web));
}

std::string GitHub::repo_path(std::string_view owner, std::string_view name) {
  // Owner and name come from remote URLs and stored links; encoding keeps a
  // "..", "?" or "/" in them from reaching another endpoint with the token.
  return "/repos/" + gitlab::path_segment(owner) + "/" + gitlab::path_segment(name);
}

// Returns only the body, so the next-page link is dropped here. Methods that report further pages
// call api_.get themselves to keep response.next_link.
Result<Value> GitHub::get_json(const std::string& target) const {
  KVR_TRY(http::HttpResponse response, api_.get(target));
  return f::parse_body(response.body);
}

Result<DeviceFlowStart> GitHub::device_start(std::string_view client_id) const {
  KVR_TRY(http::HttpResponse response,
          web_.post_form("/login/device/code", {{"client_id", std::string(client_id)}, {"scope", "repo,read:org"}},
                         kAcceptJson));
  KVR_TRY(Value body, f::parse_body(response.body));
  DeviceFlowStart start;
  // The flow id is generated locally and does not come from GitHub; device_code is the value that
  // polling has to send back.
  start.flow_id = "df-" + git_domain::new_uuid_v4();
  KVR_TRY(start.device_code, str_field(body, "device_code"));
  KVR_TRY(start.user_code, str_field(body, "user_code"));
  KVR_TRY(start.verification_uri, str_field(body, "verification_uri"));
  // Five is both the default and the floor for the polling interval: a missing value or 3 gives 5,
  // while 10 stays 10.
  start.interval = std::max<std::uint64_t>(f::number(body, "interval").value_or(5), 5);
  start.expires_in = f::number(body, "expires_in").value_or(900);
  return start;
}

// One poll, with no waiting or looping: the caller spaces the calls and reacts to the kind
// returned. Pending, SlowDown, Expired and Denied are successful results with an empty token; the
// error path is left for failed requests, unparsable bodies and unrecognized answers.
Result<DevicePoll> GitHub::device_poll(std::string_view client_id, std::string_view device_code) const {
  KVR_TRY(http::HttpResponse response,
          web_.post_form("/login/oauth/access_token",
                         {{"client_id", std::string(client_id)},
                          {"device_code", std::string(device_code)},
                          {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}},
                         kAcceptJson));
  KVR_TRY(Value body, f::parse_body(response.body));
  if (auto token = f::text(body, "access_token")) return DevicePoll{DevicePoll::Kind::Granted, std::move(*token)};
  // An absent error compares unequal to each literal below, so a body with neither token nor error
  // reaches the final return and is reported as None.
  const auto error = f::text(body, "error");
  if (error == "authorization_pending") return DevicePoll{DevicePoll::Kind::Pending, {}};
  if (error == "slow_down") return DevicePoll{DevicePoll::Kind::SlowDown, {}};
  if (error == "expired_token") return DevicePoll{DevicePoll::Kind::Expired, {}};
  if (error == "access_denied") return DevicePoll{DevicePoll::Kind::Denied, {}};
  return std::unexpected(KvrError::provider_unreachable(
      "unexpected device-flow response: " + (error ? "Some(\"" + *error + "\")" : std::string("None"))));
}

Result<ProviderIdentity> GitHub::user_profile() const {
  KVR_TRY(Value body, get_json("/user"));
  ProviderIdentity identity;
  KVR_TRY(identity.login, str_field(body, "login"));
  // The numeric id is preferred and node_id is the fallback. The login is not used as a last
  // resort because a GitHub user can rename the account, which would break the link to the stored
  // identity.
  if (auto id = f::number(body, "id")) {
    identity.provider_user_id = std::to_string(*id);
  } else if (auto node = f::text(body, "node_id")) {
    identity.provider_user_id = *node;
  } else {
    return std::unexpected(KvrError::provider_unreachable("missing immutable id in /user"));
  }
  identity.display_name = f::text(body, "name").value_or(identity.login);
  identity.avatar_url = f::text(body, "avatar_url");
  return identity;
}

Result<std::vector<std::string>> GitHub::orgs() const {
  KVR_TRY(Value body, get_json("/user/orgs"));
  std::vector<std::string> out;
  for (const auto& org : elements(body)) {
    if (auto login = f::text(org, "login")) out.push_back(std::move(*login));
  }
  return out;
}

// The cursor is a page number in text form. The next link serves only as a sign that more exists:
// on page 3 with a link present, next_cursor becomes "4", and passing that back requests page 4.
// Without a link next_cursor stays unset, which ends the listing.
Result<ProviderRepositoryPage> GitHub::repositories(const std::optional<std::string>& cursor,
                                                    std::uint32_t limit) const {
  const auto page = f::page_of_cursor(cursor);
  const auto per_page = f::clamp_page_size(limit);
  KVR_TRY(http::HttpResponse response,
          api_.get("/user/repos?affiliation=owner,collaborator,organization_member&sort=updated&direction=desc&per_page=" +
                   std::to_string(per_page) + "&page=" + std::to_string(page)));
  KVR_TRY(Value body, f::parse_body(response.body));
  ProviderRepositoryPage out;
  for (const auto& repo : elements(body)) out.repositories.push_back(map_repository(repo));
  if (response.next_link) out.next_cursor = std::to_string(static_cast<std::uint64_t>(page) + 1);
  return out;
}

Result<ProviderRepository> GitHub::repository(std::string_view owner, std::string_view name) const {
  KVR_TRY(Value body, get_json(repo_path(owner, name)));
  return map_repository(body);
}

Result<RawRequestPage> GitHub::list_prs(std::string_view owner, std::string_view name, std::string_view state,
                                        std::uint64_t limit) const {
  if (limit < 1 || limit > 100) {
    return std::unexpected(KvrError::invalid_input("pull request list limit must be between 1 and 100"));
  }
  // Asks for one item more than wanted to detect a further page: limit 30 requests 31, and 31
  // items back means has_more. GitHub caps a page at 100, so at limit 100 there is no room for the
  // extra item and the next link has to tell.
  const std::uint64_t per_page = limit < 99 ? limit + 1 : 100;
  KVR_TRY(http::HttpResponse response, api_.get(repo_path(owner, name) + "/pulls?state=" + url_encode(state) +
                                                "&per_page=" + std::to_string(per_page) +
                                                "&sort=updated&direction=desc"));
  KVR_TRY(Value body, f::parse_body(response.body));
  RawRequestPage page;
  page.items = elements(body);
  if (response.next_link) {
    // Never fetched, but a link that leaves the pinned origin fails the call.
    KVR_TRY_STATUS(api_.resolve(*response.next_link));
    page.has_more = true;
  } else {
    page.has_more = page.items.size() > limit;
  }
  // Drops the probe item, so the caller never receives more than limit entries.
  if (page.items.size() > limit) page.items.resize(limit);
  return page;
}

Result<Value> GitHub::pr(std::string_view owner, std::string_view name, std::uint64_t number) const {
  return get_json(repo_path(owner, name) + "/pulls/" + std::to_string(number));
}

Result<std::vector<Value>> GitHub::reviews(std::string_view owner, std::string_view name, std::uint64_t number) const {
  KVR_TRY(Value body, get_json(repo_path(owner, name) + "/pulls/" + std::to_string(number) + "/reviews"));
  return elements(body);
}

Result<std::vector<Value>> GitHub::issue_comments(std::string_view owner, std::string_view name,
                                                  std::uint64_t number) const {
  // GitHub numbers pull requests together with issues, so the conversation comments sit under
  // /issues/ with the same number; /pulls/ holds those attached to the diff.
  KVR_TRY(Value body, get_json(repo_path(owner, name) + "/issues/" + std::to_string(number) + "/comments"));
  return elements(body);
}

Result<std::vector<Value>> GitHub::review_comments(std::string_view owner, std::string_view name,
                                                   std::uint64_t number) const {
  KVR_TRY(Value body, get_json(repo_path(owner, name) + "/pulls/" + std::to_string(number) + "/comments"));
  return elements(body);
}

Result<std::vector<Value>> GitHub::check_runs(std::string_view owner, std::string_view name,
                                              std::string_view commit) const {
  KVR_TRY(Value body, get_json(repo_path(owner, name) + "/commits/" + gitlab::path_segment(commit) + "/check-runs"));
  // This endpoint wraps its list in an object, unlike the reviews and comments endpoints, which
  // answer with a bare array.
  return elements(f::member(body, "check_runs") ? *f::member(body, "check_runs") : Value());
}

Result<std::vector<Value>> GitHub::commit_status(std::string_view owner, std::string_view name,
                                                 std::string_view commit) const {
  KVR_TRY(Value body, get_json(repo_path(owner, name) + "/commits/" + gitlab::path_segment(commit) + "/status"));
  return elements(f::member(body, "statuses") ? *f::member(body, "statuses") : Value());
}

}  // namespace provider_adapters::github
