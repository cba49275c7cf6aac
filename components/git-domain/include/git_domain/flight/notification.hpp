/*
 * Describes one notification as a value record that may carry a single nested action, plus the
 * traits that give both their JSON form. The kind travels as a text taken from a table that is
 * checked against the enumeration during the build. The action has its own RecordTraits because it
 * is a record of its own inside the notification's field list.
 */
#pragma once
// The payload of the "notification" event pushed to the interface.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "git_domain/enum_table.hpp"
#include "git_domain/record.hpp"

namespace git_domain::flight {

// A new kind needs an enumerator here, a row in the table and a larger array size, all at the same
// position.
enum class NotificationKind : std::uint8_t {
  OperationInProgress,
  OperationFailed,
  ConflictRequiresInput,
  AgentRequiresInput,
  ProviderAuthExpired,
  PrCiStateChanged,
  RepoHealthChanged,
  UpdateAvailable,
  RecoveryRetentionExpiring,
};

inline constexpr std::array<EnumEntry<NotificationKind>, 9> notification_kind_table{{
    {NotificationKind::OperationInProgress, "operation-in-progress"},
    {NotificationKind::OperationFailed, "operation-failed"},
    {NotificationKind::ConflictRequiresInput, "conflict-requires-input"},
    {NotificationKind::AgentRequiresInput, "agent-requires-input"},
    {NotificationKind::ProviderAuthExpired, "provider-auth-expired"},
    {NotificationKind::PrCiStateChanged, "pr-ci-state-changed"},
    {NotificationKind::RepoHealthChanged, "repo-health-changed"},
    {NotificationKind::UpdateAvailable, "update-available"},
    {NotificationKind::RecoveryRetentionExpiring, "recovery-retention-expiring"},
}};
// Guards the order only: RecoveryRetentionExpiring is number 8 and must stand at index 8.
static_assert(positions_match(notification_kind_table));

// The one action a notification offers: a label and the interface command it runs.
struct NotificationAction {
  std::string label;
  std::string command;

  friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};

struct AppNotification {
  std::string id;
  // The default is merely the first kind, not a neutral one, so whoever builds a notification must
  // set the kind.
  NotificationKind kind = NotificationKind::OperationInProgress;
  std::string title;
  std::string body;
  std::string created_at;
  // A new notification starts as unread.
  bool read = false;
  // Empty when the notification names no repository.
  std::optional<std::string> repository_id;
  // Empty when there is nothing to offer; a present action may still hold empty texts, since the
  // type does not check them.
  std::optional<NotificationAction> action;

  friend bool operator==(const AppNotification&, const AppNotification&) = default;
};

}  // namespace git_domain::flight

template <>
struct git_domain::json::EnumTraits<git_domain::flight::NotificationKind> {
  static constexpr std::string_view name = "NotificationKind";
  static constexpr auto values = enum_text_pairs(git_domain::flight::notification_kind_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::flight::NotificationAction> {
  using R = git_domain::flight::NotificationAction;
  static constexpr std::string_view name = "NotificationAction";
  static constexpr auto fields = std::make_tuple(field("label", &R::label), field("command", &R::command));
};

template <>
struct git_domain::json::RecordTraits<git_domain::flight::AppNotification> {
  using R = git_domain::flight::AppNotification;
  static constexpr std::string_view name = "AppNotification";
  // The action is one nested field here, and its label and command keys come from the traits
  // above. A member missing from this list would not be described to the JSON code.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("kind", &R::kind), field("title", &R::title), field("body", &R::body),
      field("createdAt", &R::created_at), field("read", &R::read), field("repositoryId", &R::repository_id),
      field("action", &R::action));
};
