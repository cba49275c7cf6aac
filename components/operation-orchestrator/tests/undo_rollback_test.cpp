// The undo suite, rollback half: a git that runs step k of an operation and
// then reports failure. The run must end rolled back from its checkpoint
// with the repository exactly as it was before (apart from the leftovers
// named per case); a commit must end with the outcome its reconciliation
// proves: the commit landed (needs review), nothing moved (failed, or rolled
// back when there is a checkpoint), or unknown (needs review).

#include <gtest/gtest.h>

#include "operation_orchestrator/command_builder.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

// The arguments of planned step k (from 1) of a journaled operation, with a
// commit id made during the run matched by "*".
std::vector<std::string> step_args(Harness& h, const std::string& operation_id, std::size_t k) {
  // The plan is built afresh from the journaled type, input parameters and observations, so the
  // arguments come from the stored record and not from a list copied into the test.
  auto tx = h.o().journal().get(operation_id);
  EXPECT_TRUE(tx && *tx);
  auto planned = operation_orchestrator::commands::build_commands(h.git(), (**tx).type, (**tx).input_parameters,
                                                                  (**tx).observations);
  EXPECT_TRUE(planned) << (planned ? "" : planned.error().debug_string());
  // A function that returns a value cannot use the fatal ASSERT macros, so a plan that is too
  // short is reported with ADD_FAILURE and an empty list goes back. k must be at least 1, since
  // only the upper end is checked here.
  if (!planned || planned->size() < k) {
    ADD_FAILURE() << "the plan has no step " << k;
    return {};
  }
  std::vector<std::string> args = (*planned)[k - 1].args;
  for (auto& a : args) {
    // The whole argument has to equal the placeholder; one that merely contains it stays as
    // planned and is matched literally.
    if (a == "<new-commit-oid>") a = "*";
  }
  return args;
}

// One row of the rollback table. The last three members have defaults but are filled by position,
// so a row that needs prepare must spell out failing_step and leftovers too, as in "1, {},
// unstage_all".
struct RollbackCase {
  std::string name;
  T type;
  // Called with the prepared copy of the world, so a revision such as main~2 is resolved to the id
  // it has there.
  std::function<Params(const World&)> params;
  // Counted from 1. It picks the step to sabotage and is also the number of executed steps the
  // journal must show afterwards.
  std::size_t failing_step = 1;
  std::vector<Leftover> leftovers = {};
  // Brings the repository into the state the operation starts from; null when the plain copy will
  // do.
  std::function<void(const World&)> prepare = nullptr;
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const RollbackCase& c, std::ostream* os) { *os << c.name; }

std::vector<RollbackCase> rollback_cases() {
  // The target is an id looked up when the case runs, because no repository exists yet while the
  // table is being built.
  const auto hard_reset = [](const World& w) { return Params{{"mode", "hard"}, {"target", w.rev("main~2")}}; };
  // Shared by three rows that differ only in the step that fails: 1 is the stash, 2 the checkout,
  // 3 the pop. Together they stop the same plan at each of those points.
  const auto switch_with_stash = [](const World&) {
    return Params{{"ref", "topic"}, {"stash", "true"}, {"fromBranch", "main"}};
  };
  // Rows with the same parameters and another failing_step check that a rollback works from each
  // depth of the plan, as the two discard rows do for the tracked step and the untracked one.
  return {
      {"reset_hard", T::Reset, hard_reset},
      {"reset_mixed", T::Reset, [](const World& w) { return Params{{"mode", "mixed"}, {"target", w.rev("main~2")}}; }},
      {"switch_branch", T::SwitchBranch, [](const World&) { return Params{{"ref", "topic"}}; }},
      {"switch_with_stash_after_the_stash", T::SwitchBranch, switch_with_stash, 1},
      {"switch_with_stash_after_the_checkout", T::SwitchBranch, switch_with_stash, 2},
      {"switch_with_stash_after_the_pop", T::SwitchBranch, switch_with_stash, 3, {}},
      {"checkout_detached", T::Checkout, [](const World&) { return Params{{"ref", "topic"}}; }},
      {"restore_staged_and_worktree", T::Restore,
       [](const World&) { return Params{{"paths", "dir/b.txt,staged-new.txt"}, {"staged", "true"}}; }},
      {"discard_after_the_tracked_step", T::Discard,
       [](const World&) { return Params{{"paths", "a.txt,rep.txt,tool.sh,nested,dangling"}}; }, 1},
      {"discard_after_the_untracked_step", T::Discard,
       [](const World&) { return Params{{"paths", "a.txt,rep.txt,tool.sh,nested,dangling"}}; }, 2},
      {"clean", T::Clean, [](const World&) { return Params{}; }, 1, {},
       [](const World& w) { fs::remove(w.repo() / "big.bin"); }},
      {"merge", T::Merge, [](const World&) { return Params{{"ref", "topic"}}; }, 1, {}, unstage_all},
      {"rebase", T::Rebase, [](const World&) { return Params{{"onto", "topic"}}; }, 1, {},
       stash_local_changes},
      {"interactive_rebase", T::InteractiveRebase,
       [](const World& w) {
         // The raw string pieces join to [{"action":"drop","oid":"<id of main>"}]. With main~1 as
         // the base, the commit at main is the one to be replayed, and the action drops it.
         return Params{{"onto", w.rev("main~1")},
                       {"actions", R"([{"action":"drop","oid":")" + w.rev("main") + R"("}])"}};
       },
       1, {}, stash_local_changes},
      {"pull_with_rebase", T::Pull, [](const World&) { return Params{{"mode", "rebase"}}; }, 1,
       {},
       incoming_commit_on_origin},
      {"stash_apply", T::StashApply, [](const World&) { return Params{{"index", "1"}}; }, 1, {}},
      {"stash_pop_with_untracked_files", T::StashApply,
       [](const World&) { return Params{{"index", "0"}, {"pop", "true"}}; }, 1, {}},
      {"stash_drop", T::StashDrop, [](const World&) { return Params{{"index", "1"}}; }},
      {"stash_branch", T::StashBranch, [](const World&) { return Params{{"index", "1"}, {"branch", "from-stash"}}; }, 1,
       {}},
      {"fetch_with_prune", T::Fetch, [](const World&) { return Params{{"remote", "origin"}, {"prune", "true"}}; }, 1,
       {}, drop_topic_on_origin},
      {"abort_of_a_conflicted_merge", T::OperationAbort, [](const World&) { return Params{}; }, 1, {},
       conflicted_merge},
      {"commit_onto_a_new_branch_before_any_ref_moved", T::Commit,
       [](const World&) { return Params{{"message", "m"}, {"newBranchName", "nb"}}; }, 1},
  };
}

class UndoByRollback : public testing::TestWithParam<RollbackCase> {};

// Each case works on its own copy of the world: plan with the ordinary git, arm the fault for one
// step, execute through the faulty git, then compare the repository with the snapshot taken at the
// start.
TEST_P(UndoByRollback, AFailureAfterAStepRanRollsTheRepositoryBack) {
  const RollbackCase& c = GetParam();
  World w = World::copy();
  // Must come before the snapshot, so that what it changes belongs to the state the rollback has
  // to bring back.
  if (c.prepare) c.prepare(w);
  Harness h(w);
  FaultyGit faulty(w);
  // Taken before planning, so a trace left by the planning itself would show up as a difference as
  // well.
  const Snapshot before = snapshot(w);

  auto preview = h.plan(c.type, c.params(w));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // An unmet precondition stops the case here with its description, so it cannot be mistaken for
  // the effect of the injected failure.
  for (const auto& p : preview->preconditions) ASSERT_TRUE(p.satisfied) << p.description;
  // Possible only after planning, because the arguments are derived from the journal entry that
  // the preview's operation id names.
  faulty.arm(step_args(h, *preview->operation_id, c.failing_step));

  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  // If the arguments armed above no longer match what the engine runs, the fault stays silent;
  // this tells that apart from a wrong rollback.
  EXPECT_TRUE(faulty.fired()) << "the armed step never ran";
  ASSERT_TRUE(done->checkpoint_id);
  EXPECT_EQ(done->status, OperationStatus::RolledBack)
      << done->redacted_error.value_or("") << "\n"
      << (done->validation_results.empty() ? "" : done->validation_results.back().description);
  // The sabotaged step did run, so it counts as executed, and no step may follow it: with
  // failing_step 2 exactly two are expected.
  EXPECT_EQ(done->executed_steps.size(), c.failing_step);
  // The stored record must carry the same final status as the returned one, since later readers
  // see only the journal.
  EXPECT_EQ(h.o().journal().get(done->id)->value().status, done->status);
  // An empty text means no difference beyond the leftovers the case names.
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id, c.leftovers)), "")
      << "differences after the rollback";
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, UndoByRollback, testing::ValuesIn(rollback_cases()),
                         [](const testing::TestParamInfo<RollbackCase>& info) { return info.param.name; });

// ---- commits -------------------------------------------------------------------------------

struct CommitCase {
  std::string name;
  Params params;
  // Counted from 1. On the current branch, step 1 makes the commit object and step 2 updates the
  // ref; a new branch adds step 3, which attaches HEAD.
  std::size_t failing_step;
  std::string after_script;  // another process acting right after the step
  OperationStatus status;
  std::string reason;  // the end of redactedError; empty: not looked at
  // Looks at the repository and the finished record after the status check; null when the status
  // and reason say enough.
  std::function<void(const World&, const OperationTransaction&, const Snapshot& before)> check;
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

// Compared word for word with the end of the engine's message, so a change of wording there has to
// be made here too.
constexpr std::string_view kLanded =
    "The commit exists even though Git returned failure. Do not retry; inspect the linked operation and repository "
    "first.";
constexpr std::string_view kUncertain =
    "Git was dispatched, but the commit outcome is uncertain. Do not retry; inspect the linked operation and "
    "repository first.";

std::vector<CommitCase> commit_cases() {
  const Params on_main = {{"message", "m"}};
  const Params new_branch = {{"message", "m"}, {"newBranchName", "nb"}};
  const auto unchanged = [](const World& w, const OperationTransaction&, const Snapshot& before) {
    EXPECT_EQ(describe(before, snapshot(w), {}), "") << "nothing may have moved";
  };
  // The ref is captured by value because the returned check runs long after this call has ended.
  const auto landed_on = [](std::string ref) {
    return [ref](const World& w, const OperationTransaction& tx, const Snapshot&) {
      // Guards the index below. A fatal failure here leaves only this lambda, not the test that
      // calls it.
      ASSERT_FALSE(tx.affected_refs.empty());
      // The recorded tip is compared with what the ref really points to after the run, so a
      // made-up or outdated id in the journal would fail.
      EXPECT_EQ(tx.affected_refs[0].after, w.rev(ref));
      EXPECT_EQ(tx.observations.generated_commit, w.rev(ref));
    };
  };
  // Right after the ref update, another process moves the branch to a
  // different commit with the same tree: nothing proves whose commit it is.
  const std::string interloper =
      "c=$(git commit-tree -m interloper \"$(git rev-parse refs/heads/nb^{tree})\")\n"
      "git update-ref refs/heads/nb \"$c\"\n";
  return {
      {"unchanged_when_the_commit_object_step_fails", on_main, 1, "", OperationStatus::Failed, "", unchanged},
      {"proven_when_the_ref_update_landed", on_main, 2, "", OperationStatus::RequiresIntervention,
       std::string(kLanded), landed_on("main")},
      {"proven_on_a_new_branch_after_head_was_attached", new_branch, 3, "", OperationStatus::RequiresIntervention,
       std::string(kLanded), landed_on("nb")},
      {"unknown_when_the_ref_moved_to_another_commit", new_branch, 2, interloper,
       OperationStatus::RequiresIntervention, std::string(kUncertain), nullptr},
  };
}

class CommitOutcome : public testing::TestWithParam<CommitCase> {};

// Unlike the rollback test, this one asks for no checkpoint: the outcome has to follow from what
// can be proven about the refs after the failure.
TEST_P(CommitOutcome, IsReconciledAsItHappened) {
  const CommitCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  FaultyGit faulty(w);
  const Snapshot before = snapshot(w);
  auto preview = h.plan(T::Commit, c.params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // An empty script means that nobody else acts between the step and the reported failure.
  faulty.arm(step_args(h, *preview->operation_id, c.failing_step), c.after_script);

  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_TRUE(faulty.fired());
  EXPECT_EQ(done->status, c.status) << done->redacted_error.value_or("");
  if (!c.reason.empty()) {
    // Only the end is compared, which leaves room for other text in front of the fixed sentence.
    EXPECT_TRUE(done->redacted_error.value_or("").ends_with(c.reason)) << done->redacted_error.value_or("");
  }
  if (c.check) c.check(w, *done, before);
}

INSTANTIATE_TEST_SUITE_P(Commits, CommitOutcome, testing::ValuesIn(commit_cases()),
                         [](const testing::TestParamInfo<CommitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test
