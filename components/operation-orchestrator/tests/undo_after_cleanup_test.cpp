// Undo after git's own cleanup: between an operation and its undo the
// reflogs expire and everything unreachable is pruned (what
// "gc --prune=now" does, and what git's automatic upkeep does in time).
// The checkpoint keeps what it names, so the undo is exact: refs, HEAD,
// the stash list with every entry's changes, and a repository git finds
// sound. Where an object is truly gone, the undo says which and does not
// report success, and writes nothing that names it.

#include <gtest/gtest.h>

#include "undo_fixture.hpp"

namespace undo_test::after_cleanup {
namespace {

using T = OperationType;

void expire_and_prune(const World& w) {
  w.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
  w.git({"gc", "-q", "--prune=now"});
}

// What each stash entry holds, as "stash show" tells it.
std::vector<std::string> stash_changes(const World& w) {
  std::vector<std::string> out;
  const std::string listed = w.git({"stash", "list", "--format=%gd"});
  std::istringstream lines(listed);
  for (std::string entry; std::getline(lines, entry);) {
    auto shown = w.git_result({"stash", "show", "-p", "--include-untracked", entry});
    out.push_back(entry + " " + std::to_string(shown.exit_code) + "\n" + shown.out + shown.err);
  }
  return out;
}

// What git's checks say of the repository: nothing, for a sound one.
std::string fsck_complaints(const World& w) {
  auto checked = w.git_result({"fsck", "--no-dangling", "--no-progress"});
  return std::to_string(checked.exit_code) + "\n" + checked.out + checked.err;
}

// A commit on a detached HEAD that no ref reaches, with the working tree's
// changes carried along (its tree is main's).
std::string detach_at_a_commit_of_its_own(const World& w) {
  const std::string made =
      chomp(w.git({"commit-tree", "-p", "HEAD", "-m", "work on a detached HEAD", w.rev("HEAD^{tree}")}));
  w.git({"checkout", "-q", "--detach", made});
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  return made;
}

struct CleanupCase {
  std::string name;
  T type;
  std::function<Params(const World&)> params;
  std::function<void(const World&)> prepare = nullptr;  // before the first snapshot
};

void PrintTo(const CleanupCase& c, std::ostream* os) { *os << c.name; }

std::vector<CleanupCase> cases() {
  return {
      {"stash_drop", T::StashDrop, [](const World&) { return Params{{"index", "1"}}; }, nullptr},
      {"reset_hard_two_commits_back", T::Reset,
       [](const World& w) { return Params{{"mode", "hard"}, {"target", w.rev("main~2")}}; }, nullptr},
      {"switch_from_a_detached_head_with_edits", T::SwitchBranch,
       [](const World&) { return Params{{"ref", "topic"}}; },
       [](const World& w) { detach_at_a_commit_of_its_own(w); }},
      {"clean_checkout_from_a_detached_head", T::Checkout, [](const World&) { return Params{{"ref", "main"}}; },
       [](const World& w) {
         stash_local_changes(w);
         detach_at_a_commit_of_its_own(w);
       }},
  };
}

class UndoAfterCleanup : public testing::TestWithParam<CleanupCase> {};

TEST_P(UndoAfterCleanup, IsExactAndLeavesARepositoryGitFindsSound) {
  const CleanupCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const Snapshot before = snapshot(w);
  const std::vector<std::string> stashes = stash_changes(w);
  ASSERT_EQ(fsck_complaints(w), "0\n");

  auto preview = h.plan(c.type, c.params(w));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  ASSERT_TRUE(done->checkpoint_id) << "every operation here can leave a commit to git's cleanup";
  expire_and_prune(w);

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "")
      << "differences after the undo";
  EXPECT_EQ(stash_changes(w), stashes);
  EXPECT_EQ(fsck_complaints(w), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Operations, UndoAfterCleanup, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<CleanupCase>& info) { return info.param.name; });

// A repository may borrow its objects from another store (a clone made with
// a reference, or objects moved out by hand); the undo then finds what it
// names there, as git does, and still puts everything back.
TEST(UndoAfterCleanup, ObjectsGitFindsInAnotherStoreCountAsThere) {
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", w.rev("main~2")}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(done->checkpoint_id);

  const fs::path objects = w.repo() / ".git" / "objects";
  const fs::path elsewhere = w.root() / "borrowed-objects";
  fs::rename(objects, elsewhere);
  fs::create_directories(objects / "info");
  fs::create_directories(objects / "pack");
  kovra_testing::write_file(objects / "info" / "alternates", elsewhere.string() + "\n");
  ASSERT_EQ(w.git_result({"cat-file", "-e", w.rev("ORIG_HEAD")}).exit_code, 0) << "git still finds every object";

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "")
      << "differences after the undo";
  EXPECT_EQ(fsck_complaints(w), "0\n");
}

// Leaving a detached HEAD whose commit nothing else reaches is a loss the
// preview names, as git itself warns; the run then takes a checkpoint even
// on a clean tree, where it took none before.
TEST(UndoAfterCleanup, ALeftDetachedCommitIsNamedAndCheckpointed) {
  World w = World::copy();
  stash_local_changes(w);
  const std::string left = detach_at_a_commit_of_its_own(w);
  Harness h(w);
  auto preview = h.plan(T::Checkout, {{"ref", "main"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_EQ(preview->risk_level, RiskLevel::Caution);
  ASSERT_EQ(preview->commits_unreachable.size(), 1u);
  EXPECT_EQ(preview->commits_unreachable[0].oid, left);
  EXPECT_EQ(preview->commits_unreachable[0].subject, "work on a detached HEAD");

  // A detached HEAD whose commit a branch holds loses nothing.
  World attached = World::copy();
  stash_local_changes(attached);
  attached.git({"checkout", "-q", "--detach", "topic"});
  settle(attached.repo());
  attached.git({"update-index", "-q", "--refresh"});
  Harness other(attached);
  auto safe = other.plan(T::Checkout, {{"ref", "main"}});
  ASSERT_TRUE(safe) << safe.error().debug_string();
  EXPECT_EQ(safe->risk_level, RiskLevel::Safe);
  EXPECT_TRUE(safe->commits_unreachable.empty());
}

// When nothing holds an object any more (here the checkpoint's own hold was
// deleted from outside the program before the cleanup), the undo puts back
// what it can, writes no ref or stash entry naming a missing commit, names
// each entry it could not bring back, and does not report success.
TEST(UndoAfterCleanup, AnObjectTrulyGoneIsNamedAndNothingNamesIt) {
  World w = World::copy();
  Harness h(w);
  const std::string dropped = w.rev("stash@{1}");
  const std::string oldest = w.rev("stash@{2}");
  const std::string kept = w.rev("stash@{0}");
  auto preview = h.plan(T::StashDrop, {{"index", "1"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(done->checkpoint_id);
  w.git({"update-ref", "-d", "refs/kovra/checkpoints/" + *done->checkpoint_id});
  expire_and_prune(w);
  ASSERT_NE(w.git_result({"cat-file", "-e", dropped}).exit_code, 0) << "the dropped entry is gone";

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::RequiresIntervention);
  const std::string said = restored->redacted_error.value_or("");
  EXPECT_NE(said.find("stash entry stash@{1} (" + dropped.substr(0, 7) +
                      ") could not be restored: its commit is no longer in the repository"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("stash entry stash@{2} (" + oldest.substr(0, 7) + ")"), std::string::npos) << said;
  EXPECT_EQ(w.git({"stash", "list", "--format=%H"}), kept + "\n") << "the one entry still there is listed";
  EXPECT_EQ(fsck_complaints(w), "0\n") << "no reflog entry names a missing commit";
}

}  // namespace
}  // namespace undo_test::after_cleanup
