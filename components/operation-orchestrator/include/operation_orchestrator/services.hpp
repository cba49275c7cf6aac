#pragma once
// The services the orchestrator talks to but does not own: where progress
// goes, who judges policies, who holds agent branch leases and where the
// audit trail of finished runs goes. Each is an interface here; the
// application core, the policy engine, the agent-session lease store and the
// cloud audit adapter implement them. Every implementation must be callable
// from any thread: the orchestrator is shared between worker threads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/events.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/policy/policy_hit.hpp"
#include "git_domain/result.hpp"
#include "repo_reads/parameters.hpp"

namespace operation_orchestrator {

using git_domain::OperationProgressEvent;
using git_domain::operations::OperationTransaction;
using git_domain::operations::OperationType;
using git_domain::policy::PolicyHit;

// Progress of running operations and notice of repositories they changed.
class OrchestratorEvents {
 public:
  virtual ~OrchestratorEvents() = default;
  // One progress record; delivery is never awaited or checked.
  virtual void progress(const OperationProgressEvent& event) = 0;
  // The repository's refs or files were changed by a completed execution.
  virtual void changed(const std::string& repository_id) = 0;
};

// The repository facts a policy is judged against.
struct OpFactsLite {
  std::optional<std::string> branch;      // short name of the checked-out branch
  std::optional<std::string> upstream;    // that branch's upstream, as a ref name git resolves
  std::optional<std::string> user_email;  // the configured user.email
  // The user's own user.email from their global configuration: unlike the
  // repository's, a cloned repository cannot set it, so approvals are
  // recorded under it.
  std::optional<std::string> global_user_email;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  // The remote tip a forced push is pinned to, as the engine recorded it.
  std::optional<std::string> lease_basis;

  friend bool operator==(const OpFactsLite&, const OpFactsLite&) = default;
};

// The verdict of the policy evaluator on one operation.
struct PolicyDecision {
  enum class Kind { Allow, Warn, ApprovalRequired, Block };
  Kind kind = Kind::Allow;
  std::vector<PolicyHit> hits;  // empty for Allow

  static PolicyDecision allow() { return {}; }
  static PolicyDecision warn(std::vector<PolicyHit> hits) { return {Kind::Warn, std::move(hits)}; }
  static PolicyDecision approval_required(std::vector<PolicyHit> hits) {
    return {Kind::ApprovalRequired, std::move(hits)};
  }
  static PolicyDecision block(std::vector<PolicyHit> hits) { return {Kind::Block, std::move(hits)}; }

  friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

class PolicyEvaluator {
 public:
  virtual ~PolicyEvaluator() = default;
  // Cannot fail: an evaluator that cannot judge decides for itself what to
  // answer.
  virtual PolicyDecision evaluate(OperationType type, const repo_reads::Params& parameters, const OpFactsLite& facts) = 0;
  // Stores that `actor` let the operation through despite approval-required
  // `hits`, for `reason`. A failure to store stops the operation: an
  // approval nobody can audit later is not an approval.
  virtual git_domain::Status record_override(const std::string& operation_id, const std::vector<PolicyHit>& hits,
                                             const std::string& actor, const std::string& reason) = 0;
};

class BranchLeaseChecker {
 public:
  virtual ~BranchLeaseChecker() = default;
  // Success, or the refusal to report (typically "KVR-OPERATION-0004": the
  // branch is leased by another agent session).
  virtual git_domain::Status check(const std::string& repository_id, const std::string& branch,
                                   const std::optional<std::string>& agent_session_id) = 0;
};

class AuditSink {
 public:
  virtual ~AuditSink() = default;
  // The final transaction of a run; never awaited or checked.
  virtual void record(const std::string& repository_id, const OperationTransaction& transaction) = 0;
};

}  // namespace operation_orchestrator
