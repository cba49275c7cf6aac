// A switch's checkpoint keeps the paths the checkout writes (where HEAD and
// the target differ, and the files in the target's way) with HEAD and every
// ref, and nothing else of the working tree: git leaves every other path
// alone. Restoring it must still put the whole repository back: HEAD
// (attached or detached), every ref, the index entries, the files, the
// stashes, the worktrees and the settings.

#include <gtest/gtest.h>

#include <algorithm>

#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

// A branch "shapes" made in the linked worktree, so the main one keeps its
// local changes: from main it deletes script.sh, turns the folder dir/sub
// into a file, and adds a file in a new folder. None of those paths has a
// local change in the main worktree.
void shapes_branch(const World& w) {
  const fs::path wt = w.wt();
  w.git({"checkout", "-q", "-b", "shapes", "main"}, wt);
  w.git({"rm", "-q", "script.sh", "dir/sub/c.txt"}, wt);
  kovra_testing::write_file(wt / "dir" / "sub", "a file where a folder was\n");
  kovra_testing::write_file(wt / "added" / "deep" / "new.txt", "new on shapes\n");
  w.git({"add", "dir/sub", "added/deep/new.txt"}, wt);
  w.git({"commit", "-q", "-m", "shapes"}, wt);
  w.git({"checkout", "-q", "wt-branch"}, wt);
}

struct SwitchCase {
  std::string name;
  std::function<void(const World&)> prepare;  // before the first snapshot
  std::function<std::string(const World&)> ref;
  // The paths the checkpoint is expected to keep, sorted.
  std::vector<std::string> scope;
  Params extra = {};
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

std::vector<SwitchCase> switch_cases() {
  // main and topic differ in these; the fixture's staged, unstaged and
  // untracked changes, ignored files, stashes and worktree all lie
  // elsewhere, and the switch carries them.
  const std::vector<std::string> topic_paths = {"dir/sub/c.txt", "script.sh", "topic.txt"};
  return {
      {"branch_carrying_local_changes_elsewhere", nullptr, [](const World&) { return std::string("topic"); },
       topic_paths},
      {"from_a_detached_head", [](const World& w) { w.git({"checkout", "-q", "--detach"}); },
       [](const World&) { return std::string("topic"); }, topic_paths},
      {"to_a_commit_by_its_id", nullptr, [](const World& w) { return w.rev("topic~1"); }, {"script.sh", "topic.txt"}},
      {"to_a_branch_with_an_upstream", [](const World& w) { w.git({"branch", "-q", "-u", "origin/topic", "topic"}); },
       [](const World&) { return std::string("topic"); }, topic_paths},
      {"to_a_branch_that_deletes_adds_and_turns_a_folder_into_a_file", shapes_branch,
       [](const World&) { return std::string("shapes"); },
       {"added/deep/new.txt", "dir/sub", "dir/sub/c.txt", "script.sh"}},
      // An ignored file where the target adds one: git overwrites it without
      // a word, so the run asks for its loss to be accepted; the checkpoint
      // covers its path too.
      {"over_an_ignored_file_whose_loss_was_accepted",
       [](const World& w) {
         shapes_branch(w);
         w.write("added/deep/new.txt.o", "ignored, not in the way\n");
         w.write("added/deep/new.txt", "an untracked file in the way\n");
         w.write(".git/info/exclude", "added/\n");
       },
       [](const World&) { return std::string("shapes"); },
       {"added/deep/new.txt", "dir/sub", "dir/sub/c.txt", "script.sh"},
       {{"acceptUnrecoverableLoss", "true"}}},
  };
}

class SwitchCheckpoint : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchCheckpoint, KeepsTheWrittenPathsAndItsRestorePutsEverythingBack) {
  const SwitchCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const Snapshot before = snapshot(w);

  Params params = {{"ref", c.ref(w)}};
  params.insert(c.extra.begin(), c.extra.end());
  auto preview = h.plan(T::SwitchBranch, params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  ASSERT_TRUE(done->checkpoint_id);
  ASSERT_NE(before.at("HEAD"), snapshot(w).at("HEAD"));

  auto scope = h.o().checkpoints().scope_paths(h.repository_id(), *done->checkpoint_id);
  ASSERT_TRUE(scope) << scope.error().debug_string();
  ASSERT_TRUE(scope->has_value()) << "the switch kept the whole tree";
  std::vector<std::string> kept = **scope;
  std::ranges::sort(kept);
  EXPECT_EQ(kept, c.scope);

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  std::vector<Leftover> allowed = scoped_index_data(h, done->checkpoint_id);
  if (c.extra.contains("acceptUnrecoverableLoss")) {
    allowed.push_back({"file added/deep/new.txt", "an ignored file in the way; its loss was accepted"});
  }
  EXPECT_EQ(describe(before, snapshot(w), allowed), "");
}

INSTANTIATE_TEST_SUITE_P(Undo, SwitchCheckpoint, testing::ValuesIn(switch_cases()),
                         [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test
