// The recipe catalogue: its fixed order, exact lookup, step descriptions and
// the interface form the user sees before any run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git_domain/json.hpp"
#include "repair_recipes/catalogue.hpp"

namespace {

using repair_recipes::RecipeStep;

// Compares the catalogue with literal values from three sides: the list and its lookup by id, the
// kind and text that each step variant gives, and the interface form that a definition turns into,
// both as a struct and as the JSON written from it. No test here opens a repository or runs a
// step. A change to a recipe id, to the order of the list or to the wording of a step therefore
// has to be made here as well.
TEST(Catalogue, EightRecipesInOrderEachFoundByItsId) {
  const auto all = repair_recipes::catalogue();
  std::vector<std::string> ids;
  for (const auto& def : all) {
    ids.push_back(def.id);
    EXPECT_EQ(def.version, "1.0.0");
    EXPECT_EQ(def.required_confidence, git_domain::operations::Confidence::High);
    EXPECT_EQ(def.simulation_strategy, git_domain::operations::SimulationConfidence::Deterministic);
    auto found = repair_recipes::find(def.id);
    // The assert stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(found.has_value()) << def.id;
    EXPECT_EQ(found->title, def.title);
  }
  // The whole list is compared at once, so a recipe that is added, dropped or moved fails here as
  // much as a renamed one.
  EXPECT_EQ(ids, (std::vector<std::string>{"repair-index-rebuild", "stale-lock-quarantine",
                                           "interrupted-merge-recovery", "interrupted-rebase-recovery",
                                           "deleted-branch-recovery", "detached-head-preservation",
                                           "moved-worktree-repair", "invalid-upstream-repair"}));
}

TEST(Catalogue, FindIsExact) {
  // Near misses of a real id: other letter case, a leading space and a mere prefix must not match.
  // The quotes in the failure message make a stray space visible.
  for (const std::string id : {"Stale-Lock-Quarantine", " stale-lock-quarantine", "", "stale-lock"}) {
    EXPECT_FALSE(repair_recipes::find(id).has_value()) << "'" << id << "'";
  }
}

struct DescribeCase {
  RecipeStep step;
  std::string kind;
  std::string description;
};

TEST(Catalogue, StepKindsAndDescriptions) {
  // Placeholders such as <name> and <tip> come out unchanged, because describing a step binds
  // nothing. A restore step with no parts joins an empty list, which leaves two spaces in its
  // text.
  const std::vector<DescribeCase> cases{
      {{RecipeStep::ReadParse{"process evidence (git processes of this repository)"}}, "read-parse",
       "read process evidence (git processes of this repository)"},
      {{RecipeStep::CopyQuarantine{"index"}}, "copy-quarantine", "quarantine index"},
      {{RecipeStep::CreateTempRef{"refs/x", "HEAD"}}, "create-temp-ref", "git update-ref refs/x HEAD"},
      {{RecipeStep::RunApprovedGit{{"branch", "<name>", "<tip>"}, false}}, "run-approved-git",
       "git branch <name> <tip>"},
      {{RecipeStep::RestoreFromCapsule{{"refs", "index"}}}, "restore-from-capsule", "restore refs, index from capsule"},
      {{RecipeStep::RestoreFromCapsule{}}, "restore-from-capsule", "restore  from capsule"},
      {{RecipeStep::RebuildDerivedCache{"commit-graph"}}, "rebuild-derived-cache", "rebuild commit-graph"},
      {{RecipeStep::UpdateRefCompareSwap{"refs/heads/a", "abc"}}, "update-ref-compare-swap",
       "git update-ref refs/heads/a abc <current>"},
      {{RecipeStep::VerifyObject{"<tip>"}}, "verify-object", "git cat-file -t <tip>"},
      {{RecipeStep::ReconstructIndex{true}}, "reconstruct-index", "git read-tree HEAD + re-stage intent"},
      {{RecipeStep::ReconstructIndex{false}}, "reconstruct-index", "git read-tree HEAD"},
      {{RecipeStep::WorktreeRepair{}}, "worktree-repair", "git worktree repair"},
      {{RecipeStep::PromptUser{"which tip?"}}, "prompt-user", "prompt: which tip?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.step.kind(), c.kind);
    EXPECT_EQ(c.step.describe(), c.description);
  }
}

TEST(Catalogue, InterfaceFormOfTheMergeRecipe) {
  auto def = repair_recipes::find("interrupted-merge-recovery");
  ASSERT_TRUE(def.has_value());
  // Invented text with a false result: if it comes back unchanged, the conversion takes the
  // caller's judgement and makes none of its own.
  const std::vector<git_domain::operations::Precondition> evaluated{{"given by the caller", false}};
  const auto ipc = def->to_ipc(evaluated);
  EXPECT_EQ(ipc.preconditions, evaluated);
  // The loop below indexes up to 2, so a wrong count has to stop the test here.
  ASSERT_EQ(ipc.steps.size(), 3U);
  const std::vector<std::string> types{"create-temp-ref", "run-approved-git", "copy-quarantine"};
  const std::vector<std::string> commands{"git update-ref refs/kovra/recover/pre-merge-abort HEAD", "git merge --abort",
                                          "quarantine MERGE_HEAD"};
  for (std::size_t i = 0; i < 3; ++i) {
    // Sequence numbers start at 1, so the step at index 0 has sequence 1.
    EXPECT_EQ(ipc.steps[i].sequence, i + 1);
    EXPECT_EQ(ipc.steps[i].step_type, types[i]);
    EXPECT_EQ(ipc.steps[i].redacted_command, commands[i]);
    EXPECT_EQ(ipc.steps[i].status, git_domain::operations::StepStatus::Pending);
    EXPECT_FALSE(ipc.steps[i].started_at.has_value());
    EXPECT_FALSE(ipc.steps[i].result_summary.has_value());
  }
  ASSERT_EQ(ipc.postconditions.size(), 3U);
  // Before a run a postcondition is not yet judged, which is an empty value and not false.
  for (const auto& post : ipc.postconditions) EXPECT_FALSE(post.passed.has_value());

  const auto json = nlohmann::ordered_json::parse(git_domain::json::write_text(ipc));
  EXPECT_EQ(json["checkpointPolicy"], "standard");
  EXPECT_EQ(json["applicableCategories"], nlohmann::ordered_json::array({"operations"}));
  EXPECT_EQ(json["requiredRecoverySources"], nlohmann::ordered_json::array({"local-data", "capsule"}));
  // Comparing the dumped text shows that an unset result is left out of the JSON altogether and
  // not written as null.
  EXPECT_EQ(json["postconditions"][0].dump(), R"({"description":"No merge markers remain"})");
  EXPECT_EQ(json["steps"][0]["cancellationBehavior"], "safe-before-start");
}

TEST(Catalogue, LookupForTheDetectors) {
  const auto lookup = repair_recipes::recipe_lookup();
  auto summary = lookup("stale-lock-quarantine");
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->title, "Quarantine a stale lock file (process-verified)");
  // An unknown id gives an empty result, so a caller has to check before using the summary.
  EXPECT_FALSE(lookup("no-such-recipe").has_value());
}

}  // namespace
