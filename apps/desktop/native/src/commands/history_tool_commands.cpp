// History snapshots: bounded, stable pages of the all-ref history that
// refuse to answer once the refs have moved.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
using Count = std::uint32_t;
}  // namespace

void register_history_tool_commands(CommandTable& table) {
  table.add_async("repository_history_snapshot_start", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_history_snapshot_start, Arg<Text>{"repoId"},
                                     Arg<Count>{"limit"});
  });
  table.add_async("repository_history_snapshot_page", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_history_snapshot_page, Arg<Text>{"repoId"},
                                     Arg<Text>{"snapshotId"}, Arg<Count>{"offset"}, Arg<Count>{"limit"});
  });
  table.add_async("repository_history_snapshot_dispose", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_history_snapshot_dispose, Arg<Text>{"repoId"},
                                     Arg<Text>{"snapshotId"});
  });
}

}  // namespace kovra_desktop_lib
