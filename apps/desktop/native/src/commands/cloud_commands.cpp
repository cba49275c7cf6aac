// The cloud account commands: device-code sign-in (start, poll, cancel and
// the approval page), the account and its display name, sign-out and the
// cloud status. The answers of the cloud service and the objects the cloud
// client builds are passed on as they are.

#include <optional>
#include <string>

#include "app_core/app_core.hpp"
#include "kovra_desktop/service_commands.hpp"
#include "kovra_desktop/shell_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using git_domain::KvrError;
using Text = std::string;

// Opens the pending sign-in's approval link, as the sign-in start received
// it, in the user's browser. The cloud client checks the link again before
// handing it over.
git_domain::Status open_sign_in_page(AppCore& core) {
  auto opened = core.cloud()->with_handoff_url_inner(std::nullopt, spawn_browser);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return std::unexpected(KvrError::cloud_sync("the browser could not be opened: " + opened->error()));
  return {};
}
}  // namespace

void register_cloud_commands(CommandTable& table) {
  table.add_async("cloud_sign_in_start", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::cloud_sign_in_start, Arg<Text>{"attemptId"},
                                     Arg<Text>{"deviceName"});
  });
  table.add_async("cloud_sign_in_poll", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::cloud_sign_in_poll, Arg<Text>{"attemptId"},
                                     Arg<Text>{"deviceCode"}, Arg<Text>{"deviceName"});
  });
  table.add_async("cloud_sign_in_cancel", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::cloud_sign_in_cancel, Arg<Text>{"attemptId"});
  });
  table.add_async("cloud_sign_in_open_browser",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, open_sign_in_page); });
  table.add_async("cloud_account",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::cloud_account); });
  table.add_async("cloud_account_profile_update", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::cloud_account_profile_update, Arg<Text>{"displayName"});
  });
  table.add_async("cloud_sign_out",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::cloud_sign_out); });
  table.add_async("cloud_status",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::cloud_status); });
}

}  // namespace kovra_desktop_lib
