/*
 * Defines the finding vocabulary as enums with text tables, then the records built on it and the
 * request that answers a finding. A ShareFinding is a stored finding with an id and a state,
 * whereas ShareScanFinding has neither and describes draft content by path and digest.
 * FindingAcknowledgement refers back to a finding by its id together with a digest. Most records
 * map to JSON through a RecordTraits tuple; ShareContribution has its own Codec because it merges
 * two levels into one object.
 */
#pragma once
// What the sharing service's scans report, the record that a change was
// blocked from publication, a recipient's contribution as the owner sees it,
// and the request that acknowledges a finding. The application carries these
// and never judges them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "git_domain/sharing/received_share.hpp"
#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

// The enumerators take the values 0 to 3 in this order and the table below lists them in the same
// order, so PolicyControlPath, value 3, stands at index 3. A new category goes at the same place
// in both, and the array size grows with it.
enum class ShareFindingCategory : std::uint8_t { KnownSecret, HighEntropy, Unscannable, PolicyControlPath };
inline constexpr std::array<EnumEntry<ShareFindingCategory>, 4> share_finding_category_table{{
    {ShareFindingCategory::KnownSecret, "known-secret"},
    {ShareFindingCategory::HighEntropy, "high-entropy"},
    {ShareFindingCategory::Unscannable, "unscannable"},
    {ShareFindingCategory::PolicyControlPath, "policy-control-path"},
}};
// Stops the build when the table and the enum fall out of step, before a value could be paired
// with another value's text.
static_assert(positions_match(share_finding_category_table));

enum class ShareFindingDisposition : std::uint8_t { Blocking, Advisory };
inline constexpr std::array<EnumEntry<ShareFindingDisposition>, 2> share_finding_disposition_table{{
    {ShareFindingDisposition::Blocking, "blocking"},
    {ShareFindingDisposition::Advisory, "advisory"},
}};
static_assert(positions_match(share_finding_disposition_table));

// Independent of the disposition: a blocking finding can be in any of these states, since the two
// are separate members of ShareFinding.
enum class ShareFindingState : std::uint8_t { Open, Acknowledged, Excluded, Resolved, Superseded };
inline constexpr std::array<EnumEntry<ShareFindingState>, 5> share_finding_state_table{{
    {ShareFindingState::Open, "open"},
    {ShareFindingState::Acknowledged, "acknowledged"},
    {ShareFindingState::Excluded, "excluded"},
    {ShareFindingState::Resolved, "resolved"},
    {ShareFindingState::Superseded, "superseded"},
}};
static_assert(positions_match(share_finding_state_table));

struct ShareFinding {
  std::string id;
  std::string share_id;
  // Unsigned 32-bit, so the highest generation this member can hold is 4294967295.
  std::uint32_t rules_generation = 0;
  std::string source_oid;
  // Must be tested before use. path_redacted_at is a separate member and nothing in the type ties
  // the two together, so do not infer one from the other.
  std::optional<std::string> path;  // absent once the service dropped it
  ShareFindingCategory category = ShareFindingCategory::KnownSecret;
  std::string scanner_rule;
  std::string subject_digest;
  ShareFindingDisposition disposition = ShareFindingDisposition::Blocking;
  // Not implied by the disposition: the struct can hold a blocking finding that may be
  // acknowledged as well as an advisory one that may not.
  bool acknowledgeable = false;
  ShareFindingState state = ShareFindingState::Open;
  std::string observed_at;
  std::optional<std::string> resolved_at;
  std::optional<std::string> path_redacted_at;
  std::optional<std::string> acknowledgement_id;
  friend bool operator==(const ShareFinding&, const ShareFinding&) = default;
};

// `direction` and `kind` are the service's free text.
struct ShareBlockedFinding {
  std::string id;
  std::string direction;
  std::string subject_id;
  std::uint32_t rules_generation = 0;
  std::string kind;
  std::string path;
  // Optional here but mandatory in ShareFinding, while path is the reverse: mandatory here and
  // optional there. Code that handles both kinds of finding cannot share its checks for absent
  // values.
  std::optional<std::string> source_oid;
  std::optional<std::string> virtual_oid;
  std::optional<std::string> rule_path;
  std::optional<std::string> acknowledged_at;
  std::string created_at;
  friend bool operator==(const ShareBlockedFinding&, const ShareBlockedFinding&) = default;
};

// A finding of the review of draft content; only ever written.
struct ShareScanFinding {
  // There is no finding id in this record, so FindingAcknowledgement, which needs one, cannot
  // refer to it; the digest and the path are what identify it.
  std::string path;
  ShareFindingCategory category = ShareFindingCategory::KnownSecret;
  std::string scanner_rule;
  std::string subject_digest;
  ShareFindingDisposition disposition = ShareFindingDisposition::Blocking;
  bool acknowledgeable = false;
  friend bool operator==(const ShareScanFinding&, const ShareScanFinding&) = default;
};

// A branch a recipient pushed: the recipient's grant, then the six keys of
// the branch on the same level. Read from an object only.
struct ShareContribution {
  std::string grant_id;
  // The branch's keys are lifted to the level of "grantId", giving
  // {"grantId":"g1","branch":"main","state":...} and no nested object. A key added to
  // ReceivedShareBranch must therefore never be called "grantId". In C++ the branch name is
  // reached as branch.branch.
  ReceivedShareBranch branch;
  friend bool operator==(const ShareContribution&, const ShareContribution&) = default;
};

// Acknowledges one finding as the user saw it.
struct FindingAcknowledgement {
  std::string request_id;
  std::string finding_id;
  // Sent along with the id, so the request states which content was acknowledged and not just
  // which finding.
  std::string expected_subject_digest;
  std::string risk_preview_digest;
  std::optional<std::string> mutation_preview_id;  // left out of the body when absent
  friend bool operator==(const FindingAcknowledgement&, const FindingAcknowledgement&) = default;
};

}  // namespace git_domain::sharing_types

// The arguments are bare names although this is global scope, so the macro has to supply the
// namespace; it suits enums and tables that live in sharing_types.
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareFindingCategory, share_finding_category_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareFindingDisposition, share_finding_disposition_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareFindingState, share_finding_state_table);

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareFinding> {
  using R = git_domain::sharing_types::ShareFinding;
  static constexpr std::string_view name = "ShareFinding";
  // The four optional members are marked Null, so their keys stay in the output: an unresolved
  // finding carries "resolvedAt":null instead of lacking the key.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("shareId", &R::share_id), field("rulesGeneration", &R::rules_generation),
      field("sourceOid", &R::source_oid), field("path", &R::path, WhenAbsent::Null), field("category", &R::category),
      field("scannerRule", &R::scanner_rule), field("subjectDigest", &R::subject_digest),
      field("disposition", &R::disposition), field("acknowledgeable", &R::acknowledgeable),
      field("state", &R::state), field("observedAt", &R::observed_at),
      field("resolvedAt", &R::resolved_at, WhenAbsent::Null),
      field("pathRedactedAt", &R::path_redacted_at, WhenAbsent::Null),
      field("acknowledgementId", &R::acknowledgement_id, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareBlockedFinding> {
  using R = git_domain::sharing_types::ShareBlockedFinding;
  static constexpr std::string_view name = "ShareBlockedFinding";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("direction", &R::direction), field("subjectId", &R::subject_id),
      field("rulesGeneration", &R::rules_generation), field("kind", &R::kind), field("path", &R::path),
      field("sourceOid", &R::source_oid, WhenAbsent::Null), field("virtualOid", &R::virtual_oid, WhenAbsent::Null),
      field("rulePath", &R::rule_path, WhenAbsent::Null),
      field("acknowledgedAt", &R::acknowledged_at, WhenAbsent::Null), field("createdAt", &R::created_at));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareScanFinding> {
  using R = git_domain::sharing_types::ShareScanFinding;
  static constexpr std::string_view name = "ShareScanFinding";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("category", &R::category), field("scannerRule", &R::scanner_rule),
      field("subjectDigest", &R::subject_digest), field("disposition", &R::disposition),
      field("acknowledgeable", &R::acknowledgeable));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::FindingAcknowledgement> {
  using R = git_domain::sharing_types::FindingAcknowledgement;
  static constexpr std::string_view name = "FindingAcknowledgement";
  // The preview id is treated differently from the optional members of the records above: Skip
  // drops the key on writing where Null would keep it, and Default accepts its absence on reading,
  // so a request without a preview id survives both directions.
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id), field("findingId", &R::finding_id),
      field("expectedSubjectDigest", &R::expected_subject_digest),
      field("riskPreviewDigest", &R::risk_preview_digest),
      field("mutationPreviewId", &R::mutation_preview_id, WhenAbsent::Skip, WhenMissing::Default));
};

// Written by hand because a RecordTraits entry for the branch would put it under a key of its own.
// As members of a full specialisation, write and read are ordinary functions, so each needs
// exactly one definition in the program unless marked inline.
template <>
struct git_domain::json::Codec<git_domain::sharing_types::ShareContribution> {
  static constexpr std::string_view expecting = "struct ShareContribution";
  static Json write(const git_domain::sharing_types::ShareContribution& contribution);
  static ReadResult<git_domain::sharing_types::ShareContribution> read(const Node& n);
};
