// The AI commands: the providers the interface may offer, the consent per
// AI feature, a commit explanation and the explanation saved for a commit.
// Every rule (the hosted provider only, consent per feature, reuse of saved
// explanations) is the core's; the handlers decode, call and answer.

#include <string>

#include "ai_gateway/records.hpp"
#include "app_core/app_core.hpp"
#include "kovra_desktop/service_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
}  // namespace

void register_ai_commands(CommandTable& table) {
  table.add_async("ai_providers_list",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::ai_providers_list); });
  table.add_async("ai_feature_consent_set", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::ai_feature_consent_set, Arg<Text>{"feature"},
                                     Arg<ai_gateway::ProviderKind>{"provider"},
                                     Arg<ai_gateway::DataClass>{"dataClass"}, Arg<bool>{"enabled"},
                                     Arg<bool>{"requiresPreview"});
  });
  table.add_async("ai_feature_consent_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::ai_feature_consent_list);
  });
  table.add_async("ai_explain_commit", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::ai_explain_commit, Arg<Text>{"repoId"}, Arg<Text>{"oid"},
                                     Arg<bool>{"forceRegenerate"}, OptArg<ai_gateway::ProviderKind>{"provider"});
  });
  table.add_async("ai_load_saved_commit_report", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::ai_load_saved_commit_report, Arg<Text>{"repoId"},
                                     Arg<Text>{"oid"});
  });
}

}  // namespace kovra_desktop_lib
