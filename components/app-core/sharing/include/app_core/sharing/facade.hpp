#pragma once
// app_core::sharing::SharingFacade: the application core's sharing methods,
// one per sharing command of the interface, each named after its command.
//
// Nearly every method forwards to one operation of the sharing service and
// returns its answer unchanged. What belongs to this side is checked here
// before anything is sent: the emergency-stop check of the calls that stop
// sharing (deletion, revocation, branch removal, and grant or settings
// changes that only pause or revoke), the catalogue, signed-in account and
// provider link behind a repository's share listing, and the catalogue entry
// of a source-authority start. The facade keeps no state; the application
// core owns the services it works over for the life of the process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/providers/facade.hpp"
#include "app_core/providers/provider_service.hpp"
#include "git_domain/result.hpp"
#include "repo_discovery/catalogue.hpp"
#include "share_engine/service.hpp"

namespace cloud_sync::sync {
class CloudSync;
}

namespace app_core::sharing {

namespace st = git_domain::sharing_types;
namespace types = share_engine::types;
using git_domain::Result;
using git_domain::Status;

// Texts of the refusals made on this side.
inline constexpr std::string_view kEmergencyStopNeedsOrganization =
    "an emergency stop names the organization that owns the share";
inline constexpr std::string_view kDifferentAccount =
    "this request names a different Tarnwick account than the one signed in on this computer";
inline constexpr std::string_view kNoProviderLink =
    "this repository has no current provider link; relink its source before listing shares";
inline constexpr std::string_view kUnsupportedListingProvider =
    "this provider is not supported for Virtual Repository source listing";

// Whether a call stops sharing and so needs the emergency-stop check.
// A grant change stops sharing when it only pauses or revokes: no role and
// no "expiresAt" key at all (a null expiry clears it, which is a change).
bool is_emergency_stop(const st::ShareGrantUpdate& request);
// A settings change stops sharing when it is a pause and nothing else.
bool is_emergency_stop(const st::ShareSettingsUpdate& request);

class SharingFacade {
 public:
  SharingFacade(share_engine::ShareService& service, cloud_sync::sync::CloudSync& cloud,
                repo_discovery::Catalogue catalogue, providers::RepoAccess repo_and_cli,
                providers::ProviderService& providers)
      : service_(service),
        cloud_(cloud),
        catalogue_(std::move(catalogue)),
        repo_and_cli_(std::move(repo_and_cli)),
        providers_(providers) {}

  // Succeeds when the organisation id holds something besides white space
  // and an account is signed in; changes nothing and sends nothing. Whether
  // that account may stop the share is the sharing service's decision.
  [[nodiscard]] Status gate_emergency_stop(std::string_view org_id) const;

  // ---- reads ----
  Result<std::vector<st::ShareOrganizationSummary>> share_organizations() const;
  Result<st::ShareOrganizationDetail> share_organization_get(const std::string& org_id) const;
  Result<st::ShareOrganizationSummary> share_organization_create(types::ShareOrganizationCreate request) const;
  // Catalogue entry, signed-in account, repository and git runner, provider
  // link in the account's scope, source identity and cache key, in that
  // order; the first failure ends the call.
  Result<std::vector<st::ShareListEntry>> share_list(const std::string& account_id, const std::string& org_id,
                                                     const std::string& repo_id) const;
  Result<st::ShareDetail> share_get(const std::string& org_id, const std::string& share_id) const;
  Result<st::ShareOperation> share_get_operation(const std::string& org_id, const std::string& share_id,
                                                 const std::string& operation_id) const;
  Result<types::ShareAuditPage> share_audit_page(const std::string& org_id, const std::string& share_id,
                                                 const std::optional<std::string>& cursor) const;
  Result<std::vector<st::ReceivedShare>> share_received_list() const;

  // ---- share mutations and their previews ----
  Result<st::ShareMutationPreview> share_preview_create(st::ShareCreateRequest request) const;
  Result<st::ShareOperation> share_create(st::ShareCreateRequest request) const;
  Result<st::ShareMutationPreview> share_preview_delete(const std::string& org_id, const std::string& share_id,
                                                        st::ShareDeleteRequest request) const;
  Result<st::ShareOperation> share_delete(const std::string& org_id, const std::string& share_id,
                                          st::ShareDeleteRequest request) const;
  Result<st::ShareMutationPreview> share_preview_revoke(const std::string& org_id, const std::string& share_id,
                                                        st::ShareRevokeRequest request) const;
  Result<st::ShareOperation> share_revoke(const std::string& org_id, const std::string& share_id,
                                          st::ShareRevokeRequest request) const;
  Result<st::ShareMutationPreview> share_preview_sync(const std::string& org_id, const std::string& share_id,
                                                      st::ShareSyncRequest request) const;
  Result<st::ShareOperation> share_sync_now(const std::string& org_id, const std::string& share_id,
                                            st::ShareSyncRequest request) const;
  Result<st::ShareMutationPreview> share_preview_rules(const std::string& org_id, const std::string& share_id,
                                                       st::ShareRulesUpdate request) const;
  Result<st::ShareOperation> share_update_rules(const std::string& org_id, const std::string& share_id,
                                                st::ShareRulesUpdate request) const;
  Result<st::ShareMutationPreview> share_preview_settings(const std::string& org_id, const std::string& share_id,
                                                          st::ShareSettingsUpdate request) const;
  Result<st::ShareOperation> share_update_settings(const std::string& org_id, const std::string& share_id,
                                                   st::ShareSettingsUpdate request) const;
  Result<st::ShareMutationPreview> share_preview_branch_add(const std::string& org_id, const std::string& share_id,
                                                            st::ShareBranchAddRequest request) const;
  Result<st::ShareOperation> share_branch_add(const std::string& org_id, const std::string& share_id,
                                              st::ShareBranchAddRequest request) const;
  Result<st::ShareMutationPreview> share_preview_branch_remove(const std::string& org_id, const std::string& share_id,
                                                               const std::string& branch_id,
                                                               st::ShareBranchRemoveRequest request) const;
  Result<st::ShareOperation> share_branch_remove(const std::string& org_id, const std::string& share_id,
                                                 const std::string& branch_id,
                                                 st::ShareBranchRemoveRequest request) const;
  Result<st::ShareMutationPreview> share_preview_delivery_retry(const std::string& org_id,
                                                                const std::string& share_id,
                                                                st::ShareDeliveryRetryRequest request) const;
  Result<st::ShareOperation> share_delivery_retry(const std::string& org_id, const std::string& share_id,
                                                  st::ShareDeliveryRetryRequest request) const;

  // ---- recipients, invitations, tokens and findings ----
  Result<st::ShareMutationPreview> share_preview_grant_add(const std::string& org_id, const std::string& share_id,
                                                           st::ShareGrantAdd request) const;
  Result<st::ShareOperation> share_grant_add(const std::string& org_id, const std::string& share_id,
                                             st::ShareGrantAdd request) const;
  Result<st::ShareMutationPreview> share_preview_grant_update(const std::string& org_id, const std::string& share_id,
                                                              st::ShareGrantUpdate request) const;
  Result<st::ShareOperation> share_grant_update(const std::string& org_id, const std::string& share_id,
                                                st::ShareGrantUpdate request) const;
  Result<st::ShareMutationPreview> share_preview_invite_resend(const std::string& org_id,
                                                               const std::string& share_id,
                                                               const std::string& grant_id,
                                                               st::ShareInvitationResendRequest request) const;
  Result<st::ShareOperation> share_invite_resend(const std::string& org_id, const std::string& share_id,
                                                 const std::string& grant_id,
                                                 st::ShareInvitationResendRequest request) const;
  Result<st::ShareMutationPreview> share_preview_invitation_accept(st::ShareInvitationAcceptRequest request) const;
  Result<st::ShareOperation> share_invitation_accept(st::ShareInvitationAcceptRequest request) const;
  Result<st::ShareMutationPreview> share_preview_received_token_mint(const std::string& grant_id,
                                                                     st::ShareAccessTokenMintRequest request) const;
  Result<st::ShareAccessTokenMinted> share_received_token_mint(const std::string& grant_id,
                                                               st::ShareAccessTokenMintRequest request) const;
  Result<st::ShareMutationPreview> share_preview_received_token_revoke(
      const std::string& grant_id, const std::string& token_id, st::ShareAccessTokenRevokeRequest request) const;
  Result<st::ShareOperation> share_received_token_revoke(const std::string& grant_id, const std::string& token_id,
                                                         st::ShareAccessTokenRevokeRequest request) const;
  Result<st::ShareMutationPreview> share_preview_finding_acknowledge(const std::string& org_id,
                                                                     const std::string& share_id,
                                                                     st::FindingAcknowledgement request) const;
  Result<st::ShareOperation> share_finding_acknowledge(const std::string& org_id, const std::string& share_id,
                                                       st::FindingAcknowledgement request) const;

  // ---- source authority and source review ----
  // The repository the start names must be catalogued.
  Result<st::ShareSourceAuthorityAttempt> share_source_authority_start(types::ShareSourceAuthorityStart request) const;
  Result<st::ShareSourceAuthorityAttempt> share_source_authority_status(const std::string& org_id,
                                                                        const std::string& attempt_id) const;
  Result<st::ShareSourceAuthorityAttempt> share_source_authority_cancel(
      const std::string& org_id, const std::string& attempt_id, types::ShareSourceAuthorityCancel request) const;
  Result<types::ShareSourceReviewReceipt> share_source_review(const std::string& org_id,
                                                              types::ShareSourceReviewRequest request) const;

  // ---- share tree, search, manifest and review snapshot (local reads) ----
  // The organisation id names the screen only; it does not change the result.
  Result<types::ShareTreePage> share_tree_children(const std::string& org_id, const std::string& repo_id,
                                                   types::ShareTreeRequest request) const;
  Result<types::ShareTreeSearchResult> share_tree_search(const std::string& org_id, const std::string& repo_id,
                                                         types::ShareTreeSearchRequest request) const;
  // Never fails: an unknown or finished listing is not an error.
  void share_tree_cancel(const std::string& request_id) const;
  Result<types::ShareManifestPreview> share_preview_manifest(const std::string& org_id, const std::string& repo_id,
                                                             types::ShareManifestRequest request) const;
  Result<types::ShareSourceReviewSnapshot> share_source_review_snapshot(const std::string& org_id,
                                                                        const std::string& repo_id,
                                                                        const std::string& remote_name,
                                                                        const std::string& source_branch) const;

 private:
  // The catalogue record of the id must exist; the record itself is not used.
  [[nodiscard]] Status require_catalogued(std::string_view repo_id) const;

  share_engine::ShareService& service_;
  cloud_sync::sync::CloudSync& cloud_;
  repo_discovery::Catalogue catalogue_;
  providers::RepoAccess repo_and_cli_;
  providers::ProviderService& providers_;
};

}  // namespace app_core::sharing
