// The preview and mutation pairs around the people of a share: grants,
// invitations, access tokens of received shares and finding acknowledgements.

#include "service_send.hpp"

namespace share_engine {

using cloud::CloudMethod;

namespace {

// Shared by the grant change and both grant previews, so their messages about a missing or
// unexpected preview id name the action alike.
constexpr std::string_view kRecipientAccess = "recipient access change";

// Inserts grant_id unescaped; the four callers run check_opaque_id on it before they build the
// path.
std::string received_tokens_path(std::string_view grant_id) {
  return "/received-shares/" + std::string(grant_id) + "/tokens";
}

}  // namespace

// Applies one grant change, and the alternative held by the variant decides which. For share s1 of
// organization acme, an addition is a POST to /organizations/acme/shares/s1/grants, and an update
// of grant g1 is a PATCH to the same path followed by /g1.
Result<st::ShareOperation> ShareService::grants_set(std::string_view org_id, std::string_view share_id,
                                                    ShareGrantChange change) const {
  // The share path first, so malformed ids are reported before a missing preview.
  KVR_TRY(const auto path, share_path(org_id, share_id));
  const std::string grants = path + "/grants";
  // get_if gives null for the other alternative, so control falls through to the update below.
  if (auto* add = std::get_if<st::ShareGrantAdd>(&change)) {
    KVR_TRY_STATUS(require_mutation_preview(add->mutation_preview_id, kRecipientAccess));
    KVR_TRY(auto body, to_body(*add, "grant"));
    return send_mutation<st::ShareOperation>(CloudMethod::Post, grants, body, kShareOperation);
  }
  // An alternative added to the variant later would make std::get throw here, so it needs a branch
  // of its own above.
  auto& update = std::get<st::ShareGrantUpdate>(change);
  KVR_TRY_STATUS(require_mutation_preview(update.mutation_preview_id, kRecipientAccess));
  // An update takes its grant id from the request and puts it in the URL, so it needs the check
  // that an addition can do without.
  KVR_TRY_STATUS(cloud::check_opaque_id(update.grant_id, "grant id"));
  KVR_TRY(auto body, to_body(update, "grant change"));
  return send_mutation<st::ShareOperation>(CloudMethod::Patch, grants + "/" + update.grant_id, body, kShareOperation);
}

// First half of adding a recipient: the request must come without a preview id, and the answer is
// the preview that grants_set then asks for. Unlike grants_set, it tests the preview id before the
// share path, so a request with both mistakes reports the preview id.
Result<st::ShareMutationPreview> ShareService::preview_grant_add(std::string_view org_id, std::string_view share_id,
                                                                 st::ShareGrantAdd request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, kRecipientAccess));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "recipient grant preview request"));
  return send_preview(path + "/grants/preview", std::move(body));
}

// Previews the update branch of grants_set. The grant id comes from the request and appears in the
// path before the "/preview" suffix, whereas an addition has no grant to name yet.
Result<st::ShareMutationPreview> ShareService::preview_grant_update(std::string_view org_id,
                                                                    std::string_view share_id,
                                                                    st::ShareGrantUpdate request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, kRecipientAccess));
  KVR_TRY_STATUS(cloud::check_opaque_id(request.grant_id, "grant id"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "recipient grant change preview request"));
  return send_preview(path + "/grants/" + request.grant_id + "/preview", std::move(body));
}

// The grant is named by its own argument here, not by a field of the request, so that argument is
// what gets checked and put in the path.
Result<st::ShareMutationPreview> ShareService::preview_resend_invitation(
    std::string_view org_id, std::string_view share_id, std::string_view grant_id,
    st::ShareInvitationResendRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "invitation resend"));
  KVR_TRY_STATUS(cloud::check_opaque_id(grant_id, "grant id"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "invitation resend preview request"));
  return send_preview(path + "/grants/" + std::string(grant_id) + "/resend-invite/preview", std::move(body));
}

// Expects the id of a preview made by preview_resend_invitation. Both use the same path, with
// "/preview" added for the preview, so a change to one path has to be made in the other.
Result<st::ShareOperation> ShareService::resend_invitation(std::string_view org_id, std::string_view share_id,
                                                           std::string_view grant_id,
                                                           st::ShareInvitationResendRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "invitation resend"));
  KVR_TRY_STATUS(cloud::check_opaque_id(grant_id, "grant id"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "invitation resend request"));
  return send_mutation<st::ShareOperation>(CloudMethod::Post, path + "/grants/" + std::string(grant_id) + "/resend-invite",
                                           body, kShareOperation);
}

// The path is fixed and holds no organization, share or grant id, so the preview-id rule is the
// one check made before the body is built. What identifies the invitation has to travel in the
// body.
Result<st::ShareMutationPreview> ShareService::preview_accept_invitation(
    st::ShareInvitationAcceptRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "invitation acceptance"));
  KVR_TRY(auto body, to_body(request, "invitation acceptance preview request"));
  return send_preview("/share-invitations/accept/preview", std::move(body));
}

// Mirrors preview_accept_invitation, with the preview id now required. No account check is made at
// this point.
Result<st::ShareOperation> ShareService::accept_invitation(st::ShareInvitationAcceptRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "invitation acceptance"));
  KVR_TRY(auto body, to_body(request, "invitation acceptance request"));
  return send_mutation<st::ShareOperation>(CloudMethod::Post, "/share-invitations/accept", body, kShareOperation);
}

// Received shares are addressed by grant id alone, without organization or share id, so share_path
// plays no part in the token methods.
Result<st::ShareMutationPreview> ShareService::preview_mint_received_token(
    std::string_view grant_id, st::ShareAccessTokenMintRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "recipient token mint"));
  KVR_TRY_STATUS(cloud::check_opaque_id(grant_id, "received share grant id"));
  KVR_TRY(auto body, to_body(request, "recipient token mint preview request"));
  return send_preview(received_tokens_path(grant_id) + "/preview", std::move(body));
}

// Decodes into the minted token, where the neighbouring mutations yield a ShareOperation. A caller
// therefore gets the new token from this answer and has no operation to follow through
// get_operation.
Result<st::ShareAccessTokenMinted> ShareService::mint_received_token(std::string_view grant_id,
                                                                     st::ShareAccessTokenMintRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "recipient token mint"));
  KVR_TRY_STATUS(cloud::check_opaque_id(grant_id, "received share grant id"));
  KVR_TRY(auto body, to_body(request, "recipient token mint request"));
  return send_mutation<st::ShareAccessTokenMinted>(CloudMethod::Post, received_tokens_path(grant_id), body,
                                                   "new recipient access token");
}

// Both ids end up in the path, so both are checked, the grant before the token. For grant g1 and
// token t1 the preview goes to /received-shares/g1/tokens/t1/preview.
Result<st::ShareMutationPreview> ShareService::preview_revoke_received_token(
    std::string_view grant_id, std::string_view token_id, st::ShareAccessTokenRevokeRequest request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "recipient token revocation"));
  KVR_TRY_STATUS(cloud::check_opaque_id(grant_id, "received share grant id"));
  KVR_TRY_STATUS(cloud::check_opaque_id(token_id, "recipient token id"));
  KVR_TRY(auto body, to_body(request, "recipient token revocation preview request"));
  return send_preview(received_tokens_path(grant_id) + "/" + std::string(token_id) + "/preview", std::move(body));
}

// Deletes the token at the path its preview used, less the "/preview" suffix.
Result<st::ShareOperation> ShareService::revoke_received_token(std::string_view grant_id, std::string_view token_id,
                                                               st::ShareAccessTokenRevokeRequest request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "recipient token revocation"));
  KVR_TRY_STATUS(cloud::check_opaque_id(grant_id, "received share grant id"));
  KVR_TRY_STATUS(cloud::check_opaque_id(token_id, "recipient token id"));
  KVR_TRY(auto body, to_body(request, "recipient token revocation request"));
  // This DELETE carries a body, since the preview id and other request fields travel there and not
  // in the URL.
  return send_mutation<st::ShareOperation>(CloudMethod::Delete,
                                           received_tokens_path(grant_id) + "/" + std::string(token_id), body,
                                           kShareOperation);
}

// The finding id is read from the request and also forms a path segment, hence the shape check
// before the path is joined.
Result<st::ShareMutationPreview> ShareService::preview_acknowledge_finding(std::string_view org_id,
                                                                           std::string_view share_id,
                                                                           st::FindingAcknowledgement request) const {
  KVR_TRY_STATUS(require_no_mutation_preview(request.mutation_preview_id, "finding acknowledgement"));
  KVR_TRY_STATUS(cloud::check_opaque_id(request.finding_id, "finding id"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "finding acknowledgement preview request"));
  return send_preview(path + "/findings/" + request.finding_id + "/acknowledge/preview", std::move(body));
}

// Second half of the acknowledgement, with the preview id required. The checks run in the same
// order as in the preview: preview id, finding id, then organization and share ids, so a malformed
// request fails on the same field in both.
Result<st::ShareOperation> ShareService::acknowledge_finding(std::string_view org_id, std::string_view share_id,
                                                             st::FindingAcknowledgement request) const {
  KVR_TRY_STATUS(require_mutation_preview(request.mutation_preview_id, "finding acknowledgement"));
  KVR_TRY_STATUS(cloud::check_opaque_id(request.finding_id, "finding id"));
  KVR_TRY(const auto path, share_path(org_id, share_id));
  KVR_TRY(auto body, to_body(request, "finding acknowledgement"));
  return send_mutation<st::ShareOperation>(CloudMethod::Post, path + "/findings/" + request.finding_id + "/acknowledge",
                                           body, kShareOperation);
}

}  // namespace share_engine
