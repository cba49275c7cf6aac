#pragma once
// What the doctor hands to the repair runner and gets back from it.
//
// The runner and the recipe catalogue live above the doctor (they use the
// orchestrator, the journal and the checkpoint store to change a
// repository), so the doctor reaches them through `RecipeRunner`, which the
// recipe component implements; the doctor keeps the database side of a
// repair: the run history and the status of the repaired findings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/doctor/repair.hpp"
#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repair_engine/evidence.hpp"

namespace operation_orchestrator {
class Orchestrator;
}

namespace repair_engine::runner {

// The input of one run, built by the doctor just before it.
struct RunContext {
  std::vector<std::string> finding_ids;    // the group's findings, in report order
  std::optional<std::string> pre_scan_id;  // newest scan when the run was asked for
  std::optional<std::string> flight_ref;   // evidence item "flight-ref" of the group
  std::optional<std::string> flight_tip;   // evidence item "flight-tip" of the group
  operation_orchestrator::Orchestrator* orchestrator = nullptr;
  const git_native_adapter::GitCli* git = nullptr;
  std::string repository_id;
  std::string finding_group_id;
  std::string recipe_id;
  const evidence::EvidencePack* evidence = nullptr;  // captured just before the run, not deep
  bool safe_mode = false;                           // hooks stay off for every git run of the repair
  // Looked at before the checkpoint and between steps, never during one: a
  // step that writes always runs to its end, and a cancel that arrives
  // after a step changed something puts the repository back from the
  // checkpoint.
  git_native_adapter::CancelSignal cancel;
};

struct RunOutcome {
  git_domain::doctor::RepairRun run;
  git_domain::operations::OperationTransaction transaction;
  std::vector<git_domain::operations::ValidationResult> checks;  // the transaction's validation results
  // Set when the run stopped at a cancel between steps: what ran, in words
  // ("Rebuild ... after step 1 of 3 (read-parse)").
  std::optional<std::string> cancelled;
};

class RecipeRunner {
 public:
  virtual ~RecipeRunner() = default;
  // Runs one recipe as a guarded, journaled operation.
  [[nodiscard]] virtual git_domain::Result<RunOutcome> run_recipe(const RunContext& context) const = 0;
  // The interface form of a recipe with its preconditions evaluated against
  // the repository as it is now.
  [[nodiscard]] virtual git_domain::Result<git_domain::doctor::RepairRecipe> recipe(
      const git_native_adapter::GitCli& git, std::string_view recipe_id) const = 0;
};

}  // namespace repair_engine::runner
