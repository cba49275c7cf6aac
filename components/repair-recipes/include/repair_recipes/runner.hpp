#pragma once
// The guarded repair runner: one catalogue recipe against one repository as
// a journaled operation. It re-checks the recipe's preconditions on the
// evidence captured just before the run, takes the repository lease, makes
// a checkpoint capsule, journals an operation of type repair, runs the steps
// with a command record per git run, verifies the postconditions on a fresh
// capture, and rolls the repository back from the capsule when a step fails.
//
// The run is synchronous on the caller's thread and holds the lease until it
// returns, so no other mutation of the repository can interleave with it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repair_engine/evidence.hpp"
#include "repair_engine/repair_run.hpp"
#include "repair_recipes/catalogue.hpp"

namespace operation_journal {
class Journal;
}

namespace repair_engine::runner {

using Check = std::pair<std::string, bool>;  // (description, satisfied or passed)

// Characters of standard output kept in a command record.
inline constexpr std::size_t kStdoutSummaryChars = 400;

// The branch a recovery is about: (ref name, tip object id).
using FlightCapture = std::pair<std::string, std::string>;

// Branches the reflog shows HEAD moving away from and that no longer exist,
// as (ref name, last tip), in capture order.
std::vector<evidence::TextPair> deleted_branch_candidates(const evidence::EvidencePack& evidence);

// The state the steps of one run share.
struct StepState {
  std::optional<std::string> failure;  // "step {kind} failed: {text}", set by the first failed step
  const RunContext* context = nullptr;
  const git_native_adapter::GitCli* git = nullptr;  // the runner's own copy
  git_domain::operations::OperationTransaction* transaction = nullptr;
  operation_journal::Journal* journal = nullptr;  // command records are journaled as they happen; may be null
  std::filesystem::path git_dir;
  std::filesystem::path quarantine_dir;
  const evidence::EvidencePack* evidence = nullptr;
  std::optional<std::string> git_version;  // read once, at the first recorded run
  std::vector<std::string> created_refs;   // refs made by create-temp-ref steps, in order

  // Runs git and appends a command record; the error is git's redacted
  // standard error (or why git could not start).
  [[nodiscard]] std::expected<void, std::string> run_git(const std::vector<std::string>& args, bool network);
  void step_done(std::string_view kind, std::string summary);
  void step_failed(std::string_view kind, const std::string& error);
};

// The preconditions of `recipe`, as shown and as checked, in order.
std::vector<Check> evaluate_preconditions(const repair_recipes::RepairRecipeDef& recipe,
                                          const evidence::EvidencePack& evidence,
                                          const std::optional<FlightCapture>& flight);
// The same as interface preconditions.
std::vector<git_domain::operations::Precondition> as_preconditions(const std::vector<Check>& checks);

// Runs one step; the outcome is recorded in `state`.
void execute_step(StepState& state, const repair_recipes::RecipeStep& step);

// A fresh capture through `git`, checked against what `recipe` promises.
// `recovered` is the branch a deleted-branch recovery recreated (ref name and
// tip); the check of that recipe is about this branch.
// `before` is the evidence the run started from and `created_refs` the refs
// its steps made; checks that compare before and after need them.
std::vector<Check> verify_postconditions(const git_native_adapter::GitCli& git,
                                         const repair_recipes::RepairRecipeDef& recipe,
                                         const std::optional<FlightCapture>& recovered = std::nullopt,
                                         const evidence::EvidencePack* before = nullptr,
                                         const std::vector<std::string>& created_refs = {});

// The branches (short names) whose configured upstream does not resolve.
std::vector<std::string> branches_with_invalid_upstream(const evidence::EvidencePack& evidence);

// For each registered linked worktree whose recorded path is gone, the
// folder it was moved to: a folder next to the old path, or next to or in
// the main working tree, whose ".git" file points back at the registration.
std::vector<std::filesystem::path> moved_worktree_locations(const std::filesystem::path& common_git_dir,
                                                            const std::filesystem::path& main_work_tree);

// A fingerprint of the working tree (every path below it but the git
// directory, with its type, size, mode and modification time), for the check
// that a repair left it alone.
std::vector<std::string> work_tree_fingerprint(const std::filesystem::path& work_tree);

// The bound (name, tip) of a recovery: the flight capture, else the first
// deleted-branch candidate; each part absent when neither gives it.
std::pair<std::optional<std::string>, std::optional<std::string>> bound_branch(
    const RunContext& context, const evidence::EvidencePack& evidence);

// The git arguments of a run-approved-git step with "<name>" and "<tip>"
// replaced by the bound values ("<name>" without "refs/heads/").
std::vector<std::string> bind_argv(const std::vector<std::string>& args, const std::optional<std::string>& name,
                                   const std::optional<std::string>& tip);

git_domain::Result<RunOutcome> run_recipe(const RunContext& context);

}  // namespace repair_engine::runner

namespace repair_recipes {

// The doctor's way to the catalogue and the runner.
class CatalogueRunner final : public repair_engine::runner::RecipeRunner {
 public:
  [[nodiscard]] git_domain::Result<repair_engine::runner::RunOutcome> run_recipe(
      const repair_engine::runner::RunContext& context) const override;
  // An unknown id fails before the repository is looked at.
  [[nodiscard]] git_domain::Result<git_domain::doctor::RepairRecipe> recipe(
      const git_native_adapter::GitCli& git, std::string_view recipe_id) const override;
};

}  // namespace repair_recipes
