/*
 * Defines the reduced record of a share and its JSON mapping. Each enum declared here has a text
 * table, checked by a static_assert and turned into traits by a macro after the namespace closes.
 * OpaqueShare nests the authority and propagation records, while its status, mode and propagation
 * state reuse enums from the included sharing headers. The trait specialisations stand at global
 * scope because C++ does not allow them inside sharing_types, which does not enclose
 * git_domain::json.
 */
#pragma once
// A share of the repository that the signed-in account sees only in outline,
// because it no longer holds view authority over the source repository: no
// name, paths, recipients or findings, only what it may still do to it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/sharing/authorization_propagation.hpp"
#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

// With a single enumerator, "lost" is the only text the table offers for this state. Another state
// needs an enumerator, a table entry and a larger array size.
enum class OpaqueShareSourceAuthorityState : std::uint8_t { Lost };
inline constexpr std::array<EnumEntry<OpaqueShareSourceAuthorityState>, 1> opaque_share_source_authority_state_table{{
    {OpaqueShareSourceAuthorityState::Lost, "lost"},
}};
static_assert(positions_match(opaque_share_source_authority_state_table));

struct OpaqueShareSourceAuthority {
  OpaqueShareSourceAuthorityState state = OpaqueShareSourceAuthorityState::Lost;
  friend bool operator==(const OpaqueShareSourceAuthority&, const OpaqueShareSourceAuthority&) = default;
};

// The propagation state of an outline: no error code.
struct OpaqueShareAuthorizationPropagation {
  // Nothing here ties the state to the two generations: a record with required_generation 5,
  // native_generation 4 and state Current can be built. Read the state as given instead of
  // deriving it from the numbers.
  ShareAuthorizationPropagationState state = ShareAuthorizationPropagationState::Current;
  std::uint32_t required_generation = 0;
  std::uint32_t native_generation = 0;
  std::string updated_at;
  friend bool operator==(const OpaqueShareAuthorizationPropagation&,
                         const OpaqueShareAuthorizationPropagation&) = default;
};

enum class OpaqueShareControl : std::uint8_t { Revoke, RebindAuthority };
// Entries follow the enumerator values: Revoke is 0 at index 0, RebindAuthority is 1 at index 1.
// Keep both lists in the same order when adding a control.
inline constexpr std::array<EnumEntry<OpaqueShareControl>, 2> opaque_share_control_table{{
    {OpaqueShareControl::Revoke, "revoke"},
    {OpaqueShareControl::RebindAuthority, "rebind-authority"},
}};
static_assert(positions_match(opaque_share_control_table));

struct OpaqueShare {
  std::string id;
  std::string org_id;
  ShareStatus status = ShareStatus::Creating;
  ShareMode mode = ShareMode::ReadOnly;
  OpaqueShareSourceAuthority source_authority;
  OpaqueShareAuthorizationPropagation authorization_propagation;
  std::vector<OpaqueShareControl> available_controls;  // the service's order, repeats kept
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> revoked_at;
  // available_controls compares in order and with repeats, so {Revoke, RebindAuthority} differs
  // from the reverse.
  friend bool operator==(const OpaqueShare&, const OpaqueShare&) = default;
};

}  // namespace git_domain::sharing_types

GIT_DOMAIN_SHARING_ENUM_TRAITS(OpaqueShareSourceAuthorityState, opaque_share_source_authority_state_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(OpaqueShareControl, opaque_share_control_table);

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::OpaqueShareSourceAuthority> {
  using R = git_domain::sharing_types::OpaqueShareSourceAuthority;
  static constexpr std::string_view name = "OpaqueShareSourceAuthority";
  static constexpr auto fields = std::make_tuple(field("state", &R::state));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::OpaqueShareAuthorizationPropagation> {
  using R = git_domain::sharing_types::OpaqueShareAuthorizationPropagation;
  static constexpr std::string_view name = "OpaqueShareAuthorizationPropagation";
  // The tuple has no "errorCode" entry, in contrast to that of ShareAuthorizationPropagation, so
  // this record has nowhere to put such a code.
  static constexpr auto fields =
      std::make_tuple(field("state", &R::state), field("requiredGeneration", &R::required_generation),
                      field("nativeGeneration", &R::native_generation), field("updatedAt", &R::updated_at));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::OpaqueShare> {
  using R = git_domain::sharing_types::OpaqueShare;
  static constexpr std::string_view name = "OpaqueShare";
  // A share that has not been revoked is written with "revokedAt": null, so the key stays present
  // in the output.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("orgId", &R::org_id), field("status", &R::status), field("mode", &R::mode),
      field("sourceAuthority", &R::source_authority), field("authorizationPropagation", &R::authorization_propagation),
      field("availableControls", &R::available_controls), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at), field("revokedAt", &R::revoked_at, WhenAbsent::Null));
};
