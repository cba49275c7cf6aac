// Runs whose git reports a failure after its main command did its work (a
// hook failing after the change, a command that writes and then exits with
// an error), for every operation type that runs on a local repository. Each
// ends in one of three ways, judged by a snapshot of the whole repository:
// rolled back from its checkpoint exactly; failed with every change named
// and the undo it offers giving the snapshot back; or with the changes named
// that nothing here can put back.

#include <gtest/gtest.h>

#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test::failed_runs {
namespace {

using git_domain::operations::UndoKind;
using operation_orchestrator::undo_route_of;
using T = OperationType;

// The stage row searches for this prefix on its own, next to the text that names the change. Other
// rows search only for the fragment that names what moved, so a change to this wording breaks that
// one row.
constexpr std::string_view kChanged = "Git reported a failure after the run had changed the repository: ";

// The arguments of the plan's last command: the one that does the work.
std::vector<std::string> main_command(Harness& h, const std::string& operation_id) {
  // The plan step has already written the operation to the journal, so this must be called after
  // planning. The commands are rebuilt from the journaled type, parameters and observations, so
  // that the arguments match those the run will issue.
  auto tx = h.o().journal().get(operation_id);
  EXPECT_TRUE(tx && *tx);
  // ASSERT macros cannot be used in a function that returns a value. The expectation above records
  // the failure, and the early return keeps the lines below from dereferencing an empty result.
  // The check on the built commands does the same before back() is called.
  if (!tx || !*tx) return {};
  auto planned = operation_orchestrator::commands::build_commands(h.git(), (**tx).type, (**tx).input_parameters,
                                                                  (**tx).observations);
  EXPECT_TRUE(planned && !planned->empty()) << (planned ? "no commands" : planned.error().debug_string());
  if (!planned || planned->empty()) return {};
  return planned->back().args;
}

// Looks for the text as a substring of any single validation result. Callers pass one fragment at
// a time, so two fragments may be found in the same result or in different ones, in any order.
bool results_hold(const OperationTransaction& tx, const std::string& text) {
  return std::ranges::any_of(tx.validation_results,
                             [&](const auto& r) { return r.description.find(text) != std::string::npos; });
}

// How the repository comes back after the failed run.
enum class Back {
  // Rolled back from the checkpoint as the run ended: nothing differs.
  Rollback,
  // The run failed and names what it changed; the undo it offers is run and
  // gives the snapshot back.
  Inverse,
  // What changed is named, with no way back offered here (no inverse exists,
  // or the checkpoint cannot hold it).
  Named,
};

// One row of the table below. Rows are filled by position, so a row that sets a late field must
// also fill the defaulted ones before it: remote_branch_delete passes {} and nullptr just to reach
// stays_changed.
struct FailedCase {
  std::string name;
  T type;
  // A function rather than a value, because commit ids and paths exist only once the case has its
  // own copy of the repository. It is called after prepare, so it sees what prepare did.
  std::function<Params(const World&)> params;
  Back back;
  OperationStatus status;
  // Texts the result must hold, each naming a change.
  std::vector<std::string> named = {};
  // Differences that may remain after the rollback or the undo, each with its reason. The Named
  // outcome does not read them, since nothing is put back there.
  std::vector<Leftover> leftovers = {};
  // Runs before the snapshot is taken, so what it changes counts as the starting state and must be
  // there again after an undo.
  std::function<void(const World&)> prepare = nullptr;
  // Whether the local repository stays changed (false: only the server or
  // the Git folder's records outside the snapshot are).
  bool stays_changed = true;
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const FailedCase& c, std::ostream* os) { *os << c.name; }

// A commit on main that origin lacks, local changes stashed first.
void commit_ahead_of_origin(const World& w) {
  // The commit below takes the whole index, so staged changes left in place would end up in it
  // beside ahead.txt.
  stash_local_changes(w);
  w.write("ahead.txt", "ahead\n");
  w.git({"add", "ahead.txt"});
  w.git({"commit", "-q", "-m", "ahead"});
  settle(w.repo());
  // Brings the file times and sizes recorded in the index up to date now. Otherwise a later git
  // command could rewrite the index for that reason alone, and the snapshots, which compare its
  // bytes, would show a difference no operation made.
  w.git({"update-index", "-q", "--refresh"});
}

// The fixture's changes left unstaged: a pick or revert refuses to run over
// staged ones, and runs over unstaged edits of other files.
void unstaged_only(const World& w) {
  unstage_all(w);
  // With -q the refresh goes on past files that differ from the index. Here such files are
  // expected, as the unstaged edits are still in the working tree.
  w.git({"update-index", "-q", "--refresh"});
}

// Shared by the cherry-pick and revert rows and by the UndoOfAPick tests below, whose undo is a
// reset as well.
const std::vector<Leftover> kResetMarks = {
    {"index bytes", "the undo writes the index again; its entries are compared"},
    {"marker ORIG_HEAD", "the undo is a reset, which records where it moved from"}};

// Called while googletest registers the suite, before any test body runs. No repository copy
// exists yet, so whatever depends on one stays inside a lambda.
std::vector<FailedCase> failed_cases() {
  const auto none = [](const World&) { return Params{}; };
  return {
      // Without a checkpoint: the changes are named, and undone where an
      // inverse exists.
      {"stage", T::Stage, [](const World&) { return Params{{"paths", "a.txt"}}; }, Back::Named, OperationStatus::Failed,
       {std::string(kChanged), "the index was written"}},
      {"unstage", T::Unstage, [](const World&) { return Params{{"paths", "dir/b.txt"}}; }, Back::Named,
       OperationStatus::Failed, {"the index was written"}},
      {"branch_create", T::BranchCreate, [](const World&) { return Params{{"name", "made"}, {"startPoint", "main"}}; },
       Back::Inverse, OperationStatus::Failed, {"refs/heads/made was created at "}},
      {"branch_delete", T::BranchDelete, [](const World&) { return Params{{"name", "lp"}, {"force", "true"}}; },
       Back::Inverse, OperationStatus::Failed, {"refs/heads/lp was deleted (it was at "}},
      {"branch_rename", T::BranchRename, [](const World&) { return Params{{"oldName", "lp"}, {"newName", "lp2"}}; },
       Back::Inverse, OperationStatus::Failed,
       {"refs/heads/lp was deleted (it was at ", "refs/heads/lp2 was created at "}},
      {"branch_set_upstream", T::BranchSetUpstream,
       [](const World&) { return Params{{"branch", "lp"}, {"remote", "origin"}, {"upstreamBranch", "main"}}; },
       Back::Inverse, OperationStatus::Failed, {"the repository's configuration was written"}},
      {"branch_unset_upstream", T::BranchUnsetUpstream, [](const World&) { return Params{{"branch", "main"}}; },
       Back::Inverse, OperationStatus::Failed, {"the repository's configuration was written"}},
      {"tag_create", T::TagCreate, [](const World&) { return Params{{"name", "v9"}}; }, Back::Named,
       OperationStatus::Failed, {"refs/tags/v9 was created at "}},
      {"lost_work_recover", T::LostWorkRecover,
       [](const World& w) { return Params{{"candidateOid", w.rev("topic~1")}, {"branchName", "rec"}}; },
       Back::Inverse, OperationStatus::Failed, {"refs/heads/rec was created at "}},
      // A pull is taken back by the reset to the tip the journal recorded, a
      // push by sending the server's earlier tip back.
      {"pull_with_merge", T::Pull, [](const World&) { return Params{{"mode", "merge"}}; }, Back::Inverse,
       OperationStatus::Failed, {"refs/heads/main moved from "},
       {{"ref refs/remotes/origin/main", "the pull's fetch only adds what the server has"},
        {"marker FETCH_HEAD", "git's note of the pull's fetch"},
        {"marker ORIG_HEAD", "the undo is a reset, which records where it moved from"},
        {"index bytes", "the undo writes the index again; its entries are compared"}},
       incoming_commit_on_origin},
      {"push", T::Push, none, Back::Inverse, OperationStatus::Failed, {"refs/remotes/origin/main moved from "},
       {{"ref refs/kovra/recover/force-push/origin/main/", "the undo keeps the tip it overwrote, for its own undo"}},
       commit_ahead_of_origin},
      {"remote_add", T::RemoteAdd,
       [](const World& w) { return Params{{"name", "other"}, {"url", w.origin().string()}}; }, Back::Inverse,
       OperationStatus::Failed, {"the repository's configuration was written"}},
      {"remote_rename", T::RemoteRename,
       [](const World&) { return Params{{"oldName", "origin"}, {"newName", "upstream"}}; }, Back::Inverse,
       OperationStatus::Failed,
       {"refs/remotes/upstream/main was created at ", "refs/remotes/origin/main was deleted",
        "the repository's configuration was written"}},
      {"remote_set_url", T::RemoteSetUrl,
       [](const World& w) { return Params{{"name", "origin"}, {"url", (w.root() / "elsewhere.git").string()}}; },
       Back::Named, OperationStatus::Failed, {"the repository's configuration was written"}},
      {"cherry_pick", T::CherryPick, [](const World& w) { return Params{{"oids", w.rev("topic~1")}}; },
       Back::Inverse, OperationStatus::Failed, {"refs/heads/main moved from "}, kResetMarks, unstaged_only},
      {"revert", T::Revert, [](const World& w) { return Params{{"oids", w.rev("main")}}; }, Back::Inverse,
       OperationStatus::Failed, {"refs/heads/main moved from "}, kResetMarks, unstaged_only},
      // The user's edits are in the entry the push made: named, and popped
      // back by the undo.
      {"stash_push", T::StashCreate, none, Back::Inverse, OperationStatus::Failed,
       {"refs/stash moved from ", "The changes set aside are kept in stash entry stash@{0} ("},
       {{"index bytes", "the undo writes the index again; its entries are compared"},
        {"marker AUTO_MERGE", "git's record of the tree the pop's automatic merge produced"}}},
      {"worktree_create", T::WorktreeCreate,
       [](const World& w) {
         // With createBranch this one command makes two things, the worktree and its branch. The
         // row expects both to be named, and the undo has to take both back for the snapshot to
         // match.
         return Params{{"path", (w.root() / "wt2").string()}, {"branch", "wt2-branch"}, {"createBranch", "true"}};
       },
       Back::Inverse, OperationStatus::Failed, {"linked worktree wt2 was added", "refs/heads/wt2-branch was created"}},
      {"worktree_lock", T::WorktreeLock, [](const World& w) { return Params{{"path", w.wt().string()}}; },
       Back::Inverse, OperationStatus::Failed, {"linked worktree wt was locked"}},
      {"worktree_unlock", T::WorktreeUnlock, [](const World& w) { return Params{{"path", w.wt().string()}}; },
       Back::Inverse, OperationStatus::Failed, {"linked worktree wt was unlocked"}, {},
       [](const World& w) { w.git({"worktree", "lock", w.wt().string()}); }},
      {"worktree_remove", T::WorktreeRemove,
       [](const World& w) { return Params{{"path", w.wt().string()}, {"force", "true"}}; }, Back::Named,
       OperationStatus::Failed, {"the record of linked worktree wt was removed"}},
      // With a checkpoint, even where the plan offers no undo afterwards.
      {"stash_clear", T::StashClear, none, Back::Rollback, OperationStatus::RolledBack},
      {"remote_remove", T::RemoteRemove, [](const World&) { return Params{{"name", "origin"}}; }, Back::Named,
       OperationStatus::RequiresIntervention, {"remote origin is no longer configured"}},
      {"remote_branch_delete", T::RemoteBranchDelete, [](const World&) { return Params{{"branch", "topic"}}; },
       Back::Named, OperationStatus::RequiresIntervention,
       {"Not put back by the checkpoint: the remote has the change: git updated refs/remotes/origin/topic"}, {},
       nullptr, /*stays_changed=*/false},
      {"worktree_prune", T::WorktreePrune, none, Back::Named, OperationStatus::RequiresIntervention,
       {"Not put back by the checkpoint: the record of linked worktree wt was removed"}, {},
       [](const World& w) { fs::remove_all(w.wt()); }},
      {"sparse_set", T::Maintenance, [](const World&) { return Params{{"sparsePaths", "dir"}}; }, Back::Named,
       OperationStatus::RequiresIntervention, {"Not put back by the checkpoint: the sparse-checkout definition changed"},
       {}, stash_local_changes},
  };
}

class FailedAfterTheWork : public testing::TestWithParam<FailedCase> {};

// Plans with the ordinary git, arms the faulty one with the plan's last command and executes
// through it. Status, named changes and undo route are then checked against the row. The expected
// outcome decides whether the repository must already be back, must come back through the offered
// undo, or stays as the run left it.
TEST_P(FailedAfterTheWork, IsRolledBackOrNamesWhatChangedWithItsUndo) {
  const FailedCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  FaultyGit faulty(w);
  // Taken before planning, so anything the preview itself changed would also show up in the
  // comparisons.
  const Snapshot before = snapshot(w);
  const auto reflogs_before = reflogs(w);

  auto preview = h.plan(c.type, c.params(w));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // An unmet precondition makes the execution refuse to start, and the armed command would never
  // run. Stopping here names the precondition instead.
  for (const auto& p : preview->preconditions) ASSERT_TRUE(p.satisfied) << p.description;
  // The order is fixed: the operation id exists only after the plan, and the fault has to be armed
  // before the run starts.
  faulty.arm(main_command(h, *preview->operation_id));
  auto done = h.execute(*preview->operation_id, faulty.cli());
  // A failing git still gives a result here, with the failure in its status. An error would mean
  // that the operation was refused or could not be run at all.
  ASSERT_TRUE(done) << done.error().debug_string();
  // If the rebuilt arguments did not match what the run issued, git would simply succeed and the
  // case would show nothing about failures.
  ASSERT_TRUE(faulty.fired()) << "the armed command never ran";
  EXPECT_EQ(done->status, c.status) << joined_results(*done);
  const auto stored = h.o().journal().get(done->id);
  ASSERT_TRUE(stored && *stored);
  // The undo route is worked out from the journal's record, not from the returned value, so the
  // two must agree on how the run ended.
  EXPECT_EQ((**stored).status, done->status);
  for (const std::string& text : c.named) EXPECT_TRUE(results_hold(*done, text)) << text << "\n" << joined_results(*done);
  const auto route = undo_route_of(**stored);

  switch (c.back) {
    case Back::Rollback:
      ASSERT_TRUE(done->checkpoint_id);
      EXPECT_EQ(describe(before, snapshot(w), c.leftovers), "") << "differences after the rollback";
      break;
    case Back::Inverse: {
      // These operations run without a checkpoint, so the way back has to be an inverse operation
      // and not a restore.
      EXPECT_FALSE(done->checkpoint_id);
      // Compared with no leftovers allowed. Had the run changed nothing, the comparison after the
      // undo would pass without the undo doing any work.
      EXPECT_NE(describe(before, snapshot(w), {}), "") << "the failed run changed nothing";
      ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
      ASSERT_TRUE(route.inverse);
      Params undo = route.inverse->parameters;
      // The screen names the entry it reviewed, as for any stash apply.
      if (const auto entry = route.inverse->needs_stash_oid) {
        // For entry 0 this resolves stash@{0} to its commit id. It is read before the undo runs,
        // while the entries still have the numbers the failed run left them with.
        undo["stashOid"] = w.rev("stash@{" + std::to_string(*entry) + "}");
      }
      run_with_preconditions_met(h, route.inverse->type, undo);
      EXPECT_EQ(describe(before, snapshot(w), c.leftovers), "") << "differences after the offered undo";
      // The undo may add reflog entries of its own; what it must not do is drop any that were
      // there before the run.
      EXPECT_EQ(lost_reflog_entries(reflogs_before, reflogs(w)), "") << "reflog entries lost by the undo";
      break;
    }
    case Back::Named:
      // Skipped for remote_branch_delete, where the server keeps the change while the local
      // repository may look as it did before.
      if (c.stays_changed) {
        EXPECT_NE(describe(before, snapshot(w), {}), "") << "the failed run changed nothing";
      }
      // Only an inverse operation is ruled out. The route may still be of another kind, and the
      // changes are named in the results either way.
      EXPECT_NE(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
      break;
  }
}

// The case name becomes the last part of the test name, as in
// Operations/FailedAfterTheWork.IsRolledBackOrNamesWhatChangedWithItsUndo/stage. Names must
// therefore be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, FailedAfterTheWork, testing::ValuesIn(failed_cases()),
                         [](const testing::TestParamInfo<FailedCase>& info) { return info.param.name; });

// ---- a failed run left otherwise than a finished one: no undo, with why ----------------------

struct LeftOtherwiseCase {
  std::string name;
  T type;
  std::function<Params(const World&)> params;
  // Run by the failing git after its command, in the repository.
  std::string after;
  // The unlock row uses this to lock the worktree first, since there would otherwise be nothing to
  // unlock.
  std::function<void(const World&)> prepare = nullptr;
};

void PrintTo(const LeftOtherwiseCase& c, std::ostream* os) { *os << c.name; }

class FailedRunLeftOtherwise : public testing::TestWithParam<LeftOtherwiseCase> {};

// The operation types used here all have an inverse in the table above when git leaves its normal
// result. The extra script alters that result before the run ends, and the inverse must then be
// withheld with a reason.
TEST_P(FailedRunLeftOtherwise, OffersNoInverseAndSaysWhy) {
  const LeftOtherwiseCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  FaultyGit faulty(w);
  auto preview = h.plan(c.type, c.params(w));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  faulty.arm(main_command(h, *preview->operation_id), c.after);
  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(faulty.fired()) << "the armed command never ran";
  EXPECT_EQ(done->status, OperationStatus::Failed) << joined_results(*done);
  // The text stops at "git did not " because what follows depends on the operation.
  EXPECT_TRUE(results_hold(*done, "The undo of this change is not offered here: git did not ")) << joined_results(*done);
  const auto route = undo_route_of(**h.o().journal().get(done->id));
  EXPECT_NE(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
}

// The scripts leave a state the command alone would not. An added remote has an extra key, which
// removing the remote would delete too; a branch still names the old remote after the rename; a
// lock carries a reason the run never gave; an unlocked worktree ends up locked again.
INSTANTIATE_TEST_SUITE_P(
    Operations, FailedRunLeftOtherwise,
    testing::Values(
        LeftOtherwiseCase{"remote_add_with_a_key_more", T::RemoteAdd,
                          [](const World& w) { return Params{{"name", "other"}, {"url", w.origin().string()}}; },
                          "git config remote.other.tagOpt --no-tags\n"},
        LeftOtherwiseCase{"remote_rename_with_a_branch_left_on_the_old_name", T::RemoteRename,
                          [](const World&) { return Params{{"oldName", "origin"}, {"newName", "upstream"}}; },
                          "git config branch.lp.remote origin\n"},
        LeftOtherwiseCase{"worktree_create_removed_again", T::WorktreeCreate,
                          [](const World& w) {
                            // The script's ../wt2 is this same path seen from the repository
                            // folder. Removing the worktree leaves wt2-branch behind, so only half
                            // of what the command made is still there.
                            return Params{{"path", (w.root() / "wt2").string()}, {"branch", "wt2-branch"},
                                          {"createBranch", "true"}};
                          },
                          "git worktree remove --force ../wt2\n"},
        LeftOtherwiseCase{"worktree_lock_with_another_reason", T::WorktreeLock,
                          [](const World& w) { return Params{{"path", w.wt().string()}}; },
                          "git worktree unlock ../wt && git worktree lock --reason elsewhere ../wt\n"},
        LeftOtherwiseCase{"worktree_unlock_locked_again", T::WorktreeUnlock,
                          [](const World& w) { return Params{{"path", w.wt().string()}}; },
                          "git worktree lock ../wt\n",
                          [](const World& w) { w.git({"worktree", "lock", w.wt().string()}); }}),
    [](const testing::TestParamInfo<LeftOtherwiseCase>& info) { return info.param.name; });

// ---- a cleared stash comes back from its checkpoint ----------------------------------------

TEST(StashClear, OffersItsCheckpointWhichBringsEveryEntryBackAfterGitsCleanup) {
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);
  auto preview = h.plan(T::StashClear, {});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_TRUE(preview->rollback_plan.available);
  EXPECT_FALSE(preview->rollback_plan.limitations);
  EXPECT_EQ(preview->rollback_plan.steps,
            std::vector<std::string>{"Restore the checkpoint to bring every cleared stash entry back"});
  // Only the end of the scope text is checked, so the sentences before it can change without
  // breaking this test.
  EXPECT_TRUE(preview->checkpoint_scope.ends_with(
      "It keeps every stash entry: the stash ref, its reflog and the entries' commits."))
      << preview->checkpoint_scope;
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_EQ(chomp(w.git({"stash", "list"})), "");
  // Dropped stash commits normally linger as unreachable objects. Expiring the reflogs first and
  // then pruning at once removes what nothing refers to, so the restore below cannot succeed on
  // leftovers. In the other order the reflogs would still keep objects alive during the cleanup.
  w.git({"reflog", "expire", "--expire=now", "--all"});
  w.git({"gc", "-q", "--prune=now"});

  const auto route = undo_route_of(**h.o().journal().get(done->id));
  ASSERT_EQ(route.kind, UndoKind::Restore) << git_domain::json::write_text(route);
  ASSERT_TRUE(route.restore);
  auto restored = h.restore(route.restore->checkpoint_id.value_or(""), route.restore->domains);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(describe(before, snapshot(w), {}), "") << "differences after the restore";
  // refs/stash points at the newest entry only; older ones are reachable through its reflog.
  // Reading the third entry's diff shows that both the reflog and the objects came back.
  EXPECT_EQ(w.git({"stash", "show", "-p", "stash@{2}"}).find("stashed one") != std::string::npos, true);
}

// ---- a pick over unrelated edits is undone without them -------------------------------------

struct PickCase {
  std::string name;
  T type;
  std::string oid_of;  // the revision picked or reverted
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class UndoOfAPick : public testing::TestWithParam<PickCase> {};

TEST_P(UndoOfAPick, KeepsTheUnstagedEditsMadeBeforeIt) {
  const PickCase& c = GetParam();
  World w = World::copy();
  unstaged_only(w);
  Harness h(w);
  const Snapshot before = snapshot(w);
  const OperationTransaction done = run_with_preconditions_met(h, c.type, {{"oids", w.rev(c.oid_of)}});
  // Makes sure the pick or revert really added a commit; otherwise the undo would have nothing to
  // take back.
  ASSERT_NE(w.rev("main"), before.at("ref refs/heads/main"));
  const auto route = undo_route_of(**h.o().journal().get(done.id));
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  ASSERT_TRUE(route.inverse);
  // A keep reset moves the branch but preserves local edits in files that are the same in both
  // commits. A hard reset would throw away the unstaged edits this test is about.
  EXPECT_EQ(route.inverse->parameters.at("mode"), "keep");
  run_with_preconditions_met(h, route.inverse->type, route.inverse->parameters);
  EXPECT_EQ(describe(before, snapshot(w), kResetMarks), "") << "differences after the undo";
  // The whole file is compared, its uncommitted last line included, as a direct check beside the
  // snapshot.
  EXPECT_EQ(slurp(w.repo() / "a.txt"), "alpha\nsecond line\nunstaged\n");
}

TEST_P(UndoOfAPick, IsRefusedWhenAnEditSinceIsInAFileItChanged) {
  const PickCase& c = GetParam();
  World w = World::copy();
  unstaged_only(w);
  Harness h(w);
  const OperationTransaction done = run_with_preconditions_met(h, c.type, {{"oids", w.rev(c.oid_of)}});
  // Picking topic~1 touches topic.txt and reverting main touches script.sh. The later edit must be
  // in that very file, because a keep reset carries on over edits in files it does not need to
  // change.
  const std::string changed = c.type == T::CherryPick ? "topic.txt" : "script.sh";
  w.write(changed, "edited after the change\n");
  // Taken after the edit, since a refused undo has to leave that edit in place too.
  const Snapshot edited = snapshot(w);
  const auto route = undo_route_of(**h.o().journal().get(done.id));
  ASSERT_TRUE(route.inverse);
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // The same sentence is expected twice: as the unmet precondition in the preview and, between
  // "Precondition failed: " and a full stop, as the error of the execution.
  const std::string refusal = "Local changes to " + changed +
                              " would be overwritten by the reset: stash or commit your changes first";
  EXPECT_TRUE(std::ranges::any_of(preview->preconditions,
                                  [&](const auto& p) { return p.description == refusal && !p.satisfied; }))
      << "the preview names the edit in the way";
  auto refused = h.execute(*preview->operation_id, h.git());
  // The refusal comes back as an error, not as a run with a failed status. Planning still
  // succeeds, so the user can read what is in the way.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "Precondition failed: " + refusal + ".");
  EXPECT_EQ(describe(edited, snapshot(w), {}), "") << "the refused undo changed something";
}

// The third value is a revision name, resolved in each test's own copy: the commit before the tip
// of topic for the pick, the tip of main for the revert.
INSTANTIATE_TEST_SUITE_P(Types, UndoOfAPick,
                         testing::Values(PickCase{"cherry_pick", T::CherryPick, "topic~1"},
                                         PickCase{"revert", T::Revert, "main"}),
                         [](const testing::TestParamInfo<PickCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test::failed_runs
