#pragma once
// share_engine::ShareService: the one object through which the application
// talks to the cloud sharing service and reviews the source tree of a share.
//
// Every cloud operation shapes its request with the request discipline of
// cloud.hpp (checked identifiers, requestId as idempotency key, preview then
// mutate), sends it with the signed-in session through the shared cloud
// client, and decodes the answer or reports the refusal. The share tree,
// search, manifest and review snapshot are computed locally from git and
// never reach the network. The service keeps no state of its own beyond the
// share cache and the registry of retained folder listings; its methods may
// run on any number of threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_store/store.hpp"
#include "cloud_sync/sync.hpp"
#include "git_domain/record.hpp"
#include "git_domain/result.hpp"
#include "git_domain/sharing/access_requests.hpp"
#include "git_domain/sharing/received_share.hpp"
#include "git_domain/sharing/share_create_request.hpp"
#include "git_domain/sharing/share_detail.hpp"
#include "git_domain/sharing/share_findings.hpp"
#include "git_domain/sharing/share_grant.hpp"
#include "git_domain/sharing/share_operation.hpp"
#include "git_domain/sharing/share_organization.hpp"
#include "git_domain/sharing/share_record.hpp"
#include "git_domain/sharing/share_requests.hpp"
#include "git_domain/sharing/share_rule_records.hpp"
#include "git_domain/sharing/source_authority.hpp"
#include "git_engine_facade/tree_sessions.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "share_engine/cache.hpp"
#include "share_engine/checks.hpp"
#include "share_engine/cloud.hpp"
#include "share_engine/rules.hpp"
#include "share_engine/types.hpp"

namespace share_engine {

namespace st = git_domain::sharing_types;
using git_domain::Result;
using git_domain::Status;

// The limits of the share tree's folder listings, searches and walks.
git_engine::TreeLimits share_tree_limits();

// The request record as a JSON object (keys in byte order), or
// "cannot encode the {label}: {why}" when it cannot be written (for example
// text that is not UTF-8).
template <class T>
Result<cloud::Json> to_body(const T& record, std::string_view label) {
  try {
    cloud::Json body = git_domain::json::to_value(record);
    (void)body.dump();  // strict: refuses text that is not UTF-8
    return body;
  } catch (const std::exception& e) {
    return git_domain::fail(
        git_domain::KvrError::invalid_input("cannot encode the " + std::string(label) + ": " + e.what()));
  }
}

// Reads the record from the answer (or a member of it), or KVR-CLOUD-0510
// "the sharing service answered with something that is not a {label}: {why}".
template <class T>
Result<T> decode(const cloud::Json& value, std::string_view label) {
  auto record = git_domain::json::read_value<T>(value);
  if (!record) {
    return git_domain::fail(git_domain::KvrError::cloud_sync("the sharing service answered with something that is not a " +
                                                             std::string(label) + ": " + record.error().to_string()));
  }
  return std::move(*record);
}

// Sends a preview request and decodes the "preview" member of its answer.
Result<st::ShareMutationPreview> preview_response(cloud_sync::sync::CloudSync& client,
                                                  const cloud::ShareRequest& request);

// A grant change as `grants_set` takes it: a new grant or a change of one.
using ShareGrantChange = std::variant<st::ShareGrantAdd, st::ShareGrantUpdate>;

class ShareService {
 public:
  // Opens the share cache (creating its table) and sets up an empty registry
  // of folder listings.
  static Result<ShareService> create(app_store::Store store, std::shared_ptr<cloud_sync::sync::CloudSync> cloud);

  // The request must name the account signed in on this computer, byte for byte.
  [[nodiscard]] Status require_current_account(std::string_view account_id) const;

  // ---- organisations, share lists and reads ----
  Result<std::vector<st::ShareOrganizationSummary>> organizations() const;
  Result<st::ShareOrganizationDetail> organization(std::string_view org_id) const;
  Result<st::ShareOrganizationSummary> create_organization(types::ShareOrganizationCreate request) const;
  Result<std::vector<st::ShareListEntry>> list_for_repo(const cache::ShareCacheKey& key,
                                                        const ShareSourceIdentity& identity) const;
  Result<st::ShareDetail> get(std::string_view org_id, std::string_view share_id) const;
  Result<st::ShareOperation> get_operation(std::string_view org_id, std::string_view share_id,
                                           std::string_view operation_id) const;
  Result<types::ShareAuditPage> audit_page(std::string_view org_id, std::string_view share_id,
                                           const std::optional<std::string>& cursor) const;
  Result<std::vector<st::ReceivedShare>> received_shares() const;

  // ---- share mutations and their previews ----
  Result<st::ShareMutationPreview> preview_create(st::ShareCreateRequest request) const;
  Result<st::ShareOperation> create(st::ShareCreateRequest request) const;
  Result<st::ShareMutationPreview> preview_delete(std::string_view org_id, std::string_view share_id,
                                                  st::ShareDeleteRequest request) const;
  Result<st::ShareOperation> delete_share(std::string_view org_id, std::string_view share_id,
                                          st::ShareDeleteRequest request) const;
  Result<st::ShareMutationPreview> preview_revoke(std::string_view org_id, std::string_view share_id,
                                                  st::ShareRevokeRequest request) const;
  Result<st::ShareOperation> revoke(std::string_view org_id, std::string_view share_id,
                                    st::ShareRevokeRequest request) const;
  Result<st::ShareMutationPreview> preview_sync(std::string_view org_id, std::string_view share_id,
                                                st::ShareSyncRequest request) const;
  Result<st::ShareOperation> sync_now(std::string_view org_id, std::string_view share_id,
                                      st::ShareSyncRequest request) const;
  Result<st::ShareMutationPreview> preview_rules(std::string_view org_id, std::string_view share_id,
                                                 st::ShareRulesUpdate request) const;
  Result<st::ShareOperation> update_rules(std::string_view org_id, std::string_view share_id,
                                          st::ShareRulesUpdate request) const;
  Result<st::ShareMutationPreview> preview_settings(std::string_view org_id, std::string_view share_id,
                                                    st::ShareSettingsUpdate request) const;
  Result<st::ShareOperation> update_settings(std::string_view org_id, std::string_view share_id,
                                             st::ShareSettingsUpdate request) const;
  Result<st::ShareMutationPreview> preview_add_branch(std::string_view org_id, std::string_view share_id,
                                                      st::ShareBranchAddRequest request) const;
  Result<st::ShareOperation> add_branch(std::string_view org_id, std::string_view share_id,
                                        st::ShareBranchAddRequest request) const;
  Result<st::ShareMutationPreview> preview_remove_branch(std::string_view org_id, std::string_view share_id,
                                                         std::string_view branch_id,
                                                         st::ShareBranchRemoveRequest request) const;
  Result<st::ShareOperation> remove_branch(std::string_view org_id, std::string_view share_id,
                                           std::string_view branch_id, st::ShareBranchRemoveRequest request) const;
  Result<st::ShareMutationPreview> preview_retry_delivery(std::string_view org_id, std::string_view share_id,
                                                          st::ShareDeliveryRetryRequest request) const;
  Result<st::ShareOperation> retry_delivery(std::string_view org_id, std::string_view share_id,
                                            st::ShareDeliveryRetryRequest request) const;

  // ---- recipients, invitations, tokens and findings ----
  Result<st::ShareOperation> grants_set(std::string_view org_id, std::string_view share_id,
                                        ShareGrantChange change) const;
  Result<st::ShareMutationPreview> preview_grant_add(std::string_view org_id, std::string_view share_id,
                                                     st::ShareGrantAdd request) const;
  Result<st::ShareMutationPreview> preview_grant_update(std::string_view org_id, std::string_view share_id,
                                                        st::ShareGrantUpdate request) const;
  Result<st::ShareMutationPreview> preview_resend_invitation(std::string_view org_id, std::string_view share_id,
                                                             std::string_view grant_id,
                                                             st::ShareInvitationResendRequest request) const;
  Result<st::ShareOperation> resend_invitation(std::string_view org_id, std::string_view share_id,
                                               std::string_view grant_id,
                                               st::ShareInvitationResendRequest request) const;
  Result<st::ShareMutationPreview> preview_accept_invitation(st::ShareInvitationAcceptRequest request) const;
  Result<st::ShareOperation> accept_invitation(st::ShareInvitationAcceptRequest request) const;
  Result<st::ShareMutationPreview> preview_mint_received_token(std::string_view grant_id,
                                                               st::ShareAccessTokenMintRequest request) const;
  Result<st::ShareAccessTokenMinted> mint_received_token(std::string_view grant_id,
                                                         st::ShareAccessTokenMintRequest request) const;
  Result<st::ShareMutationPreview> preview_revoke_received_token(std::string_view grant_id, std::string_view token_id,
                                                                 st::ShareAccessTokenRevokeRequest request) const;
  Result<st::ShareOperation> revoke_received_token(std::string_view grant_id, std::string_view token_id,
                                                   st::ShareAccessTokenRevokeRequest request) const;
  Result<st::ShareMutationPreview> preview_acknowledge_finding(std::string_view org_id, std::string_view share_id,
                                                               st::FindingAcknowledgement request) const;
  Result<st::ShareOperation> acknowledge_finding(std::string_view org_id, std::string_view share_id,
                                                 st::FindingAcknowledgement request) const;

  // ---- source authority and source review ----
  Result<st::ShareSourceAuthorityAttempt> source_authority_start(types::ShareSourceAuthorityStart request) const;
  Result<st::ShareSourceAuthorityAttempt> source_authority_status(std::string_view org_id,
                                                                  std::string_view attempt_id) const;
  Result<st::ShareSourceAuthorityAttempt> source_authority_cancel(std::string_view org_id,
                                                                  std::string_view attempt_id,
                                                                  types::ShareSourceAuthorityCancel request) const;
  Result<types::ShareSourceReviewReceipt> review_source(std::string_view org_id,
                                                        types::ShareSourceReviewRequest request) const;

  // ---- share tree, search, manifest and review snapshot (local, read-only) ----
  // No rule set for an empty draft; otherwise the normalised rules.
  static Result<std::optional<rules::RuleSet>> draft_rules(const std::vector<git_domain::sharing::ShareRule>& rules);
  Result<types::ShareTreePage> tree_children(const git_native_adapter::GitCli& cli,
                                             const types::ShareTreeRequest& request) const;
  Result<types::ShareTreeSearchResult> tree_search(const git_native_adapter::GitCli& cli,
                                                   const types::ShareTreeSearchRequest& request) const;
  Result<types::ShareManifestPreview> effective_manifest(const git_native_adapter::GitCli& cli,
                                                         const types::ShareManifestRequest& request) const;
  Result<types::ShareSourceReviewSnapshot> source_review_snapshot(const git_native_adapter::GitCli& cli,
                                                                  std::string_view remote_name,
                                                                  std::string_view source_branch) const;
  // Closes every retained listing whose latest page carried `request_id`.
  void tree_cancel(std::string_view request_id) const;

  [[nodiscard]] const cache::ShareCache& cache() const { return cache_; }
  [[nodiscard]] git_engine::TreeSessions& tree_sessions() const { return *tree_sessions_; }

 private:
  ShareService(cache::ShareCache cache, std::shared_ptr<cloud_sync::sync::CloudSync> cloud)
      : cache_(std::move(cache)),
        tree_sessions_(std::make_unique<git_engine::TreeSessions>(share_tree_limits())),
        cloud_(std::move(cloud)) {}

  // Sends a request built by `mutation` and decodes the whole answer.
  template <class T>
  Result<T> send_mutation(cloud::CloudMethod method, const std::string& path, const cloud::Json& body,
                          std::string_view label) const;
  Result<st::ShareMutationPreview> send_preview(const std::string& path, cloud::Json body) const;
  Result<st::ShareSourceAuthorityAttempt> attempt_answer(const cloud::ShareRequest& request) const;

  cache::ShareCache cache_;
  std::unique_ptr<git_engine::TreeSessions> tree_sessions_;
  std::shared_ptr<cloud_sync::sync::CloudSync> cloud_;
};

}  // namespace share_engine
