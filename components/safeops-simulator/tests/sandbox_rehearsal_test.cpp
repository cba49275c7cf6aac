// The rehearsals that run in a sandbox: what they report, and that their
// sandbox goes away on every way out.

#include <sys/stat.h>

#include "kovra_testing/fake_git.hpp"
#include "sim_fixture.hpp"

namespace sim_test {
namespace {

using safeops_simulator::kInProgressLimitation;

// Returns the paths in the order git prints them. Git lists the main worktree first, so index 0 is
// the user's repository and a sandbox, if registered, is found at index 1. The prefix "worktree "
// is 9 characters long, and what follows it is the path.
std::vector<std::string> worktree_paths(kovra_testing::GitRepo& repo) {
  std::vector<std::string> paths;
  std::istringstream in(repo.git({"worktree", "list", "--porcelain"}));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("worktree ")) paths.push_back(line.substr(9));
  }
  return paths;
}

// Main and clean-side part at c2, and s1 adds just side.txt, which main does not have, so the two
// sides cannot collide.
TEST(MergeRehearsal, CleanMergeReportsTheCleanTexts) {
  Scenario s = scenario();
  s.params = {{"ref", "clean-side"}};
  auto preview = s.simulate(OperationType::Merge);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->summary, "Rehearsal confirms the merge of clean-side applies cleanly.");
  EXPECT_EQ(preview->working_tree_implication, "Rehearsed in an isolated worktree: the merge applies cleanly.");
  EXPECT_TRUE(preview->files_conflicted.empty());
  EXPECT_EQ(preview->simulation_confidence, SimulationConfidence::Deterministic);
  // The planned command is replaced by the one matching the given ref, unlike the two fields
  // below.
  EXPECT_EQ(preview->exact_commands, std::vector<std::string>{"git merge --ff clean-side"});
  // Not named by the rehearsal: kept as planned.
  EXPECT_EQ(preview->simulation_limitations, "planned limitation");
  EXPECT_EQ(preview->checkpoint_scope, "planned scope");
}

// Since c2, m3 has turned a.txt from "one" into "ours" and k1 has turned it into "theirs". It is
// the one file both sides changed, so exactly one name is expected.
TEST(MergeRehearsal, ConflictingMergeListsTheFile) {
  Scenario s = scenario();
  s.params = {{"ref", "conflict-side"}};
  auto preview = s.simulate(OperationType::Merge);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->files_conflicted, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(preview->summary, "Rehearsal confirms the merge of conflict-side stops with conflicts in 1 file(s).");
  EXPECT_EQ(preview->working_tree_implication, "Rehearsed in an isolated worktree: conflicts in 1 file(s): a.txt.");
}

TEST(MergeRehearsal, WithoutASandboxFallsBackToMergeTree) {
  Scenario s = scenario();
  // A regular file stands where a parent folder would be needed, so "blocker/root" cannot be
  // created. This also holds when the tests run as root, where permission bits would not stop the
  // creation.
  kovra_testing::write_file(s.root.path() / "blocker", "a file where the sandbox root should go\n");
  s.params = {{"ref", "conflict-side"}};
  auto preview = safeops_simulator::simulate(safeops_simulator::SimulationRequest{
      planned(OperationType::Merge), s.root.path() / "blocker" / "root", s.git(), "", s.params, OperationType::Merge});
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->simulation_confidence, SimulationConfidence::Advisory);
  // The conflict is still found without a worktree, because merge-tree works on the commits' trees
  // alone.
  EXPECT_EQ(preview->files_conflicted, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(preview->simulation_limitations,
            "Sandbox creation failed; conflicts predicted via merge-tree (tree-level only, no file-level detail).");
  // With no rehearsal to confirm anything, the planned summary and command stay in place. Compare
  // the sandboxed merge, which rewrites the summary.
  EXPECT_EQ(preview->summary, "planned summary");
  EXPECT_EQ(preview->exact_commands, std::vector<std::string>{"planned command"});
}

// Merge can fall back to merge-tree when the root cannot be created. Rebase passes the failure on
// as an error, so the caller gets no preview at all.
TEST(SandboxRehearsal, OtherStrategiesReportAnUncreatableRoot) {
  Scenario s = scenario();
  kovra_testing::write_file(s.root.path() / "blocker", "x\n");
  s.params = {{"onto", "clean-side"}};
  auto result = safeops_simulator::simulate(safeops_simulator::SimulationRequest{
      planned(OperationType::Rebase), s.root.path() / "blocker" / "root", s.git(), "", s.params,
      OperationType::Rebase});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(result.error().what_happened().starts_with("cannot create sandbox root: "));
}

TEST(Simulate, OperationInProgressStopsMergeButNotRevert) {
  Scenario s = scenario();
  // A conflicting merge exits non-zero and leaves the user's repository in the middle of a merge,
  // which is the state the rest of the test depends on. The non-zero code is therefore the
  // expected result here.
  ASSERT_NE(s.repo->git_result({"merge", "conflict-side"}).exit_code, 0);  // leaves a stopped merge
  // One set of parameters serves both calls: the merge is given its ref and the revert its commit
  // list.
  s.params = {{"ref", "clean-side"}, {"oids", s.ids["m1"]}};
  auto merge = s.simulate(OperationType::Merge);
  ASSERT_TRUE(merge.has_value());
  // A merge that cannot be rehearsed still returns a preview, not an error. Its confidence drops
  // to Unavailable, the limitation gives the reason, and the planned summary is kept.
  EXPECT_EQ(merge->simulation_confidence, SimulationConfidence::Unavailable);
  EXPECT_EQ(merge->simulation_limitations, std::string(kInProgressLimitation));
  EXPECT_EQ(merge->summary, "planned summary");

  auto revert = s.simulate(OperationType::Revert);
  ASSERT_TRUE(revert.has_value());
  EXPECT_EQ(revert->simulation_confidence, SimulationConfidence::Deterministic);
  // Reverting m1 deletes x.txt, which no later commit on main touches, so it applies cleanly
  // despite the stopped merge in the user's worktree.
  EXPECT_EQ(revert->working_tree_implication, "Rehearsed: reverting 1 commit(s) applies cleanly.");
  EXPECT_EQ(revert->exact_commands, std::vector<std::string>{"planned command"});
  EXPECT_TRUE(empty_dir(s.sandbox_root()));
}

TEST(Simulate, TypesWithoutAStrategyKeepThePlan) {
  Scenario s = scenario();
  auto commit = s.simulate(OperationType::Commit);
  ASSERT_TRUE(commit.has_value());
  // Comparing the whole record catches a change in any field. For Commit the confidence alone may
  // differ from the plan, rising from Advisory to Deterministic; for LfsFetch below nothing may
  // differ.
  OperationPreview expected = planned(OperationType::Commit);
  expected.simulation_confidence = SimulationConfidence::Deterministic;
  EXPECT_EQ(*commit, expected);

  auto lfs = s.simulate(OperationType::LfsFetch);
  ASSERT_TRUE(lfs.has_value());
  EXPECT_EQ(*lfs, planned(OperationType::LfsFetch));
  // The root folder itself must not exist, which is stricter than empty_dir: neither type may have
  // started a sandbox.
  EXPECT_FALSE(fs::exists(s.sandbox_root()));
}

// One text for the keepForDebug parameter and whether the sandbox must survive the rehearsal with
// it.
struct KeepCase {
  std::string value;
  bool kept;
};

class KeepForDebug : public ::testing::TestWithParam<KeepCase> {};

// The accepted words are matched exactly, with case: "yes" keeps the sandbox while "Yes" does not.
// Any other text tried here means normal removal.
TEST_P(KeepForDebug, OnlyExactTrueValuesKeepTheSandbox) {
  Scenario s = scenario();
  s.params = {{"ref", "clean-side"}, {"keepForDebug", GetParam().value}};
  auto preview = s.simulate(OperationType::Merge);
  ASSERT_TRUE(preview.has_value());
  const auto worktrees = worktree_paths(*s.repo);
  if (GetParam().kept) {
    // Two entries are the user's repository and the kept sandbox. This must be an ASSERT, since
    // the next line reads index 1.
    ASSERT_EQ(worktrees.size(), 2U);
    const fs::path kept = worktrees[1];
    EXPECT_TRUE(kept.filename().string().starts_with("sandbox-"));
    EXPECT_TRUE(fs::exists(kept / "side.txt"));
    // For a merge the note takes the place of the planned limitation. A rebase has limitations of
    // its own and gets the note appended to them.
    EXPECT_EQ(preview->simulation_limitations, "Sandbox kept for debugging at " + kept.string());
    // Git refuses to remove a worktree with uncommitted changes unless forced, and the rehearsed
    // merge may have left some.
    s.repo->git({"worktree", "remove", "--force", kept.string()});
  } else {
    EXPECT_EQ(worktrees.size(), 1U);
    EXPECT_TRUE(empty_dir(s.sandbox_root()));
    EXPECT_EQ(preview->simulation_limitations, "planned limitation");
  }
}

INSTANTIATE_TEST_SUITE_P(Values, KeepForDebug,
                         ::testing::Values(KeepCase{"yes", true}, KeepCase{"1", true}, KeepCase{"true", true},
                                           KeepCase{"on", false}, KeepCase{"Yes", false}, KeepCase{"", false}));

TEST(CherryPickRehearsal, StopsAtTheConflictingSecondCommit) {
  Scenario s = scenario();
  // s1 adds side.txt and applies. k1 then changes a.txt from "one" to "theirs" while main holds
  // "ours", so the pick stops there with c2 still waiting behind it.
  s.params = {{"oids", s.ids["s1"] + "," + s.ids["k1"] + "," + s.ids["c2"]}};
  auto preview = s.simulate(OperationType::CherryPick);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->working_tree_implication, "Rehearsed: the pick conflicts (see conflicted files).");
  EXPECT_EQ(preview->files_conflicted, std::vector<std::string>{"a.txt"});
}

TEST(CherryPickRehearsal, CleanPickCountsTheCommits) {
  Scenario s = scenario();
  s.params = {{"oids", s.ids["s1"]}};
  auto preview = s.simulate(OperationType::CherryPick);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->working_tree_implication, "Rehearsed: 1 commit(s) apply cleanly (no commit made).");
  EXPECT_EQ(preview->exact_commands, std::vector<std::string>{"git cherry-pick " + s.ids["s1"]});
}

TEST(CherryPickRehearsal, MissingOidsFailBeforeAnythingRuns) {
  Scenario s = scenario();
  auto result = s.simulate(OperationType::CherryPick);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002");
  // The root folder is absent, so the missing parameter was noticed before a sandbox was prepared.
  EXPECT_FALSE(fs::exists(s.sandbox_root()));
}

// A case's planned_files are what the plan already lists as overwritten, and expected is that list
// after the rehearsal has merged in its own findings.
struct ResetCase {
  std::string name;
  Params params;
  std::vector<std::string> planned_files;
  std::vector<std::string> expected;
};

class ResetRehearsal : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetRehearsal, MergesAndSortsTheOverwrittenFiles) {
  Scenario s = scenario();
  // Commit ids exist only once scenario() has run, but the cases are built earlier, when the tests
  // are registered. The text "<c1>" stands in for the id until this line swaps it.
  for (auto [key, value] : GetParam().params) s.params[key] = value == "<c1>" ? s.ids["c1"] : value;
  OperationPreview plan = planned(OperationType::Reset);
  plan.files_overwritten = GetParam().planned_files;
  auto preview = safeops_simulator::simulate(safeops_simulator::SimulationRequest{
      plan, s.sandbox_root(), s.git(), "", s.params, OperationType::Reset});
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->files_overwritten, GetParam().expected);
  EXPECT_EQ(preview->simulation_confidence, SimulationConfidence::Deterministic);
}

// With no parameters nothing is added and the planned list is just sorted, so z, b, b becomes b,
// b, z with the duplicate kept. A hard reset to c1 touches a, b, x and y, the files changed since
// c1. Merged with the planned z and b this gives a, b, x, y, z, with b listed once although both
// sides name it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResetRehearsal,
    ::testing::Values(ResetCase{"DefaultModeAndTarget", {}, {"z.txt", "b.txt", "b.txt"}, {"b.txt", "b.txt", "z.txt"}},
                      ResetCase{"HardToFirstCommit",
                                {{"mode", "hard"}, {"target", "<c1>"}},
                                {"z.txt", "b.txt"},
                                {"a.txt", "b.txt", "x.txt", "y.txt", "z.txt"}}),
    [](const auto& info) { return info.param.name; });

TEST(ResetRehearsalErrors, UnknownModeIsRefusedBeforeAnythingRuns) {
  Scenario s = scenario();
  s.params = {{"mode", "pathspec-from-file=/etc/passwd"}};
  auto result = s.simulate(OperationType::Reset);
  ASSERT_FALSE(result.has_value());
  // The text names the four accepted modes, so a new mode has to be added here as well.
  EXPECT_EQ(result.error().what_happened(), "mode must be soft, mixed, hard or keep");
  EXPECT_FALSE(fs::exists(s.sandbox_root()));
}

// Main and clean-side meet at c2, so m1, m2 and m3 are replayed, listed oldest first.
TEST(RebaseRehearsal, CleanReplayPairsEveryCommit) {
  Scenario s = scenario();
  s.params = {{"onto", "clean-side"}};
  auto preview = s.simulate(OperationType::Rebase);
  ASSERT_TRUE(preview.has_value());
  ASSERT_EQ(preview->commits_rewritten.size(), 3U);
  EXPECT_EQ(preview->commits_rewritten[0].before, s.ids["m1"]);
  EXPECT_EQ(preview->commits_rewritten[0].subject, "main one");
  for (const auto& c : preview->commits_rewritten) {
    // A replayed commit has a different parent and therefore a different id. The length check
    // proves that it is a full id and not the "(not reached)" marker.
    EXPECT_NE(c.after, c.before);
    EXPECT_EQ(c.after.size(), 40U);
  }
  EXPECT_EQ(preview->working_tree_implication,
            "Rehearsed in an isolated worktree: 3 commit(s) replay cleanly onto clean-side.");
  EXPECT_EQ(preview->simulation_limitations,
            "New ids come from the rehearsal; execution re-mints them (committer timestamp).");
  EXPECT_EQ(preview->exact_commands, std::vector<std::string>{"git rebase clean-side"});
}

// m1 and m2 add new files and replay onto k1 without trouble. m3 changes a.txt, which k1 changed
// too, so the replay stops there. The stopping commit gets the marker itself, as it has no new id.
TEST(RebaseRehearsal, ConflictAtTheThirdCommitMarksTheRestNotReached) {
  Scenario s = scenario();
  s.params = {{"onto", "conflict-side"}};
  auto preview = s.simulate(OperationType::Rebase);
  ASSERT_TRUE(preview.has_value());
  ASSERT_EQ(preview->commits_rewritten.size(), 3U);
  EXPECT_NE(preview->commits_rewritten[0].after, "(not reached)");
  EXPECT_NE(preview->commits_rewritten[1].after, "(not reached)");
  EXPECT_EQ(preview->commits_rewritten[2].after, "(not reached)");
  EXPECT_EQ(preview->files_conflicted, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(preview->working_tree_implication,
            "Rehearsed in an isolated worktree: the replay stops with conflicts in 1 file(s): a.txt.");
  // A replay that stops halfway must leave neither a registered worktree nor a folder behind.
  EXPECT_EQ(worktree_paths(*s.repo).size(), 1U);
  EXPECT_TRUE(empty_dir(s.sandbox_root()));
}

TEST(RebaseRehearsal, InteractiveRebaseUsesThePreparedTodoAndRemovesIt) {
  Scenario s = scenario();
  s.params = {{"onto", "clean-side"},
              {"actions", "[{\"action\":\"pick\",\"oid\":\"" + s.ids["m2"] + "\"},{\"action\":\"drop\",\"oid\":\"" +
                              s.ids["m3"] + "\"}]"},
              {"keepForDebug", "1"}};
  auto preview = s.simulate(OperationType::InteractiveRebase);
  ASSERT_TRUE(preview.has_value());
  const auto worktrees = worktree_paths(*s.repo);
  ASSERT_EQ(worktrees.size(), 2U);
  const fs::path kept = worktrees[1];
  // The drop took effect: the kept sandbox holds m2 but not m3's a.txt.
  EXPECT_EQ(kovra_testing::read_file(kept / "a.txt"), "one\n");
  // y.txt comes from the picked m2, and side.txt from s1, which shows that the replay was based on
  // clean-side.
  EXPECT_TRUE(fs::exists(kept / "y.txt"));
  EXPECT_TRUE(fs::exists(kept / "side.txt"));
  EXPECT_EQ(preview->simulation_limitations,
            "New ids come from the rehearsal; execution re-mints them (committer timestamp). reword/edit run as "
            "pick in v1 (no editor round-trip). Sandbox kept for debugging at " +
                kept.string());
  // Only the kept sandbox remains in the root: the todo folder is gone.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(s.sandbox_root())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{kept.filename().string()});
  s.repo->git({"worktree", "remove", "--force", kept.string()});
}

TEST(RebaseRehearsal, ListsAndPairsOnlyTheOldestFifty) {
  Scenario s = scenario();
  std::vector<std::string> made;
  // Each commit writes a different number into n.txt, so none is empty. Together with m1, m2 and
  // m3 that makes 60 commits to replay, ten more than the preview lists.
  for (int i = 0; i < 57; ++i) {
    made.push_back(s.repo->commit_file("n.txt", std::to_string(i) + "\n", "bulk " + std::to_string(i)));
  }
  s.params = {{"onto", "clean-side"}};
  auto preview = s.simulate(OperationType::Rebase);
  ASSERT_TRUE(preview.has_value());
  ASSERT_EQ(preview->commits_rewritten.size(), 50U);  // m1, m2, m3 and the first 47 bulk commits
  EXPECT_EQ(preview->commits_rewritten[0].before, s.ids["m1"]);
  // Index 49 is the fiftieth entry. Three places go to m1, m2 and m3, so it holds bulk commit 49 -
  // 3 = 46, counted from zero.
  EXPECT_EQ(preview->commits_rewritten[49].before, made[46]);
  EXPECT_EQ(preview->commits_rewritten[49].subject, "bulk 46");
  // Having an id on the last listed entry shows that old and new commits are paired from the
  // oldest end.
  EXPECT_NE(preview->commits_rewritten[49].after, "(not reached)");
  EXPECT_EQ(preview->working_tree_implication,
            "Rehearsed in an isolated worktree: 50 commit(s) replay cleanly onto clean-side.");
}

TEST(MergeRehearsal, RefusedMergeIsNotCleanWithNoFiles) {
  Scenario s = scenario();
  s.repo->git({"checkout", "-q", "--orphan", "unrelated"});
  // An orphan checkout keeps the previous branch's files staged. Clearing them leaves the new root
  // commit with u.txt alone.
  s.repo->git({"rm", "-q", "-rf", "."});
  s.repo->commit_file("u.txt", "u\n", "unrelated root");
  s.repo->checkout("main");
  s.params = {{"ref", "unrelated"}};
  auto preview = s.simulate(OperationType::Merge);
  ASSERT_TRUE(preview.has_value());
  EXPECT_TRUE(preview->files_conflicted.empty());
  // Git refuses to merge histories without a common ancestor, so there are no conflicted files to
  // name. The failed exit still counts as a stop, which gives a count of 0 and nothing between the
  // colon and the full stop.
  EXPECT_EQ(preview->working_tree_implication, "Rehearsed in an isolated worktree: conflicts in 0 file(s): .");
  EXPECT_EQ(preview->summary, "Rehearsal confirms the merge of unrelated stops with conflicts in 0 file(s).");
}

// The user's own configuration and hooks must not let a rehearsal reach
// outside its sandbox: a rebase that would move the user's branches, conflict
// resolutions recorded in the shared cache, hooks that write into the user's
// working tree.
TEST(SandboxIsolation, UserConfigurationAndHooksStayInside) {
  Scenario s = scenario();
  auto& r = *s.repo;
  // The branch sits on m1, inside the range being rebased. With rebase.updateRefs on, git would
  // move such a branch to the rewritten commit.
  r.branch("mid", s.ids["m1"]);
  r.git({"config", "rebase.updateRefs", "true"});
  r.git({"config", "rerere.enabled", "true"});
  // The path is absolute because a hook fired by the sandbox would run with the sandbox as its
  // folder, and the trace must land in the user's working tree.
  const fs::path marker = r.path() / "hook-ran.txt";
  for (const char* hook : {"post-checkout", "post-rewrite", "pre-rebase", "post-merge"}) {
    const fs::path path = r.path() / ".git" / "hooks" / hook;
    kovra_testing::write_file(path, "#!/bin/sh\necho ran >> '" + marker.string() + "'\n");
    // Git skips hooks that are not executable, and without this line the test would pass without
    // testing them.
    fs::permissions(path, fs::perms::owner_all);
  }
  // Taken after the configuration and hooks are in place, so the test's own setup is not counted
  // as a change.
  const RepoSnapshot before = snapshot(r);
  // The two rehearsals trigger different settings: a rebase that completes would update branches,
  // and a merge that conflicts would record its conflict for reuse.
  s.params = {{"onto", "clean-side"}};
  ASSERT_TRUE(s.simulate(OperationType::Rebase).has_value());
  s.params = {{"ref", "conflict-side"}};
  ASSERT_TRUE(s.simulate(OperationType::Merge).has_value());
  expect_same(before, snapshot(r));
  EXPECT_FALSE(fs::exists(marker));
  // The snapshot's file walk skips .git, so the conflict cache needs a check of its own.
  EXPECT_FALSE(fs::exists(r.path() / ".git" / "rr-cache"));
  EXPECT_EQ(r.rev_parse("mid"), s.ids["m1"]);
}

// A git that dies by a signal in the middle of the rehearsal (after it has
// started changing the sandbox) is a finding, not an error, and the sandbox
// is still removed.
TEST(SandboxIsolation, GitKilledMidRehearsalStillCleansUp) {
  Scenario s = scenario();
  // The script hands every call to the real git. When an argument is --no-commit it first lets the
  // real command finish and then kills its own shell, so the sandbox already holds the conflicted
  // merge when the caller sees the signal. The final exec passes other exit codes through
  // unchanged.
  const kovra_testing::FakeGit dying_git(
      "for a in \"$@\"; do\n"
      "  if [ \"$a\" = \"--no-commit\" ]; then \"$G\" \"$@\" >/dev/null 2>&1; kill -9 $$; fi\n"
      "done\n"
      "exec \"$G\" \"$@\"");
  const RepoSnapshot before = snapshot(*s.repo);
  // Just the rehearsal uses the dying program; the snapshots go through the repository's own git
  // calls.
  const GitCli dying(dying_git.program(), s.repo->path());
  s.params = {{"ref", "conflict-side"}};
  auto preview = safeops_simulator::simulate(safeops_simulator::SimulationRequest{
      planned(OperationType::Merge), s.sandbox_root(), dying, "", s.params, OperationType::Merge});
  ASSERT_TRUE(preview.has_value());
  // The file can still be named because the conflict was already recorded in the sandbox before
  // the kill.
  EXPECT_EQ(preview->files_conflicted, std::vector<std::string>{"a.txt"});
  expect_same(before, snapshot(*s.repo));
  EXPECT_TRUE(empty_dir(s.sandbox_root()));
}

TEST(Sandbox, DestructionWithoutCleanupRemovesTheWorktree) {
  Scenario s = scenario();
  const RepoSnapshot before = snapshot(*s.repo);
  {
    // The inner block ends the sandbox's life with no cleanup call, so its removal is left to the
    // destructor.
    auto sandbox = safeops_simulator::Sandbox::create(s.git(), s.sandbox_root(), false);
    ASSERT_TRUE(sandbox.has_value());
    EXPECT_TRUE(fs::exists(sandbox->dir() / "a.txt"));
    EXPECT_EQ(worktree_paths(*s.repo).size(), 2U);
    // A conflicting merge leaves the worktree with unresolved changes, the state in which git
    // refuses an unforced removal.
    ASSERT_TRUE(sandbox->git().run({"merge", "--no-commit", "--no-ff", "conflict-side"}).has_value() == false);
  }
  expect_same(before, snapshot(*s.repo));
  EXPECT_TRUE(empty_dir(s.sandbox_root()));
}

// Cleanup removes only its own registration: another worktree of the user
// whose folder is missing right now (an unmounted disk) stays registered.
TEST(Sandbox, CleanupLeavesOtherMissingWorktreesRegistered) {
  Scenario s = scenario();
  kovra_testing::TempDir elsewhere("kovra-sim-away");
  const fs::path away = elsewhere.path() / "away";
  s.repo->git({"worktree", "add", "-q", away.string(), "clean-side"});
  // The folder moves away while its registration stays. A general "git worktree prune" during
  // cleanup would drop that entry too.
  fs::rename(away, elsewhere.path() / "moved");
  s.params = {{"ref", "clean-side"}};
  ASSERT_TRUE(s.simulate(OperationType::Merge).has_value());
  const auto worktrees = worktree_paths(*s.repo);
  EXPECT_NE(std::find(worktrees.begin(), worktrees.end(), away.string()), worktrees.end());
  // The user's repository and the missing worktree remain, and the sandbox's own entry is gone.
  EXPECT_EQ(worktrees.size(), 2U);
}

}  // namespace
}  // namespace sim_test
