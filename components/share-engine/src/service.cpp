/*
 * Reads organizations, shares, operations, audit pages and received shares from the service,
 * creates organizations, and decodes the JSON answers into typed results. ShareService works on a
 * share cache and a cloud client: a read checks its ids, builds a path, goes through cloud::send
 * and decodes the answer, and the first error ends the method. list_for_repo also replaces the
 * cache entry for its key. preview_response, send_preview and require_current_account serve the
 * preview and mutation methods of the same class as well.
 */
#include "share_engine/service.hpp"

#include "git_domain/time.hpp"
#include "service_send.hpp"

namespace share_engine {

using git_domain::fail;
using git_domain::KvrError;

// The values depend on each other: the default page (200) must stay within the maximum (500), and
// the idle timeout (60 s) within the maximum age (600 s). With 8 sessions per repository and 32 in
// total, four repositories at their cap use up the whole total.
git_engine::TreeLimits share_tree_limits() {
  git_engine::TreeLimits limits;
  limits.default_page = 200;
  limits.max_page = 500;
  limits.max_search_results = 200;
  limits.sessions_per_repository = 8;
  limits.total_sessions = 32;
  limits.max_record_bytes = 65'536;
  limits.idle_timeout = std::chrono::seconds(60);
  limits.max_age = std::chrono::seconds(600);
  limits.stream_time_limit = std::chrono::seconds(120);
  return limits;
}

Result<st::ShareMutationPreview> preview_response(cloud_sync::sync::CloudSync& client,
                                                  const cloud::ShareRequest& request) {
  KVR_TRY(const auto answer, cloud::send(client, request));
  const cloud::Json* preview = nullptr;
  if (answer.is_object()) {
    auto it = answer.find("preview");
    if (it != answer.end()) preview = &*it;
  }
  // Reached when the answer is not an object or has no "preview" field. A field that is present
  // but null goes on to decode instead.
  if (preview == nullptr) return fail(KvrError::cloud_sync("the sharing service answered without a mutation preview"));
  return decode<st::ShareMutationPreview>(*preview, "share mutation preview");
}

// Opens the cache first, so a store that cannot be opened yields an error and no service. cloud
// must not be null, because the methods dereference cloud_ without a test.
Result<ShareService> ShareService::create(app_store::Store store, std::shared_ptr<cloud_sync::sync::CloudSync> cloud) {
  KVR_TRY(auto cache, cache::ShareCache::open(std::move(store)));
  return ShareService(std::move(cache), std::move(cloud));
}

// Tells two failures apart: nobody signed in asks for authentication, while a different account is
// invalid input. The ids must match exactly.
Status ShareService::require_current_account(std::string_view account_id) const {
  KVR_TRY(const auto signed_in, cloud_->cached_product_account_id());
  if (!signed_in) return fail(KvrError::cloud_auth_required());
  if (*signed_in != account_id) {
    return fail(
        KvrError::invalid_input("this request names a different Tarnwick account than the one signed in on this computer"));
  }
  return {};
}

Result<st::ShareMutationPreview> ShareService::send_preview(const std::string& path, cloud::Json body) const {
  // mutation() rejects a body without a string requestId, so previews need one just as the real
  // changes do.
  KVR_TRY(const auto request, cloud::ShareRequest::mutation(cloud::CloudMethod::Post, path, std::move(body)));
  return preview_response(*cloud_, request);
}

// ---- organisations, share lists and reads ----

Result<std::vector<st::ShareOrganizationSummary>> ShareService::organizations() const {
  KVR_TRY(const auto answer, cloud::send(*cloud_, cloud::ShareRequest::read("/organizations")));
  if (!answer.is_object() || !answer.contains("organizations")) {
    return fail(KvrError::cloud_sync("the account service answered without an organizations list"));
  }
  return decode<std::vector<st::ShareOrganizationSummary>>(answer.at("organizations"), "list of organizations");
}

Result<st::ShareOrganizationDetail> ShareService::organization(std::string_view org_id) const {
  KVR_TRY_STATUS(cloud::check_opaque_id(org_id, "organization id"));
  KVR_TRY(const auto answer,
          cloud::send(*cloud_, cloud::ShareRequest::read("/organizations/" + std::string(org_id))));
  return decode<st::ShareOrganizationDetail>(answer, "organization");
}

Result<st::ShareOrganizationSummary> ShareService::create_organization(types::ShareOrganizationCreate request) const {
  // The name is replaced by the value the check returns, and that value goes into the body.
  KVR_TRY(request.name, check_organization_name(request.name));
  KVR_TRY(auto body, to_body(request, "organization creation request"));
  return send_mutation<st::ShareOrganizationSummary>(cloud::CloudMethod::Post, "/organizations", body, "organization");
}

Result<std::vector<st::ShareListEntry>> ShareService::list_for_repo(const cache::ShareCacheKey& key,
                                                                    const ShareSourceIdentity& identity) const {
  // Runs before the fetch so that shares read under one account are not cached under a key that
  // names another.
  KVR_TRY_STATUS(require_current_account(key.account_id()));
  KVR_TRY_STATUS(cloud::check_opaque_id(key.org_id(), "organization id"));
  const std::string path = shares_path(key.org_id()) + "?provider=" + query_component(identity.provider()) +
                           "&instanceOrigin=" + query_component(identity.instance_origin()) +
                           "&providerRepositoryId=" + query_component(identity.provider_repository_id());
  KVR_TRY(const auto answer, cloud::send(*cloud_, cloud::ShareRequest::read(path)));
  if (!answer.is_object() || !answer.contains("shares")) {
    return fail(KvrError::cloud_sync("the sharing service answered without a share list"));
  }
  KVR_TRY(auto shares, decode<std::vector<st::Share>>(answer.at("shares"), "share list"));
  std::vector<st::OpaqueShare> opaque;
  // Opaque shares are optional: an absent or null field leaves the list empty, while a missing
  // "shares" field is an error.
  if (auto it = answer.find("opaqueShares"); it != answer.end() && !it->is_null()) {
    KVR_TRY(opaque, decode<std::vector<st::OpaqueShare>>(*it, "opaque share list"));
  }
  // The cache is written before shares is moved into the result. A failed write fails the whole
  // call, although the service has answered. Opaque shares are returned but not passed to the
  // cache.
  KVR_TRY_STATUS(cache_.replace(key, shares, git_domain::time::iso_now()));
  return st::share_list_entries(std::move(shares), std::move(opaque));
}

Result<st::ShareDetail> ShareService::get(std::string_view org_id, std::string_view share_id) const {
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(const auto answer, cloud::send(*cloud_, cloud::ShareRequest::read(path)));
  return decode<st::ShareDetail>(answer, "share detail");
}

Result<st::ShareOperation> ShareService::get_operation(std::string_view org_id, std::string_view share_id,
                                                       std::string_view operation_id) const {
  // Checked here because share_path covers the organization and share ids but not the operation
  // id.
  KVR_TRY_STATUS(cloud::check_opaque_id(operation_id, "share operation id"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(const auto answer,
          cloud::send(*cloud_, cloud::ShareRequest::read(path + "/operations/" + std::string(operation_id))));
  return decode<st::ShareOperation>(answer, "share operation");
}

Result<types::ShareAuditPage> ShareService::audit_page(std::string_view org_id, std::string_view share_id,
                                                       const std::optional<std::string>& cursor) const {
  KVR_TRY(auto path, share_path(org_id, share_id));
  path += "/audit";
  if (cursor) {
    KVR_TRY_STATUS(cloud::check_cursor(*cursor));
    // No encoding is needed: check_cursor lets through letters, digits, hyphen, underscore and a
    // single dot. Without a cursor the path asks for the audit log with no position.
    path += "?cursor=" + *cursor;
  }
  KVR_TRY(const auto answer, cloud::send(*cloud_, cloud::ShareRequest::read(path)));
  return decode<types::ShareAuditPage>(answer, "audit page");
}

Result<std::vector<st::ReceivedShare>> ShareService::received_shares() const {
  KVR_TRY(const auto answer, cloud::send(*cloud_, cloud::ShareRequest::read("/received-shares")));
  if (!answer.is_object() || !answer.contains("receivedShares")) {
    return fail(KvrError::cloud_sync("the sharing service answered without received shares"));
  }
  return decode<std::vector<st::ReceivedShare>>(answer.at("receivedShares"), "received share list");
}

}  // namespace share_engine
