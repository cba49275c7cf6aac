// The way back the engine proposes for a finished operation: its inverse
// where that is exact (and, for a change that only makes refs, even when it
// took a checkpoint), its checkpoint otherwise, or none with the reason and
// what to do instead. The table works on journal records; the runs below
// carry real operations out and undo them the way proposed.

#include <gtest/gtest.h>

#include <tuple>

#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using git_domain::operations::ExpectedRef;
using git_domain::operations::InverseRequest;
using git_domain::operations::RefMovement;
using git_domain::operations::UndoExpectation;
using git_domain::operations::UndoKind;
using git_domain::operations::UndoRoute;
using operation_orchestrator::undo_route_of;
using T = OperationType;

// A finished run as the journal gives it back: with a checkpoint "cap-1"
// unless a case takes it away.
OperationTransaction record(T type, Params params = {}, std::vector<RefMovement> refs = {}) {
  // The baseline of the table: a successful run whose plan offers a checkpoint. The ids "repo-1"
  // and "cap-1" are the ones the builders of expected routes use, so they have to change together.
  OperationTransaction tx;
  tx.id = "op-1";
  tx.repository_id = "repo-1";
  tx.type = type;
  tx.status = OperationStatus::Succeeded;
  tx.input_parameters = std::move(params);
  tx.affected_refs = std::move(refs);
  // The checkpoint is named both on the record and in its rollback plan; a case that takes it away
  // has to clear both, as safe() does.
  tx.checkpoint_id = "cap-1";
  tx.rollback_plan.available = true;
  tx.rollback_plan.checkpoint_id = "cap-1";
  tx.rollback_plan.steps = {"Restore the checkpoint"};
  return tx;
}

// The same without a checkpoint, as a safe run is kept.
OperationTransaction safe(T type, Params params = {}, std::vector<RefMovement> refs = {}) {
  OperationTransaction tx = record(type, std::move(params), std::move(refs));
  // The plan stays marked available, so a case built on this that ends with no route does so for
  // another reason than an unavailable plan.
  tx.checkpoint_id.reset();
  tx.rollback_plan.checkpoint_id.reset();
  tx.rollback_plan.steps.clear();
  return tx;
}

// An empty before means that the run made the ref, an empty after that it deleted it or that the
// new tip was not recorded. So moved("refs/heads/f", {}, "0f0f") is a new branch at 0f0f.
RefMovement moved(std::string ref, std::optional<std::string> before, std::optional<std::string> after) {
  RefMovement m;
  m.ref = std::move(ref);
  m.before = std::move(before);
  m.after = std::move(after);
  return m;
}

// Builds the expected route for an undo by a second operation. The refs state what each must hold
// for the undo to apply, with an empty oid for a ref that must not exist; head_on names the branch
// HEAD must be on, where that matters.
UndoRoute inverse(T type, Params params, std::vector<ExpectedRef> refs, std::optional<std::string> head_on = {},
                  std::optional<std::uint32_t> stash = {}) {
  UndoRoute route;
  route.kind = UndoKind::Operation;
  InverseRequest request;
  request.repository_id = "repo-1";
  request.type = type;
  request.parameters = std::move(params);
  // Holds the position of a stash entry, not its id: 0 stands for stash@{0}, whose oid the caller
  // has to look up and add before running the inverse.
  request.needs_stash_oid = stash;
  request.expect = UndoExpectation{std::move(refs), std::move(head_on)};
  route.inverse = std::move(request);
  return route;
}

// The expected route for a return to a checkpoint. The repository is a parameter because one case
// takes it from the caller and not from the record.
UndoRoute restore_of(std::string checkpoint_id, std::string repository_id = "repo-1") {
  UndoRoute route;
  route.kind = UndoKind::Restore;
  RestoreRequest request;
  request.repository_id = std::move(repository_id);
  request.checkpoint_id = std::move(checkpoint_id);
  // A proposed restore covers the complete capsule, not a selection of its domains.
  request.domains = {CapsuleDomain::Complete};
  route.restore = std::move(request);
  return route;
}

// The expected route when there is no way back. An empty reason is written as null in the JSON,
// and the steps are those the record's rollback plan carried.
UndoRoute none(std::optional<std::string> reason, std::vector<std::string> steps) {
  UndoRoute route;
  route.kind = UndoKind::None;
  route.reason = std::move(reason);
  route.steps = std::move(steps);
  return route;
}

// One row of the table: a journal record and the route it must lead to. The record is made by a
// function, so it is built when the case runs and a row can adjust the baseline in a few
// statements.
struct RouteCase {
  std::string name;
  std::function<OperationTransaction()> tx;
  UndoRoute route;
  // Handed over as the caller's repository id; it is left empty except where the row is about a
  // record without one of its own.
  std::optional<std::string> fallback_repository = std::nullopt;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class UndoRouteOf : public testing::TestWithParam<RouteCase> {};

// Works on the record alone, with no repository behind it, so oids in the table may be any text,
// such as "f00d".
TEST_P(UndoRouteOf, ProposesTheWayBack) {
  const RouteCase& c = GetParam();
  const UndoRoute route = undo_route_of(c.tx(), c.fallback_repository);
  // Comparing the JSON text covers the whole route at once, including fields that must be absent,
  // and a failure shows both routes in readable form.
  EXPECT_EQ(git_domain::json::write_text(route), git_domain::json::write_text(c.route));
}

// Many rows come in pairs that differ in one property, such as the checkpoint, the status or an
// executed step, so that the property deciding the route can be read off. Keep both halves when
// changing one.
INSTANTIATE_TEST_SUITE_P(
    Table, UndoRouteOf,
    testing::Values(
        RouteCase{"made_branch_is_deleted_again",
                  [] { return safe(T::BranchCreate, {{"name", "feature"}}, {moved("refs/heads/feature", {}, "f00d")}); },
                  inverse(T::BranchDelete, {{"name", "feature"}, {"force", "true"}},
                          {{"refs/heads/feature", "f00d"}})},
        RouteCase{"recovered_branch_is_deleted_again",
                  [] {
                    // The branch to delete is named by branchName here, not by name as for a plain
                    // branch creation. Deletion is forced because git otherwise refuses a branch
                    // that is not merged, which recovered work usually is not.
                    return safe(T::LostWorkRecover, {{"candidateOid", "abc"}, {"branchName", "recovered-abc"}},
                                {moved("refs/heads/recovered-abc", {}, "abc")});
                  },
                  inverse(T::BranchDelete, {{"name", "recovered-abc"}, {"force", "true"}},
                          {{"refs/heads/recovered-abc", "abc"}})},
        RouteCase{"deleted_branch_comes_back_at_its_recorded_tip",
                  [] { return safe(T::BranchDelete, {{"name", "topic"}}, {moved("refs/heads/topic", "1111111", {})}); },
                  inverse(T::BranchCreate, {{"name", "topic"}, {"startPoint", "1111111"}},
                          {{"refs/heads/topic", std::nullopt}})},
        RouteCase{"saved_stash_entry_is_popped_with_its_staged_changes_staged_again",
                  [] { return safe(T::StashCreate, {}, {moved("refs/stash", {}, "5ta5h")}); },
                  inverse(T::StashApply, {{"index", "0"}, {"pop", "true"}, {"restoreIndex", "true"}},
                          {{"refs/stash", "5ta5h"}}, std::nullopt, 0)},
        RouteCase{"entry_saved_keeping_the_index_is_popped_without_an_index_to_put_back",
                  [] { return safe(T::StashCreate, {{"keepIndex", "true"}}, {moved("refs/stash", {}, "5ta5h")}); },
                  inverse(T::StashApply, {{"index", "0"}, {"pop", "true"}}, {{"refs/stash", "5ta5h"}}, std::nullopt,
                          0)},
        RouteCase{"commit_without_checkpoint_is_reset_softly",
                  [] { return safe(T::Commit, {}, {moved("refs/heads/main", "2222222", "3333333")}); },
                  inverse(T::Reset, {{"mode", "soft"}, {"target", "2222222"}}, {{"refs/heads/main", "3333333"}},
                          "refs/heads/main")},
        RouteCase{"cherry_pick_without_checkpoint_is_reset_keeping_local_changes",
                  [] {
                    // The movement 4444444 to 4545454 is read backwards: the old tip becomes the
                    // reset target and the new tip what the branch must still hold. A keep reset
                    // takes the picked changes out of the files but leaves local edits, where the
                    // soft reset of the commit row leaves the changes staged.
                    return safe(T::CherryPick, {{"oids", "x"}}, {moved("refs/heads/main", "4444444", "4545454")});
                  },
                  inverse(T::Reset, {{"mode", "keep"}, {"target", "4444444"}}, {{"refs/heads/main", "4545454"}},
                          "refs/heads/main")},
        RouteCase{"revert_without_checkpoint_is_reset_keeping_local_changes",
                  [] { return safe(T::Revert, {{"oids", "x"}}, {moved("refs/heads/main", "6", "7")}); },
                  inverse(T::Reset, {{"mode", "keep"}, {"target", "6"}}, {{"refs/heads/main", "7"}},
                          "refs/heads/main")},
        RouteCase{"merging_pull_is_reset_to_the_recorded_tip_keeping_local_changes",
                  [] {
                    // Two refs moved, but only the local branch is reset, from 5252525 to 5151515.
                    // The remote-tracking ref is neither moved back nor part of the expectation,
                    // as it only mirrors what the server has.
                    return safe(T::Pull, {{"mode", "merge"}},
                                {moved("refs/heads/main", "5151515", "5252525"),
                                 moved("refs/remotes/origin/main", "5050505", "5353535")});
                  },
                  inverse(T::Reset, {{"mode", "keep"}, {"target", "5151515"}}, {{"refs/heads/main", "5252525"}},
                          "refs/heads/main")},
        RouteCase{"fast_forward_pull_with_a_checkpoint_is_still_reset_a_restore_would_undo_later_work",
                  [] { return record(T::Pull, {{"mode", "ff-only"}}, {moved("refs/heads/main", "5", "6")}); },
                  inverse(T::Reset, {{"mode", "keep"}, {"target", "5"}}, {{"refs/heads/main", "6"}},
                          "refs/heads/main")},
        RouteCase{"rebasing_pull_is_restored_from_its_checkpoint",
                  [] { return record(T::Pull, {{"mode", "rebase"}}, {moved("refs/heads/main", "5", "6")}); },
                  restore_of("cap-1")},
        RouteCase{"pull_that_moved_nothing_has_nothing_to_reset",
                  [] {
                    // The mode would allow a reset, but without a recorded movement there is
                    // neither a target nor a tip to expect.
                    auto tx = safe(T::Pull, {{"mode", "merge"}});
                    // The plan's advice is passed on unchanged even when no route can be offered.
                    tx.rollback_plan.steps = {"Reset to the pre-pull tip recorded in this journal"};
                    return tx;
                  },
                  none(std::nullopt, {"Reset to the pre-pull tip recorded in this journal"})},
        RouteCase{"push_sends_the_servers_earlier_tip_back_with_a_lease_on_the_pushed_one",
                  [] {
                    // The run moved the server's branch from a to b, so the inverse sends a back
                    // and leases on b: if somebody has pushed since, the lease no longer holds and
                    // their work is not overwritten.
                    auto tx = safe(T::Push, {{"remote", "origin"}, {"ref", "main"}},
                                   {moved("refs/remotes/origin/main", std::string(40, 'a'), std::string(40, 'b'))});
                    // The same value as the tracking ref's earlier tip, so in this row both
                    // sources agree on what the server held before the push.
                    tx.observations.lease_basis = std::string(40, 'a');
                    return tx;
                  },
                  inverse(T::ForcePush,
                          {{"leaseBasis", std::string(40, 'b')},
                           {"ref", "main"},
                           {"remote", "origin"},
                           {"sourceCommit", std::string(40, 'a')}},
                          {{"refs/remotes/origin/main", std::string(40, 'b')}})},
        RouteCase{"push_that_created_the_remote_branch_deletes_it_with_a_lease_on_what_it_sent",
                  [] {
                    // No earlier tip means that the push created the branch, so there is no commit
                    // to send back. The inverse has deleteRemoteBranch in place of sourceCommit
                    // and still leases on b, the tip that was sent.
                    return safe(T::Push, {{"remote", "origin"}, {"ref", "fresh"}},
                                {moved("refs/remotes/origin/fresh", {}, std::string(40, 'b'))});
                  },
                  inverse(T::ForcePush,
                          {{"deleteRemoteBranch", "true"},
                           {"leaseBasis", std::string(40, 'b')},
                           {"ref", "fresh"},
                           {"remote", "origin"}},
                          {{"refs/remotes/origin/fresh", std::string(40, 'b')}})},
        RouteCase{"remote_branch_deletion_has_no_inverse_here",
                  [] {
                    // The mirror image of the row above: the earlier tip b is recorded and the new
                    // one is empty. Its type is also ForcePush, so the deletion is told by its
                    // parameter and not by the type.
                    auto tx = safe(T::ForcePush,
                                   {{"deleteRemoteBranch", "true"}, {"ref", "fresh"}, {"remote", "origin"}},
                                   {moved("refs/remotes/origin/fresh", std::string(40, 'b'), {})});
                    // With no inverse on offer, this sentence is what the user is left with, so
                    // the route must carry it.
                    tx.rollback_plan.steps = {"Push the branch again to publish it once more."};
                    return tx;
                  },
                  none(std::nullopt, {"Push the branch again to publish it once more."})},
        RouteCase{"cherry_pick_whose_new_tip_was_not_recorded_has_no_exact_inverse",
                  [] { return safe(T::CherryPick, {{"oids", "x"}}, {moved("refs/heads/main", "4444444", {})}); },
                  none(std::nullopt, {})},
        RouteCase{"commit_on_a_detached_head_has_no_exact_inverse",
                  [] { return safe(T::Commit, {}, {moved("HEAD", "8", "9")}); }, none(std::nullopt, {})},
        RouteCase{"commit_that_kept_a_checkpoint_is_restored_from_it",
                  [] { return record(T::Commit, {}, {moved("refs/heads/main", "2", "3")}); }, restore_of("cap-1")},
        RouteCase{"amend_is_restored_from_its_checkpoint",
                  [] { return record(T::Amend, {{"amend", "true"}}, {moved("refs/heads/main", "5", "6")}); },
                  restore_of("cap-1")},
        RouteCase{"amend_without_a_checkpoint_has_no_way_back_here",
                  [] { return safe(T::Amend, {{"amend", "true"}}, {moved("refs/heads/main", "5", "6")}); },
                  none(std::nullopt, {})},
        RouteCase{"commit_on_a_new_branch_has_no_inverse",
                  [] {
                    // The movement has the same shape as in the row of the plain commit that is
                    // reset softly; newBranchName is what rules the reset out here.
                    return safe(T::Commit, {{"newBranchName", "b"}}, {moved("refs/heads/main", "2", "3")});
                  },
                  none(std::nullopt, {})},
        RouteCase{"branch_made_with_a_checkpoint_is_still_deleted_a_restore_leaves_made_refs",
                  [] { return record(T::BranchCreate, {{"name", "f"}}, {moved("refs/heads/f", {}, "0f0f")}); },
                  inverse(T::BranchDelete, {{"name", "f"}, {"force", "true"}}, {{"refs/heads/f", "0f0f"}})},
        RouteCase{"deleted_branch_with_a_checkpoint_is_restored_from_it",
                  [] { return record(T::BranchDelete, {{"name", "topic"}}, {moved("refs/heads/topic", "1", {})}); },
                  restore_of("cap-1")},
        RouteCase{"stash_pop_is_restored_from_its_checkpoint",
                  [] { return record(T::StashApply, {{"index", "0"}, {"pop", "true"}}); }, restore_of("cap-1")},
        RouteCase{"run_stopped_part_way_is_put_back_from_its_checkpoint",
                  [] {
                    // No ref movement is recorded, and none is needed: a restore depends on the
                    // checkpoint, not on knowing what moved.
                    auto tx = record(T::Merge);
                    // A run that needs intervention may have changed part of the repository, so
                    // unlike a failed run without executed steps it is offered its checkpoint.
                    tx.status = OperationStatus::RequiresIntervention;
                    return tx;
                  },
                  restore_of("cap-1")},
        RouteCase{"failed_run_changed_nothing_to_undo",
                  [] {
                    auto tx = record(T::Merge);
                    // Failed with no executed step: the checkpoint and the available plan are both
                    // there, yet neither leads to a restore.
                    tx.status = OperationStatus::Failed;
                    tx.rollback_plan.steps = {"s"};
                    return tx;
                  },
                  none(std::nullopt, {"s"})},
        RouteCase{"run_failed_before_git_ran_changed_nothing_to_undo",
                  [] {
                    auto tx = safe(T::BranchCreate, {{"name", "f"}}, {moved("refs/heads/f", {}, "0f0f")});
                    // The record names a ref movement, but no step was executed, so the movement
                    // is not taken as something that happened.
                    tx.status = OperationStatus::Failed;
                    return tx;
                  },
                  none(std::nullopt, {})},
        RouteCase{"failed_run_that_made_a_branch_deletes_it_again",
                  [] {
                    auto tx = safe(T::BranchCreate, {{"name", "f"}}, {moved("refs/heads/f", {}, "0f0f")});
                    tx.status = OperationStatus::Failed;
                    // A blank entry is enough, since the row differs from the one before only in
                    // having an executed step. That alone turns "nothing to undo" into the
                    // deletion of the branch.
                    tx.executed_steps.emplace_back();
                    return tx;
                  },
                  inverse(T::BranchDelete, {{"name", "f"}, {"force", "true"}}, {{"refs/heads/f", "0f0f"}})},
        RouteCase{"failed_stash_push_that_made_its_entry_pops_it",
                  [] {
                    // An earlier entry, 0ld, was on the stash already. The new one sits on top of
                    // it, so index 0 is the entry to pop and refs/stash must still hold 5ta5h.
                    auto tx = safe(T::StashCreate, {}, {moved("refs/stash", "0ld", "5ta5h")});
                    tx.status = OperationStatus::Failed;
                    // As with the branch above, the executed step is what makes the recorded
                    // movement count although the run failed.
                    tx.executed_steps.emplace_back();
                    return tx;
                  },
                  inverse(T::StashApply, {{"index", "0"}, {"pop", "true"}, {"restoreIndex", "true"}},
                          {{"refs/stash", "5ta5h"}}, std::nullopt, 0)},
        RouteCase{"failed_run_that_moved_nothing_has_no_inverse",
                  [] {
                    auto tx = safe(T::CherryPick, {{"oids", "x"}});
                    tx.status = OperationStatus::Failed;
                    // The other half of the condition: a step ran, but no ref movement is on
                    // record, so a reset would have no target.
                    tx.executed_steps.emplace_back();
                    return tx;
                  },
                  none(std::nullopt, {})},
        RouteCase{"change_with_neither_says_why_and_what_to_do_instead",
                  [] {
                    auto tx = safe(T::StashClear);
                    // Neither a checkpoint nor an available plan is left, and the refs say nothing
                    // about the entries that were cleared.
                    tx.rollback_plan.available = false;
                    tx.rollback_plan.steps = {"Look in the reflog"};
                    // Expected word for word as the route's reason. The other rows without a route
                    // leave this text unset and expect a null reason.
                    tx.rollback_plan.limitations = "Cleared entries are gone.";
                    return tx;
                  },
                  none("Cleared entries are gone.", {"Look in the reflog"})},
        RouteCase{"branch_made_and_switched_to_without_checkpoint_has_no_exact_inverse",
                  [] {
                    // The switch moves HEAD as well, which deleting the branch would not take
                    // back. The route therefore stays empty, although the same creation without a
                    // switch has an inverse.
                    auto tx = safe(T::BranchCreate, {{"name", "f"}, {"switch", "true"}});
                    tx.rollback_plan.steps = {"Delete branch f"};
                    return tx;
                  },
                  none(std::nullopt, {"Delete branch f"})},
        RouteCase{"checkpoint_the_plan_does_not_offer_is_not_restored",
                  [] {
                    auto tx = record(T::Reset, {{"mode", "hard"}});
                    // The checkpoint id is still on the record; the plan's flag outweighs it. The
                    // steps are passed on all the same.
                    tx.rollback_plan.available = false;
                    return tx;
                  },
                  none(std::nullopt, {"Restore the checkpoint"})},
        RouteCase{"repository_comes_from_the_caller_when_the_record_has_none",
                  [] {
                    auto tx = record(T::Reset);
                    // Only the record's own id is removed. The fallback repo-9 given with the row
                    // must then appear in the restore request in place of repo-1.
                    tx.repository_id.reset();
                    return tx;
                  },
                  restore_of("cap-1", "repo-9"), "repo-9"},
        RouteCase{"no_repository_at_all_has_no_way_back",
                  [] {
                    auto tx = record(T::Reset);
                    // Here the caller names no repository either. A request could not say where to
                    // act, so there is no route even though cap-1 is on offer.
                    tx.repository_id.reset();
                    return tx;
                  },
                  none(std::nullopt, {"Restore the checkpoint"})}),
    [](const auto& info) { return info.param.name; });

// Pins the exact text that readers of the route receive, key order included; the table compares
// two outputs of the same writer and would not notice a renamed key.
TEST(UndoRouteJson, NamesAMissingRefAsNullAndLeavesOutWhatIsNotThere) {
  const UndoRoute route =
      undo_route_of(safe(T::BranchDelete, {{"name", "topic"}}, {moved("refs/heads/topic", "1111111", {})}));
  // The expected oid is written as null, which says that the branch must not exist yet, while the
  // absent restore, stash position and HEAD expectation have no key at all. The reason is an
  // exception: it is written as null when empty.
  EXPECT_EQ(git_domain::json::write_text(route),
            R"({"kind":"operation","inverse":{"repositoryId":"repo-1","type":"branch-create",)"
            R"("parameters":{"name":"topic","startPoint":"1111111"},)"
            R"("expect":{"refs":[{"ref":"refs/heads/topic","oid":null}]}},"reason":null,"steps":[]})");
}

// ---- the proposed inverse, run, puts the repository back ------------------------------------------

struct RunCase {
  // One row of the real runs: an operation, the type of inverse it must be offered, and the
  // differences the undo may leave behind.
  std::string name;
  T type;
  std::function<Params(const World&)> params;
  // Checked apart from the final state, so that another route that happens to give the same
  // repository does not pass.
  T inverse_type;
  // Pairs of a difference and the reason it is acceptable; a difference not listed here fails the
  // case.
  std::vector<Leftover> leftovers = {};
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// The second half of the tuple says what happens between the change and its undo, so each of the
// four operations is run twice, eight tests in all.
class ProposedInverse : public testing::TestWithParam<std::tuple<RunCase, Between>> {};

// Carries the change out, reads its record back from the journal, asks for the route, runs the
// proposed inverse through the same engine and compares the repository with the snapshot from
// before the change.
TEST_P(ProposedInverse, PutsTheRepositoryBackAsItWas) {
  const RunCase& c = std::get<0>(GetParam());
  const Between between = std::get<1>(GetParam());
  World w = World::copy();
  Harness h(w);
  // Both pictures must be taken before the change; the reflogs are kept apart because they are
  // held to another rule, that no earlier entry is lost.
  const Snapshot before = snapshot(w);
  const auto reflogs_before = reflogs(w);
  const OperationTransaction done = run(h, c.type, c.params(w));
  // Without this, a change that did nothing would make the comparison after the undo succeed for
  // no reason.
  ASSERT_NE(describe(before, snapshot(w), {}), "") << "the change changed nothing";
  // Runs after the change but before the undo, so the inverse has to work on what the cleanup
  // leaves. The comparison at the end still goes back to the state before both.
  if (between == Between::GitsCleanup) cleanup_but_the_stash(w);
  // The record is taken from the journal and not from the returned value, so the route has to be
  // derivable from what was stored.
  auto stored = h.o().journal().get(done.id);
  ASSERT_TRUE(stored && *stored);

  const UndoRoute route = undo_route_of(**stored);
  // Stops the case when a restore or no route is proposed, since the inverse read below would not
  // be there.
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  ASSERT_TRUE(route.inverse);
  EXPECT_EQ(route.inverse->repository_id, h.repository_id());
  EXPECT_EQ(route.inverse->type, c.inverse_type);
  // A copy, because the parameters may need one more entry before they can be run.
  Params undo = route.inverse->parameters;
  // The screen names the entry it reviewed, as for any stash apply.
  if (const auto entry = route.inverse->needs_stash_oid) {
    // Position 0 gives the revision stash@{0}. It is resolved only now, so the oid is that of the
    // entry on the stash at the moment of the undo.
    undo["stashOid"] = w.rev("stash@{" + std::to_string(*entry) + "}");
  }
  // The inverse runs as an ordinary operation of its own, with the type and parameters exactly as
  // proposed apart from the stash oid.
  run(h, route.inverse->type, undo);
  EXPECT_EQ(describe(before, snapshot(w), c.leftovers), "") << "differences after the undo";
  // Checked only when nothing happened in between; after a cleanup, a missing reflog entry could
  // not be laid to the undo.
  if (between == Between::Nothing) {
    EXPECT_EQ(lost_reflog_entries(reflogs_before, reflogs(w)), "") << "reflog entries lost by the undo";
  }
}

// Combine crosses each operation with both settings, and the name generator joins the two parts so
// that the eight test names stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Table, ProposedInverse,
    testing::Combine(
        testing::Values(
            RunCase{"made_branch", T::BranchCreate,
                    [](const World&) { return Params{{"name", "undo-me"}, {"startPoint", "main"}}; }, T::BranchDelete},
            RunCase{"recovered_branch", T::LostWorkRecover,
                    [](const World& w) { return Params{{"candidateOid", w.rev("HEAD~1")}, {"branchName", "rec"}}; },
                    T::BranchDelete},
            RunCase{"deleted_branch", T::BranchDelete,
                    [](const World&) { return Params{{"name", "lp"}, {"force", "true"}}; }, T::BranchCreate},
            // The user's edits go into the entry, and the pop gives them
            // back with what was staged.
            RunCase{"stashed_changes", T::StashCreate, [](const World&) { return Params{}; }, T::StashApply,
                    {{"index bytes", "the pop writes the index again; its entries are compared"},
                     {"marker AUTO_MERGE", "git's record of the tree the pop's automatic merge produced"}}}),
        testing::Values(Between::Nothing, Between::GitsCleanup)),
    [](const auto& info) { return std::get<0>(info.param).name + suffix_of(std::get<1>(info.param)); });

}  // namespace
}  // namespace undo_test
