#pragma once
// The one way the system talks to the cloud service: blocking HTTPS requests
// carrying JSON (or raw bytes) to a path under the service's origin.
//
// Every call builds its own HTTP client, sends one request and drops the
// client, so the transport keeps no state and any number of threads may use
// it. Every refusal (a status of 400 or more, or no answer at all) becomes a
// KvrError; an error envelope sent by the service reaches the caller with the
// service's own code and sentences.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_domain/result.hpp"

namespace cloud_sync::transport {

using git_domain::KvrError;
using git_domain::Result;
using Json = nlohmann::json;

inline constexpr std::chrono::milliseconds kRequestTimeLimit{15'000};
inline constexpr std::size_t kMaxArtifactBytes = 536'870'912;
// The largest JSON answer read; a longer one fails the request.
inline constexpr std::size_t kMaxJsonBodyBytes = 16'777'216;
inline constexpr int kMaxRedirects = 5;

struct JsonResponse {
  std::uint16_t status = 0;
  Json body;
};

struct BytesResponse {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;
};

enum class CloudMethod { Get, Post, Put, Patch, Delete };
std::string_view method_name(CloudMethod method);

// Extra headers of a generic request; only built through `idempotency`.
class RequestHeaders {
 public:
  static Result<RequestHeaders> idempotency(std::string_view key);
  [[nodiscard]] const std::string& idempotency_key() const { return idempotency_key_; }

 private:
  explicit RequestHeaders(std::string key) : idempotency_key_(std::move(key)) {}
  std::string idempotency_key_;
};

// A generic request whose path passed the request-path check and which, as
// a GET, carries no body. Only built through `create`.
class CheckedRequest {
 public:
  static Result<CheckedRequest> create(CloudMethod method, std::string_view path,
                                       std::optional<RequestHeaders> headers, std::optional<Json> body);

  [[nodiscard]] CloudMethod method() const { return method_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const std::optional<RequestHeaders>& headers() const { return headers_; }
  [[nodiscard]] const std::optional<Json>& body() const { return body_; }

 private:
  CheckedRequest(CloudMethod method, std::string path, std::optional<RequestHeaders> headers,
                 std::optional<Json> body)
      : method_(method), path_(std::move(path)), headers_(std::move(headers)), body_(std::move(body)) {}
  CloudMethod method_;
  std::string path_;
  std::optional<RequestHeaders> headers_;
  std::optional<Json> body_;
};

// How a request went wrong before `map_error` turns it into a KvrError:
// either no HTTP answer (status absent, `description` says why) or an answer
// with a status of 400 or more and its body.
struct RequestFailure {
  std::optional<std::uint16_t> status;
  std::string body;
  std::string description;
};

using Bearer = std::optional<std::string_view>;

// The operations every cloud request goes through. `origin` is the service
// origin without a trailing slash and `path` an absolute path under "/v1";
// the URL is their plain concatenation.
class CloudTransport {
 public:
  virtual ~CloudTransport() = default;
  virtual Result<JsonResponse> post_json(std::string_view origin, std::string_view path, const Json& body,
                                         Bearer bearer) const = 0;
  virtual Result<JsonResponse> get_json(std::string_view origin, std::string_view path, Bearer bearer) const = 0;
  virtual Result<JsonResponse> put_bytes(std::string_view origin, std::string_view path,
                                         const std::vector<std::uint8_t>& bytes) const = 0;
  virtual Result<BytesResponse> get_bytes(std::string_view origin, std::string_view path) const = 0;
  virtual Result<JsonResponse> put_json(std::string_view origin, std::string_view path, const Json& body,
                                        Bearer bearer) const = 0;
  virtual Result<JsonResponse> delete_json(std::string_view origin, std::string_view path, Bearer bearer) const = 0;
  virtual Result<JsonResponse> post_json_slow(std::string_view origin, std::string_view path, const Json& body,
                                              Bearer bearer, std::chrono::milliseconds time_limit) const = 0;
  virtual Result<JsonResponse> request_json(std::string_view origin, const CheckedRequest& request,
                                            Bearer bearer) const = 0;
};

// The libcurl implementation; no fields, no state between calls.
class HttpTransport final : public CloudTransport {
 public:
  Result<JsonResponse> post_json(std::string_view origin, std::string_view path, const Json& body,
                                 Bearer bearer) const override;
  Result<JsonResponse> get_json(std::string_view origin, std::string_view path, Bearer bearer) const override;
  Result<JsonResponse> put_bytes(std::string_view origin, std::string_view path,
                                 const std::vector<std::uint8_t>& bytes) const override;
  Result<BytesResponse> get_bytes(std::string_view origin, std::string_view path) const override;
  Result<JsonResponse> put_json(std::string_view origin, std::string_view path, const Json& body,
                                Bearer bearer) const override;
  Result<JsonResponse> delete_json(std::string_view origin, std::string_view path, Bearer bearer) const override;
  Result<JsonResponse> post_json_slow(std::string_view origin, std::string_view path, const Json& body,
                                      Bearer bearer, std::chrono::milliseconds time_limit) const override;
  Result<JsonResponse> request_json(std::string_view origin, const CheckedRequest& request,
                                    Bearer bearer) const override;
};

// The error carried by a cloud error envelope, if the body is one.
std::optional<KvrError> envelope_error(const Json& body);
// The application error for a refused request.
KvrError map_error(const RequestFailure& failure, std::string_view path);
// The body of a success answer as JSON.
Result<Json> read_json(std::string_view body);

}  // namespace cloud_sync::transport
