// Repository utility commands: file locations and the launchers for the
// file manager, a terminal, a code editor and the default application.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
}  // namespace

// Registers each launcher as asynchronous, so its body runs on a pool worker and the event loop
// stays free. None of these names is in the dispatcher's long-running list, so they can start
// while the long slots are full. A name must be new to the table: registering it twice throws.
void register_utility_commands(CommandTable& table) {
  table.add_async("util_reveal", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::util_reveal_repository, Arg<Text>{"repoId"});
  });
  table.add_async("util_open_terminal", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::util_open_terminal_repository, Arg<Text>{"repoId"});
  });
  table.add_async("util_open_editor", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::util_open_editor_repository, Arg<Text>{"repoId"});
  });
  // The Arg entries are decoded by key but handed over by position, repository first and path
  // second. Both are text, so the compiler would not notice them swapped here or in the file
  // commands below.
  table.add_async("util_open_file", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::util_open_repository_file, Arg<Text>{"repoId"}, Arg<Text>{"path"});
  });
  table.add_async("util_reveal_file", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::util_reveal_repository_file, Arg<Text>{"repoId"},
                                     Arg<Text>{"path"});
  });
  table.add_async("util_open_file_editor", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::util_open_repository_file_in_editor, Arg<Text>{"repoId"},
                                     Arg<Text>{"path"});
  });
  table.add_async("util_file_location", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_file_location, Arg<Text>{"repoId"}, Arg<Text>{"path"});
  });
}

}  // namespace kovra_desktop_lib
