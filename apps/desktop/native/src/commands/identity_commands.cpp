// Identity and Git authentication commands.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;
}  // namespace

// The handlers capture nothing: the core is reached through the context when a command runs, so
// registering needs only the table.
void register_identity_commands(CommandTable& table) {
  table.add_async("identity_list",
                  [](const CommandContext& ctx) { return frame::call_with<AppCore>(ctx, &AppCore::identity_list); });
  table.add_async("git_authentication_diagnostics", [](const CommandContext& ctx) {
    // The repository may be left out here, unlike in the two author identity commands below.
    return frame::call_with<AppCore>(ctx, &AppCore::git_authentication_diagnostics, OptArg<Text>{"repoId"});
  });
  table.add_async("git_author_identity_get", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::git_author_identity_get, Arg<Text>{"repoId"});
  });
  table.add_async("git_author_identity_set", [](const CommandContext& ctx) {
    // Specs match the method's parameters by position after the core, so the repository id must
    // stay ahead of the update.
    return frame::call_with<AppCore>(ctx, &AppCore::git_author_identity_set, Arg<Text>{"repoId"},
                                     Arg<git_domain::GitAuthorIdentityUpdate>{"update"});
  });
}

}  // namespace kovra_desktop_lib
