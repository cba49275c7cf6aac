// The share_ commands: organisations and share reads, the share lifecycle,
// grants and invitations, received shares and their tokens, branches,
// deliveries and findings, the local share tree and manifest, and source
// authority and review. Every handler is one line: its arguments by key, in
// the order the facade method takes them.

#include "kovra_desktop/share_commands.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace kovra_desktop_lib {

namespace {

using app_core::sharing::SharingFacade;
using Text = std::string;
namespace st = git_domain::sharing_types;
namespace types = share_engine::types;

// The frame of every share_ command: the facade first (refused before any
// decoding when the shell holds none), then the arguments in order, then the
// one call and its answer.
template <class Fn, class... Specs>
Answer with_sharing(const SharingSource& source, const CommandContext& ctx, Fn fn, Specs... specs) {
  // The source is asked on each call, not at registration, so a facade that appears later is still
  // found. The local shared pointer keeps the facade alive until the call returns. An empty source
  // is treated like one that returns null.
  const std::shared_ptr<const SharingFacade> facade = source ? source(ctx.host) : nullptr;
  if (!facade) return frame::missing_state(ctx.command);
  // Hides the facade from the decoding step, which then supplies only the decoded values.
  // std::invoke lets fn be a member function pointer, with the facade as its object. The captures
  // are by reference, so this callable must not outlive the function.
  auto bound = [&](auto&&... values) { return std::invoke(fn, *facade, std::forward<decltype(values)>(values)...); };
  return frame::invoke_decoded(ctx, bound, std::tuple<>{}, specs...);
}

// Pairs the table with the facade source so that the functions below name only a command, a method
// and its argument specs. It is needed only while registering; the handlers it adds do not refer
// back to it.
class Registrar {
 public:
  // The table is kept by reference and must outlive the registrar; the source is taken over by
  // move.
  Registrar(CommandTable& table, SharingSource source) : table_(table), source_(std::move(source)) {}

  template <class Fn, class... Specs>
  void add(std::string name, Fn fn, Specs... specs) {
    // The handler copies the source, the method and the specs instead of capturing this, because
    // the registrar is a local of register_share_commands and is gone once that returns. Capturing
    // source_ directly would capture this and leave a dangling pointer.
    table_.add_async(std::move(name), [source = source_, fn, specs...](const CommandContext& ctx) {
      return with_sharing(source, ctx, fn, specs...);
    });
  }

 private:
  CommandTable& table_;
  // Copied into each handler by add, never moved out, since the next command needs it too.
  SharingSource source_;
};

// Specs are copied into the handlers, so these two can be shared by many commands.
const Arg<Text> kOrg{"orgId"};
const Arg<Text> kShare{"shareId"};

// The request type appears in no parameter and cannot be deduced, so callers name it, as in
// request<st::ShareRevokeRequest>(). It must be the type the facade method accepts.
template <class Request>
Arg<Request> request() {
  return Arg<Request>{"request"};
}

void register_reads(Registrar& r) {
  r.add("share_organizations", &SharingFacade::share_organizations);
  r.add("share_organization_create", &SharingFacade::share_organization_create,
        request<types::ShareOrganizationCreate>());
  r.add("share_organization_get", &SharingFacade::share_organization_get, kOrg);
  // Three text arguments in a row: swapping two specs would still compile and send the wrong id to
  // the facade. The order is account, organisation, repository.
  r.add("share_list", &SharingFacade::share_list, Arg<Text>{"accountId"}, kOrg, Arg<Text>{"repoId"});
  r.add("share_get", &SharingFacade::share_get, kOrg, kShare);
  r.add("share_get_operation", &SharingFacade::share_get_operation, kOrg, kShare, Arg<Text>{"operationId"});
  // The cursor is optional, so a page can be asked for without one.
  r.add("share_audit_page", &SharingFacade::share_audit_page, kOrg, kShare, OptArg<Text>{"cursor"});
}

// Each change here comes as a preview and the change itself, both decoding the same request type,
// so one payload serves both. Keep the two types equal when editing a pair. Nothing at this level
// requires the preview to run first.
void register_lifecycle(Registrar& r) {
  // Creation has no share id to pass yet, so the request is the only argument.
  r.add("share_preview_create", &SharingFacade::share_preview_create, request<st::ShareCreateRequest>());
  r.add("share_create", &SharingFacade::share_create, request<st::ShareCreateRequest>());
  r.add("share_preview_rules", &SharingFacade::share_preview_rules, kOrg, kShare, request<st::ShareRulesUpdate>());
  r.add("share_update_rules", &SharingFacade::share_update_rules, kOrg, kShare, request<st::ShareRulesUpdate>());
  r.add("share_preview_settings", &SharingFacade::share_preview_settings, kOrg, kShare,
        request<st::ShareSettingsUpdate>());
  r.add("share_update_settings", &SharingFacade::share_update_settings, kOrg, kShare,
        request<st::ShareSettingsUpdate>());
  r.add("share_preview_revoke", &SharingFacade::share_preview_revoke, kOrg, kShare, request<st::ShareRevokeRequest>());
  r.add("share_revoke", &SharingFacade::share_revoke, kOrg, kShare, request<st::ShareRevokeRequest>());
  r.add("share_preview_delete", &SharingFacade::share_preview_delete, kOrg, kShare, request<st::ShareDeleteRequest>());
  r.add("share_delete", &SharingFacade::share_delete, kOrg, kShare, request<st::ShareDeleteRequest>());
  r.add("share_preview_sync", &SharingFacade::share_preview_sync, kOrg, kShare, request<st::ShareSyncRequest>());
  r.add("share_sync_now", &SharingFacade::share_sync_now, kOrg, kShare, request<st::ShareSyncRequest>());
}

void register_grants(Registrar& r) {
  r.add("share_preview_grant_add", &SharingFacade::share_preview_grant_add, kOrg, kShare,
        request<st::ShareGrantAdd>());
  r.add("share_grant_add", &SharingFacade::share_grant_add, kOrg, kShare, request<st::ShareGrantAdd>());
  r.add("share_preview_grant_update", &SharingFacade::share_preview_grant_update, kOrg, kShare,
        request<st::ShareGrantUpdate>());
  r.add("share_grant_update", &SharingFacade::share_grant_update, kOrg, kShare, request<st::ShareGrantUpdate>());
  // The grant is named by its own argument, between the share id and the request; adding and
  // updating a grant pass only the request after the share id.
  r.add("share_preview_invite_resend", &SharingFacade::share_preview_invite_resend, kOrg, kShare,
        Arg<Text>{"grantId"}, request<st::ShareInvitationResendRequest>());
  r.add("share_invite_resend", &SharingFacade::share_invite_resend, kOrg, kShare, Arg<Text>{"grantId"},
        request<st::ShareInvitationResendRequest>());
}

// Received shares are addressed by grant, without the organisation and share ids used for the
// sharer's own commands.
void register_received(Registrar& r) {
  r.add("share_received_list", &SharingFacade::share_received_list);
  r.add("share_preview_invitation_accept", &SharingFacade::share_preview_invitation_accept,
        request<st::ShareInvitationAcceptRequest>());
  r.add("share_invitation_accept", &SharingFacade::share_invitation_accept,
        request<st::ShareInvitationAcceptRequest>());
  r.add("share_preview_received_token_mint", &SharingFacade::share_preview_received_token_mint, Arg<Text>{"grantId"},
        request<st::ShareAccessTokenMintRequest>());
  r.add("share_received_token_mint", &SharingFacade::share_received_token_mint, Arg<Text>{"grantId"},
        request<st::ShareAccessTokenMintRequest>());
  // Grant id and token id are both text, so their order here is what keeps them apart. The revoke
  // command below must list them in the same way.
  r.add("share_preview_received_token_revoke", &SharingFacade::share_preview_received_token_revoke,
        Arg<Text>{"grantId"}, Arg<Text>{"tokenId"}, request<st::ShareAccessTokenRevokeRequest>());
  r.add("share_received_token_revoke", &SharingFacade::share_received_token_revoke, Arg<Text>{"grantId"},
        Arg<Text>{"tokenId"}, request<st::ShareAccessTokenRevokeRequest>());
}

void register_branches_and_findings(Registrar& r) {
  r.add("share_preview_branch_add", &SharingFacade::share_preview_branch_add, kOrg, kShare,
        request<st::ShareBranchAddRequest>());
  r.add("share_branch_add", &SharingFacade::share_branch_add, kOrg, kShare, request<st::ShareBranchAddRequest>());
  // Removal names the branch in a separate argument, while adding carries everything beyond the
  // two ids in its request.
  r.add("share_preview_branch_remove", &SharingFacade::share_preview_branch_remove, kOrg, kShare,
        Arg<Text>{"branchId"}, request<st::ShareBranchRemoveRequest>());
  r.add("share_branch_remove", &SharingFacade::share_branch_remove, kOrg, kShare, Arg<Text>{"branchId"},
        request<st::ShareBranchRemoveRequest>());
  r.add("share_preview_delivery_retry", &SharingFacade::share_preview_delivery_retry, kOrg, kShare,
        request<st::ShareDeliveryRetryRequest>());
  r.add("share_delivery_retry", &SharingFacade::share_delivery_retry, kOrg, kShare,
        request<st::ShareDeliveryRetryRequest>());
  r.add("share_preview_finding_acknowledge", &SharingFacade::share_preview_finding_acknowledge, kOrg, kShare,
        request<st::FindingAcknowledgement>());
  r.add("share_finding_acknowledge", &SharingFacade::share_finding_acknowledge, kOrg, kShare,
        request<st::FindingAcknowledgement>());
}

void register_tree(Registrar& r) {
  const Arg<Text> repo{"repoId"};
  r.add("share_tree_children", &SharingFacade::share_tree_children, kOrg, repo, request<types::ShareTreeRequest>());
  // Cancelling needs only the request id, with no organisation or repository.
  r.add("share_tree_cancel", &SharingFacade::share_tree_cancel, Arg<Text>{"requestId"});
  r.add("share_tree_search", &SharingFacade::share_tree_search, kOrg, repo, request<types::ShareTreeSearchRequest>());
  r.add("share_preview_manifest", &SharingFacade::share_preview_manifest, kOrg, repo,
        request<types::ShareManifestRequest>());
}

void register_source(Registrar& r) {
  // All four arguments are text, so the compiler cannot catch a wrong order.
  r.add("share_source_review_snapshot", &SharingFacade::share_source_review_snapshot, kOrg, Arg<Text>{"repoId"},
        Arg<Text>{"remoteName"}, Arg<Text>{"sourceBranch"});
  // Starting takes just the request; the status and cancel commands then name the attempt by
  // organisation and attempt id.
  r.add("share_source_authority_start", &SharingFacade::share_source_authority_start,
        request<types::ShareSourceAuthorityStart>());
  r.add("share_source_authority_status", &SharingFacade::share_source_authority_status, kOrg,
        Arg<Text>{"attemptId"});
  r.add("share_source_authority_cancel", &SharingFacade::share_source_authority_cancel, kOrg, Arg<Text>{"attemptId"},
        request<types::ShareSourceAuthorityCancel>());
  r.add("share_source_review", &SharingFacade::share_source_review, kOrg, request<types::ShareSourceReviewRequest>());
}

}  // namespace

// The registrar lives only for this call. What remains afterwards are the handlers in the table,
// each with its own copy of the source.
void register_share_commands(CommandTable& table, SharingSource source) {
  Registrar r(table, std::move(source));
  register_reads(r);
  register_lifecycle(r);
  register_grants(r);
  register_received(r);
  register_branches_and_findings(r);
  register_tree(r);
  register_source(r);
}

}  // namespace kovra_desktop_lib
