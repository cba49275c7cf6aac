/*
 * Carries JSON and raw bytes between the sync code and the service over libcurl, and turns
 * failures into KvrError values. Each public operation builds an Exchange and hands it to perform,
 * which runs the request and any permitted redirects under one deadline and yields either an
 * Answer or a TransferError. Most operations then pass that result to json_answer, while get_bytes
 * and request_json read it themselves because their rules for bodies and redirects differ.
 * Statuses of 400 and above go through map_error, where the order of the cases decides which error
 * the user sees. Apart from the one-time libcurl setup, no state is shared between requests.
 */
#include "cloud_sync/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "cloud_sync/origin_policy.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/url_policy.hpp"

namespace cloud_sync::transport {

using git_domain::text::textf;
namespace {

using Clock = std::chrono::steady_clock;

// One request before it is sent. The limit covers the whole exchange including redirects, and
// max_body caps what is held in memory; get_bytes raises that cap and post_json_slow changes the
// limit.
struct Exchange {
  std::string method;  // "GET", "POST", ...
  std::string origin;  // the service origin the request is addressed to; redirects stay on it
  std::string url;
  std::optional<std::string> authorization;  // the whole header value
  std::optional<std::string> idempotency_key;
  std::optional<std::string> body;
  std::string content_type;  // set when a body is sent
  std::chrono::milliseconds limit = kRequestTimeLimit;
  bool follow_redirects = true;
  std::size_t max_body = kMaxJsonBodyBytes;
};

struct Answer {
  std::uint16_t status = 0;
  std::string body;
};

// No answer at all, or an answer whose body could not be read completely.
struct TransferError {
  std::string description;
  std::optional<std::uint16_t> status;  // set when the failure came after the status line
};

// curl_global_init has to run before other libcurl use and is not thread-safe in every build, so
// call_once makes concurrent first requests wait for a single initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State handed to write_body through libcurl's void pointer. The body is borrowed from the Answer
// in perform, and overflowed lets perform tell a body past the cap from other write errors.
struct Sink {
  std::string* body;
  std::size_t max;
  bool overflowed = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // The min keeps the unsigned subtraction from wrapping below zero. With a cap of 10 and 8 bytes
  // held, room is 2, so a chunk of 3 is refused whole and nothing of it is appended.
  const std::size_t room = sink->max - std::min(sink->max, sink->body->size());
  if (n > room) {
    // A body past the cap is never read as a shorter answer; the transfer stops here.
    sink->overflowed = true;
    // Returning a count other than the one offered makes libcurl abort the transfer with a write
    // error.
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// Other 3xx statuses, such as 300 and 304, are not followed and go back to the caller as they are.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs one request per loop turn with a fresh handle, so no option from an earlier hop lingers.
// Returning an Answer means only that a complete response arrived; its status may still be an
// error, which callers must check.
std::expected<Answer, TransferError> perform(Exchange exchange) {
  global_init();
  const auto deadline = Clock::now() + exchange.limit;
  for (int hop = 0;; ++hop) {
    // Each hop gets only what is left of the total. With a limit of 10000 ms and a first hop of
    // 4000 ms, the second may take 6000 ms.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // This must come before the timeout is set, because libcurl reads a timeout of 0 as no limit
    // at all.
    if (remaining.count() <= 0) {
      return std::unexpected(TransferError{textf("the time limit of {} ms was reached", std::to_string(exchange.limit.count())),
                                           std::nullopt});
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(TransferError{"the HTTP client could not be created", std::nullopt});
    CURL* h = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl must not follow redirects on its own; the loop does it so that the method, body,
    // origin and count can be checked first.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));

    curl_slist* raw_headers = nullptr;
    auto add_header = [&raw_headers](const std::string& header) {
      raw_headers = curl_slist_append(raw_headers, header.c_str());
    };
    if (exchange.authorization) add_header("Authorization: " + *exchange.authorization);
    if (exchange.idempotency_key) add_header("Idempotency-Key: " + *exchange.idempotency_key);
    if (exchange.body) add_header("Content-Type: " + exchange.content_type);
    add_header("Expect:");  // never wait for a 100-continue round trip
    // libcurl does not copy the header list, so this owner has to outlive curl_easy_perform.
    std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    if (exchange.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (exchange.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      // This changes only the method word. A PUT or PATCH gets its body from the POSTFIELDS
      // options below, and a DELETE without a body is sent with none.
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    }
    if (exchange.body) {
      // libcurl keeps a pointer to these bytes instead of copying them, and exchange lives until
      // perform returns. The explicit size lets binary bodies from put_bytes contain zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, exchange.body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
    } else if (exchange.method == "POST") {
      // Without an empty field set, libcurl would try to read the body of a POST through its read
      // callback, which defaults to standard input.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }

    Answer answer;
    Sink sink{&answer.body, exchange.max_body};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Tested before the result code, since an overflow also ends in a libcurl write error whose
    // text would hide the real cause.
    if (sink.overflowed) {
      std::optional<std::uint16_t> known;
      if (status > 0) known = static_cast<std::uint16_t>(status);
      return std::unexpected(TransferError{
          textf("the answer was larger than the {} bytes accepted", std::to_string(exchange.max_body)), known});
    }
    if (code != CURLE_OK) {
      std::string description = curl_easy_strerror(code);
      if (error_buffer[0] != '\0') description = textf("{} ({})", description, error_buffer);
      std::optional<std::uint16_t> known;
      // A status of 0 means no status line arrived. A known status lets get_bytes tell a broken
      // body from a service that did not answer.
      if (status > 0) known = static_cast<std::uint16_t>(status);
      return std::unexpected(TransferError{std::move(description), known});
    }
    answer.status = static_cast<std::uint16_t>(status);

    char* location = nullptr;
    // libcurl resolves a relative Location against the current URL, so this is absolute. The
    // string belongs to the handle and is copied into exchange.url before the handle is freed.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    // A redirect chooses where the request goes next. A request that carries
    // a body (a refresh token, a device code, a prompt) is never sent again:
    // its caller gets the redirect itself, which is not a success.
    if (!exchange.follow_redirects || !is_followed_redirect(status) || location == nullptr) return answer;
    if (exchange.body || exchange.method != "GET") return answer;
    // Nor does any request leave the service's own origin: an answer from
    // another host would otherwise be taken for the service's.
    auto next_origin = git_domain::url_policy::parse_origin(location);
    auto own_origin = git_domain::url_policy::parse_origin(exchange.origin);
    // An address that cannot be parsed is treated like a foreign origin and refused.
    if (!next_origin || !own_origin || *next_origin != *own_origin) {
      return std::unexpected(TransferError{
          textf("the service answered HTTP {} with a redirect to another origin; nothing was sent there",
                std::to_string(status)),
          std::nullopt});
    }
    // The count starts at 0, so a limit of 5 allows hops 0 to 4 to redirect, and a redirect
    // answered on hop 5, the sixth request, fails.
    if (hop >= kMaxRedirects) {
      return std::unexpected(
          TransferError{"more than 5 redirects were answered", std::nullopt});
    }
    // The session token is not carried to the second location either.
    exchange.url = location;
    exchange.authorization.reset();
  }
}

std::optional<std::string> bearer_header(Bearer bearer) {
  if (!bearer) return std::nullopt;
  return textf("Bearer {}", *bearer);
}

// A body that is not an object, a missing key and a value of another type all give nullopt, so
// callers can apply a default without checking the shape first.
std::optional<std::string> string_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

KvrError no_answer(std::string_view path, const TransferError& error) {
  return KvrError::cloud_unavailable(textf("{}: {}", path, error.description));
}

// The shared reading of a JSON answer of the fixed-purpose operations.
Result<JsonResponse> json_answer(std::expected<Answer, TransferError> answer, std::string_view path,
                                 bool null_on_204) {
  if (!answer) return std::unexpected(no_answer(path, answer.error()));
  if (answer->status >= 400) {
    return std::unexpected(map_error(RequestFailure{answer->status, std::move(answer->body), {}}, path));
  }
  // Only delete_json asks for this. For the other callers an empty body is a JSON parse error.
  if (null_on_204 && answer->status == 204) return JsonResponse{answer->status, Json(nullptr)};
  auto body = read_json(answer->body);
  if (!body) return std::unexpected(std::move(body).error());
  return JsonResponse{answer->status, std::move(*body)};
}

Exchange json_exchange(std::string method, std::string_view origin, std::string_view path,
                       const std::optional<Json>& body, Bearer bearer) {
  Exchange e;
  e.method = std::move(method);
  e.origin = std::string(origin);
  // Origin and path are joined as they are; no slash is added or removed between them.
  e.url = textf("{}{}", origin, path);
  e.authorization = bearer_header(bearer);
  if (body) {
    // Text the caller passed that is not UTF-8 is sent with replacement
    // characters rather than failing the whole request.
    e.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
    e.content_type = "application/json";
  }
  return e;
}

}  // namespace

std::string_view method_name(CloudMethod method) {
  switch (method) {
    case CloudMethod::Get: return "GET";
    case CloudMethod::Post: return "POST";
    case CloudMethod::Put: return "PUT";
    case CloudMethod::Patch: return "PATCH";
    case CloudMethod::Delete: return "DELETE";
  }
  // Reached only for a value outside the enumerators.
  return "GET";
}

// The key is written straight into a header line, so the allowed characters also rule out line
// breaks that would start another header.
Result<RequestHeaders> RequestHeaders::idempotency(std::string_view key) {
  if (key.empty() || key.size() > 128) {
    return std::unexpected(KvrError::invalid_input("an idempotency key must be between 1 and 128 characters"));
  }
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) {
      return std::unexpected(
          KvrError::invalid_input("an idempotency key may contain only letters, digits, hyphen, and underscore"));
    }
  }
  return RequestHeaders(std::string(key));
}

Result<CheckedRequest> CheckedRequest::create(CloudMethod method, std::string_view path,
                                              std::optional<RequestHeaders> headers, std::optional<Json> body) {
  if (auto reason = origin_policy::check_request_path(path)) {
    return std::unexpected(KvrError::invalid_input(textf("the request path {}; nothing was sent", *reason)));
  }
  // Setting POSTFIELDS makes libcurl send a POST, so a GET with a body would go out under a
  // different method.
  if (method == CloudMethod::Get && body) {
    return std::unexpected(KvrError::invalid_input("a GET carries no body; nothing was sent"));
  }
  return CheckedRequest(method, std::string(path), std::move(headers), std::move(body));
}

// Accepts a body as the service's own error format only if it has a KVR- code and a text summary;
// otherwise map_error falls back to a generic message. Missing optional texts get defaults, and
// details that are null count as absent.
std::optional<KvrError> envelope_error(const Json& body) {
  auto code = string_member(body, "code");
  auto summary = string_member(body, "summary");
  if (!code || code->size() < 4 || !code->starts_with("KVR-") || !summary) return std::nullopt;
  auto what = string_member(body, "whatHappened").value_or(*summary);
  auto safe = string_member(body, "whatRemainsSafe").value_or("Nothing was changed by the request that was refused.");
  auto action = string_member(body, "recommendedAction").value_or("Review the cause and try again.");
  auto error = KvrError::make(*code, *summary, std::move(what), std::move(safe), std::move(action));
  auto details = body.find("details");
  if (details != body.end() && !details->is_null()) return std::move(error).with_details(*details);
  return error;
}

// The cases run from specific to general and their order matters. A 401 with a KVR-PROVIDER- code
// concerns a provider credential, so it must be caught before the plain 401 case, which would ask
// the user to sign in again. The gateway trust code likewise comes before the case for 500 and
// above.
KvrError map_error(const RequestFailure& failure, std::string_view path) {
  if (!failure.status) return KvrError::cloud_unavailable(textf("{}: {}", path, failure.description));
  const std::uint16_t status = *failure.status;
  Json body = Json::parse(failure.body, nullptr, /*allow_exceptions=*/false);
  // A body that is not JSON, such as a proxy's HTML page, becomes null. The lookups below then
  // find nothing and the status alone decides.
  if (body.is_discarded()) body = Json();
  const auto code = string_member(body, "code");
  const auto summary = string_member(body, "summary");
  const auto action = string_member(body, "recommendedAction");

  if (code && code->starts_with("KVR-PROVIDER-")) {
    const std::string s = summary.value_or("The provider credential needs attention.");
    return KvrError::make(*code, s, s,
                          "Your Tarnwick session, local repositories, remotes, and Git credentials are unchanged.",
                          action.value_or("Reconnect this provider account, then retry."));
  }
  if (code && *code == "KVR-CLOUD-GATEWAY-TRUST") {
    const std::string s = summary.value_or("This part of the Tarnwick cloud is not accepting requests.");
    return KvrError::make(*code, s, s,
                          "You are still signed in, and your local repositories and Git credentials are unchanged.",
                          action.value_or("Retry shortly. If it persists, the service needs reconfiguring."));
  }
  if (status == 401 || (code && *code == "KVR-CLOUD-0401")) return KvrError::cloud_auth_required();
  if (status == 404 || (code && *code == "KVR-CLOUD-0404")) {
    return KvrError::cloud_resource_not_found(summary.value_or("The cloud resource does not exist."),
                                              action.value_or("Refresh the authoritative list and retry."));
  }
  if (status >= 500 || (code && *code == "KVR-CLOUD-0503")) {
    return KvrError::cloud_unavailable(summary.value_or(std::string(path)));
  }
  // Needs both the status and the code; any other 409 goes on to the envelope below.
  if (status == 409 && code && *code == "KVR-CLOUD-REFRESH-RACE") {
    const std::string s = summary.value_or("Another request already refreshed this desktop session.");
    return KvrError::make(*code, s, s, "The stored sign-in was kept and will be reloaded before retrying.",
                          "Retry shortly.");
  }
  if (auto envelope = envelope_error(body)) return *std::move(envelope);
  // Last resort: a 422 without a readable summary becomes the path followed by HTTP 422.
  return KvrError::cloud_sync(
      textf("{}: {}", path, summary.value_or("HTTP " + std::to_string(status))));
}

Result<Json> read_json(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    return std::unexpected(KvrError::cloud_sync(textf("invalid JSON from cloud: {}", e.what())));
  }
}

Result<JsonResponse> HttpTransport::post_json(std::string_view origin, std::string_view path, const Json& body,
                                              Bearer bearer) const {
  return json_answer(perform(json_exchange("POST", origin, path, body, bearer)), path, false);
}

Result<JsonResponse> HttpTransport::get_json(std::string_view origin, std::string_view path, Bearer bearer) const {
  return json_answer(perform(json_exchange("GET", origin, path, std::nullopt, bearer)), path, false);
}

// Takes no bearer, so no Authorization header is sent, and the answer is still expected to be
// JSON.
Result<JsonResponse> HttpTransport::put_bytes(std::string_view origin, std::string_view path,
                                              const std::vector<std::uint8_t>& bytes) const {
  Exchange e;
  e.method = "PUT";
  e.origin = std::string(origin);
  e.url = textf("{}{}", origin, path);
  e.body = std::string(bytes.begin(), bytes.end());
  e.content_type = "application/octet-stream";
  return json_answer(perform(std::move(e)), path, false);
}

Result<BytesResponse> HttpTransport::get_bytes(std::string_view origin, std::string_view path) const {
  Exchange e;
  e.method = "GET";
  e.origin = std::string(origin);
  e.url = textf("{}{}", origin, path);
  e.max_body = kMaxArtifactBytes;
  auto answer = perform(std::move(e));
  if (!answer) {
    // A failure after a status such as 200 means the answer began but its body was cut off or too
    // large, so it is reported as unreadable bytes. With no status, or one of 400 and above, the
    // service counts as unavailable.
    if (answer.error().status && *answer.error().status < 400) {
      return std::unexpected(
          KvrError::cloud_sync(textf("cannot read artifact bytes: {}", answer.error().description)));
    }
    return std::unexpected(no_answer(path, answer.error()));
  }
  if (answer->status >= 400) {
    return std::unexpected(map_error(RequestFailure{answer->status, std::move(answer->body), {}}, path));
  }
  return BytesResponse{answer->status, std::vector<std::uint8_t>(answer->body.begin(), answer->body.end())};
}

Result<JsonResponse> HttpTransport::put_json(std::string_view origin, std::string_view path, const Json& body,
                                             Bearer bearer) const {
  return json_answer(perform(json_exchange("PUT", origin, path, body, bearer)), path, false);
}

Result<JsonResponse> HttpTransport::delete_json(std::string_view origin, std::string_view path, Bearer bearer) const {
  return json_answer(perform(json_exchange("DELETE", origin, path, std::nullopt, bearer)), path, true);
}

Result<JsonResponse> HttpTransport::post_json_slow(std::string_view origin, std::string_view path, const Json& body,
                                                   Bearer bearer, std::chrono::milliseconds time_limit) const {
  auto e = json_exchange("POST", origin, path, body, bearer);
  // Replaces the default limit for the whole exchange, connecting included.
  e.limit = time_limit;
  return json_answer(perform(std::move(e)), path, false);
}

Result<JsonResponse> HttpTransport::request_json(std::string_view origin, const CheckedRequest& request,
                                                 Bearer bearer) const {
  auto e = json_exchange(std::string(method_name(request.method())), origin, request.path(), request.body(), bearer);
  // Redirects are off even for a GET, unlike in get_json, so perform returns any 3xx as an answer
  // and the check below turns it into an error.
  e.follow_redirects = false;
  if (request.headers()) e.idempotency_key = request.headers()->idempotency_key();
  auto answer = perform(std::move(e));
  const std::string_view path = request.path();
  if (!answer) return std::unexpected(no_answer(path, answer.error()));
  if (answer->status >= 400) {
    return std::unexpected(map_error(RequestFailure{answer->status, std::move(answer->body), {}}, path));
  }
  if (answer->status >= 300) {
    return std::unexpected(KvrError::cloud_sync(textf(
        "the cloud answered {} {} with a redirect, and this request is not redirected: a redirect chooses where an "
        "already-authorized request goes. Nothing was sent to the second location and the request was not retried",
        method_name(request.method()), path)));
  }
  // 204 and 205 carry no body, so they become a JSON null before read_json could reject the empty
  // text.
  if (answer->status == 204 || answer->status == 205) return JsonResponse{answer->status, Json(nullptr)};
  auto body = read_json(answer->body);
  if (!body) return std::unexpected(std::move(body).error());
  return JsonResponse{answer->status, std::move(*body)};
}

}  // namespace cloud_sync::transport
