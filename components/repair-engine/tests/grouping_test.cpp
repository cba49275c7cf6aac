// Grouping by root cause, the health status, confidence, Safe Mode, work at
// risk and the recommended repair, as tables of cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair_engine/detect.hpp"

namespace {

using git_domain::doctor::Confidence;
using git_domain::doctor::DoctorFinding;
using git_domain::doctor::FindingCategory;
using git_domain::doctor::HealthStatus;
using git_domain::doctor::Severity;
using repair_engine::detectors::DetectorInput;
using repair_engine::detectors::detect;
using repair_engine::detectors::group_findings;
using repair_engine::detectors::RecipeLookup;
using repair_engine::detectors::RecipeSummary;
using repair_engine::evidence::EvidencePack;
using repair_engine::evidence::LockEvidence;
using repair_engine::evidence::RefEvidence;

// Findings with the same cause also get the same id, so tests tell groups apart by cause and
// recipe, not by finding id. An empty recipe leaves the recipe list empty instead of adding a
// blank entry.
DoctorFinding make(FindingCategory category, Severity severity, std::string cause, std::string recipe = {}) {
  DoctorFinding f;
  // Must run before the cause is moved into the finding below; after that the parameter no longer
  // holds a usable value.
  f.id = "fnd-" + cause;
  f.category = category;
  f.severity = severity;
  f.likely_root_cause = std::move(cause);
  if (!recipe.empty()) f.supported_repair_recipe_ids = {recipe};
  return f;
}

// Six findings become five groups. The two "a" findings join although others stand between them,
// but the two "m" findings stay apart because their recipes differ, so the cause alone does not
// decide the grouping. The critical group "i" moves from last to first, followed by the errors a
// and b and then the two warnings, each in input order.
TEST(Grouping, SameCauseJoinsDifferentCauseSplits) {
  auto groups = group_findings({make(FindingCategory::HeadRefs, Severity::Error, "a"),
                                make(FindingCategory::Operations, Severity::Warning, "m", "merge"),
                                make(FindingCategory::HeadRefs, Severity::Error, "a"),
                                make(FindingCategory::HeadRefs, Severity::Error, "b"),
                                make(FindingCategory::Operations, Severity::Warning, "m", "other"),
                                make(FindingCategory::Index, Severity::Critical, "i", "fix")});
  ASSERT_EQ(groups.size(), 5U);
  EXPECT_EQ(groups[0].root_cause, "i");
  EXPECT_EQ(groups[0].recommended_recipe_id, "fix");
  EXPECT_EQ(groups[1].root_cause, "a");
  EXPECT_EQ(groups[1].findings.size(), 2U);
  EXPECT_EQ(groups[2].root_cause, "b");
  EXPECT_EQ(groups[3].recommended_recipe_id, "merge");
  EXPECT_EQ(groups[4].recommended_recipe_id, "other");
  EXPECT_TRUE(groups[0].id.starts_with("grp-"));
  EXPECT_NE(groups[0].id, groups[1].id);
}

// The lower severity comes first, so a group that merely kept the severity of its first finding
// would fail.
TEST(Grouping, SeverityRisesToTheHighestFinding) {
  auto groups = group_findings({make(FindingCategory::Lfs, Severity::Warning, "x"),
                                make(FindingCategory::Lfs, Severity::Critical, "x")});
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].severity, Severity::Critical);
}

// Ten groups of equal severity must come out as 0 to 9. This needs a stable order, so that the
// list does not reshuffle between scans with the same evidence.
TEST(Grouping, EqualSeveritiesKeepCreationOrder) {
  std::vector<DoctorFinding> findings;
  for (int i = 0; i < 10; ++i) findings.push_back(make(FindingCategory::Worktrees, Severity::Warning, std::to_string(i)));
  auto groups = group_findings(findings);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(groups[static_cast<std::size_t>(i)].root_cause, std::to_string(i));
}

// One row of the table below. The name becomes part of the test name, so it has to be unique and
// made of characters that GoogleTest accepts there, which is why the names have no spaces.
struct OutcomeCase {
  std::string name;
  EvidencePack pack;
  HealthStatus status;
  Confidence confidence;
  bool safe_mode;
};

// Starts from a pack with a known git version, which the first table row shows to be healthy and
// confirmed, and applies one change. Each row then states only how it differs from that baseline.
EvidencePack with(auto change) {
  EvidencePack pack;
  pack.git_version = "2.39.5";
  change(pack);
  return pack;
}

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, StatusConfidenceAndSafeMode) {
  const auto& c = GetParam();
  DetectorInput input;
  // The input holds a pointer and not a copy, so the pack must outlive the call; the parameter
  // object does.
  input.evidence = &c.pack;
  auto outcome = detect(input, {});
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.confidence, c.confidence);
  EXPECT_EQ(outcome.safe_mode, c.safe_mode);
  // A reason must be present exactly when Safe Mode is on, so the interface never has one without
  // the other.
  EXPECT_EQ(outcome.safe_mode_reason.has_value(), c.safe_mode);
}

// Status, confidence and Safe Mode are judged separately. Capture notes lower only the confidence:
// none gives Confirmed, two give High and three give Medium. The worst finding sets the status, so
// a lock beside a bisect marker is Damaged. The truncated index turns Safe Mode on while the
// status stays Healthy, so Safe Mode cannot be derived from the status.
INSTANTIATE_TEST_SUITE_P(
    Table, Outcome,
    ::testing::Values(
        OutcomeCase{"healthy", with([](auto&) {}), HealthStatus::Healthy, Confidence::Confirmed, false},
        OutcomeCase{"unknown", with([](auto& p) { p.git_version = "unknown"; p.capture_notes = {"a", "b"}; }),
                    HealthStatus::Unknown, Confidence::High, false},
        OutcomeCase{"notesWithGit", with([](auto& p) { p.capture_notes = {"a", "b"}; }), HealthStatus::Healthy,
                    Confidence::High, false},
        OutcomeCase{"manyNotes", with([](auto& p) { p.capture_notes = {"a", "b", "c"}; }), HealthStatus::Healthy,
                    Confidence::Medium, false},
        OutcomeCase{"onlyMaintenance", with([](auto& p) { p.loose_objects = 2000; p.has_commit_graph = true; }),
                    HealthStatus::Attention, Confidence::Confirmed, false},
        OutcomeCase{"warningPlusMaintenance",
                    with([](auto& p) { p.op_markers = {"BISECT"}; p.loose_objects = 2000; }),
                    HealthStatus::Attention, Confidence::Confirmed, false},
        OutcomeCase{"errorAnywhere",
                    with([](auto& p) { p.locks = {LockEvidence{"index.lock", 1}}; p.op_markers = {"BISECT"}; }),
                    HealthStatus::Damaged, Confidence::Confirmed, false},
        OutcomeCase{"critical", with([](auto& p) { p.head_problem = "HEAD file is missing"; }),
                    HealthStatus::RecoveryRequired, Confidence::Confirmed, true},
        OutcomeCase{"truncatedIndex", with([](auto& p) { p.index.truncated = true; }), HealthStatus::Healthy,
                    Confidence::Confirmed, true},
        OutcomeCase{"badChecksum",
                    with([](auto& p) { p.index.present = true; p.index.checksum_ok = false; }),
                    HealthStatus::RecoveryRequired, Confidence::Confirmed, true}),
    [](const auto& info) { return info.param.name; });

// The first pack has both a status error and a HEAD problem, and the status error is the one
// quoted. A HEAD problem is quoted when it stands alone, and a truncated index, which brings no
// message of its own, gets a general phrase.
TEST(SafeMode, ReasonQuotesTheCause) {
  EvidencePack status;
  status.index.status_error = "fatal: index file corrupt";
  status.head_problem = "HEAD file is missing";
  auto reason = repair_engine::detectors::safe_mode_reason(status);
  ASSERT_TRUE(reason);
  // The full text is pinned once here, so a change of wording has to be made in this string too.
  // The later checks cover only the start of the sentence, where the cause is inserted.
  EXPECT_EQ(*reason,
            "Opened in Safe Mode: fatal: index file corrupt. While in Safe Mode Tarnwick will not run this "
            "repository's hooks, will not fetch or run any network step, will not run maintenance tasks, and will "
            "not write to this repository's configuration. Mutating controls are locked in the interface. External "
            "diff and merge tools are never run, in any mode. Content filters this repository declares can still "
            "run during a repair that restores files. Safe Mode does not sandbox them.");
  EvidencePack head;
  head.head_problem = "HEAD does not resolve to a commit";
  EXPECT_TRUE(repair_engine::detectors::safe_mode_reason(head)->starts_with(
      "Opened in Safe Mode: HEAD does not resolve to a commit. While"));
  EvidencePack truncated;
  truncated.index.truncated = true;
  EXPECT_TRUE(repair_engine::detectors::safe_mode_reason(truncated)->starts_with(
      "Opened in Safe Mode: index/HEAD read error. While"));
}

// Staged and untracked files are reported as counts, not as paths, and commits follow one per
// line. The commit id is cut to seven characters, so "0123456789abcdef" appears as "0123456".
TEST(Outcome, AtRiskWorkLines) {
  EvidencePack pack;
  pack.staged_paths = {"a", "b", "c"};
  pack.untracked_count = 2;
  pack.unanchored_commits = {{"0123456789abcdef", "wip"}};
  DetectorInput input;
  input.evidence = &pack;
  EXPECT_EQ(detect(input, {}).at_risk_work,
            (std::vector<std::string>{"3 staged file(s)", "2 untracked file(s)", "unanchored commit 0123456 wip"}));
}

// The damaged index and the lock form two groups, and the more severe index group comes first, so
// its recipe supplies the action. The label and description come from the catalogue, while the
// recipe id comes from the group.
TEST(Outcome, RecommendedActionComesFromTheFirstGroupWithARecipe) {
  EvidencePack pack;
  pack.index.present = true;
  pack.index.checksum_ok = false;
  pack.locks = {LockEvidence{"index.lock", 5}};
  DetectorInput input;
  input.evidence = &pack;
  RecipeLookup catalogue = [](std::string_view id) -> std::optional<RecipeSummary> {
    if (id == "repair-index-rebuild") return RecipeSummary{"Rebuild the index", "Rebuilds it."};
    if (id == "stale-lock-quarantine") return RecipeSummary{"Quarantine the lock", "Moves it."};
    return std::nullopt;
  };
  auto outcome = detect(input, catalogue);
  ASSERT_EQ(outcome.groups.size(), 2U);
  EXPECT_EQ(outcome.groups[0].recommended_recipe_id, "repair-index-rebuild");
  ASSERT_TRUE(outcome.recommended_action);
  EXPECT_EQ(outcome.recommended_action->label, "Rebuild the index");
  EXPECT_EQ(outcome.recommended_action->description, "Rebuilds it.");
  EXPECT_EQ(outcome.recommended_action->recipe_id, "repair-index-rebuild");

  // This lookup does not know the first group's recipe but still offers another one. No action is
  // expected, so the search does not fall back to a later group when the lookup fails. An empty
  // lookup likewise gives no action.
  RecipeLookup lacks_first = [](std::string_view id) -> std::optional<RecipeSummary> {
    if (id == "stale-lock-quarantine") return RecipeSummary{"Quarantine the lock", "Moves it."};
    return std::nullopt;
  };
  EXPECT_FALSE(detect(input, lacks_first).recommended_action.has_value());
  EXPECT_FALSE(detect(input, {}).recommended_action.has_value());
}

// The two refs share one group, and as errors they move ahead of the merge and rebase groups even
// though the evidence sets them last. The merge and the rebase stay separate, each with its own
// recovery recipe, and the merge comes first.
TEST(Outcome, MergeAndRebaseGroupsKeepTheirOrder) {
  EvidencePack pack;
  pack.op_markers = {"MERGE_HEAD"};
  pack.rebase_dir = "rebase-merge";
  pack.refs = {RefEvidence{"refs/heads/a", "x", std::nullopt, "loose", true, std::nullopt},
               RefEvidence{"refs/heads/b", "y", std::nullopt, "loose", true, std::nullopt}};
  DetectorInput input;
  input.evidence = &pack;
  auto outcome = detect(input, {});
  ASSERT_EQ(outcome.groups.size(), 3U);
  EXPECT_EQ(outcome.groups[0].severity, Severity::Error);
  EXPECT_EQ(outcome.groups[0].findings.size(), 2U);
  EXPECT_EQ(outcome.groups[1].recommended_recipe_id, "interrupted-merge-recovery");
  EXPECT_EQ(outcome.groups[2].recommended_recipe_id, "interrupted-rebase-recovery");
}

}  // namespace
