// Push, pull, discard and command-refresh rehearsals, and the shared helpers.

#include <algorithm>

#include "sim_fixture.hpp"

namespace sim_test {
namespace {

using git_domain::operations::Precondition;

// Compares whole elements: a warning that merely contains the text does not count.
bool contains(const std::vector<std::string>& items, std::string_view text) {
  return std::find(items.begin(), items.end(), text) != items.end();
}

// A second clone of origin that publishes a commit the repository has not
// fetched.
std::unique_ptr<kovra_testing::GitRepo> push_from_elsewhere(Scenario& s, kovra_testing::TempDir& parent) {
  const fs::path path = parent.path() / "other";
  s.repo->git({"clone", "-q", s.origin->path().string(), path.string()});
  // The clone lives in the caller's temporary folder, so that folder must be declared before the
  // returned object and outlive it.
  auto other = std::make_unique<kovra_testing::GitRepo>(path, s.repo->shared_home());
  // The new commit is stored as "o1" so that tests can name it. After the push, origin's main is
  // at o1 while the first repository's origin/main stays where it was until that repository
  // fetches.
  s.ids["o1"] = other->commit_file("o.txt", "other\n", "from elsewhere");
  other->git({"push", "-q", "origin", "main"});
  return other;
}

const std::string kRemoteMoved = "The remote moved since your last fetch: fetch and re-simulate before forcing.";

// Local main, origin/main and the remote all stand at m3, so the lease basis is fresh and both
// commit counts are 0. The precondition shows the first seven characters of m3.
TEST(PushRehearsal, ForcePushWithAFreshLease) {
  Scenario s = scenario();
  s.params = {{"ref", "main"}};
  auto preview = s.simulate(OperationType::ForcePush);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->preconditions,
            (std::vector<Precondition>{{"Lease basis is fresh (" + s.ids["m3"].substr(0, 7) + ")", true}}));
  EXPECT_FALSE(contains(preview->provider_policy_warnings, kRemoteMoved));
  EXPECT_EQ(preview->summary,
            "Force-push replaces the remote tip: 0 remote commit(s) become unreachable from the branch, 0 local "
            "commit(s) are published. The lease aborts if the remote moved since the basis was recorded.");
  EXPECT_EQ(preview->remote_implication,
            "Recovery ref refs/kovra/recover/main-pre-force-push is preserved at the current remote tip before "
            "pushing.");
  EXPECT_EQ(preview->simulation_confidence, SimulationConfidence::High);
  EXPECT_EQ(preview->simulation_limitations,
            "Local result is exact (dry-run + ancestry); remote hooks and policies may still differ. The lease is "
            "re-validated immediately before execution.");
  // Both sides of the refspec are written as full refs, so a tag with the same name cannot be
  // meant by mistake.
  EXPECT_EQ(preview->exact_commands,
            std::vector<std::string>{"git push --force-with-lease origin refs/heads/main:refs/heads/main"});
}

// The remote is at o1 but origin/main still says m3. A stale basis is not an error: the preview is
// returned with its single precondition unsatisfied and a warning to fetch first.
TEST(PushRehearsal, ForcePushAfterTheRemoteMovedWithoutAFetch) {
  Scenario s = scenario();
  kovra_testing::TempDir parent("kovra-sim-other");
  auto other = push_from_elsewhere(s, parent);
  s.params = {{"ref", "main"}};
  auto preview = s.simulate(OperationType::ForcePush);
  ASSERT_TRUE(preview.has_value());
  ASSERT_EQ(preview->preconditions.size(), 1U);
  EXPECT_FALSE(preview->preconditions[0].satisfied);
  EXPECT_TRUE(contains(preview->provider_policy_warnings, kRemoteMoved));
}

// The fetch moves origin/main to o1, so the lease is fresh again and only the cost remains. Local
// main does not contain o1, which makes it the one commit the forced push would drop.
TEST(PushRehearsal, ForcePushAfterAFetchCountsTheDroppedCommits) {
  Scenario s = scenario();
  kovra_testing::TempDir parent("kovra-sim-other");
  auto other = push_from_elsewhere(s, parent);
  s.repo->git({"fetch", "-q", "origin"});
  s.params = {{"ref", "main"}};
  auto preview = s.simulate(OperationType::ForcePush);
  ASSERT_TRUE(preview.has_value());
  EXPECT_TRUE(preview->preconditions[0].satisfied);
  EXPECT_EQ(preview->commits_unreachable,
            (std::vector<git_domain::operations::UnreachableCommit>{{s.ids["o1"], "from elsewhere", false}}));
  EXPECT_TRUE(preview->summary.starts_with("Force-push replaces the remote tip: 1 remote commit(s) become"));
}

// With no remote branch there is no tip to compare or to drop. The precondition holds as "new
// branch", and the summary stays as planned because nothing is replaced.
TEST(PushRehearsal, ForcePushOfABranchTheRemoteHasNot) {
  Scenario s = scenario();
  s.repo->branch("topic");
  s.params = {{"ref", "topic"}};
  auto preview = s.simulate(OperationType::ForcePush);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->preconditions, (std::vector<Precondition>{{"Lease basis is fresh (new branch)", true}}));
  EXPECT_EQ(preview->remote_implication, "New remote branch origin/topic (no upstream exists yet).");
  EXPECT_EQ(preview->summary, "planned summary");
}

// Local main and the remote each have a commit the other lacks, so git's dry run rejects the push.
// The rejection becomes a false precondition in a successful preview, not an error.
TEST(PushRehearsal, RejectedFastForwardAddsAnUnsatisfiedPrecondition) {
  Scenario s = scenario();
  kovra_testing::TempDir parent("kovra-sim-other");
  auto other = push_from_elsewhere(s, parent);
  s.repo->commit_file("local.txt", "local\n", "local work");
  auto preview = s.simulate(OperationType::Push);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->preconditions,
            (std::vector<Precondition>{{"Dry-run push is not rejected (non-fast-forward)", false}}));
}

TEST(PushRehearsal, PublishedCountStopsAtTen) {
  Scenario s = scenario();
  // Twelve commits are made but the message below says 10: the count is capped, so a reported 10
  // can mean ten or more.
  for (int i = 0; i < 12; ++i) s.repo->commit_file("n.txt", std::to_string(i) + "\n", "local " + std::to_string(i));
  auto preview = s.simulate(OperationType::Push);
  ASSERT_TRUE(preview.has_value());
  // A dry run that is accepted adds no precondition at all, not a satisfied one.
  EXPECT_TRUE(preview->preconditions.empty());
  EXPECT_EQ(preview->remote_implication, "10 commit(s) would be published to origin/main (dry-run verified).");
  // The dry run left the remote and the tracking ref where they were.
  EXPECT_EQ(s.repo->rev_parse("origin/main"), s.ids["m3"]);
  EXPECT_EQ(trimmed(s.origin->git({"rev-parse", "main"})), s.ids["m3"]);
}

// A branch name and whether pushing it should bring the warning about protected branches.
struct ProtectedCase {
  std::string branch;
  bool warned;
};

class ProtectedBranch : public ::testing::TestWithParam<ProtectedCase> {};

// The warning quotes the branch name and is compared in full, so a change of wording in the
// strategy fails the cases that expect it. Cases that expect no warning would still pass then.
TEST_P(ProtectedBranch, WarnsForLikelyProtectedNames) {
  Scenario s = scenario();
  // The scenario already has main, and git refuses to create a branch that exists.
  if (GetParam().branch != "main") s.repo->branch(GetParam().branch);
  s.params = {{"ref", GetParam().branch}};
  auto preview = s.simulate(OperationType::Push);
  ASSERT_TRUE(preview.has_value());
  const std::string warning = "\"" + GetParam().branch +
                              "\" looks like a protected branch; server-side rules may reject the push (the policy "
                              "engine lands in a later phase).";
  EXPECT_EQ(contains(preview->provider_policy_warnings, warning), GetParam().warned);
}

// The negative cases mark the edges of the match: "mainline" shows that a name is not matched by
// its beginning, "Main" that case matters, and "releases-1" that the release family needs its
// slash.
INSTANTIATE_TEST_SUITE_P(Names, ProtectedBranch,
                         ::testing::Values(ProtectedCase{"main", true}, ProtectedCase{"master", true},
                                           ProtectedCase{"develop", true}, ProtectedCase{"release/1.0", true},
                                           ProtectedCase{"mainline", false}, ProtectedCase{"Main", false},
                                           ProtectedCase{"releases-1", false}));

// A remote that begins with dashes would be read by git as an option, and this one names a program
// to run. The request must be refused with an error, and the missing marker shows that the program
// did not run.
TEST(PushRehearsal, RefusesAnOptionShapedRemote) {
  Scenario s = scenario();
  const fs::path marker = s.root.path() / "ran";
  s.params = {{"remote", "--upload-pack=touch " + marker.string()}};
  auto result = s.simulate(OperationType::Push);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002");
  EXPECT_FALSE(fs::exists(marker));
}

// Without a "ref" parameter the push takes the current branch; a detached HEAD has none, so the
// rehearsal fails and names the parameter it needs.
TEST(PushRehearsal, DetachedHeadNeedsARef) {
  Scenario s = scenario();
  s.repo->git({"checkout", "-q", "--detach"});
  auto result = s.simulate(OperationType::Push);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().what_happened(), "detached HEAD: parameter \"ref\" is required");
}

// The limitation a pull preview gets when the plan brought none of its own.
const std::string kPullNote =
    "The merge/rebase part is rehearsed locally; the fetch may bring different commits by execution time.";

// With no incoming commits no sandbox is created, not even its root folder, although keepForDebug
// is set. The second half clears the planned limitation and calls the simulator directly: a
// limitation from the plan is kept, and the standard note fills only an empty one.
TEST(PullRehearsal, NothingIncomingRehearsesNothing) {
  Scenario s = scenario();
  s.params = {{"keepForDebug", "1"}};
  auto preview = s.simulate(OperationType::Pull);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->simulation_confidence, SimulationConfidence::High);
  EXPECT_EQ(preview->simulation_limitations, "planned limitation");
  EXPECT_FALSE(fs::exists(s.sandbox_root()));

  OperationPreview plan = planned(OperationType::Pull);
  plan.simulation_limitations.reset();
  auto unplanned = safeops_simulator::simulate(safeops_simulator::SimulationRequest{
      plan, s.sandbox_root(), s.git(), "", s.params, OperationType::Pull});
  ASSERT_TRUE(unplanned.has_value());
  EXPECT_EQ(unplanned->simulation_limitations, kPullNote);
}

// Three pulls run over the same fetched state: a merge that leaves the repository unchanged, one
// that keeps its sandbox, and one in rebase mode. The fetch comes first because the rehearsal
// counts what the tracking ref already holds.
TEST(PullRehearsal, IncomingCommitsAreMergedInTheSandbox) {
  Scenario s = scenario();
  kovra_testing::TempDir parent("kovra-sim-other");
  auto other = push_from_elsewhere(s, parent);
  s.repo->git({"fetch", "-q", "origin"});
  const RepoSnapshot before = snapshot(*s.repo);
  auto preview = s.simulate(OperationType::Pull);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->working_tree_implication, "Rehearsed: the 1 incoming commit(s) merge cleanly.");
  EXPECT_EQ(preview->simulation_confidence, SimulationConfidence::High);
  expect_same(before, snapshot(*s.repo));

  s.params = {{"keepForDebug", "1"}};
  auto kept = s.simulate(OperationType::Pull);
  ASSERT_TRUE(kept.has_value());
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(s.sandbox_root())) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1U);
  // The kept sandbox's path replaces the planned limitation, so whoever reads the preview can find
  // the folder.
  EXPECT_EQ(kept->simulation_limitations, "Sandbox kept for debugging at " + left[0].string());
  // A kept sandbox is a registered worktree, so it is removed through git, which drops the
  // registration together with the folder.
  s.repo->git({"worktree", "remove", "--force", left[0].string()});

  // In rebase mode the implication stays as planned, even though the same commit is incoming.
  s.params = {{"mode", "rebase"}};
  auto rebase_mode = s.simulate(OperationType::Pull);
  ASSERT_TRUE(rebase_mode.has_value());
  EXPECT_EQ(rebase_mode->working_tree_implication, "planned implication");
}

// Only changes under the named paths count. b.txt is modified while x.txt is named, so the first
// preview keeps its planned implication and is still Deterministic, as nothing would be lost.
TEST(DiscardRehearsal, MeasuresOnlyChangedPaths) {
  Scenario s = scenario();
  s.repo->write("b.txt", "changed\n");
  s.params = {{"paths", "[\"x.txt\"]"}};
  auto unchanged = s.simulate(OperationType::Discard);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->working_tree_implication, "planned implication");
  EXPECT_EQ(unchanged->simulation_confidence, SimulationConfidence::Deterministic);

  s.params = {{"paths", "[\"b.txt\"]"}};
  // Restore shares the strategy with Discard, so it must give the same kind of measurement. One
  // line of b.txt was replaced, which git counts as 1 insertion and 1 deletion.
  auto changed = s.simulate(OperationType::Restore);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->working_tree_implication,
            "1 file changed, 1 insertion(+), 1 deletion(-): captured in the checkpoint before anything is "
            "discarded.");
}

// A hunk or line discard names its selection, not paths: the rehearsal
// measures exactly the selected hunk and leaves the rest of the file out.
TEST(DiscardRehearsal, MeasuresTheSelectedHunkOnly) {
  Scenario s = scenario();
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
  s.repo->commit_file("f.txt", lines, "thirty lines");
  std::string edited = lines;
  edited.replace(edited.find("line 2\n"), 7, "LINE 2\nextra\n");
  edited.replace(edited.find("line 28\n"), 8, "LINE 28\n");
  s.repo->write("f.txt", edited);

  auto diff = s.git().file_diff_with_display("f.txt", false, std::nullopt);
  ASSERT_TRUE(diff) << diff.error().what_happened();
  ASSERT_EQ(diff->hunks.size(), 2U);
  git_domain::PartialDiffMutationRequest selection;
  selection.path = "f.txt";
  // The token ties the selection to the state of the file the diff was made from; the stale case
  // at the end relies on it.
  selection.expected_state_token = diff->state_token;
  // An empty second field takes the hunk as a whole, as the counts below confirm.
  selection.selections.push_back({diff->hunks[0].id, {}});
  s.params = {{"partialDiff", git_domain::json::write_text(selection)}};
  const RepoSnapshot before = snapshot(*s.repo);
  auto preview = s.simulate(OperationType::Discard);
  ASSERT_TRUE(preview) << preview.error().what_happened();
  EXPECT_EQ(preview->working_tree_implication,
            "The selected change in f.txt, 2 insertion(s)(+) and 1 deletion(s)(-): captured in the checkpoint "
            "before anything is discarded.");
  EXPECT_EQ(preview->simulation_confidence, SimulationConfidence::Deterministic);
  EXPECT_EQ(preview->exact_commands, (std::vector<std::string>{"git apply --reverse --unidiff-zero"}));
  expect_same(before, snapshot(*s.repo));

  // A file that changed after the diff was shown is refused, as the run would be.
  s.repo->write("f.txt", edited + "line 31\n");
  // The added line changes the file but not the selection, which still carries the old token, so
  // the rehearsal fails instead of measuring a different change.
  auto stale = s.simulate(OperationType::Discard);
  ASSERT_FALSE(stale);
}

// Read as a pattern, "*.txt" would match the modified b.txt and produce a measurement. Taken
// literally it names no changed file, so the planned implication remains.
TEST(DiscardRehearsal, PathsAreNeverPatterns) {
  Scenario s = scenario();
  s.repo->write("b.txt", "changed\n");
  s.params = {{"paths", "[\"*.txt\"]"}};
  auto preview = s.simulate(OperationType::Discard);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->working_tree_implication, "planned implication");
}

// Comparing the whole preview shows that a clean changes nothing but the confidence and the
// commands. For the worktree removal the planned command must be gone while the summary stays.
TEST(CommandRefresh, CleanAndWorktreeRemoveOnlyRefreshTheCommands) {
  Scenario s = scenario();
  auto clean = s.simulate(OperationType::Clean);
  ASSERT_TRUE(clean.has_value());
  OperationPreview expected = planned(OperationType::Clean);
  expected.simulation_confidence = SimulationConfidence::Deterministic;
  expected.exact_commands = {"git clean -f -d"};
  EXPECT_EQ(*clean, expected);

  kovra_testing::TempDir parent("kovra-sim-wt");
  const fs::path wt = parent.path() / "wt";
  // The removal is rehearsed against a worktree that git really knows, checked out on a branch
  // that is not in use in the main folder.
  s.repo->git({"worktree", "add", "-q", wt.string(), "clean-side"});
  s.params = {{"path", wt.string()}};
  auto removal = s.simulate(OperationType::WorktreeRemove);
  ASSERT_TRUE(removal.has_value()) << removal.error().what_happened();
  EXPECT_EQ(removal->simulation_confidence, SimulationConfidence::Deterministic);
  EXPECT_NE(removal->exact_commands, std::vector<std::string>{"planned command"});
  EXPECT_EQ(removal->summary, "planned summary");
}

// ---- helpers ------------------------------------------------------------------

TEST(ConflictedPaths, ReportsPathsWithBlanksWhole) {
  Scenario s = scenario();
  auto& r = *s.repo;
  r.checkout("clean-side");
  r.commit_file("my file.txt", "side\n", "side blank");
  r.checkout("main");
  r.commit_file("my file.txt", "main\n", "main blank");
  ASSERT_NE(r.git_result({"merge", "clean-side"}).exit_code, 0);
  EXPECT_EQ(safeops_simulator::conflicted_paths(s.git()), std::vector<std::string>{"my file.txt"});
}

// The working folder does not exist, so the status call fails and the failure shows up as an empty
// list, the same answer as for a repository without conflicts.
TEST(ConflictedPaths, StatusFailureGivesNone) {
  kovra_testing::TempDir plain("kovra-sim-plain");
  EXPECT_TRUE(safeops_simulator::conflicted_paths(GitCli("git", plain.path() / "missing")).empty());
}

// The last pair matters to callers: when git cannot be started the result is not clean but names
// no path. That combination means there is no prediction, whereas a real conflict also lists its
// files, here a.txt.
TEST(MergeTreeConflicts, CleanAndConflictingPairs) {
  Scenario s = scenario();
  EXPECT_EQ(safeops_simulator::merge_tree_conflicts(s.git(), "main", "clean-side"),
            (safeops_simulator::MergeTreePrediction{true, {}}));
  EXPECT_EQ(safeops_simulator::merge_tree_conflicts(s.git(), "main", "conflict-side"),
            (safeops_simulator::MergeTreePrediction{false, {"a.txt"}}));
  EXPECT_EQ(safeops_simulator::merge_tree_conflicts(GitCli("/nonexistent/git", s.repo->path()), "main", "main"),
            (safeops_simulator::MergeTreePrediction{false, {}}));
}

TEST(SplitZ, DropsEmptyPiecesAndReplacesBadBytes) {
  // The explicit length keeps the NULs inside the literal from ending the string. It stops at 8
  // bytes, right after 0xff, so the last piece has no closing NUL and must still be returned, as
  // the UTF-8 replacement character.
  EXPECT_EQ(safeops_simulator::split_z(std::string("a\0\0b c\0\xff\0", 8)),
            (std::vector<std::string>{"a", "b c", "\xEF\xBF\xBD"}));
  EXPECT_TRUE(safeops_simulator::split_z("").empty());
}

}  // namespace
}  // namespace sim_test
