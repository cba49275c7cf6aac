/*
 * Turns sharing commands into calls on the sharing service, with the checks of this side run
 * first. The two is_emergency_stop overloads sort grant and settings changes, and those that count
 * as a stop pass through gate_emergency_stop; share deletion, share revocation and branch removal
 * go through it unconditionally. A preview runs the same checks as the change it previews.
 * Failures leave early through KVR_TRY and KVR_TRY_STATUS, so the service is not called once a
 * check has failed. Tree, manifest and snapshot reads first resolve the repository id into access
 * and hand the service that instead of the id.
 */
#include "app_core/sharing/facade.hpp"

#include <utility>

#include "cloud_sync/sync.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"

namespace app_core::sharing {

using git_domain::KvrError;

// False does not refuse the change, it only lets it go to the service without the gate. A Revoke
// with nothing else set gives true; the same Revoke with a role, or with an expiry sent as null,
// gives false, since is_keep() holds only when the expiry is left untouched.
bool is_emergency_stop(const st::ShareGrantUpdate& request) {
  const auto& patch = request.patch;
  const bool stops = patch.action == st::ShareGrantAction::Pause || patch.action == st::ShareGrantAction::Revoke;
  return stops && !patch.role && patch.expires_at.is_keep();
}

// Every other field of the patch must be absent: a Pause alone gives true, a Pause that also
// renames the share gives false. A field added to the patch later has to be listed here too, or a
// pause carrying it would still pass as a pure one.
bool is_emergency_stop(const st::ShareSettingsUpdate& request) {
  const auto& patch = request.patch;
  return patch.action == st::ShareSettingsAction::Pause && !patch.name && !patch.mode &&
         !patch.source_authority_evidence_id && !patch.ci_consent_id && !patch.recipient_push_target;
}

// The blank test comes first, so a missing organization is reported even when nobody is signed in.
// Trimming serves the test alone: "  " is refused, while " org " passes and callers go on to send
// it with its spaces.
Status SharingFacade::gate_emergency_stop(std::string_view org_id) const {
  if (git_domain::text::trim(org_id).empty()) {
    return git_domain::fail(KvrError::invalid_input(kEmergencyStopNeedsOrganization));
  }
  // Two outcomes are kept apart: a failed lookup returns its own error, while a lookup that works
  // but holds no account becomes cloud_auth_required.
  KVR_TRY(auto account, cloud_.cached_product_account_id());
  if (!account) return git_domain::fail(KvrError::cloud_auth_required());
  return {};
}

// A catalogue that can't be read returns its own error; repo_not_found is kept for a lookup that
// worked and found no record.
Status SharingFacade::require_catalogued(std::string_view repo_id) const {
  KVR_TRY(auto record, catalogue_.get(repo_id));
  if (!record) return git_domain::fail(KvrError::repo_not_found(repo_id));
  return {};
}

// ---- reads ----------------------------------------------------------------------

Result<std::vector<st::ShareOrganizationSummary>> SharingFacade::share_organizations() const {
  return service_.organizations();
}

Result<st::ShareOrganizationDetail> SharingFacade::share_organization_get(const std::string& org_id) const {
  return service_.organization(org_id);
}

Result<st::ShareOrganizationSummary> SharingFacade::share_organization_create(
    types::ShareOrganizationCreate request) const {
  // The facade's methods can be const even where they change something, because service_ is a
  // reference and constness does not reach through it.
  return service_.create_organization(std::move(request));
}

// Gathers two things for the service: a cache key, made of the ids the caller gave, and a source
// identity, made of the provider link stored for the repository. Each step needs the one before it
// or is a cheaper reason to refuse, so moving one changes which error the caller sees.
Result<std::vector<st::ShareListEntry>> SharingFacade::share_list(const std::string& account_id,
                                                                  const std::string& org_id,
                                                                  const std::string& repo_id) const {
  KVR_TRY_STATUS(require_catalogued(repo_id));

  KVR_TRY(auto signed_in, cloud_.cached_product_account_id());
  if (!signed_in) return git_domain::fail(KvrError::cloud_auth_required());
  // Dereferencing is allowed only after the empty case above has returned. A request made for
  // account "a" while "b" is signed in is refused rather than answered with b's shares; from here
  // on signed_in and account_id are equal.
  if (*signed_in != account_id) return git_domain::fail(KvrError::invalid_input(kDifferentAccount));

  KVR_TRY(auto access, repo_and_cli_(repo_id));
  // Only the second half of access is used here. Passing signed_in narrows the search to this
  // account's links, so a link that exists outside that scope does not count, and an empty answer
  // is refused below.
  KVR_TRY(auto linked, providers_.linked_provider_scoped(repo_id, access.second, signed_in));
  if (!linked) return git_domain::fail(KvrError::invalid_input(kNoProviderLink));

  // A view is enough, as it points only at string literals, which outlive the call. It is still
  // empty at this point, but each path through the switch either sets it or returns.
  std::string_view provider;
  switch (linked->connection.kind) {
    case git_domain::ProviderKind::Github:
      provider = "github";
      break;
    case git_domain::ProviderKind::Gitlab:
      provider = "gitlab";
      break;
    // Any other kind stops here, before an identity is built. Supporting another provider for
    // listing starts with a case above that sets its name.
    default:
      return git_domain::fail(KvrError::invalid_input(kUnsupportedListingProvider));
  }
  // The identity rests on the provider's name, its origin and the provider's own repository id,
  // not on the local repo_id, which goes into the key instead.
  KVR_TRY(auto identity, share_engine::share_source_identity(provider, linked->connection.origin,
                                                             linked->link.provider_repository_id));
  KVR_TRY(auto key, share_engine::cache::ShareCacheKey::create(account_id, org_id, repo_id));
  // The key says whose listing this is and the identity says which source it concerns; both are
  // needed, so a failure to build either has already ended the call.
  return service_.list_for_repo(key, identity);
}

Result<st::ShareDetail> SharingFacade::share_get(const std::string& org_id, const std::string& share_id) const {
  return service_.get(org_id, share_id);
}

Result<st::ShareOperation> SharingFacade::share_get_operation(const std::string& org_id, const std::string& share_id,
                                                              const std::string& operation_id) const {
  // All three ids are plain strings, so a swapped pair would still compile. Keep the order
  // organization, share, operation.
  return service_.get_operation(org_id, share_id, operation_id);
}

Result<types::ShareAuditPage> SharingFacade::share_audit_page(const std::string& org_id, const std::string& share_id,
                                                              const std::optional<std::string>& cursor) const {
  // The cursor goes on as it came, including when it is absent; nothing here checks or interprets
  // it.
  return service_.audit_page(org_id, share_id, cursor);
}

Result<std::vector<st::ReceivedShare>> SharingFacade::share_received_list() const { return service_.received_shares(); }

// ---- share mutations and their previews -----------------------------------------

Result<st::ShareMutationPreview> SharingFacade::share_preview_create(st::ShareCreateRequest request) const {
  return service_.preview_create(std::move(request));
}

// Each request is taken by value and moved into the service, which saves a copy; a check added
// here later must read the request before that move. Creating a share does not stop sharing, so no
// gate applies.
Result<st::ShareOperation> SharingFacade::share_create(st::ShareCreateRequest request) const {
  return service_.create(std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_delete(const std::string& org_id,
                                                                     const std::string& share_id,
                                                                     st::ShareDeleteRequest request) const {
  // The preview is gated like the deletion itself, so a blank organization or a missing sign-in
  // shows up before the user is asked to confirm anything.
  KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.preview_delete(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_delete(const std::string& org_id, const std::string& share_id,
                                                       st::ShareDeleteRequest request) const {
  // Gated again rather than relying on the preview: nothing in this class records that a preview
  // ran, and the account may have signed out since.
  KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.delete_share(org_id, share_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_revoke(const std::string& org_id,
                                                                     const std::string& share_id,
                                                                     st::ShareRevokeRequest request) const {
  // A share revocation is a stop whatever its request holds, so the request is not inspected as it
  // is for grant and settings changes.
  KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.preview_revoke(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_revoke(const std::string& org_id, const std::string& share_id,
                                                       st::ShareRevokeRequest request) const {
  KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.revoke(org_id, share_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_sync(const std::string& org_id,
                                                                   const std::string& share_id,
                                                                   st::ShareSyncRequest request) const {
  return service_.preview_sync(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_sync_now(const std::string& org_id, const std::string& share_id,
                                                         st::ShareSyncRequest request) const {
  // Syncing is not gated, so a missing sign-in is not caught on this side and any refusal comes
  // from the service.
  return service_.sync_now(org_id, share_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_rules(const std::string& org_id,
                                                                    const std::string& share_id,
                                                                    st::ShareRulesUpdate request) const {
  return service_.preview_rules(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_update_rules(const std::string& org_id, const std::string& share_id,
                                                             st::ShareRulesUpdate request) const {
  return service_.update_rules(org_id, share_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_settings(const std::string& org_id,
                                                                       const std::string& share_id,
                                                                       st::ShareSettingsUpdate request) const {
  // The macro is the unbraced body of the if, so it must expand to a single statement; otherwise
  // part of it would run for ordinary changes too. On failure it returns from this method, not
  // just from the if.
  if (is_emergency_stop(request)) KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.preview_settings(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_update_settings(const std::string& org_id,
                                                                const std::string& share_id,
                                                                st::ShareSettingsUpdate request) const {
  // The test reads request and so has to stay above the std::move. A change of name goes straight
  // to the service, while a bare pause needs an organization and a signed-in account first.
  if (is_emergency_stop(request)) KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.update_settings(org_id, share_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_branch_add(const std::string& org_id,
                                                                         const std::string& share_id,
                                                                         st::ShareBranchAddRequest request) const {
  return service_.preview_add_branch(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_branch_add(const std::string& org_id, const std::string& share_id,
                                                           st::ShareBranchAddRequest request) const {
  // Adding a branch widens the share and is left ungated, unlike its counterpart
  // share_branch_remove.
  return service_.add_branch(org_id, share_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_branch_remove(
    const std::string& org_id, const std::string& share_id, const std::string& branch_id,
    st::ShareBranchRemoveRequest request) const {
  KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.preview_remove_branch(org_id, share_id, branch_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_branch_remove(const std::string& org_id, const std::string& share_id,
                                                              const std::string& branch_id,
                                                              st::ShareBranchRemoveRequest request) const {
  // Removing one branch counts as a stop even if the share keeps others, so the gate runs without
  // looking at what remains.
  KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.remove_branch(org_id, share_id, branch_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_delivery_retry(
    const std::string& org_id, const std::string& share_id, st::ShareDeliveryRetryRequest request) const {
  return service_.preview_retry_delivery(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_delivery_retry(const std::string& org_id,
                                                               const std::string& share_id,
                                                               st::ShareDeliveryRetryRequest request) const {
  return service_.retry_delivery(org_id, share_id, std::move(request));
}

// ---- recipients, invitations, tokens and findings ---------------------------------

Result<st::ShareMutationPreview> SharingFacade::share_preview_grant_add(const std::string& org_id,
                                                                        const std::string& share_id,
                                                                        st::ShareGrantAdd request) const {
  return service_.preview_grant_add(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_grant_add(const std::string& org_id, const std::string& share_id,
                                                          st::ShareGrantAdd request) const {
  // Adding and updating a grant end in the same service call, grants_set; the type wrapped in
  // ShareGrantChange tells the two apart. Their previews have separate service methods and need no
  // wrapping.
  return service_.grants_set(org_id, share_id, share_engine::ShareGrantChange(std::move(request)));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_grant_update(const std::string& org_id,
                                                                           const std::string& share_id,
                                                                           st::ShareGrantUpdate request) const {
  // Only a pure pause or revoke is gated. A Pause that also sets a role is treated as an ordinary
  // change and goes straight to the preview.
  if (is_emergency_stop(request)) KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.preview_grant_update(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_grant_update(const std::string& org_id, const std::string& share_id,
                                                             st::ShareGrantUpdate request) const {
  // Must run before the next line, which moves the request into the ShareGrantChange and leaves
  // nothing dependable to inspect.
  if (is_emergency_stop(request)) KVR_TRY_STATUS(gate_emergency_stop(org_id));
  return service_.grants_set(org_id, share_id, share_engine::ShareGrantChange(std::move(request)));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_invite_resend(
    const std::string& org_id, const std::string& share_id, const std::string& grant_id,
    st::ShareInvitationResendRequest request) const {
  return service_.preview_resend_invitation(org_id, share_id, grant_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_invite_resend(const std::string& org_id, const std::string& share_id,
                                                              const std::string& grant_id,
                                                              st::ShareInvitationResendRequest request) const {
  // The grant is named by its own argument, beside the request, and goes third; as with the other
  // ids, the compiler would not notice a swap.
  return service_.resend_invitation(org_id, share_id, grant_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_invitation_accept(
    st::ShareInvitationAcceptRequest request) const {
  return service_.preview_accept_invitation(std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_invitation_accept(st::ShareInvitationAcceptRequest request) const {
  // Takes no organization, share or grant id as arguments: whatever identifies the invitation has
  // to be in the request.
  return service_.accept_invitation(std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_received_token_mint(
    const std::string& grant_id, st::ShareAccessTokenMintRequest request) const {
  return service_.preview_mint_received_token(grant_id, std::move(request));
}

Result<st::ShareAccessTokenMinted> SharingFacade::share_received_token_mint(
    const std::string& grant_id, st::ShareAccessTokenMintRequest request) const {
  // Received tokens are addressed by the grant alone. The success type also differs from the
  // neighbouring calls: it is the minted token's own type, not a ShareOperation.
  return service_.mint_received_token(grant_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_received_token_revoke(
    const std::string& grant_id, const std::string& token_id, st::ShareAccessTokenRevokeRequest request) const {
  return service_.preview_revoke_received_token(grant_id, token_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_received_token_revoke(const std::string& grant_id,
                                                                      const std::string& token_id,
                                                                      st::ShareAccessTokenRevokeRequest request) const {
  // Not gated although it revokes something: the emergency-stop check needs an organization id,
  // and this call carries none. It ends one token, not the share.
  return service_.revoke_received_token(grant_id, token_id, std::move(request));
}

Result<st::ShareMutationPreview> SharingFacade::share_preview_finding_acknowledge(
    const std::string& org_id, const std::string& share_id, st::FindingAcknowledgement request) const {
  return service_.preview_acknowledge_finding(org_id, share_id, std::move(request));
}

Result<st::ShareOperation> SharingFacade::share_finding_acknowledge(const std::string& org_id,
                                                                    const std::string& share_id,
                                                                    st::FindingAcknowledgement request) const {
  return service_.acknowledge_finding(org_id, share_id, std::move(request));
}

// ---- source authority and source review -------------------------------------------

Result<st::ShareSourceAuthorityAttempt> SharingFacade::share_source_authority_start(
    types::ShareSourceAuthorityStart request) const {
  // Reads repository_id before the request is moved on the next line. An unknown repository thus
  // fails with repo_not_found and no attempt is started.
  KVR_TRY_STATUS(require_catalogued(request.repository_id));
  return service_.source_authority_start(std::move(request));
}

Result<st::ShareSourceAuthorityAttempt> SharingFacade::share_source_authority_status(
    const std::string& org_id, const std::string& attempt_id) const {
  return service_.source_authority_status(org_id, attempt_id);
}

Result<st::ShareSourceAuthorityAttempt> SharingFacade::share_source_authority_cancel(
    const std::string& org_id, const std::string& attempt_id, types::ShareSourceAuthorityCancel request) const {
  // Only the start looks in the catalogue. Status and cancel go by organization and attempt id, so
  // an attempt can still be sent for cancelling after its repository has left the catalogue.
  return service_.source_authority_cancel(org_id, attempt_id, std::move(request));
}

Result<types::ShareSourceReviewReceipt> SharingFacade::share_source_review(
    const std::string& org_id, types::ShareSourceReviewRequest request) const {
  return service_.review_source(org_id, std::move(request));
}

// ---- share tree, search, manifest and review snapshot --------------------------------

Result<types::ShareTreePage> SharingFacade::share_tree_children(const std::string& /*org_id*/,
                                                                const std::string& repo_id,
                                                                types::ShareTreeRequest request) const {
  // A repository that can't be opened ends the call here with that error. The access stays in a
  // local variable, so it lives until the service call below has returned.
  KVR_TRY(auto access, repo_and_cli_(repo_id));
  return service_.tree_children(access.second, request);
}

Result<types::ShareTreeSearchResult> SharingFacade::share_tree_search(const std::string& /*org_id*/,
                                                                      const std::string& repo_id,
                                                                      types::ShareTreeSearchRequest request) const {
  KVR_TRY(auto access, repo_and_cli_(repo_id));
  return service_.tree_search(access.second, request);
}

// Works by request id alone and opens no repository. With no result to return, the caller can't
// learn whether a listing was in fact running.
void SharingFacade::share_tree_cancel(const std::string& request_id) const { service_.tree_cancel(request_id); }

Result<types::ShareManifestPreview> SharingFacade::share_preview_manifest(const std::string& /*org_id*/,
                                                                         const std::string& repo_id,
                                                                         types::ShareManifestRequest request) const {
  KVR_TRY(auto access, repo_and_cli_(repo_id));
  // The request is passed as it stands, not moved, as in the tree reads above; it belongs to this
  // call and remains valid until the service returns.
  return service_.effective_manifest(access.second, request);
}

Result<types::ShareSourceReviewSnapshot> SharingFacade::share_source_review_snapshot(
    const std::string& /*org_id*/, const std::string& repo_id, const std::string& remote_name,
    const std::string& source_branch) const {
  KVR_TRY(auto access, repo_and_cli_(repo_id));
  // Remote name and branch are forwarded unchecked, so a blank or unknown one is for the service
  // to judge. The two are both strings: keep the remote first.
  return service_.source_review_snapshot(access.second, remote_name, source_branch);
}

}  // namespace app_core::sharing
