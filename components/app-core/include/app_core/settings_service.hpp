#pragma once
// The settings screen's service over the `settings` table: every setting
// merged with the built-in defaults and grouped, patches checked against the
// organisation's policy locks and the value rules before anything is
// written, and the stored interface scale.
//
// Nothing is cached: every read sees the latest write.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/setting_rules.hpp"
#include "app_store/store.hpp"
#include "git_domain/json.hpp"
#include "git_domain/operations/requests.hpp"
#include "git_domain/result.hpp"

namespace app_core {

// Whether the organisation's policy lets a setting be written (`value`
// absent: reset). The cloud client's lock check is installed here; it reads
// the cached policy through the store and takes the store's lock itself, so
// it is always called while the lock is not held. Empty: nothing is locked.
using SettingWriteCheck = std::function<git_domain::Status(std::string_view group, std::string_view key,
                                                           const std::optional<std::string>& value)>;

// Setting groups ordered by id, each {"id", "titleKey", "entries"}; every
// entry {"key", "value", "source", "lockedByPolicy"}. The eight built-in
// defaults come first in their groups, in their fixed order.
git_domain::Result<git_domain::json::Json> settings_get(const app_store::Store& store);

// The groups only the app itself writes: the cloud account client's own
// rows and the cached organisation policy.
inline constexpr std::array<std::string_view, 2> kReservedSettingGroups{"cloud", "cloud-policy"};
bool is_reserved_setting_group(std::string_view group);

// Refuses the whole patch when an entry names a reserved group. Then
// checks every entry (policy lock first, then value rule) before writing
// any; the first refusal is returned and nothing is written. Each entry is
// then its own statement with the source "global"; a database failure stops
// at that entry and leaves the earlier ones written.
git_domain::Status settings_write(const app_store::Store& store, const SettingWriteCheck& policy,
                                  const std::vector<git_domain::operations::SettingsWritePatch>& patch);

// The stored interface scale; 100 when none is stored or it is unusable.
git_domain::Result<appearance::UiScale> ui_scale(const app_store::Store& store);

}  // namespace app_core
