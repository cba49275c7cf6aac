#pragma once
// What an operation will do, shown to the user before anything changes.
//
// The journal stores the written text of a preview and reads it back when
// the same plan request comes again and before execution, where a freshly
// built preview must equal the stored one: every field takes part in
// equality, and an absent optional differs from an empty or false one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/enum_table.hpp"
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

// Whether the plan deletes or overwrites files no checkpoint can keep, and
// whether their loss was accepted. The precondition that names the files
// says the same in words; this is what the interface decides on.
enum class LossAcceptance : std::uint8_t { Required, Accepted };

inline constexpr std::array<EnumEntry<LossAcceptance>, 2> loss_acceptance_table{{
    {LossAcceptance::Required, "required", "Required"},
    {LossAcceptance::Accepted, "accepted", "Accepted"},
}};
static_assert(positions_match(loss_acceptance_table));

// What a policy rule that fired asks of the user.
enum class PolicyHitKind : std::uint8_t { Warning, ApprovalRequired, Block };

inline constexpr std::array<EnumEntry<PolicyHitKind>, 3> policy_hit_kind_table{{
    {PolicyHitKind::Warning, "warning", "Warning"},
    {PolicyHitKind::ApprovalRequired, "approval-required", "Approval required"},
    {PolicyHitKind::Block, "block", "Block"},
}};
static_assert(positions_match(policy_hit_kind_table));

// One policy rule that fired, beside the warning line it added: the line is
// for reading, the kind is for deciding.
struct PreviewPolicyHit {
  std::uint32_t warning_index = 0;  // into provider_policy_warnings
  PolicyHitKind kind = PolicyHitKind::Warning;
  std::string rule_id;

  friend bool operator==(const PreviewPolicyHit&, const PreviewPolicyHit&) = default;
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
  std::optional<LossAcceptance> loss_acceptance;            // absent: nothing beyond a checkpoint's reach
  std::optional<std::vector<PreviewPolicyHit>> policy_hits;  // absent: no policy rule fired
  // Not journaled: the type's own word on a movement without "after", added
  // when the preview is handed to the interface.
  std::optional<RefEnd> refs_without_after;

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
struct git_domain::json::EnumTraits<git_domain::operations::LossAcceptance> {
  static constexpr std::string_view name = "LossAcceptance";
  static constexpr auto values = enum_text_pairs(git_domain::operations::loss_acceptance_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::operations::PolicyHitKind> {
  static constexpr std::string_view name = "PolicyHitKind";
  static constexpr auto values = enum_text_pairs(git_domain::operations::policy_hit_kind_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::PreviewPolicyHit> {
  using R = git_domain::operations::PreviewPolicyHit;
  static constexpr std::string_view name = "PreviewPolicyHit";
  static constexpr auto fields = std::make_tuple(field("warningIndex", &R::warning_index), field("kind", &R::kind),
                                                 field("ruleId", &R::rule_id));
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
      field("confidence", &R::confidence),
      // Written only when present; a preview stored before they existed
      // (in either form) still reads.
      field("lossAcceptance", &R::loss_acceptance, WhenAbsent::Skip, WhenMissing::Default),
      field("policyHits", &R::policy_hits, WhenAbsent::Skip, WhenMissing::Default),
      field("refsWithoutAfter", &R::refs_without_after, WhenAbsent::Skip, WhenMissing::Default));
};
