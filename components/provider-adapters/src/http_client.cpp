/*
 * Sends authorized HTTP requests through libcurl and turns the outcome into a response or a domain
 * error. A request passes through resolve, which checks the target, then send_once_retried, which
 * handles rate limits, and finally send, which performs a single transfer. Two callbacks collect
 * headers and body into an Exchange, and read_response picks out the headers that adapters use.
 * Redirects are handled here and not by libcurl, so each new location passes resolve before the
 * token is sent to it.
 */
#include "provider_adapters/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"

namespace provider_adapters::http {

using git_domain::KvrError;
using git_domain::Result;

namespace {

// Header names are case-insensitive in HTTP. The casts matter because tolower is undefined for
// negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Also strips CR and LF, so the bare line that ends a header block becomes empty, which on_header
// relies on.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// libcurl's global setup has to happen before any handle is created, and call_once keeps
// concurrent first requests from running it twice.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer collects.
struct Exchange {
  RawAnswer answer;
  // Set at the blank line after the headers. It lets send tell an answer cut short in its body
  // from one that never fully began.
  bool headers_done = false;
};

// Called by libcurl once per header line. The data is not null-terminated, hence the explicit
// length, and returning anything but n would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line (an interim 1xx answer came before): start over.
    exchange->answer.headers.clear();
    exchange->headers_done = false;
    return n;
  }
  const auto content = trim(line);
  if (content.empty()) {
    exchange->headers_done = true;
    return n;
  }
  const auto colon = content.find(':');
  // Splits at the first colon only, so a value such as "12:30" stays whole. Lines without a colon
  // are ignored.
  if (colon != std::string_view::npos) {
    exchange->answer.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                                          std::string(trim(content.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  auto& body = exchange->answer.body;
  // Cannot underflow, because the body never grows past the cap plus one. With a cap of 10 and 8
  // bytes held, room is 3: a chunk of 5 adds 3 bytes, and the resulting 11 marks the body as too
  // large.
  const size_t room = static_cast<size_t>(kMaxBodyBytes + 1) - body.size();
  if (n > room) {
    // One byte over the cap is enough to know the body is too large.
    body.append(data, room);
    // A count other than n makes libcurl stop the transfer with a write error, which send records
    // as an incomplete body.
    return 0;
  }
  body.append(data, n);
  return n;
}

// Joins pairs as name=value with '&' and percent-encodes each byte outside the unreserved set, so
// separators inside a value cannot be mistaken for real ones. The value "a b&c" becomes
// "a%20b%26c".
std::string form_encode(const HeaderList& form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto encode = [&](std::string_view text) {
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
      }
    }
  };
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (i > 0) out += '&';
    encode(form[i].first);
    out += '=';
    encode(form[i].second);
  }
  return out;
}

// 304 is left out on purpose of the list: it carries no new location, so get hands it to the
// caller as an ordinary response.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Owns the header list. libcurl keeps only the pointer it is given, so this object must outlive
// the transfer. The text of each line is copied on append, so temporaries are fine there.
struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

struct CurlHandle {
  CURL* handle = curl_easy_init();
  ~CurlHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

}  // namespace

// The first matching header wins when a name is repeated.
std::optional<std::string> RawAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Accepts digits with one optional leading plus. Empty text, a lone "+", a minus sign, spaces or
// overflow give nullopt.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the arithmetic never wraps. At 1844674407370955161 a next digit
    // of 5 still fits and gives the maximum, while 6 lowers the bound by one and is rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {
// Rejects values above 32 bits instead of cutting them down, so 4294967296 does not turn into 0
// and look like an exhausted rate limit.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  auto v = parse_decimal_u64(text);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}
}  // namespace

// A body over the cap is dropped whole, not truncated. One that ended early for another reason is
// still returned as far as it was read.
std::string read_body(const RawAnswer& answer) {
  if (answer.body.size() > kMaxBodyBytes) return {};
  return git_domain::text::utf8_lossy(answer.body);
}

// Looks through the comma-separated entries for the one marked rel="next" and returns the text
// between its angle brackets. If that entry lacks a bracket the search ends with nullopt.
std::optional<std::string> parse_link_next(std::string_view link) {
  std::size_t start = 0;
  while (start <= link.size()) {
    auto comma = link.find(',', start);
    // Treating the end of the text as a comma handles the last entry too, and pushes start past
    // the size so the loop ends.
    if (comma == std::string_view::npos) comma = link.size();
    const auto part = trim(link.substr(start, comma - start));
    if (part.find("rel=\"next\"") != std::string_view::npos) {
      const auto open = part.find('<');
      if (open == std::string_view::npos) return std::nullopt;
      const auto close = part.find('>', open + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(part.substr(open + 1, close - open - 1));
    }
    start = comma + 1;
  }
  return std::nullopt;
}

HttpResponse read_response(const RawAnswer& answer) {
  HttpResponse response;
  response.status = answer.status;
  response.body = read_body(answer);
  response.etag = answer.header("ETag");
  if (auto link = answer.header("Link")) response.next_link = parse_link_next(*link);
  response.location = answer.header("Location");
  if (auto remaining = answer.header("X-RateLimit-Remaining")) {
    response.rate_limit_remaining = parse_decimal_u32(*remaining);
  }
  return response;
}

// Runs only after rate_limit_wait has declined the answer, so a 403 here is a refusal of access. A
// 429 without rate-limit headers takes the general path below.
KvrError map_status_error(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 401: return KvrError::provider_auth_failed("the token was rejected (expired or revoked)");
    case 403: return KvrError::provider_auth_failed("access forbidden (scope or SSO restriction)");
    case 404:
      return KvrError::provider_not_found("the requested resource does not exist (or is not visible to this token)");
    default: break;
  }
  // The first 300 characters (not bytes) of the body.
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < body.size() && chars < 300) {
    const auto lead = static_cast<unsigned char>(body[end]);
    // The first byte of a UTF-8 character tells its length, so the cut falls between characters:
    // 400 two-byte characters are cut at byte 600. The min below stops a character that claims
    // more bytes than remain.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    end = std::min(body.size(), end + len);
    ++chars;
  }
  return KvrError::provider_unreachable("HTTP " + std::to_string(status) + ": " + std::string(body.substr(0, end)));
}

// The default wait blocks the calling thread.
HttpClient HttpClient::make(std::string_view base_url, std::optional<std::string> token) {
  return make(base_url, std::move(token),
              [](std::uint64_t seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
}

HttpClient HttpClient::make(std::string_view base_url, std::optional<std::string> token, Sleeper sleeper) {
  HttpClient client;
  std::string_view trimmed = base_url;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  client.base_url_ = std::string(trimmed);
  // An unusable base URL does not fail here. The origin stays empty, and resolve reports it on the
  // first request.
  if (auto origin = git_domain::url_policy::parse_origin(base_url)) client.origin_ = std::move(*origin);
  client.token_ = std::move(token);
  client.sleeper_ = std::move(sleeper);
  return client;
}

// Works on its own copy of the headers, so the token is not added to the caller's list.
HeaderList HttpClient::authorize(HeaderList headers) const {
  if (token_) headers.emplace_back("Authorization", "Bearer " + *token_);
  return headers;
}

// Gate for all URLs that send receives: first targets, redirect locations, and also next links
// that adapters want checked. The tests on base URL and token come first, so a client that fails
// them sends nothing.
Result<std::string> HttpClient::resolve(std::string_view target) const {
  if (!origin_) {
    return std::unexpected(
        KvrError::invalid_input("this provider connection has no valid base URL, so no request can be authorized"));
  }
  // A control character in the token would split the Authorization header.
  if (token_ && std::any_of(token_->begin(), token_->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
      })) {
    return std::unexpected(
        KvrError::invalid_input("the provider token contains a control character, so no request was sent"));
  }
  // A bearer token over plain http would cross the network readable by
  // anyone on the path; plain http is only for a server on this machine.
  if (token_ && origin_->scheme == "http" && !git_domain::url_policy::is_loopback_host(origin_->host)) {
    return std::unexpected(KvrError::invalid_input("refused to send provider credentials over plain http to " +
                                                   origin_->to_string() + "; use https"));
  }
  return git_domain::url_policy::resolve_target(base_url_, *origin_, target);
}

// Performs exactly one transfer on a fresh handle, without retries or redirects. An HTTP error
// status is still an answer; TransportFailure means that no complete header block arrived.
Lifted HttpClient::send(const std::string& method, const std::string& url, const HeaderList& headers,
                        const std::optional<std::string>& form_body) const {
  global_init_once();
  Lifted lifted;
  CurlHandle curl;
  if (curl.handle == nullptr) {
    lifted.kind = Lifted::Kind::TransportFailure;
    lifted.failure_text = "the HTTP transport could not be initialised";
    return lifted;
  }
  Exchange exchange;
  CurlSlist list;
  bool caller_accept = false;
  for (const auto& [name, value] : authorize(headers)) {
    if (iequals(name, "Accept")) caller_accept = true;
    list.add(name + ": " + value);
  }
  // libcurl would otherwise add headers of its own.
  if (!caller_accept) list.add("Accept:");
  // A name with nothing after the colon tells libcurl to leave that header out.
  list.add("Expect:");
  if (form_body) list.add("Content-Type: application/x-www-form-urlencoded");

  CURL* h = curl.handle;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  // libcurl copies string options such as this one, so temporaries may end with the statement. The
  // header list, error buffer and exchange are kept as pointers and must live until the transfer
  // is over.
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.list);
  // Following redirects inside libcurl would bypass resolve; get does it instead.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kRequestTimeoutSecs * 1000));
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The size must be set before the copy below, which uses it to know how many bytes to take.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(form_body ? form_body->size() : 0));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, form_body ? form_body->c_str() : "");
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(h);
  // Stays 0 when no status line was received, which the check below treats as a failed transfer.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // An answer whose headers arrived counts as an answer even when reading
  // its body ended early (the cap, the time limit): the body read so far is
  // used and the adapter judges it.
  if (status <= 0 || !exchange.headers_done) {
    lifted.kind = Lifted::Kind::TransportFailure;
    lifted.failure_text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    return lifted;
  }
  exchange.answer.status = static_cast<std::uint16_t>(status);
  exchange.answer.body_complete = rc == CURLE_OK;
  // Redirects and 304 count as Success here; get and post_form look at the status themselves.
  lifted.kind = status >= 400 ? Lifted::Kind::ErrorStatus : Lifted::Kind::Success;
  lifted.answer = std::move(exchange.answer);
  return lifted;
}

// Returns the seconds to wait, or nullopt if the answer is not a rate limit. A 429 with
// Retry-After 30 gives 30, and a 403 with 0 remaining and no Retry-After gives 1. A 403 with
// neither sign is left to map_status_error.
std::optional<std::uint64_t> HttpClient::rate_limit_wait(const RawAnswer& answer) {
  std::optional<std::uint64_t> retry_after;
  if (auto v = answer.header("Retry-After")) retry_after = parse_decimal_u64(*v);
  std::optional<std::uint32_t> remaining;
  if (auto v = answer.header("X-RateLimit-Remaining")) remaining = parse_decimal_u32(*v);
  const bool limited = (answer.status == 429 || answer.status == 403) && (retry_after || remaining == 0u);
  if (!limited) return std::nullopt;
  return retry_after.value_or(1);
}

// Sends at most twice: only a rate-limited first answer leads to a second attempt, and a transport
// failure is returned at once.
Result<HttpResponse> HttpClient::send_once_retried(const std::string& method, const std::string& url,
                                                   const HeaderList& headers,
                                                   const std::optional<std::string>& form_body) const {
  bool retry_armed = true;
  for (;;) {
    Lifted lifted = send(method, url, headers, form_body);
    if (lifted.kind == Lifted::Kind::TransportFailure) {
      return std::unexpected(KvrError::provider_unreachable(lifted.failure_text));
    }
    if (lifted.kind == Lifted::Kind::ErrorStatus) {
      if (auto wait = rate_limit_wait(lifted.answer)) {
        if (retry_armed) {
          // The sleep is capped, but if the second attempt is limited as well, the error carries
          // the full wait the provider asked for.
          sleeper_(std::min(*wait, max_wait_secs_));
          retry_armed = false;
          continue;
        }
        return std::unexpected(KvrError::provider_rate_limited(*wait));
      }
      return std::unexpected(map_status_error(lifted.answer.status, read_body(lifted.answer)));
    }
    return read_response(lifted.answer);
  }
}

// Follows redirects by hand, and each hop gets its own rate-limit retry and the caller's headers
// again.
Result<HttpResponse> HttpClient::get(std::string_view target, const HeaderList& headers) const {
  KVR_TRY(std::string url, resolve(target));
  for (int hop = 0;; ++hop) {
    KVR_TRY(HttpResponse response, send_once_retried("GET", url, headers, std::nullopt));
    if (!is_redirect(response.status)) return response;
    if (!response.location) {
      return std::unexpected(KvrError::provider_unreachable("the provider returned a redirect without a location"));
    }
    KVR_TRY(std::string next, resolve(*response.location));
    // Checked after a redirect has arrived, so with a maximum of 2 the third redirect is the error
    // and at most three URLs are requested.
    if (hop == kMaxRedirects) {
      return std::unexpected(KvrError::provider_unreachable("the provider redirected too many times"));
    }
    url = std::move(next);
  }
}

// The form is encoded once, and a rate-limited attempt is repeated with the same body. Any
// redirect is an error, even 303.
Result<HttpResponse> HttpClient::post_form(std::string_view target, const HeaderList& form,
                                           const HeaderList& headers) const {
  KVR_TRY(std::string url, resolve(target));
  KVR_TRY(HttpResponse response, send_once_retried("POST", url, headers, form_encode(form)));
  if (is_redirect(response.status)) {
    return std::unexpected(KvrError::provider_unreachable(
        "the provider redirected a write request; Tarnwick does not replay writes to a new location"));
  }
  return response;
}

}  // namespace provider_adapters::http
