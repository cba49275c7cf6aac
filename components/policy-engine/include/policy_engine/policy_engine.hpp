#pragma once
// policy_engine::PolicyEngine: decides whether an operation may go ahead
// under the policies in force, records who overrode an approval, and lists
// the rule catalogue with the stored policies.
//
// Policies are JSON documents whose "rules" array switches on entries of the
// built-in catalogue. They come from the organisation (through an
// `OrgPolicySource`) and from the rows of `local_policies`; both are read
// afresh on every call, so the engine holds nothing but its handles and any
// number of instances over one database answer alike.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/collaboration/policy_kinds.hpp"
#include "git_domain/json.hpp"
#include "git_domain/policy/policy_hit.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/services.hpp"
#include "policy_engine/org_policy_source.hpp"

namespace policy_engine {

using git_domain::collaboration::PolicyScope;
using git_domain::operations::OperationType;
using git_domain::policy::PolicyHit;
using git_domain::policy::PolicyOverride;
using operation_orchestrator::OpFactsLite;
using operation_orchestrator::PolicyDecision;
using repo_reads::Params;

// One policy in force.
struct LoadedPolicy {
  std::string id;
  std::string name;
  std::string source;
  git_domain::json::Value document;
  bool locked = false;
  PolicyScope scope = PolicyScope::Repository;

  friend bool operator==(const LoadedPolicy&, const LoadedPolicy&) = default;
};

// The policies that could be read, and why each of the others could not.
struct UsablePolicies {
  std::vector<LoadedPolicy> policies;
  std::vector<git_domain::KvrError> problems;
};

// The organisation document, when in force, is loaded under these texts.
inline constexpr std::string_view kOrgPolicyId = "org-signed";
inline constexpr std::string_view kOrgPolicyName = "Organization policy (signed)";
inline constexpr std::string_view kOrgPolicySource = "org-signed";

// How many overrides the overall listing returns, newest first.
inline constexpr int kOverrideListLimit = 200;

class PolicyEngine {
 public:
  // The organisation document is the one cached in the settings table.
  explicit PolicyEngine(app_store::Store store);
  PolicyEngine(app_store::Store store, std::shared_ptr<const OrgPolicySource> org_source);

  // The policies in force: the organisation document first when there is
  // one, then the local policies by creation. One undecodable document or
  // unknown scope fails the whole load.
  [[nodiscard]] git_domain::Result<std::vector<LoadedPolicy>> load() const;
  // The same policies with every unreadable row left out and named in
  // `problems` (a local table that cannot be queried is one problem).
  [[nodiscard]] UsablePolicies load_usable() const;

  // The organisation's document while it is in force.
  [[nodiscard]] std::optional<git_domain::json::Value> fresh_cached_org_doc() const;

  // The verdict on one operation from every policy that can be read. Never
  // fails: an unreadable row is logged and left out, the others (and the
  // organisation document) still apply; the listing reports the damage.
  [[nodiscard]] PolicyDecision evaluate(OperationType type, const Params& parameters, const OpFactsLite& facts) const;

  // One row per hit: `actor` let `operation_id` through despite the hit, for
  // `reason`. Rows written before a failing insert stay.
  [[nodiscard]] git_domain::Status record_override(const std::string& operation_id, const std::vector<PolicyHit>& hits,
                                                   const std::string& actor, const std::string& reason) const;

  // Every override of one operation, or the newest overall (at most
  // kOverrideListLimit); newest first.
  [[nodiscard]] git_domain::Result<std::vector<PolicyOverride>> overrides_for(
      const std::optional<std::string>& operation_id) const;

  // {"catalogue": [...15 rules...], "stored": [...policies in force...]}.
  [[nodiscard]] git_domain::Result<git_domain::json::Value> list_policies() const;

 private:
  app_store::Store store_;
  std::shared_ptr<const OrgPolicySource> org_source_;
};

// The engine as the orchestrator's policy evaluator. A failure to record an
// override is handed back: an approval without its audit row must not let
// the operation run.
class PolicyEngineEvaluator final : public operation_orchestrator::PolicyEvaluator {
 public:
  explicit PolicyEngineEvaluator(PolicyEngine engine) : engine_(std::move(engine)) {}

  PolicyDecision evaluate(OperationType type, const Params& parameters, const OpFactsLite& facts) override;
  git_domain::Status record_override(const std::string& operation_id, const std::vector<PolicyHit>& hits,
                                     const std::string& actor, const std::string& reason) override;

  [[nodiscard]] const PolicyEngine& engine() const { return engine_; }

 private:
  PolicyEngine engine_;
};

}  // namespace policy_engine
