// Every recipe of the catalogue end to end on a real repository: its fault
// is planted, the repair runs through the runner, and afterwards the fault
// is gone and nothing else changed (refs, index content, configuration,
// working tree). Then the faults each recipe once got wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git_domain/time.hpp"
#include "repair_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace repair_test;
using git_domain::doctor::RepairResult;
using kovra_testing::GitRepo;

// Which state the repaired repository must equal: the one just before the
// fault was planted (an aborted merge returns there), or the damaged one
// with only the repair's own change applied.
enum class Baseline { BeforeDamage, AfterDamage };

struct RecipeCase {
  std::string name;
  std::string recipe;
  std::function<void(GitRepo&, const fs::path& scratch)> setup;
  std::function<void(GitRepo&, const fs::path& scratch)> damage;
  Baseline baseline = Baseline::BeforeDamage;
  // The repair's own change, applied to the expected snapshot.
  std::function<void(RepoSnapshot&, GitRepo&)> change = [](RepoSnapshot&, GitRepo&) {};
  // Further evidence that the fault is gone.
  std::function<void(GitRepo&, const fs::path& scratch)> gone = [](GitRepo&, const fs::path&) {};
  // A branch the damage deletes; its deletion is recorded as the flight
  // recorder records one.
  std::optional<std::string> deleted_branch = std::nullopt;
};

class EveryRecipe : public RepairFixture, public ::testing::WithParamInterface<RecipeCase> {
 protected:
  kovra_testing::TempDir scratch{"kovra-recipe-scratch"};
};

TEST_P(EveryRecipe, RepairsItsFaultAndNothingElse) {
  const auto& c = GetParam();
  repo.commit_file("f.txt", "base\n", "base");
  c.setup(repo, scratch.path());
  const RepoSnapshot before_damage = snapshot(repo);
  c.damage(repo, scratch.path());
  RepoSnapshot expected = c.baseline == Baseline::BeforeDamage ? before_damage : snapshot(repo);
  std::optional<std::string> flight_ref;
  std::optional<std::string> flight_tip;
  if (c.deleted_branch) {
    flight_ref = "refs/heads/" + *c.deleted_branch;
    flight_tip = before_damage.refs.at(*flight_ref);
    git_domain::flight::FlightEvent event;
    event.id = "fe-1";
    event.repository_id = "repo-1";
    event.timestamp = git_domain::time::iso_now();
    event.type = git_domain::flight::FlightEventType::RefChange;
    event.title = "Branch deleted: " + *c.deleted_branch;
    event.ref_movements = {{*flight_ref, flight_tip, std::nullopt}};
    ASSERT_TRUE(recorder->record(event).has_value());
  }

  const auto report = scan();
  const auto* group = group_for(report, c.recipe);
  // A lock is recommended for quarantine only while no git process runs on
  // the machine, which other programs here may not allow.
  if (c.recipe != "stale-lock-quarantine") {
    ASSERT_NE(group, nullptr) << "the planted fault is found";
  }
  std::vector<std::string> finding_ids;
  if (group != nullptr) {
    for (const auto& f : group->findings) finding_ids.push_back(f.id);
  }
  auto pack = repair_engine::evidence::capture(git(), false);
  // Other programs on this shared machine may run git right now.
  pack.live_git_process = false;
  auto outcome = run_direct(c.recipe, pack, finding_ids, false, flight_ref, flight_tip);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
  EXPECT_EQ(outcome->run.result, RepairResult::VerifiedHealthy) << outcome->transaction.redacted_error.value_or("");
  for (const auto& check : outcome->checks) EXPECT_TRUE(check.passed) << check.description;

  EXPECT_EQ(group_for(scan(), c.recipe), nullptr) << "the fault is gone on a rescan";
  c.gone(repo, scratch.path());
  c.change(expected, repo);
  EXPECT_EQ(snapshot(repo), expected);
}

void nothing(GitRepo&, const fs::path&) {}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, EveryRecipe,
    ::testing::Values(
        RecipeCase{"indexRebuild", "repair-index-rebuild",
                   [](GitRepo& r, const fs::path&) {
                     r.write("f.txt", "staged\n");
                     r.write("new.txt", "new and staged\n");
                     r.git({"add", "f.txt", "new.txt"});
                     r.write("f.txt", "unstaged on top\n");
                   },
                   [](GitRepo& r, const fs::path&) {
                     const fs::path index = r.path() / ".git/index";
                     std::string bytes = kovra_testing::read_file(index);
                     bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
                     kovra_testing::write_file(index, bytes);
                   }},
        RecipeCase{"staleLock", "stale-lock-quarantine", nothing,
                   [](GitRepo& r, const fs::path&) {
                     kovra_testing::write_file(r.path() / ".git/index.lock", "left behind");
                   },
                   Baseline::BeforeDamage, [](RepoSnapshot&, GitRepo&) {},
                   [](GitRepo& r, const fs::path&) { EXPECT_FALSE(fs::exists(r.path() / ".git/index.lock")); }},
        RecipeCase{"interruptedMerge", "interrupted-merge-recovery",
                   [](GitRepo& r, const fs::path&) {
                     r.git({"checkout", "-b", "topic"});
                     r.commit_file("f.txt", "topic\n", "topic change");
                     r.git({"checkout", "main"});
                     r.commit_file("f.txt", "main\n", "main change");
                   },
                   [](GitRepo& r, const fs::path&) { ASSERT_NE(r.git_result({"merge", "topic"}).exit_code, 0); },
                   Baseline::BeforeDamage, [](RepoSnapshot&, GitRepo&) {},
                   [](GitRepo& r, const fs::path&) { EXPECT_FALSE(fs::exists(r.path() / ".git/MERGE_HEAD")); }},
        RecipeCase{"interruptedRebase", "interrupted-rebase-recovery",
                   [](GitRepo& r, const fs::path&) {
                     r.git({"checkout", "-b", "topic"});
                     r.commit_file("f.txt", "topic\n", "topic change");
                     r.git({"checkout", "main"});
                     r.commit_file("f.txt", "main\n", "main change");
                     r.git({"checkout", "topic"});
                   },
                   [](GitRepo& r, const fs::path&) { ASSERT_NE(r.git_result({"rebase", "main"}).exit_code, 0); },
                   Baseline::BeforeDamage, [](RepoSnapshot&, GitRepo&) {},
                   [](GitRepo& r, const fs::path&) { EXPECT_FALSE(fs::exists(r.path() / ".git/rebase-merge")); }},
        RecipeCase{"deletedBranch", "deleted-branch-recovery",
                   [](GitRepo& r, const fs::path&) {
                     r.git({"checkout", "-b", "feature"});
                     r.commit_file("b.txt", "b\n", "feature work");
                     r.git({"checkout", "main"});
                   },
                   [](GitRepo& r, const fs::path&) { r.git({"branch", "-D", "feature"}); },
                   Baseline::BeforeDamage, [](RepoSnapshot&, GitRepo&) {}, [](GitRepo&, const fs::path&) {},
                   "feature"},
        RecipeCase{"detachedHead", "detached-head-preservation",
                   [](GitRepo& r, const fs::path&) {
                     r.git({"checkout", "--detach"});
                     r.commit_file("g.txt", "g\n", "detached work");
                   },
                   nothing, Baseline::AfterDamage,
                   [](RepoSnapshot& s, GitRepo& r) { s.refs["refs/heads/kovra-recovery-detached"] = r.head(); }},
        RecipeCase{"movedWorktree", "moved-worktree-repair",
                   [](GitRepo& r, const fs::path& scratch) {
                     r.git({"worktree", "add", "-b", "side", (scratch / "wt").string()});
                   },
                   [](GitRepo&, const fs::path& scratch) { fs::rename(scratch / "wt", scratch / "wt-moved"); },
                   Baseline::BeforeDamage, [](RepoSnapshot&, GitRepo&) {},
                   [](GitRepo& r, const fs::path& scratch) {
                     const std::string listed = r.git({"worktree", "list", "--porcelain"});
                     EXPECT_NE(listed.find(fs::canonical(scratch / "wt-moved").string()), std::string::npos) << listed;
                     EXPECT_EQ(listed.find("prunable"), std::string::npos) << listed;
                   }},
        // The checked-out branch tracks a local branch (remote "."), which is
        // valid; only the other branch's upstream is broken, and only it is
        // cleared.
        RecipeCase{"invalidUpstream", "invalid-upstream-repair",
                   [](GitRepo& r, const fs::path&) {
                     r.git({"branch", "base"});
                     r.git({"branch", "feature"});
                     r.git({"config", "branch.main.remote", "."});
                     r.git({"config", "branch.main.merge", "refs/heads/base"});
                   },
                   [](GitRepo& r, const fs::path&) {
                     r.git({"config", "branch.feature.remote", "origin"});
                     r.git({"config", "branch.feature.merge", "refs/heads/gone"});
                   }}),
    [](const auto& info) { return info.param.name; });

// ---- faults the recipes once got wrong -------------------------------------------------

class RecipeFaults : public RepairFixture {
 protected:
  repair_engine::evidence::EvidencePack capture() {
    auto pack = repair_engine::evidence::capture(git(), false);
    pack.live_git_process = false;
    return pack;
  }
};

// A second preservation of another detached tip makes a new branch; the
// first rescue keeps pointing where it did.
TEST_F(RecipeFaults, ASecondDetachedHeadRescueNeverOverwritesTheFirst) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"checkout", "--detach"});
  const std::string first = repo.commit_file("b.txt", "b\n", "detached work");
  auto one = run_direct("detached-head-preservation", capture());
  ASSERT_TRUE(one.has_value()) << one.error().to_text();
  EXPECT_EQ(one->run.result, RepairResult::VerifiedHealthy) << one->transaction.redacted_error.value_or("");

  repo.git({"checkout", "--detach", "main"});
  const std::string second = repo.commit_file("c.txt", "c\n", "other detached work");
  auto two = run_direct("detached-head-preservation", capture());
  ASSERT_TRUE(two.has_value()) << two.error().to_text();
  EXPECT_EQ(two->run.result, RepairResult::VerifiedHealthy) << two->transaction.redacted_error.value_or("");
  EXPECT_EQ(repo.rev_parse("refs/heads/kovra-recovery-detached"), first);
  EXPECT_EQ(repo.rev_parse("refs/heads/kovra-recovery-detached-2"), second);
  // The ref was created with an empty old value: git refuses if it exists.
  ASSERT_FALSE(two->transaction.command_records.empty());
  EXPECT_EQ(two->transaction.command_records.back().argv,
            (std::vector<std::string>{"git", "update-ref", "refs/heads/kovra-recovery-detached-2", second, ""}));
}

// A folder link inside the git directory leads to a neighbouring project:
// its lock file is neither found nor removed, even when named directly.
TEST_F(RecipeFaults, TheStaleLockRepairNeverLeavesTheGitDirectory) {
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::TempDir neighbour{"kovra-neighbour"};
  kovra_testing::write_file(neighbour / "Cargo.lock", "# the neighbour's lock\n");
  kovra_testing::write_file(neighbour / "HEAD", "0123456789abcdef0123456789abcdef01234567\nsecret text\n");
  fs::create_directory_symlink(neighbour.path(), repo.path() / ".git/refs/neighbour");
  fs::create_symlink(neighbour / "Cargo.lock", repo.path() / ".git/linked.lock");

  auto pack = capture();
  EXPECT_TRUE(pack.locks.empty()) << pack.locks.front().path;
  for (const auto& ref : pack.refs) EXPECT_FALSE(ref.name.starts_with("refs/neighbour")) << ref.name;

  const std::vector<std::string> planted_paths{"refs/neighbour/Cargo.lock", "linked.lock",
                                              "../../" + neighbour.path().filename().string() + "/Cargo.lock"};
  for (const std::string& planted : planted_paths) {
    SCOPED_TRACE(planted);
    auto edited = pack;
    edited.locks = {repair_engine::evidence::LockEvidence{planted, 3600}};
    auto outcome = run_direct("stale-lock-quarantine", edited);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
    EXPECT_NE(outcome->run.result, RepairResult::VerifiedHealthy);
    EXPECT_EQ(kovra_testing::read_file(neighbour / "Cargo.lock"), "# the neighbour's lock\n");
  }
}

// A version-4 index is a healthy index; rebuilding an index re-stages all
// of its entries however many; and a rebuild that cannot bring back what
// was staged never says healthy.
TEST_F(RecipeFaults, IndexLayoutsAndTheStagedContentOfARebuild) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"update-index", "--index-version", "4"});
  EXPECT_EQ(group_for(scan(), "repair-index-rebuild"), nullptr) << "a version-4 index is not corrupt";

  for (int i = 0; i < 2100; ++i) repo.write("many/f" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
  repo.git({"add", "many"});
  const std::string staged = repo.git({"ls-files", "--stage"});
  {
    const fs::path index = repo.path() / ".git/index";
    std::string bytes = kovra_testing::read_file(index);
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    kovra_testing::write_file(index, bytes);
  }
  auto rebuilt = run_direct("repair-index-rebuild", capture());
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().to_text();
  EXPECT_EQ(rebuilt->run.result, RepairResult::VerifiedHealthy) << rebuilt->transaction.redacted_error.value_or("");
  EXPECT_EQ(repo.git({"ls-files", "--stage"}), staged);

  // An index whose entries cannot be read at all: whatever was staged is
  // unknown, so the result is not healthy.
  {
    const fs::path index = repo.path() / ".git/index";
    std::string bytes = kovra_testing::read_file(index);
    bytes.replace(0, 4, "JUNK");
    kovra_testing::write_file(index, bytes);
  }
  auto blind = run_direct("repair-index-rebuild", capture());
  ASSERT_TRUE(blind.has_value()) << blind.error().to_text();
  EXPECT_EQ(blind->run.result, RepairResult::Partial);
}

// Section names are compared as git compares them, and an inline credential
// helper never shows its text in a finding.
TEST_F(RecipeFaults, RiskyConfigurationIsFoundWhateverTheCaseAndHelpersAreRedacted) {
  repo.commit_file("a.txt", "a\n", "first");
  std::string config = kovra_testing::read_file(repo.path() / ".git/config");
  config += "[Core]\n\thooksPath = /tmp/elsewhere\n[Credential]\n\thelper = !f() { echo password=hunter2; }; f\n"
            "[credential \"https://example.com\"]\n\thelper = \"!echo password=s3cret\"\n";
  kovra_testing::write_file(repo.path() / ".git/config", config);
  auto pack = capture();
  std::set<std::string> keys;
  for (const auto& [key, value] : pack.risky_config) {
    keys.insert(key);
    EXPECT_EQ(value.find("hunter2"), std::string::npos) << key;
    EXPECT_EQ(value.find("s3cret"), std::string::npos) << key;
  }
  EXPECT_TRUE(keys.contains("core.hookspath"));
  EXPECT_TRUE(keys.contains("credential.helper"));
  EXPECT_TRUE(keys.contains("credential.https://example.com.helper"));
  const auto report = scan();
  const std::string text = git_domain::json::write_text(report);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_NE(text.find("core.hookspath"), std::string::npos);
}

}  // namespace
