#pragma once
// The three settings the shell itself reads or writes through the
// application core: the interface scale (read at launch, written by the zoom
// command) and whether updates are checked automatically.

#include <cstdint>
#include <optional>
#include <string>

#include "app_core/app_core.hpp"
#include "git_domain/result.hpp"

namespace kovra_desktop_lib::core_settings {

// The stored interface scale (100 when unset or unusable), or the store's
// error.
git_domain::Result<std::uint32_t> ui_scale(app_core::AppCore& core);

// Stores "appearance" "uiScale" as the scale's decimal digits.
git_domain::Status write_ui_scale(app_core::AppCore& core, std::uint32_t percent);

// False only when "updates" "autoCheck" is stored as exactly "false".
bool update_auto_check(app_core::AppCore& core);

}  // namespace kovra_desktop_lib::core_settings
