// Detector rules on evidence built by hand: what triggers a finding, what
// suppresses it, and the texts that depend on counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git_domain/text.hpp"
#include "repair_engine/detect.hpp"

namespace {

using git_domain::doctor::Confidence;
using git_domain::doctor::DoctorFinding;
using git_domain::doctor::RecoverySource;
using git_domain::doctor::Severity;
using repair_engine::detectors::collect_findings;
using repair_engine::detectors::DetectorInput;
using repair_engine::evidence::EvidencePack;
using repair_engine::evidence::LockEvidence;
using repair_engine::evidence::RefEvidence;

std::vector<DoctorFinding> findings_of(const EvidencePack& pack, DetectorInput input = {}) {
  input.repository_id = "repo-1";
  input.scan_id = "scn-1";
  input.evidence = &pack;
  return collect_findings(input);
}

std::vector<std::string> titles(const std::vector<DoctorFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.title);
  return out;
}

EvidencePack intact_index_with_unmerged() {
  EvidencePack pack;
  pack.index.present = true;
  pack.index.signature_ok = true;
  pack.index.checksum_ok = true;
  pack.index.unmerged = 2;
  return pack;
}

TEST(DetectorRules, UnmergedEntriesAreSuppressedOnlyByMergeOrRebaseState) {
  const std::string title = "Unmerged index entries with no operation in progress";
  auto pack = intact_index_with_unmerged();
  EXPECT_EQ(titles(findings_of(pack)), (std::vector<std::string>{title}));
  pack.op_markers = {"CHERRY_PICK_HEAD"};
  EXPECT_EQ(titles(findings_of(pack)).front(), title);
  pack.op_markers = {"MERGE_HEAD"};
  EXPECT_EQ(titles(findings_of(pack)), (std::vector<std::string>{"A merge is in progress"}));
  pack.op_markers.clear();
  pack.rebase_dir = "rebase-apply";
  EXPECT_EQ(titles(findings_of(pack)), (std::vector<std::string>{"A rebase is in progress"}));
  EXPECT_EQ(findings_of(pack)[0].summary, "rebase-apply exists: the rebase stopped mid-way.");
}

TEST(DetectorRules, IndexAbsentOrUncheckedIsNotCorrupt) {
  EvidencePack pack;
  pack.index.present = false;
  pack.index.truncated = true;  // not read without the file
  EXPECT_TRUE(findings_of(pack).empty());
  EvidencePack sha256;
  sha256.index.present = true;
  sha256.index.signature_ok = true;  // checksum stays unchecked for sha256
  EXPECT_TRUE(findings_of(sha256).empty());
}

TEST(DetectorRules, RefsYieldAtMostOneFindingEach) {
  EvidencePack pack;
  pack.refs = {
      RefEvidence{"refs/heads/bad", "xyz", std::nullopt, "loose", true, false},
      RefEvidence{"refs/heads/unchecked", std::string(40, 'a'), std::nullopt, "loose", false, std::nullopt},
      RefEvidence{"refs/heads/short", "abc", std::nullopt, "packed", false, false},
      RefEvidence{"refs/heads/tagged", std::string(40, 'b'), "tag", "loose", false, true},
      RefEvidence{"refs/tags/blob", std::string(40, 'c'), "blob", "loose", false, true},
      RefEvidence{"refs/remotes/o/x", std::string(40, 'd'), "tree", "packed", false, true},
  };
  auto found = findings_of(pack);
  EXPECT_EQ(titles(found), (std::vector<std::string>{"Malformed ref: refs/heads/bad", "Missing object for refs/heads/short",
                                                      "Ref refs/remotes/o/x points to a tree"}));
  EXPECT_EQ(found[1].summary, "refs/heads/short points at object abc\u2026 which does not exist in the object store.");
}

TEST(DetectorRules, LocksFollowTheSingleProcessFlag) {
  EvidencePack pack;
  pack.locks = {LockEvidence{"index.lock", 12}, LockEvidence{"HEAD.lock", 0}, LockEvidence{"refs/heads/x.lock", 99999}};
  pack.live_git_process = true;
  pack.lock_holders = {{4242, "git commit", ""}};
  auto live = findings_of(pack);
  ASSERT_EQ(live.size(), 3U);
  for (const auto& f : live) {
    EXPECT_EQ(f.severity, Severity::Warning);
    EXPECT_EQ(f.confidence, Confidence::Medium);
    EXPECT_TRUE(f.supported_repair_recipe_ids.empty());
  }
  EXPECT_EQ(live[0].summary,
            "index.lock exists (12s old) but a git process is ALIVE in this repository (pid 4242: git commit). It "
            "may be legitimately held. Nothing was touched.");
  EXPECT_EQ(live[0].evidence[1].value, "git process working in this repository: pid 4242: git commit");

  // A git that cannot be told where it works is counted too, and the
  // finding says why instead of calling it a holder here.
  pack.lock_holders = {{77, "git", "its working folder cannot be read"}};
  auto doubtful = findings_of(pack);
  ASSERT_EQ(doubtful.size(), 3U);
  EXPECT_TRUE(doubtful[0].supported_repair_recipe_ids.empty());
  EXPECT_EQ(doubtful[0].title, "Lock file present: index.lock");
  EXPECT_EQ(doubtful[0].summary,
            "index.lock exists (12s old) and a git process is ALIVE that may work in this repository (pid 77: git "
            "(cannot tell where it works: its working folder cannot be read)). It may be legitimately held. Nothing "
            "was touched.");
  EXPECT_EQ(doubtful[0].evidence[1].value,
            "git process that may work in this repository: pid 77: git (cannot tell where it works: its working "
            "folder cannot be read)");
  pack.lock_holders.push_back({4242, "git fetch", ""});
  EXPECT_EQ(findings_of(pack)[0].evidence[1].value,
            "git process working in this repository: pid 77: git (cannot tell where it works: its working folder "
            "cannot be read); pid 4242: git fetch");
  pack.live_git_process = false;
  auto stale = findings_of(pack);
  ASSERT_EQ(stale.size(), 3U);
  for (const auto& f : stale) {
    EXPECT_EQ(f.severity, Severity::Error);
    EXPECT_EQ(f.supported_repair_recipe_ids, (std::vector<std::string>{"stale-lock-quarantine"}));
  }
  EXPECT_EQ(stale[2].summary,
            "refs/heads/x.lock exists (99999s old) and NO git process is alive in this repository. Process evidence says "
            "it is stale.");
}

TEST(DetectorRules, OperationFindingsShareMarkersAndCapAtRiskPaths) {
  EvidencePack pack;
  pack.op_markers = {"MERGE_HEAD", "BISECT"};
  pack.rebase_dir = "rebase-merge";
  pack.rebase_progress = std::pair<std::uint32_t, std::uint32_t>{3, 7};
  for (int i = 0; i < 12; ++i) pack.conflicted_paths.push_back("p" + std::to_string(i));
  DetectorInput input;
  input.capsule_count = 1;
  auto found = findings_of(pack, input);
  EXPECT_EQ(titles(found), (std::vector<std::string>{"A merge is in progress", "A rebase is in progress",
                                                     "A bisect is in progress"}));
  for (const auto& f : found) {
    EXPECT_EQ(f.evidence[0].value, "MERGE_HEAD, BISECT, rebase-merge");
    EXPECT_EQ(f.at_risk_data.size(), 10U);
    EXPECT_TRUE(f.recovery_sources[1].available) << "capsule";
    EXPECT_EQ(f.recovery_sources.back().source, RecoverySource::Unrecoverable);
  }
  EXPECT_EQ(found[1].summary, "rebase-merge exists (step 3 of 7): the rebase stopped mid-way.");
  EXPECT_TRUE(found[2].supported_repair_recipe_ids.empty());
}

TEST(DetectorRules, DetachedHeadListsShortIds) {
  EvidencePack pack;
  pack.unanchored_commits = {{std::string(40, 'a'), "fix it"}, {"abc", "tiny"}};
  auto found = findings_of(pack);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].summary,
            "HEAD is detached and 2 commit(s) are reachable from no branch. They can silently vanish when you switch.");
  EXPECT_EQ(found[0].evidence[0].value, "aaaaaaa fix it\nabc tiny");
  EXPECT_EQ(found[0].at_risk_data, (std::vector<std::string>{"aaaaaaa fix it", "abc tiny"}));
}

TEST(DetectorRules, BranchDeletionsOnlyForRefsStillGone) {
  EvidencePack pack;
  pack.refs = {RefEvidence{"refs/heads/feature", std::string(40, 'a'), "commit", "loose", false, true}};
  DetectorInput input;
  input.branch_deletions = {{"refs/heads/feature", std::string(40, 'a')},
                            {"refs/tags/old", "1234567890"},
                            {"refs/heads/gone", "abc"}};
  auto found = findings_of(pack, input);
  ASSERT_EQ(titles(found), (std::vector<std::string>{"Branch deleted: refs/tags/old", "Branch deleted: gone"}));
  EXPECT_EQ(found[0].summary,
            "refs/tags/old was deleted (recorded by the flight recorder). Its tip 1234567 is still present in the "
            "object store.");
  EXPECT_EQ(found[0].at_risk_data, (std::vector<std::string>{"refs/tags/old at 1234567"}));
  EXPECT_EQ(found[1].evidence[1].value, "abc");
  EXPECT_EQ(found[1].confidence, Confidence::High);
}

TEST(DetectorRules, ConfigTitleCountsAllEntriesAndShowsTen) {
  EvidencePack pack;
  pack.risky_config = {{"core.hookspath", "/x"}};
  EXPECT_EQ(findings_of(pack)[0].title, "1 config entry execute external programs");
  for (int i = 0; i < 11; ++i) pack.risky_config.emplace_back("filter.f" + std::to_string(i) + ".clean", "c");
  auto found = findings_of(pack);
  EXPECT_EQ(found[0].title, "12 config entries execute external programs");
  EXPECT_EQ(found[0].evidence.size(), 10U);
  for (const auto& e : found[0].evidence) EXPECT_EQ(e.id, "cfg");
}

struct MaintenanceCase {
  std::string name;
  std::uint32_t loose;
  bool capped;
  std::uint32_t commits;
  std::optional<bool> untracked_cache;
  int prunable;
  std::vector<std::string> titles;
};

class MaintenanceDetectors : public ::testing::TestWithParam<MaintenanceCase> {};

TEST_P(MaintenanceDetectors, Triggers) {
  const auto& c = GetParam();
  EvidencePack pack;
  pack.loose_objects = c.loose;
  pack.loose_capped = c.capped;
  pack.commit_count = c.commits;
  pack.untracked_cache = c.untracked_cache;
  for (int i = 0; i < c.prunable; ++i) {
    repair_engine::evidence::WorktreeEvidence w;
    w.path = "/w" + std::to_string(i);
    w.exists = true;
    w.prunable = true;
    pack.worktrees.push_back(w);
  }
  pack.has_commit_graph = c.commits == 0;
  EXPECT_EQ(titles(findings_of(pack)), c.titles);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaintenanceDetectors,
    ::testing::Values(MaintenanceCase{"quiet", 1500, false, 100, std::nullopt, 0, {}},
                      MaintenanceCase{"loose", 1501, false, 100, true, 0, {"Many loose objects"}},
                      MaintenanceCase{"commitGraph", 0, false, 101, std::nullopt, 0, {"No commit-graph"}},
                      MaintenanceCase{"untracked", 0, false, 0, false, 0, {"Untracked cache disabled"}},
                      MaintenanceCase{"prunable", 0, false, 0, std::nullopt, 2, {"Stale worktree metadata"}},
                      MaintenanceCase{"all",
                                      10,
                                      true,
                                      500,
                                      false,
                                      3,
                                      {"Many loose objects", "No commit-graph", "Untracked cache disabled",
                                       "Stale worktree metadata"}}),
    [](const auto& info) { return info.param.name; });

TEST(DetectorRules, CappedLooseObjectSummary) {
  EvidencePack pack;
  pack.loose_objects = 10;
  pack.loose_capped = true;
  pack.has_commit_graph = true;
  EXPECT_EQ(findings_of(pack)[0].summary, "~10 loose objects (estimate, capped). Packing improves performance.");
}

TEST(DetectorRules, RecoveryAvailabilityFollowsTheInput) {
  EvidencePack pack;
  pack.refs = {RefEvidence{"refs/heads/x", std::string(40, 'a'), std::nullopt, "loose", false, false}};
  DetectorInput none;
  auto without = findings_of(pack, none)[0].recovery_sources;
  ASSERT_EQ(without.size(), 4U);
  EXPECT_FALSE(without[0].available);  // remote
  EXPECT_FALSE(without[1].available);  // sibling clone
  EXPECT_FALSE(without[2].available);  // capsule
  DetectorInput all;
  all.has_remotes = true;
  all.linked_worktree_count = 2;
  all.capsule_count = 3;
  auto with = findings_of(pack, all)[0].recovery_sources;
  EXPECT_TRUE(with[0].available && with[1].available && with[2].available);
  EXPECT_FALSE(with[3].available);
}

TEST(DetectorRules, QuotedRefContent) {
  const auto quoted_content = git_domain::text::debug_quoted;
  EXPECT_EQ(quoted_content("a\"b\\c\td\re\nf"), "\"a\\\"b\\\\c\\td\\re\\nf\"");
  EXPECT_EQ(quoted_content(std::string("x\0y", 3)), "\"x\\0y\"");
  EXPECT_EQ(quoted_content("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(quoted_content("caf\u00e9 \u0085"), "\"caf\u00e9 \\u{85}\"");
}

}  // namespace
