#pragma once
// The request that creates a share, sent first as a preview and then, with
// the preview's id, as the creation. The native side reads it from the
// interface, normalises its rules and writes it as the body of the call.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/sharing/share_grant.hpp"
#include "git_domain/sharing/share_rule.hpp"
#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

// A recipient picked from the organisation's members (userId) or invited by
// address (email); whichever it holds is written.
struct ShareCreateRecipient {
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  ShareGrantRole role = ShareGrantRole::Read;
  std::optional<std::string> expires_at;  // written as null for no expiry
  friend bool operator==(const ShareCreateRecipient&, const ShareCreateRecipient&) = default;
};

struct ShareCreateRequest {
  std::string account_id;
  std::string org_id;
  std::string repository_id;
  std::string request_id;
  std::string name;
  std::string slug;
  std::string source_authority_evidence_id;
  std::string source_review_receipt_id;
  std::optional<std::string> mutation_preview_id;
  std::string provider_repository_id;
  std::string instance_origin;
  std::string source_branch;
  std::string observed_source_oid;
  std::string reviewed_tree_oid;
  std::string review_manifest_digest;
  std::vector<sharing::ShareRule> rules;
  std::string reviewed_findings_digest;
  std::vector<std::string> acknowledged_finding_digests;
  std::vector<ShareCreateRecipient> recipients;
  ShareCreateMode mode = ShareCreateMode::ReadOnly;
  std::optional<std::string> root_path;  // written as null when absent
  std::string transport_consent_id;
  std::optional<std::string> ci_consent_id;  // written as null when absent
  std::optional<ShareRecipientPushTarget> recipient_push_target;
  std::optional<std::string> snapshot_message;
  friend bool operator==(const ShareCreateRequest&, const ShareCreateRequest&) = default;
};

}  // namespace git_domain::sharing_types

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareCreateRecipient> {
  using R = git_domain::sharing_types::ShareCreateRecipient;
  static constexpr std::string_view name = "ShareCreateRecipient";
  static constexpr auto fields =
      std::make_tuple(field("userId", &R::user_id), field("email", &R::email), field("role", &R::role),
                      field("expiresAt", &R::expires_at, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareCreateRequest> {
  using R = git_domain::sharing_types::ShareCreateRequest;
  static constexpr std::string_view name = "ShareCreateRequest";
  static constexpr auto fields = std::make_tuple(
      field("accountId", &R::account_id), field("orgId", &R::org_id), field("repositoryId", &R::repository_id),
      field("requestId", &R::request_id), field("name", &R::name), field("slug", &R::slug),
      field("sourceAuthorityEvidenceId", &R::source_authority_evidence_id),
      field("sourceReviewReceiptId", &R::source_review_receipt_id),
      field("mutationPreviewId", &R::mutation_preview_id),
      field("providerRepositoryId", &R::provider_repository_id), field("instanceOrigin", &R::instance_origin),
      field("sourceBranch", &R::source_branch), field("observedSourceOid", &R::observed_source_oid),
      field("reviewedTreeOid", &R::reviewed_tree_oid), field("reviewManifestDigest", &R::review_manifest_digest),
      field("rules", &R::rules), field("reviewedFindingsDigest", &R::reviewed_findings_digest),
      field("acknowledgedFindingDigests", &R::acknowledged_finding_digests), field("recipients", &R::recipients),
      field("mode", &R::mode), field("rootPath", &R::root_path, WhenAbsent::Null),
      field("transportConsentId", &R::transport_consent_id),
      field("ciConsentId", &R::ci_consent_id, WhenAbsent::Null),
      field("recipientPushTarget", &R::recipient_push_target), field("snapshotMessage", &R::snapshot_message));
};
