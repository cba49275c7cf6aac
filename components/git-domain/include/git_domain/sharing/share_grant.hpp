/*
 * Models a grant over its life: ShareGrantAdd asks for one, ShareGrant is the resulting record
 * with its recipient and tokens, and ShareGrantUpdate carries a ShareGrantPatch that alters it.
 * The enums come with text tables that the macros near the end hook into the JSON layer, and the
 * records follow through RecordTraits. ShareGrantUpdate is the exception with its own Codec, since
 * its patch is merged into the surrounding object and one member stays out of the body.
 * ShareGrantToken and the role and status enums are shared with ReceivedShare.
 */
#pragma once
// One recipient's grant on a share, its tokens (never their secret values),
// and the requests that add a recipient or change a grant.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/sharing/share_optional_value.hpp"
#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

// Read is value 0 and also the initialiser wherever a role is a plain member in these records, so
// a record whose role was not set starts with the lesser access.
enum class ShareGrantRole : std::uint8_t { Read, Write };
inline constexpr std::array<EnumEntry<ShareGrantRole>, 2> share_grant_role_table{{
    {ShareGrantRole::Read, "read"},
    {ShareGrantRole::Write, "write"},
}};
static_assert(positions_match(share_grant_role_table));

enum class ShareGrantStatus : std::uint8_t { Invited, Active, Paused, Revoked, Expired };
inline constexpr std::array<EnumEntry<ShareGrantStatus>, 5> share_grant_status_table{{
    {ShareGrantStatus::Invited, "invited"},
    {ShareGrantStatus::Active, "active"},
    {ShareGrantStatus::Paused, "paused"},
    {ShareGrantStatus::Revoked, "revoked"},
    {ShareGrantStatus::Expired, "expired"},
}};
static_assert(positions_match(share_grant_status_table));

// What a caller can ask for, as opposed to ShareGrantStatus, which is what a grant is. There is no
// action for expiry; the end time is changed through ShareGrantPatch::expires_at.
enum class ShareGrantAction : std::uint8_t { Pause, Resume, Revoke };
inline constexpr std::array<EnumEntry<ShareGrantAction>, 3> share_grant_action_table{{
    {ShareGrantAction::Pause, "pause"},
    {ShareGrantAction::Resume, "resume"},
    {ShareGrantAction::Revoke, "revoke"},
}};
static_assert(positions_match(share_grant_action_table));

// An access token of a grant as every record but the mint reply shows it:
// identity, label and times only.
struct ShareGrantToken {
  // This struct is embedded in both ShareGrant and ReceivedShare, so a member added here, with its
  // key, shows up for the owner and for the recipient.
  std::string id;
  std::string label;
  std::string created_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> revoked_at;
  friend bool operator==(const ShareGrantToken&, const ShareGrantToken&) = default;
};

struct ShareGrantRecipient {
  // Can be empty while email cannot: a recipient is always describable by address, even without a
  // user id.
  std::optional<std::string> user_id;
  std::string email;
  std::optional<std::string> display_name;
  friend bool operator==(const ShareGrantRecipient&, const ShareGrantRecipient&) = default;
};

struct ShareGrant {
  std::string id;
  std::string share_id;
  ShareGrantRecipient recipient;
  ShareGrantRole role = ShareGrantRole::Read;
  ShareGrantStatus status = ShareGrantStatus::Invited;
  // Empty means the grant has no end. It is independent of status, which has its own Expired
  // value.
  std::optional<std::string> expires_at;
  std::string created_by;
  std::string created_at;
  std::optional<std::string> revoked_at;
  std::optional<std::string> last_access_at;
  std::vector<ShareGrantToken> tokens;
  friend bool operator==(const ShareGrant&, const ShareGrant&) = default;
};

// Adds a recipient. The body always names "expiresAt" (null for no end).
struct ShareGrantAdd {
  std::string request_id;
  // Both ways of naming the recipient are optional, so the struct can be built with either, both
  // or neither; choosing is left to the caller.
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  ShareGrantRole role = ShareGrantRole::Read;
  std::optional<std::string> expires_at;
  std::optional<std::string> mutation_preview_id;
  friend bool operator==(const ShareGrantAdd&, const ShareGrantAdd&) = default;
};

// What a grant change alters; its keys stand beside the request's own.
// `expires_at` tells "keep" (missing) from "no end" (null).
struct ShareGrantPatch {
  std::optional<ShareGrantRole> role;
  // Three states, which a plain std::optional would fold into two. Without the key the end time
  // stays as it is, "expiresAt":null removes it, and "expiresAt" with a string sets it. If missing
  // and null were merged, a patch meant only to change the role could also wipe the end time.
  ShareOptionalValue<std::string> expires_at;
  std::optional<ShareGrantAction> action;
  friend bool operator==(const ShareGrantPatch&, const ShareGrantPatch&) = default;
};

// Changes one grant. `grant_id` names the grant in the call's path and is
// never written into the body. Read from an object only.
struct ShareGrantUpdate {
  std::string request_id;
  std::string grant_id;
  // Merged into the request's object: with request id "r1" and role Write, the body has
  // "requestId":"r1" and "role":"write" side by side, with neither a "patch" object nor a
  // "grantId".
  ShareGrantPatch patch;
  std::optional<std::string> mutation_preview_id;
  friend bool operator==(const ShareGrantUpdate&, const ShareGrantUpdate&) = default;
};

}  // namespace git_domain::sharing_types

GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareGrantRole, share_grant_role_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareGrantStatus, share_grant_status_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareGrantAction, share_grant_action_table);

// An explicit specialisation must be declared before any use that would instantiate the general
// template for the type, which is why the traits sit in the same header as the structs.
template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareGrantToken> {
  using R = git_domain::sharing_types::ShareGrantToken;
  static constexpr std::string_view name = "ShareGrantToken";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("label", &R::label), field("createdAt", &R::created_at),
      field("lastUsedAt", &R::last_used_at, WhenAbsent::Null), field("expiresAt", &R::expires_at, WhenAbsent::Null),
      field("revokedAt", &R::revoked_at, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareGrantRecipient> {
  using R = git_domain::sharing_types::ShareGrantRecipient;
  static constexpr std::string_view name = "ShareGrantRecipient";
  static constexpr auto fields =
      std::make_tuple(field("userId", &R::user_id, WhenAbsent::Null), field("email", &R::email),
                      field("displayName", &R::display_name, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareGrant> {
  using R = git_domain::sharing_types::ShareGrant;
  static constexpr std::string_view name = "ShareGrant";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("shareId", &R::share_id), field("recipient", &R::recipient),
      field("role", &R::role), field("status", &R::status), field("expiresAt", &R::expires_at, WhenAbsent::Null),
      field("createdBy", &R::created_by), field("createdAt", &R::created_at),
      field("revokedAt", &R::revoked_at, WhenAbsent::Null), field("lastAccessAt", &R::last_access_at, WhenAbsent::Null),
      field("tokens", &R::tokens));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareGrantAdd> {
  using R = git_domain::sharing_types::ShareGrantAdd;
  static constexpr std::string_view name = "ShareGrantAdd";
  // The two flagged keys behave differently when empty: "expiresAt" is written as null, while
  // "mutationPreviewId" disappears from the body.
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id), field("userId", &R::user_id), field("email", &R::email),
      field("role", &R::role), field("expiresAt", &R::expires_at, WhenAbsent::Null),
      field("mutationPreviewId", &R::mutation_preview_id, WhenAbsent::Skip, WhenMissing::Default));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareGrantPatch> {
  using R = git_domain::sharing_types::ShareGrantPatch;
  static constexpr std::string_view name = "ShareGrantPatch";
  // SkipIfEmpty and Default belong together on "expiresAt": one leaves out the key when the value
  // is missing, the other reads a missing key back as missing. Using Null here would turn "keep
  // the end time" into "no end time". These keys share an object with those of ShareGrantUpdate,
  // so none may be called "requestId", "grantId" or "mutationPreviewId".
  static constexpr auto fields =
      std::make_tuple(field("role", &R::role),
                      field("expiresAt", &R::expires_at, WhenAbsent::SkipIfEmpty, WhenMissing::Default),
                      field("action", &R::action));
};

// The two directions are not mirror images. Since the written body leaves out grant_id, that body
// alone cannot restore an equal ShareGrantUpdate; whoever makes the call must take grant_id from
// the struct for the path.
template <>
struct git_domain::json::Codec<git_domain::sharing_types::ShareGrantUpdate> {
  static constexpr std::string_view expecting = "struct ShareGrantUpdate";
  static Json write(const git_domain::sharing_types::ShareGrantUpdate& update);
  static ReadResult<git_domain::sharing_types::ShareGrantUpdate> read(const Node& n);
};
