// The undo suite, restore half: every operation whose undo is a restore from
// its checkpoint, run on the full fixture, then undone the way its result
// offers: a "complete" restore of that checkpoint. Each runs twice: with the
// undo right after the change, and with git's cleanup in between (every
// reflog expired, everything unreachable pruned, as git's own upkeep does
// in time). The repository must be what it was before the operation (apart
// from the leftovers named per case, each with its reason), no reflog entry
// the user had is lost, and a second restore must change nothing.

#include <gtest/gtest.h>

#include <tuple>

#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

// One row of the table. The test calls prepare first if it is set, takes the first snapshot, and
// only then calls params, so params can look up commit ids in the very repository the case runs
// on. Each leftover is a difference the restore may leave behind, and the test also fails when a
// listed one does not occur. An omitted prepare is an empty function and is skipped.
struct UndoCase {
  std::string name;
  T type;
  std::function<Params(const World&)> params;
  std::vector<Leftover> leftovers;
  std::function<void(const World&)> prepare = nullptr;  // before the first snapshot
  OperationStatus outcome = OperationStatus::Succeeded;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }

// Gives a braced list the type Params. A lambda cannot deduce its return type from a bare braced
// list, so the rows wrap theirs in this call.
Params fixed(Params p) { return p; }

// Leftovers shared by several cases.
const Leftover kCreatedBranch(const std::string& name) {
  // The first string is the key the difference is matched by, such as "ref refs/heads/nb" for the
  // branch "nb"; the second is the reason it is allowed.
  return {"ref refs/heads/" + name, "a ref the operation created: a restore puts back the refs it saved and never "
                                    "deletes one"};
}

// The table is built while GoogleTest registers the tests, before any World is copied, so whatever
// depends on a repository has to sit inside the lambdas. Row names become part of test names: they
// must be unique and use only letters, digits and underscores.
std::vector<UndoCase> cases() {
  return {
      {"commit_onto_a_new_branch", T::Commit, [](const World&) { return fixed({{"message", "m"}, {"newBranchName", "nb"}}); },
       {kCreatedBranch("nb")}},
      {"amend_of_a_published_tip", T::Amend, [](const World&) { return fixed({{"message", "amended"}}); }, {},
       [](const World& w) { w.git({"push", "-q", "origin", "main"}); }},
      {"switch_branch", T::SwitchBranch, [](const World&) { return fixed({{"ref", "topic"}}); }, {}},
      {"switch_branch_with_stash", T::SwitchBranch,
       [](const World&) { return fixed({{"ref", "topic"}, {"stash", "true"}, {"fromBranch", "main"}}); },
       {}},
      {"checkout_of_a_remote_branch", T::BranchCheckoutRemote,
       [](const World&) { return fixed({{"remoteRef", "origin/topic"}, {"localBranch", "tracking"}}); },
       {kCreatedBranch("tracking"),
        {"config", "the new branch's upstream setting: configuration is never restored, by design"}}},
      {"checkout_detached", T::Checkout, [](const World&) { return fixed({{"ref", "topic"}}); }, {}},
      {"fetch_with_prune", T::Fetch, [](const World&) { return fixed({{"remote", "origin"}, {"prune", "true"}}); },
       {}, drop_topic_on_origin},
      {"pull_with_rebase", T::Pull, [](const World&) { return fixed({{"mode", "rebase"}}); },
       {}, incoming_commit_on_origin},
      {"remote_prune", T::RemotePrune, [](const World&) { return fixed({{"name", "origin"}}); }, {},
       drop_topic_on_origin},
      {"merge", T::Merge, [](const World&) { return fixed({{"ref", "topic"}}); }, {}, unstage_all},
      {"rebase", T::Rebase, [](const World&) { return fixed({{"onto", "topic"}}); }, {},
       stash_local_changes},
      {"interactive_rebase_dropping_a_commit", T::InteractiveRebase,
       [](const World& w) {
         // Rebasing onto main~1 leaves just the tip of main to replay, and the one action drops
         // it. The raw string is closed around the id, so the text comes out as a JSON array with
         // one object holding "action" and "oid".
         return fixed({{"onto", w.rev("main~1")},
                       {"actions", R"([{"action":"drop","oid":")" + w.rev("main") + R"("}])"}});
       },
       {}, stash_local_changes},
      {"reset_soft", T::Reset, [](const World& w) { return fixed({{"mode", "soft"}, {"target", w.rev("main~2")}}); },
       {}},
      {"reset_mixed", T::Reset, [](const World& w) { return fixed({{"mode", "mixed"}, {"target", w.rev("main~2")}}); },
       {}},
      {"reset_hard", T::Reset, [](const World& w) { return fixed({{"mode", "hard"}, {"target", w.rev("main~2")}}); },
       {}},
      {"restore_worktree", T::Restore, [](const World&) { return fixed({{"paths", "a.txt,rep.txt"}}); }, {}},
      {"restore_staged_and_worktree", T::Restore,
       [](const World&) { return fixed({{"paths", "dir/b.txt,staged-new.txt"}, {"staged", "true"}}); }, {}},
      {"discard_tracked_and_new_files", T::Discard,
       [](const World&) { return fixed({{"paths", "a.txt,rep.txt,tool.sh,nested,dangling"}}); }, {}},
      {"discard_including_staged", T::Discard,
       [](const World&) { return fixed({{"paths", "dir/b.txt"}, {"includeStaged", "true"}}); }, {}},
      {"clean_without_files_beyond_the_archive", T::Clean, [](const World&) { return Params{}; }, {},
       [](const World& w) { fs::remove(w.repo() / "big.bin"); }},
      {"clean_accepting_the_loss_of_the_file_over_the_cap", T::Clean,
       [](const World&) { return fixed({{"acceptUnrecoverableLoss", "true"}}); },
       {{"file big.bin", "over the archive's 32 MiB cap: the preview listed it and the request accepted its loss"}}},
      {"clean_with_ignored_files_accepted", T::Clean,
       [](const World&) { return fixed({{"includeIgnored", "true"}, {"acceptUnrecoverableLoss", "true"}}); },
       {{"file big.bin", "over the archive's cap; its loss was accepted"},
        {"file build/out.o", "ignored files are never archived; their loss was accepted"},
        {"file notes.o", "ignored files are never archived; their loss was accepted"}}},
      {"stash_apply", T::StashApply, [](const World&) { return fixed({{"index", "1"}}); }, {}},
      {"stash_apply_with_untracked_files", T::StashApply, [](const World&) { return fixed({{"index", "0"}}); },
       {}},
      {"stash_branch", T::StashBranch, [](const World&) { return fixed({{"index", "1"}, {"branch", "from-stash"}}); },
       {kCreatedBranch("from-stash")}},
      {"stash_drop", T::StashDrop, [](const World&) { return fixed({{"index", "1"}}); }, {}},
      {"abort_of_a_conflicted_merge", T::OperationAbort, [](const World&) { return Params{}; }, {},
       conflicted_merge},
      {"continue_of_a_resolved_merge", T::OperationContinue, [](const World&) { return Params{}; }, {},
       [](const World& w) {
         // The merge must be stopped on its conflict before the file is written and added, since
         // the add is what replaces the unmerged index entries. All of this precedes the first
         // snapshot, so the undo has to bring back the resolved but still uncommitted merge.
         conflicted_merge(w);
         w.write("script.sh", "#!/bin/sh\necho resolved\n");
         w.git({"add", "script.sh"});
       }},
  };
}

class UndoByRestore : public testing::TestWithParam<std::tuple<UndoCase, Between>> {};

TEST_P(UndoByRestore, TheOfferedRestorePutsEverythingBackAndASecondRestoreChangesNothing) {
  const UndoCase& c = std::get<0>(GetParam());
  const Between between = std::get<1>(GetParam());
  World w = World::copy();
  // Runs before the snapshot and the reflog reading, so what it changes counts as the user's own
  // state that the undo must return to.
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const Snapshot before = snapshot(w);
  const auto reflogs_before = reflogs(w);

  // The parameters are worked out while the refs are still where they were: "main~2" is turned
  // into a commit id before a reset moves main.
  auto preview = h.plan(c.type, c.params(w));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  ASSERT_TRUE(preview->risk_level == RiskLevel::Caution || preview->risk_level == RiskLevel::Destructive)
      << "only a checkpointed operation is undone by a restore";
  ASSERT_TRUE(preview->rollback_plan.available);
  // A failed expectation does not stop the loop, so one run reports each precondition that is not
  // met.
  for (const auto& p : preview->preconditions) EXPECT_TRUE(p.satisfied) << p.description;

  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, c.outcome) << done->redacted_error.value_or("");
  ASSERT_TRUE(done->checkpoint_id);
  // Without this check an operation that did nothing would pass the comparisons below without
  // testing the restore.
  ASSERT_NE(describe(before, snapshot(w), {}), "") << "the operation changed nothing";
  // The cleanup has to fall between the operation and the restore: commits that only a reflog
  // still reached are then gone, and the restore must manage without them.
  if (between == Between::GitsCleanup) cleanup_but_the_stash(w);

  // The route is worked out from the journal's record, not from the result just returned. The
  // lookup can fail or find no record, so both layers are checked before the double dereference
  // below.
  const auto stored = h.o().journal().get(done->id);
  ASSERT_TRUE(stored && *stored);
  const auto route = operation_orchestrator::undo_route_of(**stored);
  ASSERT_EQ(route.kind, git_domain::operations::UndoKind::Restore) << git_domain::json::write_text(route);
  ASSERT_TRUE(route.restore);
  EXPECT_EQ(route.restore->checkpoint_id, done->checkpoint_id);
  // Passes on the request from the route unchanged, so the test covers what the result offers, not
  // a restore it put together itself.
  auto restored = h.o().restore(h.git(), *route.restore);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  // Serves twice: compared with the state before the operation, then as the baseline for the
  // second restore.
  const Snapshot after = snapshot(w);
  std::vector<std::string> used;
  EXPECT_EQ(describe(before, after, scoped_index_data(h, done->checkpoint_id, c.leftovers), &used), "")
      << "differences after the restore";
  // An allowance that is no longer needed fails the case. If a restore began to delete created
  // branches, the row with "nb" would fail here until its leftover was removed.
  for (const auto& leftover : c.leftovers) {
    EXPECT_NE(std::ranges::find(used, leftover.key_prefix), used.end())
        << "leftover " << leftover.key_prefix << " is allowed but did not occur";
  }
  // After the cleanup the entries are gone by the user's own hand; a ref
  // the operation removed comes back with its entries all the same.
  if (between == Between::Nothing) {
    EXPECT_EQ(lost_reflog_entries(reflogs_before, reflogs(w)), "") << "reflog entries lost by the undo";
  }

  // Compared with the state after the first restore and with no allowances: a leftover such as a
  // created branch is already in that snapshot, so it must not show up as a difference.
  auto again = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(again) << again.error().debug_string();
  EXPECT_EQ(again->status, OperationStatus::Succeeded) << again->redacted_error.value_or("");
  EXPECT_EQ(describe(after, snapshot(w), {}), "") << "a second restore changed something";
}

// Combine pairs each row with both values of Between, so the 28 rows make 56 tests, each on its
// own copy of the World.
INSTANTIATE_TEST_SUITE_P(Operations, UndoByRestore,
                         testing::Combine(testing::ValuesIn(cases()),
                                          testing::Values(Between::Nothing, Between::GitsCleanup)),
                         [](const testing::TestParamInfo<std::tuple<UndoCase, Between>>& info) {
                           // The suffix keeps the two runs of a row apart, as GoogleTest rejects
                           // duplicate names within a suite.
                           return std::get<0>(info.param).name + suffix_of(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace undo_test
