// The undo a result offers for a change to a remote's configuration or to a
// linked worktree: an added remote is removed again, a renamed one renamed
// back with its settings in their order and the branches that use it, a
// created worktree removed with the branch it made, a lock taken off and an
// unlock locked again with its reason. Each runs through the orchestrator on
// the undo suite's repository and is compared with a snapshot read through
// git; each is refused in words, changing nothing, where it would take more
// than the change made. The kinds that keep no basis say why.

#include <gtest/gtest.h>

#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test::config_and_worktrees {
namespace {

using T = OperationType;
using git_domain::operations::UndoKind;
using git_domain::operations::UndoRoute;
using operation_orchestrator::undo_route_of;

// The row is read back from the journal instead of taken from the transaction the run returned, so
// the route rests on what was stored. The lookup has two layers, a result and an optional inside
// it, and both are tested before the double dereference. A missing row fails the test but does not
// stop it, so a default route is returned.
UndoRoute route_of(Harness& h, const std::string& id) {
  auto stored = h.o().journal().get(id);
  EXPECT_TRUE(stored && *stored);
  return stored && *stored ? undo_route_of(**stored) : UndoRoute{};
}

// The undo suite's snapshot, with the whole configuration as git lists it
// (where each key comes from, in its order).
Snapshot full_snapshot(const World& w) {
  Snapshot s = snapshot(w);
  // The listing keeps the order of the file, so a key that comes back with the right value in
  // another place still shows as a difference. The rename cases depend on this.
  s["config with origins"] = w.git({"config", "--list", "--show-origin"});
  // Only the presence of the folder is recorded, not what is in it, which is enough to show one
  // left behind after its worktree was unregistered.
  s["new worktree folder"] = fs::exists(w.root() / "new-wt") ? "present" : "absent";
  return s;
}

// This only works out the path. The folder appears when a worktree is created there, so the same
// helper serves to check that it is gone.
fs::path new_worktree(const World& w) { return w.root() / "new-wt"; }

// A remote set up the way users leave theirs: pruning switched on after
// the clone wrote its fetch refspec, a second refspec, branches that track
// and push to it, and the default push remote.
void well_used_origin(const World& w) {
  // After this line and the next, the section holds a fetch refspec, then prune, then another
  // fetch refspec. With prune standing between the two, an undo that writes the refspecs back as
  // one block would change the order and fail the comparison.
  w.git({"config", "remote.origin.prune", "true"});
  // Without --add, git would replace the one refspec the clone wrote instead of putting a second
  // beside it.
  w.git({"config", "--add", "remote.origin.fetch", "+refs/tags/*:refs/remotes/origin/tags/*"});
  w.git({"config", "branch.topic.remote", "origin"});
  w.git({"config", "branch.topic.merge", "refs/heads/topic"});
  // The push remote of lp and the default push remote name origin outside the remote's own
  // section, as the remote of topic does. A rename and its undo have to carry all three along.
  w.git({"config", "branch.lp.pushRemote", "origin"});
  w.git({"config", "remote.pushDefault", "origin"});
}

void locked_worktree(const World& w) { w.git({"worktree", "lock", "--reason", "kept on a removable disk", w.wt().string()}); }
void plainly_locked_worktree(const World& w) { w.git({"worktree", "lock", w.wt().string()}); }

// One change and the type of operation expected to undo it. A rename is undone by another rename,
// so the two types may be equal.
struct KindCase {
  std::string name;
  T type;
  std::function<Params(const World&)> params;
  T inverse_type;
  // Runs before the harness is made and before the first snapshot, so what it sets up belongs to
  // the state the undo must return to. Null means the copied repository is used as it is.
  std::function<void(const World&)> prepare = nullptr;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the type.
// Without it a failure would not print the case by its name.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class UndoneExactly : public testing::TestWithParam<std::tuple<KindCase, Between>> {};

// Takes a snapshot, makes the change, optionally runs the cleanup, then runs the inverse named by
// the stored route and compares with the snapshot. The test adds no parameters of its own to the
// inverse, so the route has to carry everything the undo needs.
TEST_P(UndoneExactly, FromItsResultByItsInverse) {
  const KindCase& c = std::get<0>(GetParam());
  const Between between = std::get<1>(GetParam());
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const Snapshot before = full_snapshot(w);
  // Reflogs are held apart from the snapshot because they are checked for lost entries, not for
  // equality: the change and its undo may add entries of their own.
  const auto reflogs_before = reflogs(w);

  const OperationTransaction done = run(h, c.type, c.params(w));
  // Guards the comparison at the end: a change that did nothing would otherwise pass as perfectly
  // undone.
  ASSERT_NE(describe(before, full_snapshot(w), {}), "") << "the change changed nothing";
  // Placed after the change and before the route is read, so the route and the inverse both have
  // to manage with what the cleanup leaves.
  if (between == Between::GitsCleanup) cleanup_but_the_stash(w);

  const UndoRoute route = route_of(h, done.id);
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  // Has to stop the test, since the lines below dereference the inverse.
  ASSERT_TRUE(route.inverse);
  EXPECT_EQ(route.inverse->type, c.inverse_type);
  EXPECT_EQ(route.inverse->repository_id, h.repository_id());
  run(h, route.inverse->type, route.inverse->parameters);

  EXPECT_EQ(describe(before, full_snapshot(w), {}), "") << "differences after the undo";
  EXPECT_FALSE(fs::exists(new_worktree(w)));
  // After a cleanup, entries may be missing for reasons other than the undo, so the reflogs are
  // compared only when nothing happened in between.
  if (between == Between::Nothing) {
    EXPECT_EQ(lost_reflog_entries(reflogs_before, reflogs(w)), "") << "reflog entries lost by the undo";
  }
}

// Ten kinds are crossed with two values of Between, which gives twenty tests. Each name is the
// case's name plus a suffix for what happened in between, and gtest requires the results to be
// unique, so a new case needs a name of its own.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UndoneExactly,
    testing::Combine(
        testing::Values(
            KindCase{"remote_add", T::RemoteAdd,
                     [](const World& w) { return Params{{"name", "upstream"}, {"url", w.origin().string()}}; },
                     T::RemoteRemove},
            KindCase{"remote_rename_as_cloned", T::RemoteRename,
                     [](const World&) { return Params{{"oldName", "origin"}, {"newName", "up"}}; }, T::RemoteRename},
            // git writes the fetch refspecs again after the other keys: the
            // undo puts them back where they were.
            KindCase{"remote_rename_of_a_well_used_remote", T::RemoteRename,
                     [](const World&) { return Params{{"oldName", "origin"}, {"newName", "up"}}; }, T::RemoteRename,
                     well_used_origin},
            KindCase{"worktree_create_on_a_new_branch", T::WorktreeCreate,
                     [](const World& w) {
                       // The branch is made by the operation, so its undo has to delete it as well
                       // as the folder. The case for an existing branch leaves out createBranch,
                       // and there lp was present before and has to survive the undo.
                       return Params{{"path", new_worktree(w).string()},
                                     {"branch", "wt-new"},
                                     {"createBranch", "true"},
                                     {"startPoint", "main"}};
                     },
                     T::WorktreeRemove},
            // A branch started from a remote-tracking branch tracks it: its
            // settings go with it.
            KindCase{"worktree_create_on_a_new_tracking_branch", T::WorktreeCreate,
                     [](const World& w) {
                       // If the undo deleted the branch but left its tracking settings, the
                       // branch.wt-new keys would still stand in the configuration listing and
                       // fail the comparison.
                       return Params{{"path", new_worktree(w).string()},
                                     {"branch", "wt-new"},
                                     {"createBranch", "true"},
                                     {"startPoint", "origin/topic"}};
                     },
                     T::WorktreeRemove},
            KindCase{"worktree_create_for_an_existing_branch", T::WorktreeCreate,
                     [](const World& w) { return Params{{"path", new_worktree(w).string()}, {"branch", "lp"}}; },
                     T::WorktreeRemove},
            KindCase{"worktree_lock_with_a_reason", T::WorktreeLock,
                     [](const World& w) { return Params{{"path", w.wt().string()}, {"reason", "on a USB disk"}}; },
                     T::WorktreeUnlock},
            KindCase{"worktree_lock_without_a_reason", T::WorktreeLock,
                     [](const World& w) { return Params{{"path", w.wt().string()}}; }, T::WorktreeUnlock},
            KindCase{"worktree_unlock_of_a_lock_with_a_reason", T::WorktreeUnlock,
                     [](const World& w) { return Params{{"path", w.wt().string()}}; }, T::WorktreeLock, locked_worktree},
            KindCase{"worktree_unlock_of_a_lock_without_a_reason", T::WorktreeUnlock,
                     [](const World& w) { return Params{{"path", w.wt().string()}}; }, T::WorktreeLock,
                     plainly_locked_worktree}),
        testing::Values(Between::Nothing, Between::GitsCleanup)),
    [](const auto& info) { return std::get<0>(info.param).name + suffix_of(std::get<1>(info.param)); });

// ---- refused where the repository moved on since -------------------------------

struct RefusalCase {
  std::string name;
  T type;
  std::function<Params(const World&)> params;
  // What happens after the change and before its undo.
  std::function<void(const World&)> since;
  // The words of the refusal.
  std::string refused_with;
  // Unlike the step that runs after the change, this one runs before it. The unlock case needs it,
  // since there must be a lock to take off first.
  std::function<void(const World&)> prepare = nullptr;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedSince : public testing::TestWithParam<RefusalCase> {};

// The change is made, something else then alters the repository, and the undo is planned and
// executed. The refusal has to appear twice in the same words: as an unmet precondition in the
// preview and in the error of the execution.
TEST_P(RefusedSince, InWordsAndChangesNothing) {
  const RefusalCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const OperationTransaction done = run(h, c.type, c.params(w));
  c.since(w);
  // Taken after the outside change, not before the operation, so the last comparison shows only
  // what the refused undo itself did.
  const Snapshot before = full_snapshot(w);

  const UndoRoute route = route_of(h, done.id);
  // The route is still offered at this point because it is worked out from the stored row alone.
  // That the repository has moved on comes to light only when the inverse is planned.
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  // Planning succeeds even though the undo cannot run: the obstacle is reported as a precondition
  // inside the preview, not as an error.
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // Both conditions must hold for the same precondition, since a satisfied one may carry the same
  // words. The match is on a part of the text, so a case may give only the telling piece of a
  // longer sentence.
  const bool named = std::ranges::any_of(preview->preconditions, [&](const auto& p) {
    return !p.satisfied && p.description.find(c.refused_with) != std::string::npos;
  });
  EXPECT_TRUE(named) << "the preview names why";
  auto refused = h.execute(*preview->operation_id, h.git());
  // The message dereferences the result, which is sound because gtest evaluates it only when the
  // assertion fails, that is, when the execution did return a value.
  ASSERT_FALSE(refused) << "the undo ran: " << joined_results(*refused);
  EXPECT_NE(refused.error().what_happened().find(c.refused_with), std::string::npos) << refused.error().what_happened();
  EXPECT_EQ(describe(before, full_snapshot(w), {}), "") << "the refused undo changed the repository";
}

// The new remote points at the origin's own repository, so the case that fetches from it has real
// branches to bring in.
Params add_upstream(const World& w) { return {{"name", "upstream"}, {"url", w.origin().string()}}; }
Params rename_origin(const World&) { return {{"oldName", "origin"}, {"newName", "up"}}; }
Params create_worktree(const World& w) {
  return {{"path", new_worktree(w).string()}, {"branch", "wt-new"}, {"createBranch", "true"}, {"startPoint", "main"}};
}

// The expected words are parts of the orchestrator's own sentences with the names filled in, so
// rewording a precondition there means changing the case here too.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSince,
    testing::Values(
        RefusalCase{"remote_add_then_its_settings_changed", T::RemoteAdd, add_upstream,
                    [](const World& w) { w.git({"config", "remote.upstream.prune", "true"}); },
                    "Remote \"upstream\" is unchanged since it was added"},
        RefusalCase{"remote_add_then_fetched", T::RemoteAdd, add_upstream,
                    [](const World& w) { w.git({"fetch", "-q", "upstream"}); },
                    "No branches have been fetched from remote \"upstream\" since it was added"},
        RefusalCase{"remote_add_then_a_branch_tracks_it", T::RemoteAdd, add_upstream,
                    [](const World& w) { w.git({"config", "branch.topic.remote", "upstream"}); },
                    "No branch tracks or pushes to remote \"upstream\""},
        RefusalCase{"remote_rename_then_the_old_name_taken", T::RemoteRename, rename_origin,
                    [](const World& w) { w.git({"remote", "add", "origin", w.outside().string()}); },
                    "No remote named \"origin\" is already configured"},
        RefusalCase{"remote_rename_then_its_address_changed", T::RemoteRename, rename_origin,
                    [](const World& w) { w.git({"remote", "set-url", "up", w.outside().string()}); },
                    "Remote \"up\" is unchanged since it was renamed"},
        RefusalCase{"remote_rename_then_another_branch_tracks_it", T::RemoteRename, rename_origin,
                    [](const World& w) { w.git({"config", "branch.lp.remote", "up"}); },
                    "The branches that used remote \"origin\" before the rename use \"up\", and no others"},
        RefusalCase{"worktree_create_then_a_file_changed_in_it", T::WorktreeCreate, create_worktree,
                    [](const World& w) { kovra_testing::write_file(new_worktree(w) / "a.txt", "edited there\n"); },
                    "holds no changes, untracked or ignored files; it holds a.txt (changed)"},
        RefusalCase{"worktree_create_then_an_untracked_file_in_it", T::WorktreeCreate, create_worktree,
                    [](const World& w) { kovra_testing::write_file(new_worktree(w) / "notes.txt", "mine\n"); },
                    "holds no changes, untracked or ignored files; it holds notes.txt (untracked)"},
        RefusalCase{"worktree_create_then_an_ignored_file_in_it", T::WorktreeCreate, create_worktree,
                    [](const World& w) { kovra_testing::write_file(new_worktree(w) / "build" / "out.o", "built\n"); },
                    "holds no changes, untracked or ignored files; it holds build/out.o (ignored)"},
        RefusalCase{"worktree_create_then_its_branch_moved", T::WorktreeCreate, create_worktree,
                    [](const World& w) { w.git({"commit", "-q", "--allow-empty", "-m", "made there"}, new_worktree(w)); },
                    "Branch \"wt-new\" has not moved since the worktree was created"},
        RefusalCase{"worktree_lock_then_locked_again_for_another_reason", T::WorktreeLock,
                    [](const World& w) { return Params{{"path", w.wt().string()}, {"reason", "mine"}}; },
                    [](const World& w) {
                      // git refuses to lock a worktree that is already locked, so the first lock
                      // has to come off before the second can be set.
                      w.git({"worktree", "unlock", w.wt().string()});
                      // The worktree ends up locked, just as the operation left it, but the reason
                      // has gone from "mine" to another. A check that asked only whether a lock
                      // exists would let the undo remove someone else's.
                      w.git({"worktree", "lock", "--reason", "someone else's", w.wt().string()});
                    },
                    "The worktree is still locked with the reason it was locked with"},
        RefusalCase{"worktree_unlock_then_locked_since", T::WorktreeUnlock,
                    [](const World& w) { return Params{{"path", w.wt().string()}}; },
                    [](const World& w) { w.git({"worktree", "lock", "--reason", "someone else's", w.wt().string()}); },
                    "The worktree is not already locked", locked_worktree}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A worktree created before a file was left in it keeps that file: the
// refusal names it, and once it is gone the same undo goes through.
TEST(WorktreeCreateUndo, GoesThroughOnceWhatStoodInTheWorktreeIsGone) {
  World w = World::copy();
  Harness h(w);
  const Snapshot before = full_snapshot(w);
  const OperationTransaction done = run(h, T::WorktreeCreate, create_worktree(w));
  kovra_testing::write_file(new_worktree(w) / "notes.txt", "mine\n");
  const UndoRoute route = route_of(h, done.id);
  ASSERT_EQ(route.kind, UndoKind::Operation);
  auto refused = h.plan(route.inverse->type, route.inverse->parameters);
  ASSERT_TRUE(refused);
  // The preview is made although the file is in the way, and it is the execution that must fail.
  ASSERT_FALSE(h.execute(*refused->operation_id, h.git()));
  EXPECT_TRUE(fs::exists(new_worktree(w) / "notes.txt"));
  fs::remove(new_worktree(w) / "notes.txt");
  // The inverse from the same route is run again with unchanged parameters, which shows that a
  // refusal does not use up the undo.
  run(h, route.inverse->type, route.inverse->parameters);
  EXPECT_EQ(describe(before, full_snapshot(w), {}), "");
}

// A row journaled before the basis was kept offers what it offered then:
// the step to take by hand.
TEST(RemoteRenameUndo, WithoutTheKeptBasisOffersTheStep) {
  World w = World::copy();
  Harness h(w);
  const OperationTransaction done = run(h, T::RemoteRename, {{"oldName", "origin"}, {"newName", "up"}});
  auto stored = h.o().journal().get(done.id);
  ASSERT_TRUE(stored && *stored);
  // A copy is altered and handed straight to the route function, so the row in the journal keeps
  // its basis.
  OperationTransaction old_row = **stored;
  // Makes sure the reset below takes something away. If the rename had kept nothing, the test
  // would pass without showing any difference.
  ASSERT_TRUE(old_row.observations.kept);
  old_row.observations.kept.reset();
  const UndoRoute route = undo_route_of(old_row);
  EXPECT_EQ(route.kind, UndoKind::None);
  EXPECT_EQ(route.steps, std::vector<std::string>{"Rename \"up\" back to \"origin\"."});
}

// git makes the remote's HEAD anew on a rename, without its reflog: the
// rename keeps it as bytes (a message that is not UTF-8 included) and the
// rename back gives it back as it was, followed by the entry of its own
// making of the ref.
TEST(RemoteRenameUndo, GivesBackTheRemoteHeadsReflogByteForByte) {
  World w = World::copy();
  const fs::path log = w.repo() / ".git" / "logs" / "refs" / "remotes" / "origin" / "HEAD";
  ASSERT_TRUE(fs::exists(log)) << "the clone wrote no reflog for origin/HEAD";
  // The output ends in a newline, and the first 40 characters are the object id alone. This counts
  // on SHA-1 ids, which are 40 hex digits long.
  const std::string tip = w.git({"rev-parse", "refs/remotes/origin/HEAD"}).substr(0, 40);
  {
    // Binary mode and appending keep the bytes exactly as written and leave the entries of the
    // clone in place.
    std::ofstream out(log, std::ios::binary | std::ios::app);
    // The line follows git's reflog layout: old id, new id, identity, time and zone, a tab, then
    // the message. Both ids are the current tip, so the entry records no move. The last byte,
    // 0xe9, would have to be followed by continuation bytes in UTF-8, and a newline follows
    // instead, so text handling that insists on UTF-8 would damage or reject it.
    out << tip << " " << tip << " Someone <someone@example.com> 1700000000 +0000\tset by hand: caf\xe9\n";
  }
  const std::string before = slurp(log);
  Harness h(w);
  const OperationTransaction done = run(h, T::RemoteRename, {{"oldName", "origin"}, {"newName", "up"}});
  // If the log survived the rename, the prefix check below would pass without anything having been
  // put back.
  ASSERT_FALSE(fs::exists(log));
  const UndoRoute route = route_of(h, done.id);
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  const OperationTransaction back = run(h, route.inverse->type, route.inverse->parameters);
  const std::string after = slurp(log);
  ASSERT_TRUE(after.starts_with(before)) << after;
  // What follows the old content must be exactly one line, whose old and new ids are both the tip:
  // the entry made when the rename back wrote the ref.
  const std::string made = after.substr(before.size());
  EXPECT_EQ(std::ranges::count(made, '\n'), 1) << made;
  EXPECT_TRUE(made.starts_with(tip + " " + tip + " ")) << made;
  EXPECT_TRUE(std::ranges::any_of(back.validation_results, [](const auto& r) {
    return r.passed && r.description.starts_with("The earlier reflog of remote-tracking ref origin/HEAD was put back");
  })) << joined_results(back);
}

// ---- the kinds that keep no basis say why ---------------------------------------

struct NoBasisCase {
  std::string name;
  T type;
  std::function<Params(const World&)> params;
  std::string reason_part;
  // Compared only when the route's kind is None. Left empty, it asserts that no steps are offered,
  // not that they go unchecked.
  std::vector<std::string> steps = {};
  std::function<void(const World&)> prepare = nullptr;
};

void PrintTo(const NoBasisCase& c, std::ostream* os) { *os << c.name; }

class KeepsNoBasis : public testing::TestWithParam<NoBasisCase> {};

// Two outcomes are accepted: a route that restores a checkpoint, or none at all with exactly the
// listed steps. In both, a reason containing the expected words must be found.
TEST_P(KeepsNoBasis, ItsResultSaysWhyInWords) {
  const NoBasisCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const OperationTransaction done = run(h, c.type, c.params(w));
  const UndoRoute route = route_of(h, done.id);
  if (route.kind == UndoKind::Restore) {
    // A checkpoint taken before the change puts back what it keeps; the
    // reason is still there for what it does not.
    ASSERT_TRUE(route.restore);
  } else {
    EXPECT_EQ(route.kind, UndoKind::None) << git_domain::json::write_text(route);
    EXPECT_EQ(route.steps, c.steps);
  }
  ASSERT_TRUE(done.rollback_plan.limitations || route.reason);
  // The route's own reason comes first, and the limitations of the rollback plan stand in when it
  // has none. The assertion above makes sure that at least one of them exists.
  const std::string reason = route.reason.value_or(done.rollback_plan.limitations.value_or(""));
  EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KeepsNoBasis,
    testing::Values(
        NoBasisCase{"tag_create", T::TagCreate, [](const World&) { return Params{{"name", "v-new"}, {"target", "main"}}; },
                    "Deleting a tag is not a change this app makes", {"Delete tag v-new"}},
        NoBasisCase{"remote_set_url", T::RemoteSetUrl,
                    [](const World& w) { return Params{{"name", "origin"}, {"url", w.outside().string()}}; },
                    "The previous URL is intentionally not retained"},
        NoBasisCase{"remote_remove", T::RemoteRemove, [](const World&) { return Params{{"name", "origin"}}; },
                    "The previous URL is not stored by the app"},
        NoBasisCase{"worktree_remove", T::WorktreeRemove,
                    [](const World& w) { return Params{{"path", w.wt().string()}, {"force", "true"}}; },
                    "recreate a removed linked worktree"},
        NoBasisCase{"worktree_prune", T::WorktreePrune, [](const World&) { return Params{}; },
                    "A pruned stale registration can be recreated only"},
        NoBasisCase{"sparse_set", T::Maintenance, [](const World&) { return Params{{"sparsePaths", "dir"}}; },
                    "The previous sparse path definition and cone mode are not recorded",
                    {},
                    [](const World& w) {
                      // Takes the edits to tracked files out of the working tree before the sparse
                      // paths are set. Without an option for untracked files, the stash leaves
                      // those where they are.
                      w.git({"stash", "push", "-q", "-m", "before the case"});
                      settle(w.repo());
                    }}),
    [](const testing::TestParamInfo<NoBasisCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test::config_and_worktrees
