#pragma once
// The versioned catalogue of repair recipes: what each recipe repairs, when
// it may run, the typed steps it takes, how it is guarded and what must hold
// afterwards. The catalogue is data written in code and built anew on every
// call; nothing caches it, so a caller always owns what it gets.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git_domain/doctor/finding.hpp"
#include "git_domain/doctor/repair.hpp"
#include "git_domain/operations/confidence.hpp"
#include "git_domain/operations/precondition.hpp"
#include "repair_engine/detect.hpp"

namespace repair_recipes {

// Placeholders a step payload may hold; the runner binds them when it runs.
inline constexpr std::string_view kLockFilePlaceholder = "<lock file>";
inline constexpr std::string_view kTipPlaceholder = "<tip>";
inline constexpr std::string_view kNamePlaceholder = "<name>";
// Each local branch whose configured upstream does not resolve; the step
// runs once per such branch.
inline constexpr std::string_view kUpstreamBranchPlaceholder = "<branch>";

// One step of a recipe: exactly one of the payloads below. The order of the
// alternatives is the order of the step kinds.
struct RecipeStep {
  struct ReadParse {
    std::string what;
  };
  struct CopyQuarantine {
    std::string entry;  // relative to the git directory, or "<lock file>"
  };
  struct CreateTempRef {
    std::string ref;
    std::string target;
  };
  struct RunApprovedGit {
    std::vector<std::string> args;
    bool network = false;
  };
  struct RestoreFromCapsule {
    std::vector<std::string> domains;
  };
  struct RebuildDerivedCache {
    std::string what;
  };
  struct UpdateRefCompareSwap {
    std::string ref;
    std::string value;
  };
  struct VerifyObject {
    std::string object;
  };
  struct ReconstructIndex {
    bool restage = false;
  };
  struct WorktreeRepair {};
  struct PromptUser {
    std::string question;
  };

  using Payload = std::variant<ReadParse, CopyQuarantine, CreateTempRef, RunApprovedGit, RestoreFromCapsule,
                               RebuildDerivedCache, UpdateRefCompareSwap, VerifyObject, ReconstructIndex,
                               WorktreeRepair, PromptUser>;
  Payload payload;

  // The kind text: the step type in the interface form and in the journal.
  [[nodiscard]] std::string_view kind() const;
  // The one-line description shown to the user.
  [[nodiscard]] std::string describe() const;
};

struct RepairRecipeDef {
  std::string id;
  std::string version;
  std::string title;
  std::string summary;
  std::vector<git_domain::doctor::FindingCategory> applicable_categories;
  git_domain::operations::Confidence required_confidence = git_domain::operations::Confidence::High;
  std::vector<std::string> preconditions;
  std::vector<git_domain::doctor::RecoverySource> required_recovery_sources;
  git_domain::doctor::CheckpointPolicy checkpoint_policy = git_domain::doctor::CheckpointPolicy::Standard;
  git_domain::operations::SimulationConfidence simulation_strategy =
      git_domain::operations::SimulationConfidence::Deterministic;
  std::vector<RecipeStep> steps;
  std::vector<std::string> postconditions;
  std::vector<std::string> rollback_steps;
  std::vector<std::string> known_limitations;

  // The interface record with the given, already evaluated, preconditions.
  [[nodiscard]] git_domain::doctor::RepairRecipe to_ipc(
      const std::vector<git_domain::operations::Precondition>& preconditions) const;
};

// The steps of a recipe as planned journal steps (and as the interface form
// shows them): numbered from 1, pending, described, safe before start.
std::vector<git_domain::operations::OperationStep> planned_steps(const std::vector<RecipeStep>& steps);

// Every recipe, in catalogue order.
std::vector<RepairRecipeDef> catalogue();
// The recipe whose id is exactly `recipe_id` (case-sensitive, untrimmed).
std::optional<RepairRecipeDef> find(std::string_view recipe_id);
// The title and summary lookup the doctor's detectors take.
repair_engine::detectors::RecipeLookup recipe_lookup();

}  // namespace repair_recipes
