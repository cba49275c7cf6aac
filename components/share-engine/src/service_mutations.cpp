// The share-level preview and mutation pairs: creation, deletion, revocation,
// sync, rules, settings, branch addition and removal, delivery retry. Every
// check runs before anything is sent; the first failure ends the call.

#include "service_send.hpp"

namespace share_engine {

using git_domain::fail;
using git_domain::KvrError;
using cloud::CloudMethod;

namespace {


// Checks shared by creation and its preview, after the preview-id rule.
Status check_creation(const ShareService& service, const st::ShareCreateRequest& request) {
  // The account comes first: a request made for another account is turned away before its name or
  // organization is looked at.
  KVR_TRY_STATUS(service.require_current_account(request.account_id));
  KVR_TRY_STATUS(check_share_name(request.name));
  // shares_path inserts the organization id without a check of its own, so both creation methods
  // rely on this one.
  return cloud::check_opaque_id(request.org_id, "organization id");
}

}  // namespace

// Previews a creation. Account, name and organization id are judged before the preview id, so a
// request with several mistakes reports one of those first. The preview id must be absent.
Result<st::ShareMutationPreview> ShareService::preview_create(st::ShareCreateRequest request) const {
  KVR_TRY_STATUS(check_creation(*this, request));
  if (request.mutation_preview_id) {
    return fail(KvrError::invalid_input("a creation preview request cannot carry an earlier preview"));
  }
  KVR_TRY_STATUS(check_push_target(request));
  // The service is sent the normalized list, not the caller's spelling of it. create does the
  // same, so equal input gives equal rules in the preview and in the change. The digest in the set
  // is not used here.
  KVR_TRY(auto set, rules::normalize_rules(request.rules));
  request.rules = std::move(set.rules);
  KVR_TRY(auto body, to_body(request, "share creation preview request"));
  return send_preview(shares_path(request.org_id) + "/preview", std::move(body));
}

// Repeats the checks of preview_create instead of relying on them, since nothing here ties this
// request to the one that was previewed. The one difference is that a preview id is now required.
Result<st::ShareOperation> ShareService::create(st::ShareCreateRequest request) const {
  KVR_TRY_STATUS(check_creation(*this, request));
  if (!request.mutation_preview_id) {
    return fail(KvrError::invalid_input("share creation requires a server-issued mutation preview"));
  }
  KVR_TRY_STATUS(check_push_target(request));
  KVR_TRY(auto set, rules::normalize_rules(request.rules));
  // request was taken by value, so the caller's own rule list is left as it was.
  request.rules = std::move(set.rules);
  KVR_TRY(auto body, to_body(request, "share creation request"));
  return send_mutation<st::ShareOperation>(CloudMethod::Post, shares_path(request.org_id), body, kShareOperation);
}

// Goes to the share path plus "/preview/delete", while the deletion itself is a DELETE on the bare
// share path. The action has to be named here because several previews sit under the same
// "/preview" prefix.
Result<st::ShareMutationPreview> ShareService::preview_delete(std::string_view org_id, std::string_view share_id,
                                                              st::ShareDeleteRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "share deletion"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "share deletion preview request"));
  // A deletion always names the flag, so the service never has to guess what
  // an absent one means.
  body["removeRetired"] = request.remove_retired;
  return send_preview(path + "/preview/delete", std::move(body));
}

Result<st::ShareOperation> ShareService::delete_share(std::string_view org_id, std::string_view share_id,
                                                      st::ShareDeleteRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "share deletion"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "delete"));
  // Set after to_body, so the request's flag is in the body whatever to_body wrote for it. It has
  // to match what preview_delete sends, or the deletion could differ from what was previewed.
  body["removeRetired"] = request.remove_retired;
  return send_mutation<st::ShareOperation>(CloudMethod::Delete, path, body, kShareOperation);
}

// Asks what a revocation would do. The share stays addressable by the same path, and the request
// is sent as a POST through send_preview, like the other previews.
Result<st::ShareMutationPreview> ShareService::preview_revoke(std::string_view org_id, std::string_view share_id,
                                                              st::ShareRevokeRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "share revocation"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "share revocation preview request"));
  return send_preview(path + "/preview/revoke", std::move(body));
}

// Revocation is a POST to "/revoke" below the share and not a DELETE, which is what delete_share
// uses on the share itself. Mixing up the two verbs or paths would ask for a different action.
Result<st::ShareOperation> ShareService::revoke(std::string_view org_id, std::string_view share_id,
                                                st::ShareRevokeRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "share revocation"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "revoke"));
  return send_mutation<st::ShareOperation>(CloudMethod::Post, path + "/revoke", body, kShareOperation);
}

// Preview for sync_now. An id from an earlier preview is refused, so a second look at the same
// change needs a request with that field cleared.
Result<st::ShareMutationPreview> ShareService::preview_sync(std::string_view org_id, std::string_view share_id,
                                                            st::ShareSyncRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "share sync"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "share sync preview request"));
  return send_preview(path + "/preview/sync", std::move(body));
}

// Yields a ShareOperation decoded from the answer; nothing here waits for the sync or asks for its
// progress. That can be read later through get_operation.
Result<st::ShareOperation> ShareService::sync_now(std::string_view org_id, std::string_view share_id,
                                                  st::ShareSyncRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "share sync"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "share sync request"));
  return send_mutation<st::ShareOperation>(CloudMethod::Post, path + "/sync", body, kShareOperation);
}

// Ids are checked before the rules are normalized, so a malformed share id is reported ahead of a
// bad rule.
Result<st::ShareMutationPreview> ShareService::preview_rules(std::string_view org_id, std::string_view share_id,
                                                             st::ShareRulesUpdate request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "rule update"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  // Must stay the same step as in update_rules; otherwise the previewed rules could differ from
  // the ones applied.
  KVR_TRY(auto set, rules::normalize_rules(request.rules));
  request.rules = std::move(set.rules);
  KVR_TRY(auto body, to_body(request, "rule update preview request"));
  return send_preview(path + "/preview/rules", std::move(body));
}

// Sends the rule list with PUT, where the settings change uses PATCH. A rule that cannot be
// normalized ends the call here, before the service hears of it.
Result<st::ShareOperation> ShareService::update_rules(std::string_view org_id, std::string_view share_id,
                                                      st::ShareRulesUpdate request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "rule update"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto set, rules::normalize_rules(request.rules));
  // The digest is left behind in set; the body is built from the request, which now holds the
  // normalized rules.
  request.rules = std::move(set.rules);
  KVR_TRY(auto body, to_body(request, "rule update"));
  return send_mutation<st::ShareOperation>(CloudMethod::Put, path + "/rules", body, kShareOperation);
}

// The patch is tested before the ids here, while update_settings tests the ids first. A request
// with both mistakes therefore reports a different one from each method.
Result<st::ShareMutationPreview> ShareService::preview_settings(std::string_view org_id, std::string_view share_id,
                                                                st::ShareSettingsUpdate request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "share settings change"));
  KVR_TRY_STATUS(check_settings_patch(request.patch));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "share settings preview request"));
  return send_preview(path + "/preview/settings", std::move(body));
}

// PATCHes the share path itself, with no "/settings" suffix, although the preview path does end in
// "/preview/settings".
Result<st::ShareOperation> ShareService::update_settings(std::string_view org_id, std::string_view share_id,
                                                         st::ShareSettingsUpdate request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "share settings change"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY_STATUS(check_settings_patch(request.patch));
  KVR_TRY(auto body, to_body(request, "share settings change"));
  return send_mutation<st::ShareOperation>(CloudMethod::Patch, path, body, kShareOperation);
}

// The branch to add is described in the body, so unlike removal there is no branch id to check or
// to put in the path.
Result<st::ShareMutationPreview> ShareService::preview_add_branch(std::string_view org_id, std::string_view share_id,
                                                                  st::ShareBranchAddRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "branch addition"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "branch addition preview request"));
  return send_preview(path + "/preview/branches", std::move(body));
}

// Posts to the share's "/branches" collection. Its preview is at "/preview/branches", with the two
// segments in the opposite order to the removal preview.
Result<st::ShareOperation> ShareService::add_branch(std::string_view org_id, std::string_view share_id,
                                                    st::ShareBranchAddRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "branch addition"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "branch addition request"));
  return send_mutation<st::ShareOperation>(CloudMethod::Post, path + "/branches", body, kShareOperation);
}

// Here "/preview" follows the branch id: for branch b1 the path ends in "/branches/b1/preview",
// not in "/preview/branches", which is taken by the addition.
Result<st::ShareMutationPreview> ShareService::preview_remove_branch(std::string_view org_id,
                                                                     std::string_view share_id,
                                                                     std::string_view branch_id,
                                                                     st::ShareBranchRemoveRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "branch removal"));
  // share_path does not know about the branch id, so it is checked separately before it becomes a
  // path segment.
  KVR_TRY_STATUS(cloud::check_opaque_id(branch_id, "share branch id"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "branch removal preview request"));
  return send_preview(path + "/branches/" + std::string(branch_id) + "/preview", std::move(body));
}

// Sends DELETE with a body, because the preview id travels in the request and not in the URL. The
// branch comes from the argument and is not compared with anything in the request.
Result<st::ShareOperation> ShareService::remove_branch(std::string_view org_id, std::string_view share_id,
                                                       std::string_view branch_id,
                                                       st::ShareBranchRemoveRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "branch removal"));
  KVR_TRY_STATUS(cloud::check_opaque_id(branch_id, "share branch id"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "branch removal request"));
  return send_mutation<st::ShareOperation>(CloudMethod::Delete, path + "/branches/" + std::string(branch_id), body,
                                           kShareOperation);
}

// Preview for retry_delivery. The request names no single delivery in the path; whatever selects
// one has to be in the body.
Result<st::ShareMutationPreview> ShareService::preview_retry_delivery(std::string_view org_id,
                                                                      std::string_view share_id,
                                                                      st::ShareDeliveryRetryRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "share delivery retry"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "share delivery retry preview request"));
  return send_preview(path + "/preview/delivery-retry", std::move(body));
}

// Needs the id of a retry preview, so each deliberate retry starts with a new call to
// preview_retry_delivery or reuses an id the caller still holds. Whether a reused id is still good
// is left to the service, as the check here covers presence and shape.
Result<st::ShareOperation> ShareService::retry_delivery(std::string_view org_id, std::string_view share_id,
                                                        st::ShareDeliveryRetryRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "share delivery retry"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "share delivery retry request"));
  return send_mutation<st::ShareOperation>(CloudMethod::Post, path + "/delivery-retry", body, kShareOperation);
}

}  // namespace share_engine
