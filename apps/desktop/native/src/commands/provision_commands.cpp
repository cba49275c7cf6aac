// Clone, create and discover commands. Clones and scans run as jobs on
// their own worker threads: the command replies with the job identifier as
// soon as the worker has started, and everything further arrives as
// "provisioning-progress" events. Creating a repository is quick and is
// answered with the new catalogue record.

#include "app_core/app_core.hpp"
#include "app_core/provisioning/requests.hpp"
#include "kovra_desktop/service_commands.hpp"

namespace kovra_desktop_lib {

namespace {
using app_core::AppCore;
namespace provisioning = app_core::provisioning;
}  // namespace

void register_provision_commands(CommandTable& table) {
  table.add_async("clone_repository_start", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provision_clone_start,
                                     Arg<provisioning::CloneJobRequest>{"request"});
  });
  table.add_async("create_repository", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provision_create, Arg<provisioning::CreateJobRequest>{"request"});
  });
  table.add_async("discover_repositories_start", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provision_discover_start,
                                     Arg<provisioning::DiscoverJobRequest>{"request"});
  });
  // Never a KvrError: an unknown or finished job is simply `false`.
  table.add_async("provisioning_cancel", [](const CommandContext& ctx) {
    return frame::call_with<AppCore>(ctx, &AppCore::provision_cancel, Arg<std::string>{"jobId"});
  });
}

}  // namespace kovra_desktop_lib
