#pragma once
// What an operation will do, shown to the user before anything changes.
//
// The journal stores the written text of a preview and reads it back when
// the same plan request comes again and before execution, where a freshly
// built preview must equal the stored one: every field takes part in
// equality, and an absent optional differs from an empty or false one.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/operations/confidence.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/ref_movement.hpp"
#include "git_domain/operations/risk_level.hpp"
#include "git_domain/operations/rollback_plan.hpp"
#include "git_domain/record.hpp"

namespace git_domain::operations {

// A safer course offered instead of the operation.
struct OperationAlternative {
  std::string label;                 // short imperative title
  std::string description;           // one sentence on its consequence
  std::optional<bool> recommended;   // absent: no recommendation either way

  friend bool operator==(const OperationAlternative&, const OperationAlternative&) = default;
};

// A commit that no ref reaches any more after the operation.
struct UnreachableCommit {
  std::string oid;
  std::string subject;
  bool reachable_elsewhere = false;

  friend bool operator==(const UnreachableCommit&, const UnreachableCommit&) = default;
};

// A commit the operation replaces by a rewritten copy. "after" may be a
// placeholder while the new id does not exist yet.
struct RewrittenCommit {
  std::string before;
  std::string after;
  std::string subject;

  friend bool operator==(const RewrittenCommit&, const RewrittenCommit&) = default;
};

inline constexpr std::string_view kNewIdPlaceholder = "(new id)";
inline constexpr std::string_view kNotReachedPlaceholder = "(not reached)";

struct OperationPreview {
  std::optional<std::string> operation_id;  // set just before the plan is journaled
  std::string intent;
  OperationType operation_type = OperationType::Commit;
  RiskLevel risk_level = RiskLevel::Safe;
  std::string summary;
  std::vector<Precondition> preconditions;
  std::vector<RefMovement> ref_movements;
  std::vector<UnreachableCommit> commits_unreachable;
  std::vector<RewrittenCommit> commits_rewritten;
  std::vector<std::string> files_overwritten;
  std::vector<std::string> files_deleted;
  std::vector<std::string> files_conflicted;
  std::string working_tree_implication;
  std::optional<std::string> remote_implication;
  std::vector<std::string> provider_policy_warnings;
  std::vector<std::string> exact_commands;  // "git" and the arguments, credentials redacted
  std::string checkpoint_scope;             // a sentence, not a list of domains
  RollbackPlan rollback_plan;
  SimulationConfidence simulation_confidence = SimulationConfidence::Unavailable;
  std::optional<std::string> simulation_limitations;
  std::optional<std::vector<OperationAlternative>> alternatives;  // absent differs from []
  Confidence confidence = Confidence::Low;

  friend bool operator==(const OperationPreview&, const OperationPreview&) = default;
};

// True when two previews describe the same plan: equal in every field once
// the journaled operation's identifier is set aside on both.
bool same_plan(const OperationPreview& a, const OperationPreview& b);

}  // namespace git_domain::operations

template <>
struct git_domain::json::RecordTraits<git_domain::operations::OperationAlternative> {
  using R = git_domain::operations::OperationAlternative;
  static constexpr std::string_view name = "OperationAlternative";
  static constexpr auto fields = std::make_tuple(field("label", &R::label), field("description", &R::description),
                                                 field("recommended", &R::recommended));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::UnreachableCommit> {
  using R = git_domain::operations::UnreachableCommit;
  static constexpr std::string_view name = "UnreachableCommit";
  static constexpr auto fields = std::make_tuple(field("oid", &R::oid), field("subject", &R::subject),
                                                 field("reachableElsewhere", &R::reachable_elsewhere));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::RewrittenCommit> {
  using R = git_domain::operations::RewrittenCommit;
  static constexpr std::string_view name = "RewrittenCommit";
  static constexpr auto fields = std::make_tuple(field("before", &R::before), field("after", &R::after),
                                                 field("subject", &R::subject));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::OperationPreview> {
  using R = git_domain::operations::OperationPreview;
  static constexpr std::string_view name = "OperationPreview";
  static constexpr auto fields = std::make_tuple(
      field("operationId", &R::operation_id), field("intent", &R::intent),
      field("operationType", &R::operation_type), field("riskLevel", &R::risk_level),
      field("summary", &R::summary), field("preconditions", &R::preconditions),
      field("refMovements", &R::ref_movements), field("commitsUnreachable", &R::commits_unreachable),
      field("commitsRewritten", &R::commits_rewritten), field("filesOverwritten", &R::files_overwritten),
      field("filesDeleted", &R::files_deleted), field("filesConflicted", &R::files_conflicted),
      field("workingTreeImplication", &R::working_tree_implication),
      field("remoteImplication", &R::remote_implication),
      field("providerPolicyWarnings", &R::provider_policy_warnings), field("exactCommands", &R::exact_commands),
      field("checkpointScope", &R::checkpoint_scope), field("rollbackPlan", &R::rollback_plan),
      field("simulationConfidence", &R::simulation_confidence),
      field("simulationLimitations", &R::simulation_limitations), field("alternatives", &R::alternatives),
      field("confidence", &R::confidence));
};
