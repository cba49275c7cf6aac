#pragma once
// The one HTTP client of the provider adapters.
//
// A client is built for one base URL and pins the bearer token to that URL's
// origin: a request target or a redirect that leads elsewhere is refused
// before anything is sent. Reads follow at most three redirects by hand (on
// the pinned origin only); writes never follow one. A rate-limit answer is
// waited out briefly and retried once. Bodies are capped at 8 MiB, and every
// failure status becomes one of the provider errors of KvrError.
//
// The client never changes after construction and may be used from several
// threads at once; each request runs on its own transport handle.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/result.hpp"
#include "git_domain/url_policy.hpp"

namespace provider_adapters::http {

inline constexpr std::string_view kUserAgent = "Tarnwick/0.1.18";
inline constexpr std::uint64_t kMaxBodyBytes = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kRequestTimeoutSecs = 20;
inline constexpr std::uint64_t kMaxRateLimitWaitSecs = 2;
inline constexpr int kMaxRedirects = 3;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> etag;
  std::optional<std::string> next_link;
  std::optional<std::string> location;
  std::optional<std::uint32_t> rate_limit_remaining;
};

// One exchange with the transport before it is judged: the answer's status,
// headers (names as received) and body, or the transport's failure text.
struct RawAnswer {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string body;  // at most kMaxBodyBytes + 1 bytes
  bool body_complete = true;

  // The first header of that name, compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct TransportFailure {
  std::string description;
};

// The three outcomes of one exchange.
struct Lifted {
  enum class Kind { Success, ErrorStatus, TransportFailure } kind = Kind::Success;
  RawAnswer answer;          // for Success and ErrorStatus
  std::string failure_text;  // for TransportFailure
};

using Sleeper = std::function<void(std::uint64_t seconds)>;

class HttpClient {
 public:
  // Never fails: a base URL that does not parse leaves the client without an
  // origin, and every request then fails before anything is sent.
  static HttpClient make(std::string_view base_url, std::optional<std::string> token);
  // The same, with another wait function (tests record the waits instead).
  static HttpClient make(std::string_view base_url, std::optional<std::string> token, Sleeper sleeper);

  git_domain::Result<HttpResponse> get(std::string_view target, const HeaderList& headers = {}) const;
  // Sends the pairs form-encoded; `headers` are added to the request (the
  // device sign-in endpoints need "Accept: application/json").
  git_domain::Result<HttpResponse> post_form(std::string_view target, const HeaderList& form,
                                             const HeaderList& headers = {}) const;

  // The request headers with the bearer token added when the client has one.
  [[nodiscard]] HeaderList authorize(HeaderList headers) const;

  // The absolute URL of a target on the pinned origin (or the refusal).
  [[nodiscard]] git_domain::Result<std::string> resolve(std::string_view target) const;

  [[nodiscard]] const std::string& base_url() const { return base_url_; }
  [[nodiscard]] const std::optional<git_domain::url_policy::Origin>& origin() const { return origin_; }

 private:
  HttpClient() = default;

  Lifted send(const std::string& method, const std::string& url, const HeaderList& headers,
              const std::optional<std::string>& form_body) const;
  // One request with a single rate-limit retry: the answer of a success
  // status, else the error (transport failure, rate limit, error status).
  git_domain::Result<HttpResponse> send_once_retried(const std::string& method, const std::string& url,
                                                     const HeaderList& headers,
                                                     const std::optional<std::string>& form_body) const;
  // The rate-limit verdict of an error answer: the requested wait when it is one.
  static std::optional<std::uint64_t> rate_limit_wait(const RawAnswer& answer);

  std::string base_url_;
  std::optional<git_domain::url_policy::Origin> origin_;
  std::optional<std::string> token_;
  Sleeper sleeper_;
  std::uint64_t max_wait_secs_ = kMaxRateLimitWaitSecs;
};

// The body as text: empty when it exceeded the cap, invalid UTF-8 replaced.
std::string read_body(const RawAnswer& answer);
HttpResponse read_response(const RawAnswer& answer);
// The URL of the rel="next" part of a "Link" header value.
std::optional<std::string> parse_link_next(std::string_view link);
git_domain::KvrError map_status_error(std::uint16_t status, std::string_view body);
// A decimal number with at most one leading "+"; absent on anything else or overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace provider_adapters::http
