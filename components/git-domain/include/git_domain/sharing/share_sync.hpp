/*
 * Pairs three plain records and two enumerations with the traits that describe their JSON form.
 * Each enumeration has a table of texts that is checked at compile time and then handed to
 * EnumTraits by the shared macro. Each RecordTraits lists JSON keys beside pointers to the members
 * that hold them. ShareBranch contains a ShareSyncStatus, so its "sync" value is described by that
 * record's own traits.
 */
#pragma once
// The live state of a share as the sharing service reports it: how far the
// published content has caught up (ShareSyncStatus), the branches the share
// serves (ShareBranch) and its counters (ShareCounts). The application never
// builds or changes these; it reads them and writes them back unchanged.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

enum class ShareSyncState : std::uint8_t { Idle, Syncing, Behind, Error, Quarantined };
// A new enumerator needs an entry here and a larger array count; the assertion below stops the
// build when positions_match rejects the table.
inline constexpr std::array<EnumEntry<ShareSyncState>, 5> share_sync_state_table{{
    {ShareSyncState::Idle, "idle"},
    {ShareSyncState::Syncing, "syncing"},
    {ShareSyncState::Behind, "behind"},
    {ShareSyncState::Error, "error"},
    {ShareSyncState::Quarantined, "quarantined"},
}};
static_assert(positions_match(share_sync_state_table));

struct ShareSyncStatus {
  ShareSyncState state = ShareSyncState::Idle;
  std::optional<std::string> last_synced_at;   // the service's own time text
  // An optional holding 0 and an empty optional compare as different, so the two meanings survive
  // a comparison.
  std::optional<std::uint32_t> behind_by;      // 0 is a value; absent is unknown
  std::optional<std::string> detail;
  std::optional<std::string> last_checked_at;
  std::optional<std::string> paused_reason;
  // Takes in the time texts too: two reports that differ only in last_checked_at are unequal.
  friend bool operator==(const ShareSyncStatus&, const ShareSyncStatus&) = default;
};

enum class ShareBranchState : std::uint8_t { Adding, Active, Removing };
inline constexpr std::array<EnumEntry<ShareBranchState>, 3> share_branch_state_table{{
    {ShareBranchState::Adding, "adding"},
    {ShareBranchState::Active, "active"},
    {ShareBranchState::Removing, "removing"},
}};
static_assert(positions_match(share_branch_state_table));

struct ShareBranch {
  std::string id;
  std::string name;
  std::string source_branch;  // a full ref name; may differ from refs/heads/<name>
  bool primary = false;
  ShareBranchState state = ShareBranchState::Adding;
  std::optional<std::string> activated_at;
  ShareSyncStatus sync;
  // Compares the nested sync as well, so a branch counts as changed when only its sync report has
  // moved.
  friend bool operator==(const ShareBranch&, const ShareBranch&) = default;
};

struct ShareCounts {
  std::uint32_t rules = 0;
  std::uint32_t grants = 0;
  // Optional, unlike the two counters above, so an unknown number of files is not taken for zero.
  std::optional<std::uint64_t> files_approx;
  friend bool operator==(const ShareCounts&, const ShareCounts&) = default;
};

}  // namespace git_domain::sharing_types

// The macro puts sharing_types:: before both arguments and specialises a template of
// git_domain::json, so it is used out here with bare names and not inside sharing_types.
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareSyncState, share_sync_state_table);
GIT_DOMAIN_SHARING_ENUM_TRAITS(ShareBranchState, share_branch_state_table);

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareSyncStatus> {
  using R = git_domain::sharing_types::ShareSyncStatus;
  static constexpr std::string_view name = "ShareSyncStatus";
  // A member added to the struct joins the defaulted comparison by itself, but has no JSON key
  // until it is listed here. Only "state" goes without WhenAbsent::Null, as it is the one member
  // that is not optional.
  static constexpr auto fields = std::make_tuple(
      field("state", &R::state), field("lastSyncedAt", &R::last_synced_at, WhenAbsent::Null),
      field("behindBy", &R::behind_by, WhenAbsent::Null), field("detail", &R::detail, WhenAbsent::Null),
      field("lastCheckedAt", &R::last_checked_at, WhenAbsent::Null),
      field("pausedReason", &R::paused_reason, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareBranch> {
  using R = git_domain::sharing_types::ShareBranch;
  static constexpr std::string_view name = "ShareBranch";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("name", &R::name), field("sourceBranch", &R::source_branch),
                      field("primary", &R::primary), field("state", &R::state),
                      field("activatedAt", &R::activated_at, WhenAbsent::Null), field("sync", &R::sync));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareCounts> {
  using R = git_domain::sharing_types::ShareCounts;
  static constexpr std::string_view name = "ShareCounts";
  static constexpr auto fields = std::make_tuple(field("rules", &R::rules), field("grants", &R::grants),
                                                 field("filesApprox", &R::files_approx, WhenAbsent::Null));
};
