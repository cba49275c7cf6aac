#pragma once
// The requests that change an existing share. Each is sent twice with the
// same "requestId": first without "mutationPreviewId" (answered by a preview),
// then with the confirmed preview's id (answered by an operation). Bodies
// leave every absent optional key out, so they name exactly what changes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

enum class ShareSettingsAction : std::uint8_t { Pause, Resume, RebindAuthority };
inline constexpr std::array<EnumEntry<ShareSettingsAction>, 3> share_settings_action_table{{
    {ShareSettingsAction::Pause, "pause"},
    {ShareSettingsAction::Resume, "resume"},
    {ShareSettingsAction::RebindAuthority, "rebind-authority"},
}};
static_assert(positions_match(share_settings_action_table));

// The settings that a change may alter; absent ones keep their value.
struct ShareSettingsPatch {
  std::optional<std::string> name;
  std::optional<ShareCreateMode> mode;
  std::optional<ShareSettingsAction> action;
  std::optional<std::string> source_authority_evidence_id;
  std::optional<std::string> ci_consent_id;
  std::optional<ShareRecipientPushTarget> recipient_push_target;
  friend bool operator==(const ShareSettingsPatch&, const ShareSettingsPatch&) = default;
};

// One flat object: "requestId", the patch's keys, "mutationPreviewId". A
// missing "requestId" is reported before anything wrong in the patch.
struct ShareSettingsUpdate {
  std::string request_id;
  ShareSettingsPatch patch;
  std::optional<std::string> mutation_preview_id;
  friend bool operator==(const ShareSettingsUpdate&, const ShareSettingsUpdate&) = default;
};

// The request of a change that needs nothing beyond its identity: one form,
// one reader and one writer for every such request; the tag only names it.
template <class Tag>
struct ShareIdentityRequest {
  std::string request_id;
  std::optional<std::string> mutation_preview_id;
  friend bool operator==(const ShareIdentityRequest&, const ShareIdentityRequest&) = default;
};

struct ShareRevokeTag {
  static constexpr std::string_view name = "ShareRevokeRequest";
};
struct ShareSyncTag {
  static constexpr std::string_view name = "ShareSyncRequest";
};
struct ShareBranchRemoveTag {
  static constexpr std::string_view name = "ShareBranchRemoveRequest";
};
using ShareRevokeRequest = ShareIdentityRequest<ShareRevokeTag>;
using ShareSyncRequest = ShareIdentityRequest<ShareSyncTag>;
using ShareBranchRemoveRequest = ShareIdentityRequest<ShareBranchRemoveTag>;

// Retires a share, or (removeRetired) takes a retired one off the list.
struct ShareDeleteRequest {
  std::string request_id;
  std::optional<std::string> mutation_preview_id;
  bool remove_retired = false;  // written only when true
  friend bool operator==(const ShareDeleteRequest&, const ShareDeleteRequest&) = default;
};

// Adds one reviewed branch of the source repository to the share.
struct ShareBranchAddRequest {
  std::string request_id;
  std::string source_branch;
  std::string observed_source_oid;
  std::string reviewed_tree_oid;
  std::string review_manifest_digest;
  std::string reviewed_findings_digest;
  std::vector<std::string> acknowledged_finding_digests;
  std::string source_review_receipt_id;
  std::string source_authority_evidence_id;
  std::optional<std::string> mutation_preview_id;
  std::optional<std::string> snapshot_message;
  friend bool operator==(const ShareBranchAddRequest&, const ShareBranchAddRequest&) = default;
};

}  // namespace git_domain::sharing_types

GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareSettingsAction, share_settings_action_table);

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareSettingsPatch> {
  using R = git_domain::sharing_types::ShareSettingsPatch;
  static constexpr std::string_view name = "ShareSettingsPatch";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("mode", &R::mode), field("action", &R::action),
      field("sourceAuthorityEvidenceId", &R::source_authority_evidence_id), field("ciConsentId", &R::ci_consent_id),
      field("recipientPushTarget", &R::recipient_push_target));
};

template <>
struct git_domain::json::Codec<git_domain::sharing_types::ShareSettingsUpdate> {
  static constexpr std::string_view expecting = "struct ShareSettingsUpdate";
  static Json write(const git_domain::sharing_types::ShareSettingsUpdate& update);
  static ReadResult<git_domain::sharing_types::ShareSettingsUpdate> read(const Node& n);
};

template <class Tag>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareIdentityRequest<Tag>> {
  using R = git_domain::sharing_types::ShareIdentityRequest<Tag>;
  static constexpr std::string_view name = Tag::name;
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id),
      field("mutationPreviewId", &R::mutation_preview_id, WhenAbsent::Skip, WhenMissing::Default));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareDeleteRequest> {
  using R = git_domain::sharing_types::ShareDeleteRequest;
  static constexpr std::string_view name = "ShareDeleteRequest";
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id),
      field("mutationPreviewId", &R::mutation_preview_id, WhenAbsent::Skip, WhenMissing::Default),
      field("removeRetired", &R::remove_retired, WhenAbsent::SkipIfFalse, WhenMissing::Default));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareBranchAddRequest> {
  using R = git_domain::sharing_types::ShareBranchAddRequest;
  static constexpr std::string_view name = "ShareBranchAddRequest";
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id), field("sourceBranch", &R::source_branch),
      field("observedSourceOid", &R::observed_source_oid), field("reviewedTreeOid", &R::reviewed_tree_oid),
      field("reviewManifestDigest", &R::review_manifest_digest),
      field("reviewedFindingsDigest", &R::reviewed_findings_digest),
      field("acknowledgedFindingDigests", &R::acknowledged_finding_digests),
      field("sourceReviewReceiptId", &R::source_review_receipt_id),
      field("sourceAuthorityEvidenceId", &R::source_authority_evidence_id),
      field("mutationPreviewId", &R::mutation_preview_id, WhenAbsent::Skip, WhenMissing::Default),
      field("snapshotMessage", &R::snapshot_message, WhenAbsent::Skip, WhenMissing::Default));
};
