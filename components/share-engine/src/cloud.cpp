/*
 * Builds calls to the sharing service, sends them under the signed-in session and checks the
 * values that end up in their URLs. A call starts as a ShareRequest from read or mutation; send
 * turns it into a CheckedRequest, dispatches it with the current session token, and retries once
 * after a session refresh if the first attempt was unauthorized. The caller gets the JSON body of
 * a 2xx answer or an error. The helpers at the end build resource paths and hold the preview-id
 * rules; shares_path and source_authority_path insert ids as given, so callers must check them
 * first.
 */
#include "share_engine/cloud.hpp"

#include "cloud_sync/origin_policy.hpp"

namespace share_engine::cloud {

using git_domain::fail;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;

namespace {

// The ASCII ranges are spelled out so that the result does not depend on the locale, as isalnum
// would.
bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Returns true for empty text, so both callers rule out emptiness themselves.
bool all_id_bytes(std::string_view text) {
  for (char c : text) {
    if (!is_id_byte(c)) return false;
  }
  return true;
}

// send compares error codes with this text to decide on a session refresh, so it must match what
// the transport reports.
constexpr std::string_view kUnauthorizedCode = "KVR-CLOUD-0401";

}  // namespace

// A read has no body, so checked() gives it no idempotency header.
ShareRequest ShareRequest::read(std::string_view path) {
  return ShareRequest(cloud_sync::origin_policy::api_path(path), std::nullopt, CloudMethod::Get);
}

Result<ShareRequest> ShareRequest::mutation(CloudMethod method, std::string_view path, Json body) {
  const Json* request_id = nullptr;
  if (body.is_object()) {
    auto it = body.find("requestId");
    if (it != body.end() && it->is_string()) request_id = &*it;
  }
  if (request_id == nullptr) {
    return fail(KvrError::invalid_input(
        "a share mutation must carry a requestId in its body; that value is the idempotency key the service replays "
        "against"));
  }
  // request_id points into body, so this check has to run before the next line moves body away.
  KVR_TRY_STATUS(check_opaque_id(request_id->get_ref<const std::string&>(), "request id"));
  return ShareRequest(cloud_sync::origin_policy::api_path(path), std::move(body), method);
}

// Takes the idempotency key from the requestId in the body, which stays there, so header and body
// carry the same value.
Result<CheckedRequest> ShareRequest::checked() const {
  std::optional<cloud_sync::transport::RequestHeaders> headers;
  if (body_ && body_->is_object()) {
    auto it = body_->find("requestId");
    if (it != body_->end() && it->is_string()) {
      KVR_TRY(auto key, cloud_sync::transport::RequestHeaders::idempotency(it->get_ref<const std::string&>()));
      headers = std::move(key);
    }
  }
  return CheckedRequest::create(method_, path_, std::move(headers), body_);
}

Status check_opaque_id(std::string_view value, std::string_view description) {
  if (value.empty() || value.size() > 128) {
    return fail(KvrError::invalid_input("the " + std::string(description) + " must be between 1 and 128 characters"));
  }
  if (!all_id_bytes(value)) {
    return fail(KvrError::invalid_input("the " + std::string(description) +
                                        " may contain only letters, digits, hyphen, and underscore"));
  }
  return {};
}

Status check_cursor(std::string_view cursor) {
  if (cursor.empty() || cursor.size() > 512) {
    return fail(KvrError::invalid_input("the audit cursor must be between 1 and 512 characters"));
  }
  // Splits at the first dot: at least one id character before it and exactly 43 after it. "abc."
  // plus 43 letters passes with 47 characters; a second dot would fall in the tail and fail
  // all_id_bytes.
  const auto dot = cursor.find('.');
  const bool shaped = dot != std::string_view::npos && dot > 0 && cursor.size() - dot - 1 == 43 &&
                      all_id_bytes(cursor.substr(0, dot)) && all_id_bytes(cursor.substr(dot + 1));
  if (!shaped) {
    return fail(KvrError::invalid_input(
        "the audit cursor is not in the shape this service issues; request the first page again"));
  }
  return {};
}

// Prefers the error the service put in the body; the generic text with method, path and status is
// the fallback.
KvrError refusal(const Json& body, std::uint16_t status, const CheckedRequest& request) {
  if (auto own = cloud_sync::transport::envelope_error(body)) return std::move(*own);
  return KvrError::cloud_sync("the sharing service refused " +
                              std::string(cloud_sync::transport::method_name(request.method())) + " " +
                              request.path() + " with HTTP " + std::to_string(status));
}

namespace {

Result<cloud_sync::transport::JsonResponse> dispatch(cloud_sync::sync::CloudSync& client, const std::string& origin,
                                                     const CheckedRequest& request) {
  // The session is fetched on each dispatch, so the retry in send does not reuse a token read
  // before the refresh.
  KVR_TRY(auto session, client.session());
  if (!session) return fail(KvrError::cloud_auth_required());
  return client.transport().request_json(origin, request, std::string_view(session->session_token));
}

}  // namespace

Result<Json> send(cloud_sync::sync::CloudSync& client, const ShareRequest& request) {
  KVR_TRY(const std::string origin, client.gateway_url());
  KVR_TRY(const CheckedRequest checked, request.checked());
  auto answer = dispatch(client, origin, checked);
  if (!answer && answer.error().code() == kUnauthorizedCode) {
    KVR_TRY_STATUS(client.refresh_session());
    // Resends the same checked request, so a mutation keeps its idempotency key and the service
    // can recognise the repeat. There is no loop: a second unauthorized error goes back to the
    // caller.
    answer = dispatch(client, origin, checked);
  }
  if (!answer) return fail(std::move(answer).error());
  // Redirects count as refusals too: 302 is above 299.
  if (answer->status < 200 || answer->status > 299) return fail(refusal(answer->body, answer->status, checked));
  return std::move(answer->body);
}

}  // namespace share_engine::cloud

namespace share_engine {

using git_domain::fail;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;

std::string shares_path(std::string_view org_id) { return "/organizations/" + std::string(org_id) + "/shares"; }

// Ids that pass the check cannot contain a slash, question mark or percent sign, so they stay one
// path segment without escaping.
Result<std::string> share_path(std::string_view org_id, std::string_view share_id) {
  KVR_TRY_STATUS(cloud::check_opaque_id(org_id, "organization id"));
  KVR_TRY_STATUS(cloud::check_opaque_id(share_id, "share id"));
  return shares_path(org_id) + "/" + std::string(share_id);
}

std::string source_authority_path(std::string_view org_id) {
  return "/organizations/" + std::string(org_id) + "/source-authority-attempts";
}

Result<std::string> attempt_path(std::string_view org_id, std::string_view attempt_id) {
  KVR_TRY_STATUS(cloud::check_opaque_id(org_id, "organization id"));
  KVR_TRY_STATUS(cloud::check_opaque_id(attempt_id, "source authority attempt id"));
  return source_authority_path(org_id) + "/" + std::string(attempt_id);
}

// Percent-encodes each byte outside the unreserved set, so "a/b c" becomes "a%2Fb%20c". Multi-byte
// UTF-8 characters are encoded byte by byte.
std::string query_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Without the unsigned cast, a byte above 0x7F could be negative where char is signed, and the
    // shift would give a negative index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

// Checks presence and character shape; whether the preview fits the action is not decided here.
Status require_mutation_preview(const std::optional<std::string>& mutation_preview_id, std::string_view action) {
  if (!mutation_preview_id) {
    return fail(KvrError::invalid_input(std::string(action) + " requires a server-issued mutation preview"));
  }
  return cloud::check_opaque_id(*mutation_preview_id, "mutation preview id");
}

Status require_no_mutation_preview(const std::optional<std::string>& mutation_preview_id, std::string_view action) {
  if (mutation_preview_id) {
    return fail(KvrError::invalid_input("a " + std::string(action) + " preview request cannot carry an earlier preview"));
  }
  return {};
}

}  // namespace share_engine
