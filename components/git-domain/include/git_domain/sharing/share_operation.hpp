/*
 * Models the answers to a share change as plain values, together with their JSON mapping. Each
 * enum is paired with a table of its spellings, checked at build time and handed to the JSON layer
 * by a macro call once the namespace is closed. The two structs only hold data; their RecordTraits
 * specialisations tie each member to its camelCase key. An operation carries no preview id, so a
 * caller that needs to know which preview led to it must keep that link itself.
 */
#pragma once
// The two answers of the preview-then-mutate protocol: the sharing service's
// preview of a change, whose id the confirming mutation names, and its record
// of a mutation it accepted. Shown to the user; never acted on here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

enum class ShareOperationKind : std::uint8_t {
  Create,
  Rules,
  Settings,
  Grant,
  Revoke,
  Rebase,
  Sync,
  AuthorizationRetry,
  BranchRetry,
  InviteResend,
  FindingAcknowledge,
  Delete,
  BranchAdd,
  BranchRemove,
};
// The size is written by hand. A fifteenth entry without raising 14 does not compile, while
// raising 14 without an entry leaves a value-initialised element at the end, so enumerator, count
// and entry change together.
inline constexpr std::array<EnumEntry<ShareOperationKind>, 14> share_operation_kind_table{{
    {ShareOperationKind::Create, "create"},
    {ShareOperationKind::Rules, "rules"},
    {ShareOperationKind::Settings, "settings"},
    {ShareOperationKind::Grant, "grant"},
    {ShareOperationKind::Revoke, "revoke"},
    {ShareOperationKind::Rebase, "rebase"},
    {ShareOperationKind::Sync, "sync"},
    {ShareOperationKind::AuthorizationRetry, "authorization-retry"},
    {ShareOperationKind::BranchRetry, "branch-retry"},
    {ShareOperationKind::InviteResend, "invite-resend"},
    {ShareOperationKind::FindingAcknowledge, "finding-acknowledge"},
    {ShareOperationKind::Delete, "delete"},
    {ShareOperationKind::BranchAdd, "branch-add"},
    {ShareOperationKind::BranchRemove, "branch-remove"},
}};
// Entries stand in enumerator order: BranchRemove, the fourteenth enumerator, has the value 13 and
// sits at index 13. Insert a new kind at the same place in both lists.
static_assert(positions_match(share_operation_kind_table));

enum class ShareOperationState : std::uint8_t { Pending, Running, Succeeded, Failed, Compensating, Compensated };
inline constexpr std::array<EnumEntry<ShareOperationState>, 6> share_operation_state_table{{
    {ShareOperationState::Pending, "pending"},
    {ShareOperationState::Running, "running"},
    {ShareOperationState::Succeeded, "succeeded"},
    {ShareOperationState::Failed, "failed"},
    {ShareOperationState::Compensating, "compensating"},
    {ShareOperationState::Compensated, "compensated"},
}};
static_assert(positions_match(share_operation_state_table));

// In rising order.
enum class ShareMutationRisk : std::uint8_t { Safe, Caution, Destructive };
inline constexpr std::array<EnumEntry<ShareMutationRisk>, 3> share_mutation_risk_table{{
    {ShareMutationRisk::Safe, "safe"},
    {ShareMutationRisk::Caution, "caution"},
    {ShareMutationRisk::Destructive, "destructive"},
}};
static_assert(positions_match(share_mutation_risk_table));

// Equality covers every member, timestamps included, so two readings of one operation that differ
// only in updated_at are unequal. Compare id to ask whether they concern the same operation.
struct ShareOperation {
  std::string id;
  std::string org_id;
  std::optional<std::string> share_id;
  ShareOperationKind kind = ShareOperationKind::Create;
  ShareOperationState state = ShareOperationState::Pending;
  // Nothing here ties the two codes or completed_at to state: a Succeeded record with no
  // completed_at can be built, so test each optional before using it.
  std::optional<std::string> result_code;
  std::optional<std::string> error_code;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> completed_at;
  friend bool operator==(const ShareOperation&, const ShareOperation&) = default;
};

struct ShareMutationPreview {
  std::string id;
  std::string org_id;
  std::optional<std::string> share_id;
  // Shares its vocabulary with ShareOperation::kind, but travels under the key "action" instead of
  // "kind".
  ShareOperationKind action = ShareOperationKind::Create;
  // The initialiser is the lowest risk, so a preview built in code without setting this member
  // reads as Safe.
  ShareMutationRisk risk = ShareMutationRisk::Safe;
  std::string request_digest;
  std::string impact_digest;
  std::optional<std::string> expected_source_oid;
  // Absent and 0 are different answers in these generations: an empty optional is written as null,
  // a held 0 as a number. Falling back to 0 would lose that difference.
  std::optional<std::uint32_t> expected_rules_generation;
  std::optional<std::uint32_t> expected_policy_generation;
  std::optional<std::uint32_t> expected_authorization_generation;
  std::optional<std::uint32_t> expected_backend_generation;
  std::optional<std::uint32_t> expected_source_authority_generation;
  std::optional<std::string> subject_digest;
  // Both times stay text; no clock value is parsed here, so code that wants to know whether a
  // preview has expired must convert them first.
  std::string issued_at;
  std::string expires_at;
  friend bool operator==(const ShareMutationPreview&, const ShareMutationPreview&) = default;
};

}  // namespace git_domain::sharing_types

GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareOperationKind, share_operation_kind_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareOperationState, share_operation_state_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareMutationRisk, share_mutation_risk_table);

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareOperation> {
  using R = git_domain::sharing_types::ShareOperation;
  static constexpr std::string_view name = "ShareOperation";
  // The quoted keys are the JSON contract, so a member can be renamed freely but a key cannot.
  // WhenAbsent::Null keeps the key of an empty optional in the output, as in "shareId":null.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("orgId", &R::org_id), field("shareId", &R::share_id, WhenAbsent::Null),
      field("kind", &R::kind), field("state", &R::state), field("resultCode", &R::result_code, WhenAbsent::Null),
      field("errorCode", &R::error_code, WhenAbsent::Null), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at), field("completedAt", &R::completed_at, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareMutationPreview> {
  using R = git_domain::sharing_types::ShareMutationPreview;
  static constexpr std::string_view name = "ShareMutationPreview";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("orgId", &R::org_id), field("shareId", &R::share_id, WhenAbsent::Null),
      field("action", &R::action), field("risk", &R::risk), field("requestDigest", &R::request_digest),
      field("impactDigest", &R::impact_digest), field("expectedSourceOid", &R::expected_source_oid, WhenAbsent::Null),
      field("expectedRulesGeneration", &R::expected_rules_generation, WhenAbsent::Null),
      field("expectedPolicyGeneration", &R::expected_policy_generation, WhenAbsent::Null),
      field("expectedAuthorizationGeneration", &R::expected_authorization_generation, WhenAbsent::Null),
      field("expectedBackendGeneration", &R::expected_backend_generation, WhenAbsent::Null),
      field("expectedSourceAuthorityGeneration", &R::expected_source_authority_generation, WhenAbsent::Null),
      field("subjectDigest", &R::subject_digest, WhenAbsent::Null), field("issuedAt", &R::issued_at),
      field("expiresAt", &R::expires_at));
};
