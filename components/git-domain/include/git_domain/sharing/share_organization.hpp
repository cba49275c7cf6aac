/*
 * Holds organisation data as plain values and maps it to JSON in two ways. The summary and the
 * member use field tables, while the detail, which joins one summary with a list of members, has a
 * Codec of its own with only its declarations here. The role enum serves both the account's own
 * role in a summary and the role of each listed member.
 */
#pragma once
// The organisations of the cloud service that shares are made with, their
// members, and the role vocabulary.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

enum class ShareOrganizationRole : std::uint8_t { Owner, Admin, Member };
inline constexpr std::array<EnumEntry<ShareOrganizationRole>, 3> share_organization_role_table{{
    {ShareOrganizationRole::Owner, "owner"},
    {ShareOrganizationRole::Admin, "admin"},
    {ShareOrganizationRole::Member, "member"},
}};
// Owner, Admin and Member have the values 0, 1 and 2 and must keep those positions in the table.
// Unlike ShareMutationRisk, the order is not declared as a ranking, so do not compare roles with
// less-than.
static_assert(positions_match(share_organization_role_table));

// One organisation of the signed-in account, with its role there.
struct ShareOrganizationSummary {
  std::string id;
  std::string name;
  std::string slug;
  ShareOrganizationRole role = ShareOrganizationRole::Member;
  friend bool operator==(const ShareOrganizationSummary&, const ShareOrganizationSummary&) = default;
};

// Carries no organisation id; inside a ShareOrganizationDetail, the summary beside the list tells
// which organisation the member belongs to.
struct ShareOrganizationMember {
  std::string user_id;  // what a creation recipient picked from the members sends as "userId"
  std::string email;
  // Empty is written as "displayName":null, which stays distinct from a name that is an empty
  // string.
  std::optional<std::string> display_name;
  ShareOrganizationRole role = ShareOrganizationRole::Member;
  friend bool operator==(const ShareOrganizationMember&, const ShareOrganizationMember&) = default;
};

// The summary's keys and "members" on one level. Read from an object only.
struct ShareOrganizationDetail {
  ShareOrganizationSummary summary;
  std::vector<ShareOrganizationMember> members;
  friend bool operator==(const ShareOrganizationDetail&, const ShareOrganizationDetail&) = default;
};

}  // namespace git_domain::sharing_types

GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareOrganizationRole, share_organization_role_table);

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareOrganizationSummary> {
  using R = git_domain::sharing_types::ShareOrganizationSummary;
  static constexpr std::string_view name = "ShareOrganizationSummary";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("name", &R::name),
                                                 field("slug", &R::slug), field("role", &R::role));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareOrganizationMember> {
  using R = git_domain::sharing_types::ShareOrganizationMember;
  static constexpr std::string_view name = "ShareOrganizationMember";
  static constexpr auto fields =
      std::make_tuple(field("userId", &R::user_id), field("email", &R::email),
                      field("displayName", &R::display_name, WhenAbsent::Null), field("role", &R::role));
};

// A field table would map the summary member to a key of its own and nest it, so this type needs a
// handwritten Codec to keep the keys flat. Read and write must change together.
template <>
struct git_domain::json::Codec<git_domain::sharing_types::ShareOrganizationDetail> {
  static constexpr std::string_view expecting = "struct ShareOrganizationDetail";
  static Json write(const git_domain::sharing_types::ShareOrganizationDetail& detail);
  static ReadResult<git_domain::sharing_types::ShareOrganizationDetail> read(const Node& n);
};
