// Catalogue, environment and watching commands.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
}  // namespace

// Each handler binds a command name to a member of AppCore. The strings in Arg are the keys the
// interface sends, so renaming one breaks its callers; all arguments here are required, as none
// uses OptArg.
void register_catalogue_commands(CommandTable& table) {
  table.add_async("catalogue_list",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::catalogue_list); });
  table.add_async("catalogue_add", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::catalogue_add, Arg<Text>{"path"});
  });
  table.add_async("catalogue_open_submodule", [](const CommandContext& ctx) {
    // Both arguments are Text, so swapping them would still compile; their order has to follow the
    // parameters of the member.
    return frame::call_with<AppCore>(ctx, &AppCore::catalogue_open_submodule, Arg<Text>{"parentRepoId"},
                                     Arg<Text>{"path"});
  });
  table.add_async("catalogue_remove", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::catalogue_remove, Arg<Text>{"repoId"});
  });
  table.add_async("environment_get",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::environment_get); });
  table.add_async("repository_open", [](const CommandContext& ctx) {
    // Takes the id of a catalogue entry, not a path: a folder goes through catalogue_add first, as
    // handle_second_instance does.
    return frame::call_with<AppCore>(ctx, &AppCore::repository_open, Arg<Text>{"repoId"});
  });
  table.add_async("submodule_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::submodule_list, Arg<Text>{"repoId"});
  });
  table.add_async("watch_set", [](const CommandContext& ctx) {
    // One command serves both directions, with enabled choosing between them.
    return frame::call_with<AppCore>(ctx, &AppCore::watch_set, Arg<Text>{"repoId"}, Arg<bool>{"enabled"});
  });
}

}  // namespace kovra_desktop_lib
