/*
 * Defines plain value records and, beside each, the compile-time description that JSON code uses
 * to name its parts. An enumeration gets a table of texts whose order is checked during the build,
 * and its EnumTraits derives the value and text pairs from that table. A struct gets a
 * RecordTraits whose tuple pairs a JSON key with a member pointer, so a new member must be added
 * to the tuple as well to appear in the JSON. The only logic is the mapping from a repair result
 * to the status its findings take.
 */
#pragma once
// The doctor's remaining result records: the outcome and history of repair
// runs, the interface form of a repair recipe, maintenance suggestions, and
// the results of the two file exports (text report, support bundle).
//
// They are written as compact JSON in results to the interface; only
// `RepairResult` is also read back (the run history keeps it as bare text).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/doctor/finding.hpp"
#include "git_domain/enum_table.hpp"
#include "git_domain/operations/confidence.hpp"
#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/record.hpp"

namespace git_domain::doctor {

// The numbers 0 to 4 follow from the order written here, and the table below must list its rows in
// that same order.
enum class RepairResult : std::uint8_t { VerifiedHealthy, Partial, Failed, RolledBack, InProgress };

// The run history holds these texts, so changing one here means rows written earlier no longer
// match it.
inline constexpr std::array<EnumEntry<RepairResult>, 5> repair_result_table{{
    {RepairResult::VerifiedHealthy, "verified-healthy"},
    {RepairResult::Partial, "partial"},
    {RepairResult::Failed, "failed"},
    {RepairResult::RolledBack, "rolled-back"},
    {RepairResult::InProgress, "in-progress"},
}};
// Compares each row's number with its index: InProgress is 4 and stands at index 4. Swapped rows
// stop the build, and so does raising the size to 6 without a new row, because the empty row has
// value 0 at index 5. An enumerator added with neither row nor size change still passes, so edit
// all three together.
static_assert(positions_match(repair_result_table));

// The status every finding of a group takes when a repair run of that group
// ends with `result`.
constexpr FindingStatus finding_status_after_repair(RepairResult result) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a result is added.
  switch (result) {
    case RepairResult::VerifiedHealthy: return FindingStatus::Resolved;
    // Only the result is looked at, not the run's remaining ids, so a partial run keeps the whole
    // group in Repairing, just like one still under way.
    case RepairResult::Partial:
    case RepairResult::InProgress: return FindingStatus::Repairing;
    // Neither ending counts as a repair, so the findings go back to Open and do not stay in
    // Repairing.
    case RepairResult::Failed:
    case RepairResult::RolledBack: return FindingStatus::Open;
  }
  // Reached only by a number outside the enumeration, such as a cast 7. It falls back to Open, so
  // an unknown result never marks findings as resolved.
  return FindingStatus::Open;
}

enum class CheckpointPolicy : std::uint8_t { Light, Standard, Full };

// The defaults elsewhere name Standard explicitly; a zeroed value would be Light, the first row.
inline constexpr std::array<EnumEntry<CheckpointPolicy>, 3> checkpoint_policy_table{{
    {CheckpointPolicy::Light, "light"},
    {CheckpointPolicy::Standard, "standard"},
    {CheckpointPolicy::Full, "full"},
}};
static_assert(positions_match(checkpoint_policy_table));

struct RepairRun {
  std::string id;
  std::string finding_group_id;
  std::string recipe_id;
  // Kept beside the recipe id because a recipe carries its version separately, so the id alone
  // does not tell which version ran.
  std::string recipe_version;
  std::string operation_id;
  // A run built without a result counts as unfinished, which maps to Repairing and not to a final
  // status.
  RepairResult result = RepairResult::InProgress;
  std::string started_at;
  // Empty means no end time is recorded. The type does not tie this to the result, so code that
  // sets a final result must fill it in itself.
  std::optional<std::string> completed_at;
  // Holds identifiers, not findings. It is also empty in a fresh run, so read it together with the
  // result before concluding that nothing remains.
  std::vector<std::string> remaining_finding_ids;

  friend bool operator==(const RepairRun&, const RepairRun&) = default;
};

struct RecipePostcondition {
  std::string description;
  // Has three states: empty for no verdict, true and false. Testing the optional itself only asks
  // whether a verdict exists, so a failed check also passes that test; look at the contained
  // value.
  std::optional<bool> passed;

  friend bool operator==(const RecipePostcondition&, const RecipePostcondition&) = default;
};

struct RepairRecipe {
  std::string id;
  std::string version;
  std::string title;
  std::string summary;
  std::vector<FindingCategory> applicable_categories;
  // Low is the starting value, so a recipe that needs more certainty has to say so.
  operations::Confidence required_confidence = operations::Confidence::Low;
  std::vector<operations::Precondition> preconditions;
  std::vector<RecoverySource> required_recovery_sources;
  CheckpointPolicy checkpoint_policy = CheckpointPolicy::Standard;
  // Starts as Unavailable, so a recipe does not claim a simulation unless one is set.
  operations::SimulationConfidence simulation_strategy = operations::SimulationConfidence::Unavailable;
  std::vector<operations::OperationStep> steps;
  std::vector<RecipePostcondition> postconditions;
  // Plain texts, unlike the structured records in steps.
  std::vector<std::string> rollback_steps;
  std::vector<std::string> known_limitations;

  friend bool operator==(const RepairRecipe&, const RepairRecipe&) = default;
};

struct MaintenanceFinding {
  std::string id;
  std::string title;
  std::string description;
  // Empty means no estimate, which differs from an estimate of 0. The 64-bit width matters because
  // 32 bits would wrap at 4 GiB.
  std::optional<std::uint64_t> estimated_saving_bytes;
  std::optional<std::uint32_t> estimated_duration_sec;
  // The three flags are independent and start as false. A destructive suggestion does not turn on
  // the checkpoint flag by itself, so set each one explicitly.
  bool requires_healthy_repo = false;
  bool destructive_potential = false;
  bool requires_checkpoint = false;

  friend bool operator==(const MaintenanceFinding&, const MaintenanceFinding&) = default;
};

struct DoctorExportResult {
  std::string path;
  std::string preview;

  friend bool operator==(const DoctorExportResult&, const DoctorExportResult&) = default;
};

struct SupportBundleResult {
  std::string path;
  std::vector<std::string> files;
  // Only a count; it does not say what was redacted or in which file.
  std::uint32_t redactions = 0;

  friend bool operator==(const SupportBundleResult&, const SupportBundleResult&) = default;
};

}  // namespace git_domain::doctor

template <>
struct git_domain::json::EnumTraits<git_domain::doctor::RepairResult> {
  static constexpr std::string_view name = "RepairResult";
  // Built from the table during compilation, so a text is changed in one place only. The first
  // pair is VerifiedHealthy with "verified-healthy".
  static constexpr auto values = enum_text_pairs(git_domain::doctor::repair_result_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::doctor::CheckpointPolicy> {
  static constexpr std::string_view name = "CheckpointPolicy";
  static constexpr auto values = enum_text_pairs(git_domain::doctor::checkpoint_policy_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::RepairRun> {
  using R = git_domain::doctor::RepairRun;
  static constexpr std::string_view name = "RepairRun";
  // The keys are camelCase while the members use underscores, so finding_group_id becomes
  // findingGroupId. Renaming a member leaves the JSON alone; renaming a key changes what the
  // interface receives.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("findingGroupId", &R::finding_group_id), field("recipeId", &R::recipe_id),
      field("recipeVersion", &R::recipe_version), field("operationId", &R::operation_id),
      field("result", &R::result), field("startedAt", &R::started_at), field("completedAt", &R::completed_at),
      field("remainingFindingIds", &R::remaining_finding_ids));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::RecipePostcondition> {
  using R = git_domain::doctor::RecipePostcondition;
  static constexpr std::string_view name = "RecipePostcondition";
  static constexpr auto fields = std::make_tuple(field("description", &R::description), field("passed", &R::passed));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::RepairRecipe> {
  using R = git_domain::doctor::RepairRecipe;
  static constexpr std::string_view name = "RepairRecipe";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("version", &R::version), field("title", &R::title), field("summary", &R::summary),
      field("applicableCategories", &R::applicable_categories),
      field("requiredConfidence", &R::required_confidence), field("preconditions", &R::preconditions),
      field("requiredRecoverySources", &R::required_recovery_sources),
      field("checkpointPolicy", &R::checkpoint_policy), field("simulationStrategy", &R::simulation_strategy),
      field("steps", &R::steps), field("postconditions", &R::postconditions),
      field("rollbackSteps", &R::rollback_steps), field("knownLimitations", &R::known_limitations));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::MaintenanceFinding> {
  using R = git_domain::doctor::MaintenanceFinding;
  static constexpr std::string_view name = "MaintenanceFinding";
  // The units are part of the keys, bytes and seconds, so a change of unit needs a change of key
  // too.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("title", &R::title), field("description", &R::description),
      field("estimatedSavingBytes", &R::estimated_saving_bytes),
      field("estimatedDurationSec", &R::estimated_duration_sec),
      field("requiresHealthyRepo", &R::requires_healthy_repo),
      field("destructivePotential", &R::destructive_potential), field("requiresCheckpoint", &R::requires_checkpoint));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::DoctorExportResult> {
  using R = git_domain::doctor::DoctorExportResult;
  static constexpr std::string_view name = "DoctorExportResult";
  static constexpr auto fields = std::make_tuple(field("path", &R::path), field("preview", &R::preview));
};

template <>
struct git_domain::json::RecordTraits<git_domain::doctor::SupportBundleResult> {
  using R = git_domain::doctor::SupportBundleResult;
  static constexpr std::string_view name = "SupportBundleResult";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("files", &R::files), field("redactions", &R::redactions));
};
