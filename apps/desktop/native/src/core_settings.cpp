#include "core_settings.hpp"

#include <vector>

#include "app_core/path_redaction.hpp"
#include "app_core/setting_rules.hpp"
#include "app_core/settings_service.hpp"
#include "git_domain/operations/requests.hpp"

namespace kovra_desktop_lib::core_settings {

using git_domain::KvrError;

// The core's own settings methods are used when it offers them; until then
// the reads go through the core's settings service over its store. A write
// needs the organisation's policy locks, which only the core applies.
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
    auto scale = app_core::ui_scale(core.store());
    if (!scale) return std::unexpected(scale.error());
    return scale->percent();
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
    return app_core::update_auto_check(core.store());
  }
}

git_domain::Result<std::uint32_t> ui_scale(app_core::AppCore& core) { return ui_scale_of(core); }
git_domain::Status write_ui_scale(app_core::AppCore& core, std::uint32_t percent) {
  return write_ui_scale_of(core, percent);
}
bool update_auto_check(app_core::AppCore& core) { return update_auto_check_of(core); }

}  // namespace kovra_desktop_lib::core_settings
