#pragma once
// How every call to the cloud sharing service is shaped before it leaves the
// computer: identifiers, cursors and query values checked or encoded before
// they go into a request path, the requestId of every mutation that doubles
// as its idempotency key, the preview-then-mutate rule, and the one form in
// which a refusal of the service comes back.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud_sync/sync.hpp"
#include "cloud_sync/transport.hpp"
#include "git_domain/result.hpp"

namespace share_engine::cloud {

using Json = nlohmann::json;  // objects keep their keys in byte order
using cloud_sync::transport::CheckedRequest;
using cloud_sync::transport::CloudMethod;

// One request to the sharing service, its path already under "/v1".
class ShareRequest {
 public:
  // A GET without a body.
  static ShareRequest read(std::string_view path);
  // A request carrying a JSON body whose "requestId" is a valid opaque
  // identifier; previews are built here too, as POSTs.
  static git_domain::Result<ShareRequest> mutation(CloudMethod method, std::string_view path, Json body);

  // The cloud client's checked request; the body's "requestId" (when it is
  // a string) becomes the "Idempotency-Key" header. May be called again.
  [[nodiscard]] git_domain::Result<CheckedRequest> checked() const;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const std::optional<Json>& body() const { return body_; }
  [[nodiscard]] CloudMethod method() const { return method_; }

 private:
  ShareRequest(std::string path, std::optional<Json> body, CloudMethod method)
      : path_(std::move(path)), body_(std::move(body)), method_(method) {}
  std::string path_;
  std::optional<Json> body_;
  CloudMethod method_;
};

// 1 to 128 bytes of ASCII letters, digits, '-' and '_'; `description` names
// the identifier in the error text. Not trimmed.
git_domain::Status check_opaque_id(std::string_view value, std::string_view description);

// An audit cursor: 1 to 512 bytes, a non-empty head, one '.', a 43-character
// tail, all from the opaque-identifier alphabet.
git_domain::Status check_cursor(std::string_view cursor);

// The error for an answer whose status lies outside 200..299: the service's
// own error envelope when the body is one, else a generic refusal naming the
// method, the path sent and the status.
git_domain::KvrError refusal(const Json& body, std::uint16_t status, const CheckedRequest& request);

// Sends one request with the signed-in session and returns the answer's JSON
// (null for 204 and 205). An answer of KVR-CLOUD-0401 refreshes the session
// once (when it is due) and repeats the same checked request once.
git_domain::Result<Json> send(cloud_sync::sync::CloudSync& client, const ShareRequest& request);

}  // namespace share_engine::cloud

namespace share_engine {

// /organizations/{org}/shares; the caller has checked the organisation id.
std::string shares_path(std::string_view org_id);
// /organizations/{org}/shares/{share}, both ids checked first.
git_domain::Result<std::string> share_path(std::string_view org_id, std::string_view share_id);
// /organizations/{org}/source-authority-attempts; the caller checked the id.
std::string source_authority_path(std::string_view org_id);
// /organizations/{org}/source-authority-attempts/{attempt}, both ids checked.
git_domain::Result<std::string> attempt_path(std::string_view org_id, std::string_view attempt_id);

// Percent-encodes every byte but ASCII letters, digits, '-', '.', '_', '~'.
std::string query_component(std::string_view text);

// A mutation must name the preview it confirms (an opaque identifier).
git_domain::Status require_mutation_preview(const std::optional<std::string>& mutation_preview_id,
                                            std::string_view action);
// A preview must not name an earlier preview; its value is not examined.
git_domain::Status require_no_mutation_preview(const std::optional<std::string>& mutation_preview_id,
                                               std::string_view action);

}  // namespace share_engine
