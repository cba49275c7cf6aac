// Source authority attempts and source reviews: single mutations without a
// preview, each answered by one named member of the service's answer.

#include "service_send.hpp"

namespace share_engine {

using git_domain::fail;
using git_domain::KvrError;
using cloud::CloudMethod;

namespace {

// GitHub's public service; every other https origin is a GitLab instance.
constexpr std::string_view kGithubOrigin = "https://github.com";
constexpr std::string_view kHttpsScheme = "https://";

}  // namespace

// Start, status and cancel all end here, so a failed send, a missing member and an attempt that
// does not decode are reported the same way for all three. The attempt is one member of the
// answer, which is why send_mutation, which decodes the whole answer, does not fit.
Result<st::ShareSourceAuthorityAttempt> ShareService::attempt_answer(const cloud::ShareRequest& request) const {
  KVR_TRY(const auto answer, cloud::send(*cloud_, request));
  // The shape is tested before at() is used below, so an answer of another shape becomes a
  // cloud_sync error the caller can handle.
  if (!answer.is_object() || !answer.contains("attempt")) {
    return fail(KvrError::cloud_sync("the sharing service answered without an authority attempt"));
  }
  return decode<st::ShareSourceAuthorityAttempt>(answer.at("attempt"), "source authority attempt");
}

// The checks run before the mutation is built: the account first, then the three ids, then the
// origin. The first one that fails decides the error returned.
Result<st::ShareSourceAuthorityAttempt> ShareService::source_authority_start(
    types::ShareSourceAuthorityStart request) const {
  KVR_TRY_STATUS(require_current_account(request.account_id));
  KVR_TRY_STATUS(cloud::check_opaque_id(request.org_id, "organization id"));
  KVR_TRY_STATUS(cloud::check_opaque_id(request.provider_connection_id, "provider connection id"));
  KVR_TRY_STATUS(cloud::check_opaque_id(request.provider_repository_id, "provider repository id"));
  std::string_view segment;
  // The comparison is exact: the public GitHub origin gives a path ending in "/github", another
  // origin that opens with the https scheme gives "/gitlab", and a plain http origin is refused.
  if (request.instance_origin == kGithubOrigin) {
    segment = "github";
  } else if (request.instance_origin.size() >= kHttpsScheme.size() && request.instance_origin.starts_with(kHttpsScheme)) {
    segment = "gitlab";
  } else {
    return fail(KvrError::invalid_input("source authority requires an HTTPS provider origin"));
  }
  const std::string path = source_authority_path(request.org_id) + "/" + std::string(segment);
  KVR_TRY(auto body, to_body(request, "source authority request"));
  KVR_TRY(const auto built, cloud::ShareRequest::mutation(CloudMethod::Post, path, std::move(body)));
  return attempt_answer(built);
}

Result<st::ShareSourceAuthorityAttempt> ShareService::source_authority_status(std::string_view org_id,
                                                                              std::string_view attempt_id) const {
  KVR_TRY(const auto path, attempt_path(org_id, attempt_id));
  return attempt_answer(cloud::ShareRequest::read(path));
}

// The attempt is named by the path alone; the request travels as the body of a POST to that path
// plus "/cancel". The answer must carry the attempt again, as for a status read.
Result<st::ShareSourceAuthorityAttempt> ShareService::source_authority_cancel(
    std::string_view org_id, std::string_view attempt_id, types::ShareSourceAuthorityCancel request) const {
  KVR_TRY(const auto path, attempt_path(org_id, attempt_id));
  KVR_TRY(auto body, to_body(request, "authority cancellation"));
  KVR_TRY(const auto built, cloud::ShareRequest::mutation(CloudMethod::Post, path + "/cancel", std::move(body)));
  return attempt_answer(built);
}

// The organization id becomes a path segment, so it is checked before the path is joined. The
// answer is unwrapped here because its payload sits under "receipt" and has its own type.
Result<types::ShareSourceReviewReceipt> ShareService::review_source(std::string_view org_id,
                                                                    types::ShareSourceReviewRequest request) const {
  KVR_TRY_STATUS(cloud::check_opaque_id(org_id, "organization id"));
  const std::string path = "/organizations/" + std::string(org_id) + "/source-reviews";
  KVR_TRY(auto body, to_body(request, "source review request"));
  KVR_TRY(const auto built, cloud::ShareRequest::mutation(CloudMethod::Post, path, std::move(body)));
  KVR_TRY(const auto answer, cloud::send(*cloud_, built));
  if (!answer.is_object() || !answer.contains("receipt")) {
    return fail(KvrError::cloud_sync("the sharing service answered without a source review receipt"));
  }
  return decode<types::ShareSourceReviewReceipt>(answer.at("receipt"), "source review receipt");
}

}  // namespace share_engine
