// Repository utility commands: file locations and the launchers for the
// file manager, a terminal, a code editor and the default application.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
}  // namespace

void register_utility_commands(CommandTable& table) {
  table.add_async("util_file_location", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_file_location, Arg<Text>{"repoId"}, Arg<Text>{"path"});
  });
}

}  // namespace kovra_desktop_lib
