// Capsule and checkpoint commands: create a checkpoint by hand, list the
// capsules and checkpoints of a repository, pin one against retention.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
}  // namespace

void register_capsule_commands(CommandTable& table) {
  table.add_async("capsule_create", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::capsule_create, Arg<Text>{"repoId"},
                                     Arg<git_domain::operations::CapsuleType>{"type"}, Arg<Text>{"label"});
  });
  table.add_async("capsule_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::capsule_list, Arg<Text>{"repoId"});
  });
  table.add_async("capsule_set_pinned", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::capsule_set_pinned, Arg<Text>{"repoId"}, Arg<Text>{"capsuleId"},
                                     Arg<bool>{"pinned"});
  });
  table.add_async("checkpoint_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::checkpoint_list, Arg<Text>{"repoId"});
  });
}

}  // namespace kovra_desktop_lib
