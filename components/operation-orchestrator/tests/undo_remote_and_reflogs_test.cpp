// The undo the result screen offers, followed through for what a local
// restore cannot put back alone: a forced push is undone on the server, by
// a push the user previews like any other; a restore reports the refs it
// really moved, from where they stood; a ref brought back comes back with
// the reflog it had.

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test::remote_and_reflogs {
namespace {

using T = OperationType;
using git_domain::operations::UndoKind;
using operation_orchestrator::undo_route_of;

// Where a forced push of main to origin keeps the tip it overwrote.
constexpr std::string_view kHolds = "refs/kovra/recover/force-push/origin/main/";
// The full commit id ends the ref name, so each overwritten tip has a ref of its own: a push over
// one commit and a push over another are held side by side, and a test can ask for either hold by
// id.
std::string hold_of(const std::string& oid) { return std::string(kHolds) + oid; }
// The one ref per branch earlier versions kept, and moved with every push.
constexpr std::string_view kOldKeptRef = "refs/kovra/recover/main-pre-force-push";

// Runs inside the origin's repository, so it reads what the server itself holds. The clone's
// refs/remotes/origin/... could not show that, as it is only the clone's last knowledge of the
// server.
std::string on_origin(const World& w, const std::string& revision) {
  return chomp(w.git({"rev-parse", revision}, w.origin()));
}

// Seven characters is the length the expected messages are built with, so results that shortened
// commit ids otherwise would fail the text comparisons here.
std::string short_of(const std::string& oid) { return oid.substr(0, 7); }

// The whole description must match, so callers spell out the full sentence, short commit ids
// included; a longer or reworded result does not count.
bool has_result(const OperationTransaction& tx, const std::string& description) {
  for (const auto& r : tx.validation_results) {
    if (r.description == description) return true;
  }
  return false;
}

// Keeps order and repeats, so a caller can count how often a step ran: a step that ran twice gives
// 2, one that did not run gives 0.
std::vector<std::string> steps_of(const OperationTransaction& tx) {
  std::vector<std::string> out;
  for (const auto& s : tx.executed_steps) out.push_back(s.step_type);
  return out;
}

// main published at c3, then rewritten locally: a forced push throws c3
// away on the server. Returns (the overwritten tip, the rewritten one).
std::pair<std::string, std::string> publish_then_rewrite(const World& w) {
  // Has to come before the rewrite: this is what puts c3 on the server, for the later forced push
  // to overwrite.
  w.git({"push", "-q", "origin", "main"});
  const std::string published = w.rev("main");
  // Makes a sibling of c3: same parent (main~1) and same tree, another message. Neither commit
  // contains the other, so the server can only go from one to the other by force. commit-tree
  // moves no ref, which is why the branch is moved separately below.
  const std::string rewritten =
      chomp(w.git({"commit-tree", "-p", "main~1", "-m", "c3 rewritten", w.rev("main^{tree}")}));
  // Moves the branch without touching index or files. They need no change, because the new commit
  // has the same tree as the one it replaces.
  w.git({"update-ref", "refs/heads/main", rewritten});
  return {published, rewritten};
}

// ---- a forced push ----------------------------------------------------------

TEST(ForcePushUndo, IsTheLeaseProtectedPushOfTheKeptTipPreviewedAsAPush) {
  World w = World::copy();
  Harness h(w);
  const auto [published, rewritten] = publish_then_rewrite(w);

  OperationPreview preview;
  const OperationTransaction pushed = run(h, T::ForcePush, {{"remote", "origin"}, {"ref", "main"}}, &preview);
  ASSERT_EQ(on_origin(w, "main"), rewritten);
  // What the plan says is what the run does: no local checkpoint, and the
  // overwritten commit kept under a named ref, which the result tells.
  EXPECT_EQ(preview.checkpoint_scope, "No checkpoint (remote-side operation)");
  EXPECT_FALSE(pushed.checkpoint_id);
  ASSERT_TRUE(preview.rollback_plan.limitations);
  // The words name the commit by its short id, never the program's own ref.
  EXPECT_NE(preview.rollback_plan.limitations->find("(" + short_of(published) + ") is kept in this repository"),
            std::string::npos)
      << *preview.rollback_plan.limitations;
  EXPECT_EQ(preview.rollback_plan.limitations->find(kHolds), std::string::npos);
  EXPECT_EQ(w.rev(hold_of(published)), published);
  EXPECT_TRUE(has_result(pushed, "The overwritten remote tip " + short_of(published) + " is kept in this repository"))
      << joined_results(pushed);

  // The route is worked out from the stored transaction, not from the one run returned, so
  // everything the undo needs has to be in the record.
  const auto route = undo_route_of(stored(h, pushed.id));
  ASSERT_EQ(route.kind, UndoKind::Operation) << "never a local restore of a remote change";
  ASSERT_TRUE(route.inverse);
  EXPECT_EQ(route.inverse->type, T::ForcePush);
  // The undo is the push turned round: it sends the tip that was overwritten, and its lease
  // expects the tip the push left. Here the push went from published to rewritten, so the source
  // is published and the basis is rewritten.
  EXPECT_EQ(route.inverse->parameters.at("sourceCommit"), published);
  EXPECT_EQ(route.inverse->parameters.at("leaseBasis"), rewritten);

  // The way back is planned and previewed as the push it is.
  OperationPreview back_preview;
  const OperationTransaction back =
      run(h, route.inverse->type, route.inverse->parameters, &back_preview);
  EXPECT_EQ(back_preview.risk_level, RiskLevel::Destructive);
  EXPECT_EQ(back_preview.checkpoint_scope, "No checkpoint (remote-side operation)");
  ASSERT_EQ(back_preview.ref_movements.size(), 1u);
  EXPECT_EQ(back_preview.ref_movements[0].before, rewritten);
  EXPECT_EQ(back_preview.ref_movements[0].after, published);
  // The plan may list other commands too, so the push is looked up by how it begins; the ASSERT
  // below must come before the iterator is dereferenced.
  const auto push_line = std::ranges::find_if(back_preview.exact_commands,
                                               [](const std::string& line) { return line.starts_with("git push "); });
  ASSERT_NE(push_line, back_preview.exact_commands.end());
  // The refspec names the source by commit id. Pushing the local branch instead would send the
  // rewritten commit again, since main still points there.
  EXPECT_NE(push_line->find(published + ":refs/heads/main"), std::string::npos) << *push_line;
  // The lease spells out the expected commit. Without it git would compare with the
  // remote-tracking ref, which a fetch in between could move on to someone else's work.
  EXPECT_NE(push_line->find("--force-with-lease=refs/heads/main:" + rewritten), std::string::npos) << *push_line;

  EXPECT_EQ(on_origin(w, "main"), published) << "the server holds the overwritten commit again";
  EXPECT_EQ(w.rev("refs/remotes/origin/main"), published);
  EXPECT_EQ(w.rev("main"), rewritten) << "the local branch is not touched";
  EXPECT_TRUE(has_result(back, "Remote \"origin\" branch \"main\" points to commit " + short_of(published)))
      << joined_results(back);
  EXPECT_EQ(w.rev(hold_of(rewritten)), rewritten) << "the way back keeps what it overwrote in turn";
  // With --verify -q, rev-parse exits with 1 and prints nothing when the name does not resolve, so
  // exactly 1 means that the ref is gone.
  EXPECT_EQ(w.git_result({"rev-parse", "--verify", "-q", hold_of(published)}).exit_code, 1)
      << "the server and its tracking ref hold the commit again: its hold is let go";
}

TEST(ForcePushUndo, IsRefusedByTheLeaseWhenTheServerMovedSince) {
  World w = World::copy();
  Harness h(w);
  const auto [published, rewritten] = publish_then_rewrite(w);
  const OperationTransaction pushed = run(h, T::ForcePush, {{"remote", "origin"}, {"ref", "main"}});
  // Taken before the server moves, so the lease still expects the commit this push left there.
  const auto route = undo_route_of(stored(h, pushed.id));
  ASSERT_EQ(route.kind, UndoKind::Operation);

  // Someone else pushes meanwhile.
  const std::string theirs = w.rev("main~2");
  // main~2 is an ancestor of what was pushed, so the origin already has the commit and update-ref
  // can point its branch there without a transfer.
  w.git({"update-ref", "refs/heads/main", theirs}, w.origin());
  // Planning still succeeds with the server moved; the refusal is expected from the execution.
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  // The refusal may come back as an error or as a transaction that did not succeed, and either is
  // accepted. What must hold is the check on the origin's branch that follows.
  EXPECT_TRUE(!done || done->status != OperationStatus::Succeeded);
  EXPECT_EQ(on_origin(w, "main"), theirs) << "their push is never overwritten";
}

TEST(ForcePushUndo, WithoutTheOverwrittenTipRecordedOffersNoUndoAndNamesTheKeptCommit) {
  World w = World::copy();
  Harness h(w);
  const std::string published = publish_then_rewrite(w).first;
  const OperationTransaction pushed = run(h, T::ForcePush, {{"remote", "origin"}, {"ref", "main"}});
  // A copy, so clearing its fields leaves the stored record alone. With both the ref movements and
  // the lease basis gone, no push back can be built from them, yet the reason must still name the
  // kept commit.
  OperationTransaction unknown = stored(h, pushed.id);
  unknown.affected_refs.clear();
  unknown.observations.lease_basis.reset();
  const auto route = undo_route_of(unknown);
  EXPECT_EQ(route.kind, UndoKind::None);
  ASSERT_TRUE(route.reason);
  EXPECT_NE(route.reason->find(short_of(published)), std::string::npos) << *route.reason;
  ASSERT_EQ(route.steps.size(), 1u);
  EXPECT_TRUE(route.steps[0].starts_with("If already pushed, restore the previous remote tip with a lease-protected"));
}

// A plain push sends commits on top of the server's tip, which stays
// reachable from them: it keeps nothing, and its undo sends that tip back.
TEST(ForcePushUndo, APlainPushKeepsNothingAndIsUndoneByPushingTheTipBefore) {
  World w = World::copy();
  Harness h(w);
  // Read before the push, which moves the origin's branch; afterwards this value could no longer
  // be asked of the server by name.
  const std::string before = on_origin(w, "main");
  const OperationTransaction pushed = run(h, T::Push, {{"remote", "origin"}, {"ref", "main"}});
  EXPECT_FALSE(pushed.checkpoint_id);
  EXPECT_EQ(w.git_result({"rev-parse", "--verify", "-q", std::string(kOldKeptRef)}).exit_code, 1);
  EXPECT_EQ(w.git({"for-each-ref", "refs/kovra/recover/"}), "");
  const auto route = undo_route_of(stored(h, pushed.id));
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  // The undo of a plain push is a forced one, because taking the branch back to an earlier commit
  // is not a fast-forward.
  EXPECT_EQ(route.inverse->type, T::ForcePush);
  EXPECT_EQ(route.inverse->parameters.at("sourceCommit"), before);
  EXPECT_EQ(route.inverse->parameters.at("leaseBasis"), w.rev("main"));
}

// ---- what a restore reports ---------------------------------------------------

// Every ref git lists, but the program's own.
std::map<std::string, std::string> listed_refs(const World& w) {
  // Each line is a ref name, a blank and a commit id. Ref names cannot hold blanks, so the first
  // one is the split. for-each-ref does not list HEAD, which is why the reported movements are
  // compared without it.
  std::map<std::string, std::string> out;
  std::istringstream lines(w.git({"for-each-ref", "--format=%(refname) %(objectname)"}));
  for (std::string line; std::getline(lines, line);) {
    const auto blank = line.find(' ');
    if (line.starts_with("refs/kovra/")) continue;
    out[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return out;
}

using Move = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;

// Goes over the names of both maps, so a ref that exists on one side only is found too. Its
// missing value is an empty optional: a branch that was brought back gives (name, nothing,
// commit), a deleted one (name, commit, nothing).
std::set<Move> changed(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::set<Move> out;
  auto value = [](const std::map<std::string, std::string>& m, const std::string& k) {
    const auto it = m.find(k);
    return it == m.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  };
  std::set<std::string> names;
  for (const auto& [k, v] : a) names.insert(k);
  for (const auto& [k, v] : b) names.insert(k);
  for (const auto& k : names) {
    if (value(a, k) != value(b, k)) out.insert({k, value(a, k), value(b, k)});
  }
  return out;
}

// HEAD is left out to match what for-each-ref lists. Being a set, the result does not depend on
// the order in which the restore reports its refs.
std::set<Move> reported(const OperationTransaction& tx) {
  std::set<Move> out;
  for (const auto& m : tx.affected_refs) {
    if (m.ref != "HEAD") out.insert({m.ref, m.before, m.after});
  }
  return out;
}

// The parameters are a function because some hold a commit id, which can only be read once the
// world exists. prepare may be null, and the test checks for that before calling it.
struct ResultCase {
  std::string name;
  T type;
  std::function<Params(const World&)> params;
  std::function<void(const World&)> prepare = nullptr;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class RestoreResult : public testing::TestWithParam<ResultCase> {};

TEST_P(RestoreResult, ListsTheRefsGitShowsChangedFromTheirRealValues) {
  const ResultCase& c = GetParam();
  World w = World::copy();
  // Runs before the operation and before its parameters are worked out, so both see the prepared
  // refs.
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const OperationTransaction done = run(h, c.type, c.params(w));
  ASSERT_TRUE(done.checkpoint_id);
  const auto route = undo_route_of(stored(h, done.id));
  ASSERT_EQ(route.kind, UndoKind::Restore);

  // Taken after the operation and right before the restore, so the difference is what the restore
  // alone moved.
  const auto before = listed_refs(w);
  auto restored = h.o().restore(h.git(), *route.restore);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  const auto git_says = changed(before, listed_refs(w));
  // Guards the comparison below: two empty sets would be equal and prove nothing.
  EXPECT_FALSE(git_says.empty());
  EXPECT_EQ(reported(*restored), git_says);
  // Nothing was unfinished: no step or note says an operation came back.
  const auto steps = steps_of(*restored);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "restore-operation-state"), 0);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "restore-refs"), 1);
  for (const auto& r : restored->validation_results) {
    EXPECT_EQ(r.description.find("operation marker"), std::string::npos) << r.description;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RestoreResult,
    testing::Values(
        ResultCase{"reset_hard_two_back", T::Reset,
                   [](const World& w) { return Params{{"mode", "hard"}, {"target", w.rev("main~2")}}; }},
        ResultCase{"branch_delete_of_unmerged_work", T::BranchDelete,
                   [](const World&) { return Params{{"name", "side"}, {"force", "true"}}; },
                   [](const World& w) {
                     // A child of main that only the side branch reaches, so deleting the branch
                     // would lose work. This is what makes the case need both force and a
                     // checkpoint.
                     const std::string own =
                         chomp(w.git({"commit-tree", "-p", "main", "-m", "side work", w.rev("main^{tree}")}));
                     w.git({"branch", "side", own});
                   }},
        ResultCase{"fetch_with_prune", T::Fetch,
                   [](const World&) { return Params{{"remote", "origin"}, {"prune", "true"}}; },
                   [](const World& w) { drop_topic_on_origin(w); }}),
    [](const testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

TEST(RestoreResult, OfANothingChangedCheckpointListsNoRefAndNoStepThatDidNothing) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(git_domain::operations::CapsuleType::LightCheckpoint);
  // Nothing happens between the checkpoint and its restore, so every ref already stands where it
  // should; the restore must succeed and still claim no movement.
  auto restored = h.restore(capsule);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  EXPECT_TRUE(restored->affected_refs.empty());
  const auto steps = steps_of(*restored);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "restore-refs"), 0);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "restore-operation-state"), 0);
}

// ---- reflogs of refs brought back ---------------------------------------------

void expire_and_prune(const World& w) {
  // The order matters: while reflog entries name a commit, gc keeps it. Expiring them first leaves
  // such commits unreachable, and --prune=now removes them at once instead of after git's grace
  // period.
  w.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
  w.git({"gc", "-q", "--prune=now"});
}

struct ReflogCase {
  std::string name;
  T type;
  Params params;
  std::string ref;  // whose reflog must come back whole
  std::function<void(const World&)> prepare;
  bool cleanup = false;  // git's cleanup between the change and the undo
};

void PrintTo(const ReflogCase& c, std::ostream* os) { *os << c.name; }

// A branch with commits of its own and a reflog of several entries.
void side_branch_with_history(const World& w) {
  const std::string first = chomp(w.git({"commit-tree", "-p", "main", "-m", "side one", w.rev("main^{tree}")}));
  const std::string second = chomp(w.git({"commit-tree", "-p", first, "-m", "side two", w.rev("main^{tree}")}));
  // Creating the branch writes the first entry and each update-ref below adds one: first, second,
  // first, second. The branch ends on the second commit, with four entries to bring back.
  w.git({"branch", "side", first});
  w.git({"update-ref", "-m", "side: second commit", "refs/heads/side", second});
  w.git({"update-ref", "-m", "side: back for a while", "refs/heads/side", first});
  w.git({"update-ref", "-m", "side: forward again", "refs/heads/side", second});
}

// A remote-tracking ref with several entries, whose branch the origin drops.
void tracking_ref_with_history(const World& w) {
  // Saved first because the next line moves the ref. Going to topic~1 and back leaves the ref
  // where it was, with two more entries in its reflog.
  const std::string tip = w.rev("refs/remotes/origin/topic");
  w.git({"update-ref", "-m", "fetch: older", "refs/remotes/origin/topic", w.rev("topic~1")});
  w.git({"update-ref", "-m", "fetch: newer", "refs/remotes/origin/topic", tip});
  drop_topic_on_origin(w);
}

class RefBroughtBack : public testing::TestWithParam<ReflogCase> {};

TEST_P(RefBroughtBack, ComesBackWithEveryEntryOfItsReflog) {
  const ReflogCase& c = GetParam();
  World w = World::copy();
  c.prepare(w);
  Harness h(w);
  // Read before the change, since git deletes a ref's reflog along with the ref. The format gives
  // the commit and message of each entry, newest first.
  const std::string shown_before = w.git({"reflog", "show", "--format=%H %gs", c.ref});
  // Makes sure there is a real history to lose; with a single entry, merely recreating the ref
  // could look almost like success.
  ASSERT_GE(std::count(shown_before.begin(), shown_before.end(), '\n'), 3) << shown_before;

  const OperationTransaction done = run(h, c.type, c.params);
  ASSERT_EQ(w.git_result({"rev-parse", "--verify", "-q", c.ref}).exit_code, 1) << "the change removed the ref";
  // After this, the commits of the removed ref survive only if something other than reflogs still
  // reaches them, so the undo depends on what the checkpoint kept.
  if (c.cleanup) expire_and_prune(w);
  const auto route = undo_route_of(stored(h, done.id));
  ASSERT_EQ(route.kind, UndoKind::Restore);
  auto restored = h.o().restore(h.git(), *route.restore);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  // Compared whole, so a lost entry fails the test, and so does an extra one written by the
  // restore itself.
  EXPECT_EQ(w.git({"reflog", "show", "--format=%H %gs", c.ref}), shown_before);
}

// Each removal runs twice, once with the old commits still lying in the repository and once after
// git's cleanup has had its chance to prune them.
INSTANTIATE_TEST_SUITE_P(
    Operations, RefBroughtBack,
    testing::Values(ReflogCase{"deleted_branch", T::BranchDelete, {{"name", "side"}, {"force", "true"}},
                               "refs/heads/side", side_branch_with_history},
                    ReflogCase{"deleted_branch_after_cleanup", T::BranchDelete,
                               {{"name", "side"}, {"force", "true"}}, "refs/heads/side", side_branch_with_history,
                               true},
                    ReflogCase{"pruned_tracking_ref", T::Fetch, {{"remote", "origin"}, {"prune", "true"}},
                               "refs/remotes/origin/topic", tracking_ref_with_history},
                    ReflogCase{"pruned_tracking_ref_after_cleanup", T::Fetch,
                               {{"remote", "origin"}, {"prune", "true"}}, "refs/remotes/origin/topic",
                               tracking_ref_with_history, true}),
    [](const testing::TestParamInfo<ReflogCase>& info) { return info.param.name; });

// A branch deleted without a checkpoint (every commit it reaches is on
// main) is recreated by its undo with the reflog git deleted with it; an
// entry whose commit git's cleanup pruned meanwhile is left out, and the
// result says so instead of reporting the undo whole.
TEST(RefBroughtBack, ByTheDeletionsInverseLeavesOutAPrunedEntryAndSaysSo) {
  World w = World::copy();
  Harness h(w);
  const std::string own = chomp(w.git({"commit-tree", "-p", "main", "-m", "lp on its own", w.rev("main^{tree}")}));
  w.git({"update-ref", "-m", "lp: work of its own", "refs/heads/lp", own});
  // Back on main, the branch has no commit of its own left to lose, so its deletion takes no
  // checkpoint. The commit it visited is now held by its reflog alone.
  w.git({"update-ref", "-m", "lp: back to main", "refs/heads/lp", w.rev("main")});
  const std::string shown_before = w.git({"reflog", "show", "--format=%H %gs", "refs/heads/lp"});

  const OperationTransaction done = run(h, T::BranchDelete, {{"name", "lp"}, {"force", "true"}});
  EXPECT_FALSE(done.checkpoint_id);
  expire_and_prune(w);
  // The rest of the test relies on the commit really being gone; cat-file -e fails when the object
  // is missing.
  ASSERT_NE(w.git_result({"cat-file", "-e", own}).exit_code, 0) << "the cleanup kept the commit only lp's reflog held";
  const auto route = undo_route_of(stored(h, done.id));
  ASSERT_EQ(route.kind, UndoKind::Operation) << git_domain::json::write_text(route);
  auto preview = h.plan(route.inverse->type, route.inverse->parameters);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto back = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(back) << back.error().debug_string();
  // The branch is back but its history is not complete, so the status must not be Succeeded even
  // though execute returned a transaction and no error.
  EXPECT_EQ(back->status, OperationStatus::RequiresIntervention) << joined_results(*back);
  EXPECT_TRUE(has_result(back.value(), "The earlier reflog of branch lp was put back without 1 of its 4 entries: "
                                       "their commits are no longer in the repository"))
      << joined_results(*back);

  // Every other entry is there, under the recreation's own.
  std::string expected;
  std::istringstream lines(shown_before);
  for (std::string line; std::getline(lines, line);) {
    // Each line starts with the entry's commit id, so this drops the entries that point to the
    // pruned commit and keeps the others in order.
    if (!line.starts_with(own)) expected += line + "\n";
  }
  const std::string shown_after = w.git({"reflog", "show", "--format=%H %gs", "refs/heads/lp"});
  EXPECT_TRUE(shown_after.ends_with(expected)) << shown_after;
  // The four earlier entries less the pruned one make three, and the recreation's own entry on top
  // makes four again.
  EXPECT_EQ(std::count(shown_after.begin(), shown_after.end(), '\n'), 4) << shown_after;
  // fsck also checks the commits that reflogs name, so an entry put back for the pruned commit
  // would show up here.
  const auto checked = w.git_result({"fsck", "--no-dangling", "--no-progress"});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

}  // namespace
}  // namespace undo_test::remote_and_reflogs
