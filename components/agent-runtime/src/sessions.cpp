/*
 * Builds the agent runtime's service and derives its folder from the database path.
 */
#include "agent_runtime/sessions.hpp"

namespace agent_runtime::sessions {

// Members initialise in declaration order, so store_ clones the argument before leases_ moves from
// it.
AgentService::AgentService(app_store::Store store, std::filesystem::path agents_dir)
    : agents_dir_(std::move(agents_dir)),
      store_(store.clone()),
      leases_(std::make_shared<leases::LeaseStore>(std::move(store))) {}

std::filesystem::path AgentService::agents_dir_for(const std::filesystem::path& database) {
  const std::filesystem::path parent = database.parent_path();
  return (parent.empty() ? std::filesystem::path(".") : parent) / "agents";
}

}  // namespace agent_runtime::sessions
