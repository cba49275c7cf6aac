#pragma once
// How far a share's authorisation is enforced by the servers that admit Git
// operations: the generation they must install, the one they have, and why
// they refused it. Carried inside the share record; never computed here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

enum class ShareAuthorizationPropagationState : std::uint8_t { Current, Pending, Failed };
inline constexpr std::array<EnumEntry<ShareAuthorizationPropagationState>, 3>
    share_authorization_propagation_state_table{{
        {ShareAuthorizationPropagationState::Current, "current"},
        {ShareAuthorizationPropagationState::Pending, "pending"},
        {ShareAuthorizationPropagationState::Failed, "failed"},
    }};
static_assert(positions_match(share_authorization_propagation_state_table));

struct ShareAuthorizationPropagation {
  ShareAuthorizationPropagationState state = ShareAuthorizationPropagationState::Current;
  std::uint32_t required_generation = 0;
  std::uint32_t native_generation = 0;
  std::string updated_at;
  std::optional<std::string> error_code;
  friend bool operator==(const ShareAuthorizationPropagation&, const ShareAuthorizationPropagation&) = default;
};

}  // namespace git_domain::sharing_types

GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareAuthorizationPropagationState, share_authorization_propagation_state_table);

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareAuthorizationPropagation> {
  using R = git_domain::sharing_types::ShareAuthorizationPropagation;
  static constexpr std::string_view name = "ShareAuthorizationPropagation";
  static constexpr auto fields = std::make_tuple(
      field("state", &R::state), field("requiredGeneration", &R::required_generation),
      field("nativeGeneration", &R::native_generation), field("updatedAt", &R::updated_at),
      field("errorCode", &R::error_code, WhenAbsent::Null));
};
