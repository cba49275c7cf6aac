#pragma once
// The reading side of agent branch leases. While an agent session holds an
// unexpired lease on a branch, the application refuses its own operations
// that would move that branch unless they are done for that session. The
// leases live in the application database and are read afresh by every
// check, so a lease written or released by anyone is seen at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/agents/branch_lease.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/services.hpp"

namespace agent_runtime::leases {

using git_domain::agents::BranchLease;

// One row of `branch_leases` as the lease record; the owner session may be
// NULL, the owner person is never read.
git_domain::Result<BranchLease> row_to_lease(std::string id, std::string repository_id, std::string branch,
                                             std::optional<std::string> owner_session_id, std::string base_oid,
                                             std::string expires_at, std::string_view allowed_operations_json,
                                             std::string_view scope);

class LeaseStore final : public operation_orchestrator::BranchLeaseChecker {
 public:
  explicit LeaseStore(app_store::Store store) : store_(std::move(store)) {}

  // Every unreleased lease of the repository, in the database's order.
  [[nodiscard]] git_domain::Result<std::vector<BranchLease>> for_repo(std::string_view repository_id) const;
  // The first unreleased lease on exactly this branch whose expiry lies
  // strictly after now; an unreadable expiry counts as expired.
  [[nodiscard]] git_domain::Result<std::optional<BranchLease>> active_for_branch(std::string_view repository_id,
                                                                                 std::string_view branch) const;

  // Refuses ("KVR-OPERATION-0004") when another holder's lease is active.
  // The lease's scope and allowed operations do not soften the refusal.
  git_domain::Status check(const std::string& repository_id, const std::string& branch,
                           const std::optional<std::string>& agent_session_id) override;

 private:
  app_store::Store store_;
};

}  // namespace agent_runtime::leases
