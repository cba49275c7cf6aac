// Undo and rollback put back exactly what the operation changed and nothing
// the user did: refs made while a run was going survive its rollback, refs
// moved after an operation survive its undo (and are named), a stopped
// rebase, cherry-pick, revert or merge leaves none of its pseudo-refs
// behind, and the files a stash apply wrote go again so the entry applies
// a second time. Every case runs real operations through the orchestrator
// on the undo suite's repository and compares whole-repository snapshots.

#include <gtest/gtest.h>

#include "operation_orchestrator/command_builder.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

std::vector<std::string> planned_args(Harness& h, const std::string& operation_id, std::size_t k) {
  auto tx = h.o().journal().get(operation_id);
  EXPECT_TRUE(tx && *tx);
  auto planned = operation_orchestrator::commands::build_commands(h.git(), (**tx).type, (**tx).input_parameters,
                                                                  (**tx).observations);
  EXPECT_TRUE(planned && planned->size() >= k) << (planned ? "too few steps" : planned.error().debug_string());
  if (!planned || planned->size() < k) return {};
  return (*planned)[k - 1].args;
}

std::string results_of(const OperationTransaction& tx) {
  std::string out;
  for (const auto& r : tx.validation_results) out += (r.passed ? "  ok: " : "  FAILED: ") + r.description + "\n";
  return out + "  error: " + tx.redacted_error.value_or("");
}

bool some_result_names(const OperationTransaction& tx, const std::string& text) {
  return std::ranges::any_of(tx.validation_results,
                             [&](const auto& r) { return r.description.find(text) != std::string::npos; });
}

// ---- a failed run's rollback deletes only the refs the run made ---------------------------------------

// Another process, while the failing command runs: a branch with a commit of
// its own, an upstream setting for it, an annotated tag, and a commit on top
// of the existing branch "topic". The ids go to files beside the repository
// so the test can compare.
std::string outside_work(const World& w) {
  const std::string ids = w.root().string();
  return "git -c user.name=Other -c user.email=other@example.com commit-tree -p HEAD -m 'made outside' "
         "\"$(git rev-parse 'HEAD^{tree}')\" > '" + ids + "/mine-oid'\n"
         "git update-ref refs/heads/mine \"$(cat '" + ids + "/mine-oid')\"\n"
         "git config branch.mine.remote origin\n"
         "git config branch.mine.merge refs/heads/main\n"
         "git -c user.name=Other -c user.email=other@example.com tag -a v-mine -m 'tagged outside' refs/heads/mine\n"
         "git -c user.name=Other -c user.email=other@example.com commit-tree -p refs/heads/topic -m 'on topic' "
         "\"$(git rev-parse 'refs/heads/topic^{tree}')\" > '" + ids + "/topic-oid'\n"
         "git update-ref refs/heads/topic \"$(cat '" + ids + "/topic-oid')\"\n";
}

// The origin gains a branch and an annotated tag on it that a fetch brings in.
void news_on_origin(const World& w) {
  const std::string tree = chomp(w.git({"rev-parse", "main^{tree}"}, w.origin()));
  const std::string commit = chomp(w.git({"commit-tree", "-p", "main", "-m", "fresh", tree}, w.origin()));
  w.git({"update-ref", "refs/heads/fresh", commit}, w.origin());
  w.git({"tag", "-a", "v-fresh", "-m", "fresh tag", commit}, w.origin());
}

struct OutsideRefsCase {
  std::string name;
  T type;
  Params params;
  std::size_t failing_step;
  std::function<void(const World&)> prepare = nullptr;
  std::vector<std::string> made_by_the_run = {};  // refs that must be gone again
  std::vector<Leftover> also_left = {};
};

void PrintTo(const OutsideRefsCase& c, std::ostream* os) { *os << c.name; }

class RollbackAfterOutsideRefs : public testing::TestWithParam<OutsideRefsCase> {};

TEST_P(RollbackAfterOutsideRefs, KeepsAndNamesThemAndRemovesOnlyTheRunsOwn) {
  const OutsideRefsCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  FaultyGit faulty(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(c.type, c.params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  faulty.arm(planned_args(h, *preview->operation_id, c.failing_step), outside_work(w));
  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(faulty.fired());
  ASSERT_TRUE(done->checkpoint_id);
  EXPECT_EQ(status_text(done->status), "rolled-back") << results_of(*done);

  // The outside branch, its commit, its settings and the tag are all there.
  const std::string mine = chomp(slurp(w.root() / "mine-oid"));
  ASSERT_EQ(mine.size(), 40u);
  EXPECT_EQ(w.git_result({"rev-parse", "--verify", "-q", "refs/heads/mine"}).out, mine + "\n");
  EXPECT_EQ(chomp(w.git({"cat-file", "-t", "refs/tags/v-mine"})), "tag");
  EXPECT_EQ(w.rev("refs/tags/v-mine^{commit}"), mine);
  EXPECT_EQ(chomp(w.git({"config", "branch.mine.merge"})), "refs/heads/main");
  // The commit made on an existing branch meanwhile is not rewound.
  EXPECT_EQ(w.rev("refs/heads/topic"), chomp(slurp(w.root() / "topic-oid")));
  // And the result says so instead of claiming a plain restore.
  EXPECT_TRUE(some_result_names(*done, "refs/heads/mine")) << results_of(*done);
  EXPECT_TRUE(some_result_names(*done, "refs/tags/v-mine")) << results_of(*done);
  EXPECT_TRUE(some_result_names(*done, "refs/heads/topic")) << results_of(*done);

  for (const auto& ref : c.made_by_the_run) {
    EXPECT_NE(w.git_result({"rev-parse", "--verify", "-q", ref}).exit_code, 0) << ref << " made by the run is left";
  }
  std::vector<Leftover> allowed = {{"ref refs/heads/mine", "made outside while the run went"},
                                   {"ref refs/tags/v-mine", "made outside while the run went"},
                                   {"ref refs/heads/topic", "moved outside while the run went"},
                                   {"config", "the outside branch's upstream setting"}};
  allowed.insert(allowed.end(), c.also_left.begin(), c.also_left.end());
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id, allowed)), "")
      << "differences after the rollback";
}

INSTANTIATE_TEST_SUITE_P(
    Undo, RollbackAfterOutsideRefs,
    testing::Values(
        OutsideRefsCase{"hard_reset", T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}}, 1},
        OutsideRefsCase{"checkout_of_a_remote_branch_that_made_its_branch",
                        T::BranchCheckoutRemote,
                        {{"remoteRef", "origin/topic"}, {"localBranch", "tracking"}},
                        1,
                        nullptr,
                        {"refs/heads/tracking"}},
        OutsideRefsCase{"fetch_that_brought_a_new_branch_and_tag",
                        T::Fetch,
                        {{"remote", "origin"}, {"prune", "true"}},
                        1,
                        news_on_origin,
                        {"refs/remotes/origin/fresh", "refs/tags/v-fresh"}}),
    [](const testing::TestParamInfo<OutsideRefsCase>& info) { return info.param.name; });

// ---- an undo leaves refs that moved after the operation ---------------------------------------------

struct LaterMoveCase {
  std::string name;
  std::string ref;
  // Runs once the switch to topic has finished; gives the ref's new value.
  std::function<std::string(const World&, Harness&)> move;
};

void PrintTo(const LaterMoveCase& c, std::ostream* os) { *os << c.name; }

class UndoAfterALaterMove : public testing::TestWithParam<LaterMoveCase> {};

TEST_P(UndoAfterALaterMove, LeavesTheRefAsItIsAndNamesIt) {
  const LaterMoveCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);
  auto preview = h.plan(T::SwitchBranch, {{"ref", "topic"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << results_of(*done);
  ASSERT_TRUE(done->checkpoint_id);

  const std::string moved_to = c.move(w, h);
  ASSERT_EQ(w.rev(c.ref), moved_to);

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(w.rev(c.ref), moved_to) << "the later move was rewound";
  EXPECT_TRUE(some_result_names(*restored, "ref " + c.ref + " moved after the operation")) << results_of(*restored);
  // Everything else the switch changed is undone.
  EXPECT_EQ(describe(before, snapshot(w),
                     scoped_index_data(h, done->checkpoint_id, {{"ref " + c.ref, "moved after the operation"}})),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    Undo, UndoAfterALaterMove,
    testing::Values(
        // The product's own commit right away: the reflog entry carries the
        // same second as the operation's end.
        LaterMoveCase{"a_commit_in_the_same_second", "refs/heads/topic",
                      [](const World& w, Harness& h) {
                        EXPECT_TRUE(h.git().run({"commit", "--allow-empty", "-q", "-m", "right after"}));
                        return w.rev("topic");
                      }},
        // The fixture's git dates everything in 2024, long before the run.
        LaterMoveCase{"a_commit_with_a_past_committer_date", "refs/heads/topic",
                      [](const World& w, Harness&) {
                        w.git({"commit", "--allow-empty", "-q", "-m", "dated in the past"});
                        return w.rev("topic");
                      }},
        // Tags keep no reflog at all.
        LaterMoveCase{"a_tag_moved", "refs/tags/light",
                      [](const World& w, Harness&) {
                        w.git({"tag", "-f", "light", "topic"});
                        return w.rev("topic");
                      }},
        LaterMoveCase{"an_annotated_tag_moved", "refs/tags/v1",
                      [](const World& w, Harness&) {
                        w.git({"tag", "-f", "-a", "v1", "-m", "moved", "topic"});
                        return w.rev("refs/tags/v1");
                      }}),
    [](const testing::TestParamInfo<LaterMoveCase>& info) { return info.param.name; });

TEST(UndoAfterALaterMove, OfARunThatWasRolledBackLeavesEveryRefMovedSince) {
  World w = World::copy();
  Harness h(w);
  FaultyGit faulty(w);
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  faulty.arm(planned_args(h, *preview->operation_id, 1));
  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(status_text(done->status), "rolled-back") << results_of(*done);

  const std::string later = chomp(w.git({"commit-tree", "-p", "main", "-m", "later", w.rev("main^{tree}")}));
  w.git({"update-ref", "refs/heads/main", later});
  auto restored = h.restore(*done->checkpoint_id, {CapsuleDomain::Refs});
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(w.rev("main"), later) << "the rolled-back run left main as it was; the later commit is not its to undo";
  EXPECT_TRUE(some_result_names(*restored, "ref refs/heads/main moved after the operation")) << results_of(*restored);
}

// ---- undoing an operation stopped for conflicts ---------------------------------------------------

// Local changes out of the way, and a branch "clash" off main~1 that changes
// script.sh, which main's last commit changes too.
void clash_branch(const World& w) {
  stash_local_changes(w);
  w.git({"checkout", "-q", "-b", "clash", "main~1"});
  w.write("script.sh", "#!/bin/sh\necho changed on clash\n");
  w.git({"commit", "-q", "-am", "clash"});
  w.git({"checkout", "-q", "main"});
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
}

// One more commit on main over script.sh, so reverting main~1 conflicts.
void clash_for_revert(const World& w) {
  stash_local_changes(w);
  w.write("script.sh", "#!/bin/sh\necho changed once more\n");
  w.git({"commit", "-q", "-am", "c4"});
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
}

struct StoppedCase {
  std::string name;
  T type;
  std::function<Params(const World&)> params;
  std::function<void(const World&)> prepare;
  std::string pseudo_ref;  // what git leaves while stopped
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class UndoOfAStoppedOperation : public testing::TestWithParam<StoppedCase> {};

TEST_P(UndoOfAStoppedOperation, LeavesNoneOfItsStateBehind) {
  const StoppedCase& c = GetParam();
  World w = World::copy();
  c.prepare(w);
  Harness h(w);
  // An operation planned without a checkpoint of its own is undone from the
  // one the user took before it.
  const std::string taken_before = h.capsule(git_domain::operations::CapsuleType::Standard);
  const Snapshot before = snapshot(w);
  auto preview = h.plan(c.type, c.params(w));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::PartiallySucceeded) << results_of(*done);
  ASSERT_TRUE(fs::exists(w.repo() / ".git" / c.pseudo_ref)) << "git did not stop as the case expects";

  auto restored = h.restore(done->checkpoint_id.value_or(taken_before));
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << results_of(*restored);
  for (const char* left : {"REBASE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "MERGE_HEAD", "AUTO_MERGE", "rebase-merge",
                           "rebase-apply", "sequencer"}) {
    EXPECT_FALSE(fs::exists(w.repo() / ".git" / left)) << left << " is left";
  }
  EXPECT_EQ(describe(before, snapshot(w), {}), "") << "differences after the restore";
}

INSTANTIATE_TEST_SUITE_P(
    Undo, UndoOfAStoppedOperation,
    testing::Values(
        StoppedCase{"rebase", T::Rebase, [](const World&) { return Params{{"onto", "clash"}}; }, clash_branch,
                    "REBASE_HEAD"},
        StoppedCase{"cherry_pick", T::CherryPick, [](const World& w) { return Params{{"oids", w.rev("clash")}}; },
                    clash_branch, "CHERRY_PICK_HEAD"},
        StoppedCase{"revert", T::Revert, [](const World& w) { return Params{{"oids", w.rev("main~1")}}; },
                    clash_for_revert, "REVERT_HEAD"},
        StoppedCase{"merge", T::Merge, [](const World&) { return Params{{"ref", "clash"}}; }, clash_branch,
                    "MERGE_HEAD"}),
    [](const testing::TestParamInfo<StoppedCase>& info) { return info.param.name; });

// ---- undoing a stash pop that wrote untracked files ------------------------------------------------

const Leftover kAutoMergeNote{"marker AUTO_MERGE", "git's record of the tree its last automatic merge produced"};

TEST(UndoOfAStashPop, RemovesTheUntrackedFilesItWroteAndTheEntryAppliesAgain) {
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);
  auto preview = h.plan(T::StashApply, {{"index", "0"}, {"pop", "true"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << results_of(*done);
  ASSERT_TRUE(fs::exists(w.repo() / "stashed-untracked.txt"));
  ASSERT_TRUE(done->checkpoint_id);

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << results_of(*restored);
  EXPECT_EQ(describe(before, snapshot(w), {}), "") << "differences after the undo";

  // The entry is back on top and applies again.
  auto again = w.git_result({"stash", "apply", "-q", "stash@{0}"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(slurp(w.repo() / "stashed-untracked.txt"), "kept in the stash\n");
}

TEST(UndoOfAStashPop, KeepsAndNamesAWrittenFileTheUserChangedSince) {
  World w = World::copy();
  Harness h(w);
  auto preview = h.plan(T::StashApply, {{"index", "0"}, {"pop", "true"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << results_of(*done);
  w.write("stashed-untracked.txt", "kept in the stash\nand edited since\n");

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(slurp(w.repo() / "stashed-untracked.txt"), "kept in the stash\nand edited since\n");
  EXPECT_TRUE(some_result_names(*restored, "stashed-untracked.txt")) << results_of(*restored);
  // The stash entry that holds the original is back too.
  EXPECT_NE(w.git({"stash", "list"}).find("third stash"), std::string::npos);
}

// ---- putting a new stash entry back ----------------------------------------------------------------

// The way a new stash entry is undone: popped with its index. Without
// restoring the index, what was staged comes back unstaged.
struct StashBackCase {
  const char* name;
  bool restore_index;
  bool index_as_before;
};

class UndoOfAStash : public testing::TestWithParam<StashBackCase> {};

TEST_P(UndoOfAStash, PoppingTheNewEntryGivesBackStagedUnstagedAndUntracked) {
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);
  auto stashed = h.plan(T::StashCreate, {{"includeUntracked", "true"}, {"message", "set aside"}});
  ASSERT_TRUE(stashed) << stashed.error().debug_string();
  auto made = h.execute(*stashed->operation_id, h.git());
  ASSERT_TRUE(made) << made.error().debug_string();
  ASSERT_EQ(made->status, OperationStatus::Succeeded) << results_of(*made);
  ASSERT_FALSE(fs::exists(w.repo() / "staged-new.txt"));

  Params back{{"index", "0"}, {"pop", "true"}, {"stashOid", w.rev("stash@{0}")}};
  if (GetParam().restore_index) back["restoreIndex"] = "true";
  auto preview = h.plan(T::StashApply, back);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << results_of(*done);

  const Snapshot after = snapshot(w);
  // Rewriting the index refreshes the stat data it caches; its entries are
  // what must match.
  const std::vector<Leftover> allowed = {{"index bytes", "stat data cached in the rewritten index"}, kAutoMergeNote};
  if (GetParam().index_as_before) {
    EXPECT_EQ(describe(before, after, allowed), "") << "differences after popping the entry back";
  } else {
    EXPECT_NE(before.at("index entries"), after.at("index entries"));
    EXPECT_EQ(describe(before, after, {allowed[0], allowed[1], {"index entries", "the staged changes came back unstaged"}}), "");
  }
  EXPECT_EQ(w.git({"diff", "--cached", "--name-only"}) == "dir/b.txt\nstaged-new.txt\n", GetParam().index_as_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoOfAStash,
                         testing::Values(StashBackCase{"with_its_index", true, true},
                                         StashBackCase{"without_its_index", false, false}),
                         [](const testing::TestParamInfo<StashBackCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test
