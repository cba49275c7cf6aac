// Settings, workspace transfer and support-bundle commands. The settings
// store, the organisation's policy locks, the value rules, the document
// format and the bundle writer live behind the core.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Patch = std::vector<git_domain::operations::SettingsWritePatch>;
}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add_async("settings_get",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::settings_get); });
  table.add_async("settings_write", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::settings_write, Arg<Patch>{"patch"});
  });
  table.add_async("workspace_export",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::workspace_export); });
  table.add_async("workspace_import", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::workspace_import, Arg<git_domain::json::Json>{"document"});
  });
  table.add_async("support_bundle_generate", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::support_bundle_generate, Arg<bool>{"redactPaths"});
  });
}

}  // namespace kovra_desktop_lib
