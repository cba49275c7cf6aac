// The undo of a hard reset over work made since at a path the undo writes:
// a new file where the reset took a staged one away, the same staged, or a
// newer edit of a file the reset wrote, staged. The undo writes the
// checkpoint's bytes there, and its own checkpoint keeps what stood there,
// which comes back from it byte for byte with its index entry; nothing is
// lost silently.

#include <gtest/gtest.h>

#include "undo_fixture.hpp"

namespace undo_test::newer_paths {
namespace {

struct SinceCase {
  std::string name;
  std::function<void(const World&)> since;
  std::string path;  // where the newer work stands
};

void PrintTo(const SinceCase& c, std::ostream* os) { *os << c.name; }

class UndoOverNewerWorkAtItsPaths : public testing::TestWithParam<SinceCase> {};

TEST_P(UndoOverNewerWorkAtItsPaths, KeepsItInTheUndosOwnCheckpoint) {
  const SinceCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  OperationTransaction done;
  ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}}, done));
  c.since(w);
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  const Snapshot newer = snapshot(w);
  const std::string newer_bytes = slurp(w.repo() / c.path);

  auto undone = h.restore(*done.checkpoint_id);
  ASSERT_TRUE(undone) << undone.error().debug_string();
  if (undone->status != OperationStatus::Succeeded) {
    // Refused: then nothing may have changed.
    EXPECT_EQ(describe(newer, snapshot(w), {}), "") << joined_results(*undone);
    return;
  }
  EXPECT_NE(slurp(w.repo() / c.path), newer_bytes) << "the undo wrote the checkpoint's " << c.path;
  ASSERT_TRUE(undone->checkpoint_id) << "the undo wrote over newer work without a checkpoint of its own";
  auto back = h.restore(*undone->checkpoint_id);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  EXPECT_EQ(slurp(w.repo() / c.path), newer_bytes);
  EXPECT_EQ(describe(newer, snapshot(w), scoped_index_data(h, undone->checkpoint_id)), "")
      << "differences after restoring the undo's own checkpoint";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoOverNewerWorkAtItsPaths,
    testing::Values(
        SinceCase{"untracked_file_where_the_reset_took_a_staged_one",
                  [](const World& w) { w.write("staged-new.txt", "made again after the reset\n"); }, "staged-new.txt"},
        SinceCase{"the_same_staged",
                  [](const World& w) {
                    w.write("staged-new.txt", "made again after the reset\n");
                    w.git({"add", "staged-new.txt"});
                  },
                  "staged-new.txt"},
        SinceCase{"staged_edit_of_a_file_the_reset_wrote",
                  [](const World& w) {
                    w.write("a.txt", "alpha\nedited after the reset\n");
                    w.git({"add", "a.txt"});
                    w.write("a.txt", "alpha\nedited after the reset\nand again\n");
                  },
                  "a.txt"}),
    [](const testing::TestParamInfo<SinceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test::newer_paths
