#pragma once
// The agent runtime's service object: built once at assembly and owned by
// the application core for the life of the process.

#include <filesystem>
#include <memory>

#include "agent_runtime/leases.hpp"
#include "app_store/store.hpp"

namespace agent_runtime::sessions {

class AgentService {
 public:
  // Performs no input or output.
  AgentService(app_store::Store store, std::filesystem::path agents_dir);

  // "agents" beside the database file ("./agents" for a bare file name).
  static std::filesystem::path agents_dir_for(const std::filesystem::path& database);

  [[nodiscard]] const std::filesystem::path& agents_dir() const { return agents_dir_; }
  [[nodiscard]] const app_store::Store& store() const { return store_; }
  // The lease store on its own handle of the same database; this is what
  // the orchestrator is given as its branch-lease checker.
  [[nodiscard]] const std::shared_ptr<leases::LeaseStore>& lease_store() const { return leases_; }

 private:
  std::filesystem::path agents_dir_;
  app_store::Store store_;
  std::shared_ptr<leases::LeaseStore> leases_;
};

}  // namespace agent_runtime::sessions
