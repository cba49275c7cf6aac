// The operation road: plan, rehearse, execute (confirmed or direct), cancel,
// list, get and restore. Everything that plans, claims, locks, checkpoints
// and journals happens behind the core.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
namespace ops = git_domain::operations;
}  // namespace

// Requests are decoded into their operation types here and passed to the core unchanged, except in
// operation_list, which fills in a missing offset.
void register_operation_commands(CommandTable& table) {
  table.add_async("operation_plan", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::operation_plan, Arg<ops::PlanOperationRequest>{"request"});
  });
  table.add_async("operation_simulate", [](const CommandContext& ctx) {
    // From here on an operation is named by its id alone; no repository id goes with it in
    // simulate, cancel or get.
    return frame::call_with<AppCore>(ctx, &AppCore::operation_simulate, Arg<Text>{"operationId"});
  });
  table.add_async("operation_execute", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::operation_execute, Arg<ops::ExecuteOperationRequest>{"request"});
  });
  table.add_async("operation_execute_direct", [](const CommandContext& ctx) {
    // Takes the same request type as operation_plan, not the one operation_execute takes, so the
    // caller describes the operation itself instead of pointing to a planned one.
    return frame::call_with<AppCore>(ctx, &AppCore::operation_execute_direct,
                                     Arg<ops::PlanOperationRequest>{"request"});
  });
  table.add_async("operation_cancel", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::operation_cancel, Arg<Text>{"operationId"});
  });
  // Only the offset gets a default. A missing repository or limit reaches the core as an empty
  // optional, so a call with limit 20 alone becomes operation_list_page(nullopt, 20, 0).
  table.add_async("operation_list", [](const CommandContext& ctx) {
    // The one conversion on this road: no offset means the first page.
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const std::optional<Text>& repo_id, std::optional<std::uint32_t> limit,
           std::optional<std::uint32_t> offset) { return core.operation_list_page(repo_id, limit, offset.value_or(0)); },
        OptArg<Text>{"repoId"}, OptArg<std::uint32_t>{"limit"}, OptArg<std::uint32_t>{"offset"});
  });
  table.add_async("operation_get", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::operation_get, Arg<Text>{"operationId"});
  });
  table.add_async("operation_restore", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::operation_restore, Arg<ops::RestoreRequest>{"request"});
  });
  // Decodes the same RestoreRequest as operation_restore and differs only in the core method
  // called, so the command name alone tells the two apart.
  table.add_async("operation_restore_overwrites", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::operation_restore_overwrites, Arg<ops::RestoreRequest>{"request"});
  });
}

}  // namespace kovra_desktop_lib
