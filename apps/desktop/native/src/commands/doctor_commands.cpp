// Doctor, repair, maintenance and health commands. Scanning, the recipe
// catalogue, the guarded repair runner and the maintenance tasks all live
// behind the core; each handler is the plain frame.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
}  // namespace

void register_doctor_commands(CommandTable& table) {
  table.add_async("doctor_scan", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::doctor_scan, Arg<Text>{"repoId"}, Arg<bool>{"deep"},
                                     OptArg<Text>{"requestId"});
  });
  // Stops the scan or repair started with this "requestId". Never a
  // KvrError: work that is not running (finished, or not started yet) is
  // `false`; one not started yet will start cancelled.
  table.add_async("doctor_cancel", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::doctor_cancel, Arg<Text>{"requestId"});
  });
  table.add_async("doctor_findings", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::doctor_findings, Arg<Text>{"repoId"});
  });
  table.add_async("health_get", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::health_get, Arg<Text>{"repoId"});
  });
  table.add_async("health_last", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::health_last, Arg<Text>{"repoId"});
  });
  table.add_async("repair_recipe", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repair_recipe, OptArg<Text>{"repoId"}, Arg<Text>{"recipeId"});
  });
  table.add_async("repair_run", [](const CommandContext& ctx) {
    // Decoded in the interface's order; the core takes the recipe before
    // the finding group.
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const Text& repo_id, const Text& finding_group_id, const Text& recipe_id,
           const std::optional<Text>& request_id) {
          return core.repair_run(repo_id, recipe_id, finding_group_id, request_id);
        },
        Arg<Text>{"repoId"}, Arg<Text>{"findingGroupId"}, Arg<Text>{"recipeId"}, OptArg<Text>{"requestId"});
  });
  table.add_async("repair_runs_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repair_runs_list, Arg<Text>{"repoId"});
  });
  table.add_async("doctor_export", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::doctor_export, Arg<Text>{"repoId"}, Arg<Text>{"kind"},
                                     Arg<bool>{"redactPaths"});
  });
  table.add_async("maintenance_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::maintenance_list, Arg<Text>{"repoId"});
  });
  table.add_async("maintenance_run", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::maintenance_run, Arg<Text>{"repoId"}, Arg<Text>{"findingId"});
  });
}

}  // namespace kovra_desktop_lib
