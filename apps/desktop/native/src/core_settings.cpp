#include "core_settings.hpp"

#include <vector>

#include "git_domain/operations/requests.hpp"

namespace kovra_desktop_lib::core_settings {

// The interface scale and the update flag go through the core, so a write
// meets the organisation's policy locks like every other settings write.
git_domain::Result<std::uint32_t> ui_scale(app_core::AppCore& core) {
  auto scale = core.ui_scale();
  if (!scale) return std::unexpected(scale.error());
  return scale->percent();
}

git_domain::Status write_ui_scale(app_core::AppCore& core, std::uint32_t percent) {
  const std::vector<git_domain::operations::SettingsWritePatch> patch{
      {"appearance", "uiScale", std::to_string(percent)}};
  return core.settings_write(patch);
}

bool update_auto_check(app_core::AppCore& core) { return core.update_auto_check(); }

}  // namespace kovra_desktop_lib::core_settings
