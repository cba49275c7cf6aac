// The eight repair recipes and their interface form.

#include "repair_recipes/catalogue.hpp"

#include <utility>

#include "git_domain/fill.hpp"
#include "git_domain/git_markers.hpp"

namespace repair_recipes {

namespace {

using git_domain::doctor::CheckpointPolicy;
using git_domain::doctor::FindingCategory;
using git_domain::doctor::RecoverySource;
using Step = RecipeStep;
using git_domain::text::textf;
namespace git_markers = git_domain::git_markers;

// Puts the separator between parts only, so an empty list gives an empty text and a single part
// comes back unchanged. The parts "merge" and "--abort" with a space give "merge --abort".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Builds one definition and fills in the three values that the recipes below share: version,
// required confidence and simulation strategy. Preconditions, postconditions, rollback and
// limitations are all plain text lists, so two of them swapped in a call still compile; keep to
// the parameter order.
RepairRecipeDef recipe(std::string id, std::string title, std::string summary,
                       std::vector<FindingCategory> categories, std::vector<RecoverySource> sources,
                       CheckpointPolicy policy, std::vector<std::string> preconditions, std::vector<RecipeStep> steps,
                       std::vector<std::string> postconditions, std::vector<std::string> rollback,
                       std::vector<std::string> limitations) {
  RepairRecipeDef def;
  def.id = std::move(id);
  def.version = "1.0.0";
  def.title = std::move(title);
  def.summary = std::move(summary);
  def.applicable_categories = std::move(categories);
  def.required_confidence = git_domain::operations::Confidence::High;
  def.preconditions = std::move(preconditions);
  def.required_recovery_sources = std::move(sources);
  def.checkpoint_policy = policy;
  def.simulation_strategy = git_domain::operations::SimulationConfidence::Deterministic;
  def.steps = std::move(steps);
  def.postconditions = std::move(postconditions);
  def.rollback_steps = std::move(rollback);
  def.known_limitations = std::move(limitations);
  return def;
}

}  // namespace

std::string_view RecipeStep::kind() const {
  // The names stand in the order of the alternatives of Payload, because the index of the active
  // alternative picks the name. The assertion below compares counts only: reordering one side
  // alone still compiles and puts the wrong step type into the plan.
  static constexpr std::string_view kKinds[] = {
      "read-parse",    "copy-quarantine",         "create-temp-ref", "run-approved-git",
      "restore-from-capsule", "rebuild-derived-cache", "update-ref-compare-swap", "verify-object",
      "reconstruct-index",    "worktree-repair",       "prompt-user"};
  static_assert(std::size(kKinds) == std::variant_size_v<Payload>);
  return kKinds[payload.index()];
}

// std::visit picks the overload for the active payload, so a new alternative does not compile
// until it has a text here. planned_steps stores the result as the redacted command for display.
// Placeholders appear as they stand in the definition, because no branch name or tip is bound at
// this point.
std::string RecipeStep::describe() const {
  struct Describe {
    std::string operator()(const ReadParse& s) const { return "read " + s.what; }
    std::string operator()(const CopyQuarantine& s) const { return "quarantine " + s.entry; }
    std::string operator()(const CreateTempRef& s) const { return "git update-ref " + s.ref + " " + s.target; }
    std::string operator()(const RunApprovedGit& s) const { return "git " + join(s.args, " "); }
    std::string operator()(const RestoreFromCapsule& s) const {
      return "restore " + join(s.domains, ", ") + " from capsule";
    }
    std::string operator()(const RebuildDerivedCache& s) const { return "rebuild " + s.what; }
    std::string operator()(const UpdateRefCompareSwap& s) const {
      // The third argument of git update-ref is the value the ref must still have for the update
      // to go through. The text shows the literal word <current> there instead of an object id.
      return "git update-ref " + s.ref + " " + s.value + " <current>";
    }
    std::string operator()(const VerifyObject& s) const { return "git cat-file -t " + s.object; }
    std::string operator()(const ReconstructIndex& s) const {
      return s.restage ? "git read-tree HEAD + re-stage intent" : "git read-tree HEAD";
    }
    std::string operator()(const WorktreeRepair&) const { return "git worktree repair"; }
    std::string operator()(const PromptUser& s) const { return "prompt: " + s.question; }
  };
  return std::visit(Describe{}, payload);
}

// Keeps the order of the definition and numbers the steps from 1, so a recipe with three steps is
// planned as 1, 2 and 3. Nothing runs here, which is why each step starts as Pending.
std::vector<git_domain::operations::OperationStep> planned_steps(const std::vector<RecipeStep>& steps) {
  std::vector<git_domain::operations::OperationStep> out;
  out.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    git_domain::operations::OperationStep step;
    step.sequence = static_cast<std::uint32_t>(i + 1);
    step.step_type = std::string(steps[i].kind());
    step.status = git_domain::operations::StepStatus::Pending;
    step.redacted_command = steps[i].describe();
    step.cancellation_behavior = git_domain::operations::CancellationBehavior::SafeBeforeStart;
    out.push_back(std::move(step));
  }
  return out;
}

// The caller supplies the preconditions with their results, normally from evaluate_preconditions
// through as_preconditions. The definition's own precondition texts are not consulted, so an empty
// list gives a recipe that shows none.
git_domain::doctor::RepairRecipe RepairRecipeDef::to_ipc(
    const std::vector<git_domain::operations::Precondition>& evaluated) const {
  git_domain::doctor::RepairRecipe out;
  out.id = id;
  out.version = version;
  out.title = title;
  out.summary = summary;
  out.applicable_categories = applicable_categories;
  out.required_confidence = required_confidence;
  out.preconditions = evaluated;
  out.required_recovery_sources = required_recovery_sources;
  out.checkpoint_policy = checkpoint_policy;
  out.simulation_strategy = simulation_strategy;
  out.steps = planned_steps(steps);
  // Postconditions are judged on a capture taken after the run, so here each text goes out with an
  // empty result rather than a false one.
  for (const auto& text : postconditions) out.postconditions.push_back({text, std::nullopt});
  out.rollback_steps = rollback_steps;
  out.known_limitations = known_limitations;
  return out;
}

// Builds the list anew on each call, so a caller owns its copy and may move from it.
// evaluate_preconditions and verify_postconditions compare the id strings literally: an id renamed
// here must be renamed there too, or its recipe loses its evidence checks.
std::vector<RepairRecipeDef> catalogue() {
  std::vector<RepairRecipeDef> out;
  // The staged paths are read while the old index is still in place, then the file goes to
  // quarantine, and only then is an index built from HEAD with re-staging switched on. Rebuilding
  // first would replace the file that both the staged intent and the rollback depend on.
  out.push_back(recipe(
      "repair-index-rebuild", "Rebuild a corrupt index preserving staged intent",
      "Quarantine the corrupt index, rebuild it from HEAD, and re-stage every path that was staged before (DOC-022). "
      "The working tree is never touched.",
      {FindingCategory::Index}, {RecoverySource::LocalData, RecoverySource::Capsule}, CheckpointPolicy::Standard,
      {"The index is unreadable or fails its checksum", "HEAD resolves to a commit (or the repo is empty)",
       "No merge/rebase is in progress"},
      {Step{Step::ReadParse{"staged path list (recoverable intent)"}}, Step{Step::CopyQuarantine{"index"}},
       Step{Step::ReconstructIndex{true}}},
      {"git status parses the new index", "All recoverable staged paths are staged again",
       "Working-tree files are byte-identical to before the repair"},
      {"Restore the quarantined original index from the checkpoint"},
      {"Entries whose blob content was also lost cannot be re-staged (listed in the report)",
       "Intent-to-add entries are restored as regular staged entries"}));
  // Process evidence is read before the move, since taking away a lock that a running git still
  // holds would let a second writer at the same file. The file name is a placeholder because the
  // catalogue cannot know which lock a repository has.
  out.push_back(recipe(
      "stale-lock-quarantine", "Quarantine a stale lock file (process-verified)",
      "Move a stale .lock file into quarantine so git operations work again. Only after process evidence shows no "
      "live git process (DOC-021; never age alone).",
      {FindingCategory::FilesystemEnvironment}, {RecoverySource::LocalData}, CheckpointPolicy::Light,
      {"The lock file exists", "No git process works in this repository"},
      {Step{Step::ReadParse{"process evidence (git processes of this repository)"}}, Step{Step::CopyQuarantine{std::string(kLockFilePlaceholder)}}},
      {"The lock file is gone from the git dir", "The previously blocked operation can proceed (status parses)"},
      {"Move the lock file back from quarantine (no data loss either way)"},
      {"If another tool holds the lock via an open handle without a visible process, removal can still race: the "
       "checkpoint covers it"}));
  // The temporary ref records HEAD before the abort and gives the rollback a commit to return to.
  // git merge --abort restores the index and working tree but leaves HEAD where it is, so the tip
  // from before the run is also the tip expected after it.
  out.push_back(recipe(
      "interrupted-merge-recovery", "Recover from an interrupted merge",
      "Preserve the merge state and current tip, abort the merge cleanly, and verify the repository returns to the "
      "pre-merge state.",
      {FindingCategory::Operations}, {RecoverySource::LocalData, RecoverySource::Capsule}, CheckpointPolicy::Standard,
      {textf("{} exists (merge in progress)", git_markers::kMergeHead.name)},
      {Step{Step::CreateTempRef{"refs/kovra/recover/pre-merge-abort", "HEAD"}},
       Step{Step::RunApprovedGit{{"merge", "--abort"}, false}},
       Step{Step::CopyQuarantine{std::string(git_markers::kMergeHead.name)}}},
      {"No merge markers remain", "HEAD equals the pre-repair tip", "Status parses with no conflicted entries"},
      {textf("Re-apply the merge in progress from the quarantined {}", git_markers::kMergeHead.name),
       "Reset to refs/kovra/recover/pre-merge-abort"},
      {"Conflict resolutions already made are preserved in the checkpoint, not re-applied"}));
  // The ref has to exist before the abort: during a rebase HEAD sits on the replayed commits, and
  // the abort moves it back to where the rebase began. The postconditions therefore ask for an
  // attached HEAD, not for an unchanged tip as the merge recipe does.
  out.push_back(recipe(
      "interrupted-rebase-recovery", "Recover from an interrupted rebase",
      "Preserve the current state, abort the rebase, and verify HEAD returns to the pre-rebase tip recorded by git.",
      {FindingCategory::Operations}, {RecoverySource::LocalData, RecoverySource::Capsule}, CheckpointPolicy::Standard,
      {textf("{}/ or {}/ state exists", git_markers::kRebaseMerge.name, git_markers::kRebaseApply.name)},
      {Step{Step::CreateTempRef{"refs/kovra/recover/pre-rebase-abort", "HEAD"}},
       Step{Step::RunApprovedGit{{"rebase", "--abort"}, false}}},
      {"No rebase state remains", "HEAD resolves and the branch is attached", "Status parses with no conflicted entries"},
      {"Reset to refs/kovra/recover/pre-rebase-abort"},
      {textf("Commits already replayed stay replayed; abort returns to the recorded {}", git_markers::kOrigHead.name)}));
  // The tip is verified first, so a lost object fails the run before a ref is made. The git branch
  // call has no force option and refuses a name that exists, which still holds if the branch
  // appeared after the precondition was checked. bind_argv fills in both placeholders.
  out.push_back(recipe(
      "deleted-branch-recovery", "Recover a deleted local branch",
      "Recreate the branch at its last recorded tip (reflog head or flight-recorder capture), verified by object hash, "
      "never overwriting an existing ref.",
      {FindingCategory::HeadRefs}, {RecoverySource::LocalData, RecoverySource::Capsule}, CheckpointPolicy::Light,
      {"The tip oid is known (reflog or flight event) and verifies via cat-file",
       "No branch with the same name currently exists"},
      {Step{Step::VerifyObject{std::string(kTipPlaceholder)}},
       Step{Step::RunApprovedGit{{"branch", std::string(kNamePlaceholder), std::string(kTipPlaceholder)}, false}}},
      {"The branch exists at the verified tip", "No other ref was modified"}, {"Delete the recreated branch"},
      {"If the tip object was garbage-collected elsewhere, recovery moves to the remote/sibling path (separate "
       "recipe)"}));
  // This ref lies under refs/heads/ rather than refs/kovra/, because the commits have to become
  // reachable from a branch. Creating it does not check it out, so HEAD stays detached at the same
  // commit, as the second postcondition demands.
  out.push_back(recipe(
      "detached-head-preservation", "Preserve work on a detached HEAD",
      "Anchor the detached tip under a branch so its commits stay reachable before any other operation.",
      {FindingCategory::HeadRefs}, {RecoverySource::LocalData}, CheckpointPolicy::Light,
      {"HEAD is detached", "The detached tip has commits not reachable from any branch"},
      {Step{Step::CreateTempRef{"refs/heads/kovra-recovery-detached", "HEAD"}}},
      {"The recovery branch exists at the detached tip", "HEAD content and position are unchanged"},
      {"Delete the recovery branch"}, {"The branch name is generated; renaming it is a separate safe operation"}));
  out.push_back(recipe(
      "moved-worktree-repair", "Repair a moved linked worktree",
      "Run native `git worktree repair` after the worktree's on-disk path changed, restoring the registration in both "
      "directions.",
      {FindingCategory::Worktrees}, {RecoverySource::LocalData}, CheckpointPolicy::Light,
      {"A registered worktree's recorded path no longer exists", "The worktree's new location contains its .git file"},
      {Step{Step::WorktreeRepair{}}}, {"`git worktree list` shows consistent, existing paths"},
      {"No rollback needed: registration metadata only"},
      {"If the worktree was deleted (not moved), prune is the honest path: offered separately, never silently"}));
  // Unsetting an upstream edits the branch's configuration and moves no ref, so the last
  // postcondition can compare the refs before and after. bind_argv has no case for this
  // placeholder; branches_with_invalid_upstream lists the short names of the branches concerned.
  out.push_back(recipe(
      "invalid-upstream-repair", "Repair an invalid upstream mapping",
      "Clear the upstream configuration that points at a ref which no longer exists (or re-point it at a valid one).",
      {FindingCategory::RemotesTransport}, {RecoverySource::LocalData, RecoverySource::Remote}, CheckpointPolicy::Light,
      {"The configured upstream does not resolve"}, {Step{Step::RunApprovedGit{{"branch", "--unset-upstream", std::string(kUpstreamBranchPlaceholder)}, false}}},
      {"Status parses without upstream errors", "The branch itself is unchanged"},
      {"Re-set the previous upstream from the journal record"},
      {"Re-pointing at a replacement upstream is a follow-up explicit operation, not assumed"}));
  return out;
}

std::optional<RepairRecipeDef> find(std::string_view recipe_id) {
  // The loop keeps the temporary list alive until it ends, and nobody else holds it, so the match
  // can be moved out instead of copied.
  for (auto& def : catalogue()) {
    if (def.id == recipe_id) return std::move(def);
  }
  return std::nullopt;
}

// The returned function captures nothing, so it can be kept for as long as needed. Each lookup
// builds the catalogue again through find, and an unknown id gives an empty result.
repair_engine::detectors::RecipeLookup recipe_lookup() {
  return [](std::string_view recipe_id) -> std::optional<repair_engine::detectors::RecipeSummary> {
    auto def = find(recipe_id);
    if (!def) return std::nullopt;
    return repair_engine::detectors::RecipeSummary{std::move(def->title), std::move(def->summary)};
  };
}

}  // namespace repair_recipes
