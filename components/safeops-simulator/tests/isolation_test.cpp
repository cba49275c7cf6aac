// Every rehearsal, whatever its outcome, leaves the user's repository
// exactly as it found it: refs, HEAD, index bytes, worktrees, stash, working
// tree, reflog and configuration; and leaves the sandbox root empty.

#include "operation_orchestrator/planner.hpp"
#include "safeops_simulator/simulator.hpp"
#include "sim_fixture.hpp"

namespace sim_test {
namespace {

// One rehearsal and its expected outcome. A confidence means it must succeed, and error_code is
// then ignored; without one it must fail with exactly error_code.
struct IsolationCase {
  std::string name;
  OperationType type;
  Params params;  // "<id>" tokens are replaced by scenario ids
  std::optional<SimulationConfidence> confidence;  // none: the rehearsal fails
  std::string error_code;                          // when it fails
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const IsolationCase& c, std::ostream* os) { *os << c.name; }

class RehearsalIsolation : public ::testing::TestWithParam<IsolationCase> {};

// Whether the index agrees with the time stamps on disk when the rehearsal starts. StatDirty
// catches a rehearsal that quietly refreshes the index, which the settled state would not reveal.
enum class Clock { Settled, StatDirty };

// Runs each case twice, once per clock state, on a scenario built anew, so nothing from the first
// round can hide or cause a difference in the second. Isolation is checked before the outcome, and
// so also for rehearsals that are meant to fail.
TEST_P(RehearsalIsolation, LeavesTheUserRepositoryUnchanged) {
  const IsolationCase& c = GetParam();
  for (const Clock clock : {Clock::Settled, Clock::StatDirty}) {
    SCOPED_TRACE(clock == Clock::Settled ? "settled index" : "time stamp of a tracked file changed");
    kovra_testing::TempDir other("kovra-sim-wt");
    Scenario s = busy_scenario(other);
    // The pair is copied because the value is rewritten. A token is replaced only when it is the
    // whole value: "<s1>" becomes the id stored under "s1", while "x<s1>" would stay as written.
    for (auto [key, value] : c.params) {
      for (const auto& [token, id] : s.ids) {
        if (value == "<" + token + ">") value = id;
      }
      s.params[key] = value;
    }
    // A signing program that leaves a mark: nothing a rehearsal commits may
    // be signed with the user's key.
    const fs::path signer = s.root.path() / "signer.sh";
    const fs::path signed_mark = s.root.path() / "signed";
    // The script touches the mark and then exits with 1, so a commit that tried to sign would both
    // leave a trace and fail.
    kovra_testing::write_file(signer, "#!/bin/sh\ntouch '" + signed_mark.string() + "'\nexit 1\n");
    fs::permissions(signer, fs::perms::owner_all);
    // The configuration is part of what must stay the same, so these writes have to come before
    // the first snapshot.
    s.repo->git({"config", "commit.gpgSign", "true"});
    s.repo->git({"config", "gpg.program", signer.string()});
    if (clock == Clock::StatDirty) {
      // Same bytes, new time stamp: the index no longer matches the file's
      // stat data, and any refresh would rewrite it.
      const fs::path tracked = s.repo->path() / "x.txt";
      fs::last_write_time(tracked, fs::last_write_time(tracked) - std::chrono::hours(1));
    }
    // Nothing may touch the repository between the two snapshots except the rehearsal itself; all
    // assertions wait until the second one is taken.
    const RepoSnapshot before = snapshot(*s.repo);
    auto result = s.simulate(c.type);
    const RepoSnapshot after = snapshot(*s.repo);

    expect_same(before, after);
    EXPECT_FALSE(fs::exists(signed_mark)) << "the rehearsal ran the repository's signing program";
    EXPECT_TRUE(empty_dir(s.sandbox_root())) << "the sandbox root still holds files";
    if (c.confidence) {
      ASSERT_TRUE(result.has_value()) << result.error().code() << " " << result.error().what_happened();
      EXPECT_EQ(result->simulation_confidence, *c.confidence);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code(), c.error_code);
    }
  }
}

// Building the plan, before any rehearsal, must also leave the index alone. The time stamp of
// x.txt is moved back an hour with its bytes unchanged, so a refresh of the index would show up in
// the comparison.
TEST(PlanningIsolation, AHardResetPlanLeavesAStatDirtyIndexAlone) {
  kovra_testing::TempDir other("kovra-sim-wt");
  Scenario s = busy_scenario(other);
  const fs::path tracked = s.repo->path() / "x.txt";
  fs::last_write_time(tracked, fs::last_write_time(tracked) - std::chrono::hours(1));
  const RepoSnapshot before = snapshot(*s.repo);
  auto plan = operation_orchestrator::plan::build_plan(s.git(), OperationType::Reset, "intent",
                                                       {{"mode", "hard"}, {"target", s.ids["c1"]}});
  ASSERT_TRUE(plan.has_value()) << plan.error().what_happened();
  expect_same(before, snapshot(*s.repo));
  // The plan must still have looked at the working tree: its summary has to mention the
  // uncommitted changes that a hard reset overwrites.
  EXPECT_NE(plan->summary.find("file(s) with uncommitted changes are overwritten"), std::string::npos)
      << plan->summary;
}

// Cleaning up must remove both the folders and git's record of the worktree, yet spare the user's
// own worktree and any folder that is not a leftover. Only the registered sandbox is reported as
// removed; the empty scratch folder goes without being listed.
TEST(LeftoverSandboxes, AreRemovedWithTheirRegistrationAndTheUsersWorktreesStay) {
  kovra_testing::TempDir other("kovra-sim-wt");
  Scenario s = busy_scenario(other);
  const fs::path scratch = s.root.path() / "capsules" / "repo-1";
  // Two rehearsals a crash cut short: one registered worktree with its
  // folder, one scratch folder git never got to.
  auto kept = safeops_simulator::Sandbox::create(s.git(), scratch / ".tmp-crashed", true);
  ASSERT_TRUE(kept.has_value()) << kept.error().what_happened();
  // The path is copied now because its last component is needed after the cleanup to look for
  // git's record of it.
  const fs::path sandbox_dir = kept->dir();
  fs::create_directories(scratch / ".tmp-empty");
  // A neighbour without the ".tmp-" prefix, which has to survive.
  fs::create_directories(scratch / "a-capsule");
  // Makes sure the sandbox really is registered first; otherwise its absence from the list
  // afterwards would prove nothing.
  ASSERT_NE(s.repo->git({"worktree", "list", "--porcelain"}).find(sandbox_dir.filename().string()), std::string::npos);

  const auto removed = safeops_simulator::remove_leftover_sandboxes(s.git(), scratch);
  ASSERT_EQ(removed.size(), 1U);
  EXPECT_EQ(removed[0].filename(), sandbox_dir.filename());
  const std::string listed = s.repo->git({"worktree", "list", "--porcelain"});
  EXPECT_EQ(listed.find("sandbox-"), std::string::npos) << listed;
  EXPECT_NE(listed.find((other.path() / "other").filename().string()), std::string::npos) << "the user's worktree went";
  // Git keeps its data for a linked worktree under .git/worktrees, here in a folder named after
  // the sandbox. If that stayed behind, the registration would outlive the folder.
  EXPECT_FALSE(fs::exists(s.repo->path() / ".git" / "worktrees" / sandbox_dir.filename()));
  EXPECT_FALSE(fs::exists(scratch / ".tmp-crashed"));
  EXPECT_FALSE(fs::exists(scratch / ".tmp-empty"));
  EXPECT_TRUE(fs::exists(scratch / "a-capsule"));
}

using T = OperationType;
using C = SimulationConfidence;

// Covers clean, conflicting and failing roads. A conflict is a successful rehearsal with a
// Deterministic preview, while an unknown ref is an error. The Commit case has no strategy and
// takes the dispatcher's default road. The case name becomes part of the test name, so it must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AllRoads, RehearsalIsolation,
    ::testing::Values(
        IsolationCase{"MergeClean", T::Merge, {{"ref", "clean-side"}}, C::Deterministic, ""},
        IsolationCase{"MergeConflict", T::Merge, {{"ref", "conflict-side"}}, C::Deterministic, ""},
        IsolationCase{"MergeUnknownRef", T::Merge, {{"ref", "no-such-branch"}}, std::nullopt, "KVR-OPERATION-0002"},
        IsolationCase{"CherryPickClean", T::CherryPick, {{"oids", "<s1>"}}, C::Deterministic, ""},
        IsolationCase{"CherryPickConflict", T::CherryPick, {{"oids", "<k1>"}}, C::Deterministic, ""},
        IsolationCase{"Revert", T::Revert, {{"oids", "<m1>"}}, C::Deterministic, ""},
        IsolationCase{"ResetHard", T::Reset, {{"mode", "hard"}, {"target", "<c1>"}}, C::Deterministic, ""},
        IsolationCase{"ResetSoft", T::Reset, {{"mode", "soft"}, {"target", "<c2>"}}, C::Deterministic, ""},
        IsolationCase{"ResetUnknownTarget", T::Reset, {{"target", "no-such-commit"}}, std::nullopt,
                      "KVR-GIT-RUNTIME-0003"},
        IsolationCase{"RebaseClean", T::Rebase, {{"onto", "clean-side"}}, C::Deterministic, ""},
        IsolationCase{"RebaseConflict", T::Rebase, {{"onto", "conflict-side"}}, C::Deterministic, ""},
        IsolationCase{"RebaseUnknownOnto", T::Rebase, {{"onto", "no-such-base"}}, std::nullopt,
                      "KVR-OPERATION-0002"},
        IsolationCase{"Pull", T::Pull, {}, C::High, ""},
        IsolationCase{"Push", T::Push, {}, C::High, ""},
        IsolationCase{"ForcePush", T::ForcePush, {{"ref", "clean-side"}}, C::High, ""},
        IsolationCase{"Discard", T::Discard, {{"paths", "b.txt"}}, C::Deterministic, ""},
        IsolationCase{"DiscardOfATouchedFile", T::Discard, {{"paths", "x.txt"}}, C::Deterministic, ""},
        IsolationCase{"Commit", T::Commit, {{"message", "m"}}, C::Deterministic, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sim_test
