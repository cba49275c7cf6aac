/*
 * Holds one authority attempt as a plain record, together with the table of its states and the
 * traits that give both their JSON form. The provider enumeration and the trait macro come from
 * the shared vocabulary header. Nothing here derives one member from another: state, usable and
 * the time texts are each stored separately.
 */
#pragma once
// The sharing service's record of one attempt to prove that the signed-in
// account holds authority over a share's source repository. Only the service
// moves an attempt between states; the application relays the record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

enum class ShareSourceAuthorityState : std::uint8_t { Pending, Completed, Cancelled, Failed, Expired, Consumed };
// Keep the entries in step with the enumerators, since the table is the source of the JSON texts
// and is checked by the assertion below.
inline constexpr std::array<EnumEntry<ShareSourceAuthorityState>, 6> share_source_authority_state_table{{
    {ShareSourceAuthorityState::Pending, "pending"},
    {ShareSourceAuthorityState::Completed, "completed"},
    {ShareSourceAuthorityState::Cancelled, "cancelled"},
    {ShareSourceAuthorityState::Failed, "failed"},
    {ShareSourceAuthorityState::Expired, "expired"},
    {ShareSourceAuthorityState::Consumed, "consumed"},
}};
static_assert(positions_match(share_source_authority_state_table));

struct ShareSourceAuthorityAttempt {
  std::string attempt_id;  // sent as "sourceAuthorityEvidenceId" once usable
  std::string org_id;
  // The initial value only keeps a default-built record defined; it says nothing about where the
  // source lives.
  ShareArtifactProvider provider = ShareArtifactProvider::Github;
  std::string instance_origin;
  std::string provider_repository_id;
  ShareSourceAuthorityState state = ShareSourceAuthorityState::Pending;
  // Kept apart from state, so code that changes or tests one of them must not assume that the
  // other follows.
  bool usable = false;
  std::string created_at;
  std::string expires_at;
  std::optional<std::string> completed_at;
  friend bool operator==(const ShareSourceAuthorityAttempt&, const ShareSourceAuthorityAttempt&) = default;
};

}  // namespace git_domain::sharing_types

GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareSourceAuthorityState, share_source_authority_state_table);

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareSourceAuthorityAttempt> {
  using R = git_domain::sharing_types::ShareSourceAuthorityAttempt;
  static constexpr std::string_view name = "ShareSourceAuthorityAttempt";
  // "completedAt" is the only key with WhenAbsent::Null, matching the only optional member.
  static constexpr auto fields = std::make_tuple(
      field("attemptId", &R::attempt_id), field("orgId", &R::org_id), field("provider", &R::provider),
      field("instanceOrigin", &R::instance_origin), field("providerRepositoryId", &R::provider_repository_id),
      field("state", &R::state), field("usable", &R::usable), field("createdAt", &R::created_at),
      field("expiresAt", &R::expires_at), field("completedAt", &R::completed_at, WhenAbsent::Null));
};
