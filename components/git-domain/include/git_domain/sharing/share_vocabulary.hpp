#pragma once
// The enumerations that the share records, the share access records and the
// requests to the sharing service have in common. Each is written as its
// exact text and read only from that text (or the reader's one-key object
// form); there is no fallback value, so a value a newer service invents
// fails the record that holds it instead of being misread.

#include <array>
#include <cstdint>
#include <string_view>

#include "git_domain/enum_table.hpp"

// Declares the JSON texts of a sharing_types enumeration from its table.
#define GIT_DOMAIN_SHARING_ENUM_TRAITS(Type, table)                                       \
  template <>                                                                             \
  struct git_domain::json::EnumTraits<git_domain::sharing_types::Type> {                  \
    static constexpr std::string_view name = #Type;                                       \
    static constexpr auto values = git_domain::enum_text_pairs(git_domain::sharing_types::table); \
  }

namespace git_domain::sharing_types {

// What recipients of a share may do. The last two are reserved: a share may
// carry them, but a new share takes only a ShareCreateMode.
enum class ShareMode : std::uint8_t { ReadOnly, PrBridge, WriteThrough, Staging };
inline constexpr std::array<EnumEntry<ShareMode>, 4> share_mode_table{{
    {ShareMode::ReadOnly, "read-only"},
    {ShareMode::PrBridge, "pr-bridge"},
    {ShareMode::WriteThrough, "write-through"},
    {ShareMode::Staging, "staging"},
}};
static_assert(positions_match(share_mode_table));

// The modes a share may be given on creation or by a settings change.
enum class ShareCreateMode : std::uint8_t { ReadOnly, PrBridge };
inline constexpr std::array<EnumEntry<ShareCreateMode>, 2> share_create_mode_table{{
    {ShareCreateMode::ReadOnly, "read-only"},
    {ShareCreateMode::PrBridge, "pr-bridge"},
}};
static_assert(positions_match(share_create_mode_table));

// Where accepted recipient pushes go.
enum class ShareRecipientPushTarget : std::uint8_t { PullRequest, Direct };
inline constexpr std::array<EnumEntry<ShareRecipientPushTarget>, 2> share_recipient_push_target_table{{
    {ShareRecipientPushTarget::PullRequest, "pull-request"},
    {ShareRecipientPushTarget::Direct, "direct"},
}};
static_assert(positions_match(share_recipient_push_target_table));

enum class ShareStatus : std::uint8_t { Creating, Active, Paused, Quarantined, Failed, Deleting, Revoked };
inline constexpr std::array<EnumEntry<ShareStatus>, 7> share_status_table{{
    {ShareStatus::Creating, "creating"},
    {ShareStatus::Active, "active"},
    {ShareStatus::Paused, "paused"},
    {ShareStatus::Quarantined, "quarantined"},
    {ShareStatus::Failed, "failed"},
    {ShareStatus::Deleting, "deleting"},
    {ShareStatus::Revoked, "revoked"},
}};
static_assert(positions_match(share_status_table));

// How much source history the shared repository carries: only the reviewed
// commit onwards.
enum class ShareHistoryPolicy : std::uint8_t { Snapshot };
inline constexpr std::array<EnumEntry<ShareHistoryPolicy>, 1> share_history_policy_table{{
    {ShareHistoryPolicy::Snapshot, "snapshot"},
}};
static_assert(positions_match(share_history_policy_table));

// The hosting providers a share's source may live at.
enum class ShareArtifactProvider : std::uint8_t { Github, Gitlab };
inline constexpr std::array<EnumEntry<ShareArtifactProvider>, 2> share_artifact_provider_table{{
    {ShareArtifactProvider::Github, "github"},
    {ShareArtifactProvider::Gitlab, "gitlab"},
}};
static_assert(positions_match(share_artifact_provider_table));

}  // namespace git_domain::sharing_types

GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareMode, share_mode_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareCreateMode, share_create_mode_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareRecipientPushTarget, share_recipient_push_target_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareStatus, share_status_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareHistoryPolicy, share_history_policy_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareArtifactProvider, share_artifact_provider_table);
