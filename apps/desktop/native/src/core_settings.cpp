#include "core_settings.hpp"

#include <vector>

#include "app_core/setting_rules.hpp"
#include "app_store/sqlite.hpp"
#include "git_domain/operations/requests.hpp"

namespace kovra_desktop_lib::core_settings {

namespace {

using git_domain::KvrError;

constexpr std::string_view kSelectSetting = "SELECT value FROM settings WHERE group_id = ?1 AND key = ?2";

// The stored value of one setting, or none without a row.
git_domain::Result<std::optional<std::string>> stored_value(const app_store::Store& store, std::string_view group,
                                                            std::string_view key) {
  auto guard = store.lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = app_store::prepare(guard->connection(), kSelectSetting, group, key);
  if (!stmt) return std::unexpected(KvrError::store("settings read failed: " + stmt.error().message));
  auto row = stmt->step();
  if (!row) return std::unexpected(KvrError::store("settings read failed: " + row.error().message));
  if (!*row) return std::optional<std::string>{};
  auto value = stmt->optional_text(0);
  if (!value) return std::unexpected(KvrError::store("settings read failed: " + value.error().message));
  return *value;
}

}  // namespace

// The core's own settings methods are used when it offers them; until then
// the same rows are read through its store.
template <class Core>
git_domain::Result<std::uint32_t> ui_scale_of(Core& core) {
  if constexpr (requires { core.ui_scale(); }) {
    auto scale = core.ui_scale();
    if (!scale) return std::unexpected(scale.error());
    if constexpr (requires { scale->percent(); }) {
      return scale->percent();
    } else {
      return static_cast<std::uint32_t>(*scale);
    }
  } else {
    auto stored = stored_value(core.store(), "appearance", "uiScale");
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || (*stored)->empty()) return 100U;
    auto parsed = app_core::appearance::UiScale::parse(**stored);
    return parsed ? parsed->percent() : 100U;
  }
}

template <class Core>
git_domain::Status write_ui_scale_of(Core& core, std::uint32_t percent) {
  std::vector<git_domain::operations::SettingsWritePatch> patch{{"appearance", "uiScale", std::to_string(percent)}};
  if constexpr (requires { core.settings_write(patch); }) {
    return core.settings_write(patch);
  } else {
    return std::unexpected(KvrError::store("settings cannot be written: the settings service is not available"));
  }
}

template <class Core>
bool update_auto_check_of(Core& core) {
  if constexpr (requires { core.update_auto_check(); }) {
    return core.update_auto_check();
  } else {
    auto stored = stored_value(core.store(), "updates", "autoCheck");
    return !(stored && *stored && **stored == "false");
  }
}

git_domain::Result<std::uint32_t> ui_scale(app_core::AppCore& core) { return ui_scale_of(core); }
git_domain::Status write_ui_scale(app_core::AppCore& core, std::uint32_t percent) {
  return write_ui_scale_of(core, percent);
}
bool update_auto_check(app_core::AppCore& core) { return update_auto_check_of(core); }

}  // namespace kovra_desktop_lib::core_settings
