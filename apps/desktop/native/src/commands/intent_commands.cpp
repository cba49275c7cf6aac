// Intent, composer and policy commands.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
using Groups = std::vector<git_domain::intelligence::CommitGroupProposal>;
}  // namespace

void register_intent_commands(CommandTable& table) {
  table.add_async("intent_list", [](const CommandContext& ctx) {
    // The list is called as a static member, so its pointer could not take the core that call_with
    // passes first. The lambda accepts the core, leaves it unused and makes the call.
    return frame::call_with<AppCore>(ctx, [](AppCore&) { return AppCore::intent_list(); });
  });
  table.add_async("intent_resolve", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::intent_resolve, Arg<Text>{"repoId"}, Arg<Text>{"text"});
  });
  table.add_async("composer_propose", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::composer_propose, Arg<Text>{"repoId"});
  });
  table.add_async("composer_apply", [](const CommandContext& ctx) {
    // The groups to apply travel whole in the request, as a list of proposals, rather than as a
    // reference to an earlier composer_propose answer.
    return frame::call_with<AppCore>(ctx, &AppCore::composer_apply, Arg<Text>{"repoId"}, Arg<Groups>{"groups"});
  });
  table.add_async("policy_list",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::policy_list); });
  table.add_async("policy_overrides", [](const CommandContext& ctx) {
    // Without an operation id the core receives an empty optional, not an empty string.
    return frame::call_with<AppCore>(ctx, &AppCore::policy_overrides, OptArg<Text>{"operationId"});
  });
}

}  // namespace kovra_desktop_lib
