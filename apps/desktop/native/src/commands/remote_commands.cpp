// Remote and flight-recorder commands. Fetch progress reaches the
// interface only through the core's "operation-progress" events.

#include "app_core/app_core.hpp"
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
using Text = std::string;

// The page of flight events the interface asks for when it names no size.
constexpr std::uint32_t kDefaultFlightPage = 200;
}  // namespace

void register_remote_commands(CommandTable& table) {
  table.add_async("repository_fetch", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_fetch, Arg<Text>{"repoId"});
  });
  table.add_async("repository_test_remote", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::repository_test_remote, Arg<Text>{"repoId"}, Arg<Text>{"remote"});
  });
  table.add_async("flight_list", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(
        ctx,
        [](AppCore& core, const Text& repo_id, std::optional<std::uint32_t> limit) {
          return core.flight_list(repo_id, limit.value_or(kDefaultFlightPage));
        },
        Arg<Text>{"repoId"}, OptArg<std::uint32_t>{"limit"});
  });
  table.add_async("flight_recorder_state", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::flight_recorder_state, Arg<Text>{"repoId"});
  });
  table.add_async("flight_restore", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::flight_restore,
                                     Arg<git_domain::operations::RestoreRequest>{"request"});
  });
}

}  // namespace kovra_desktop_lib
