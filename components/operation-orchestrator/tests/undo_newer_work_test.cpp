// An undo over work made after the change: the files the change wrote and
// the user edited again are written over, and the undo's own checkpoint
// keeps those edits; what it does not write (an edit of a file outside the
// change's paths, a new untracked file) stays, and its result names it.

#include <gtest/gtest.h>

#include "undo_fixture.hpp"

namespace undo_test {
namespace {

bool has_note(const OperationTransaction& tx, const std::string& text) {
  return std::ranges::any_of(tx.validation_results,
                             [&](const auto& r) { return r.passed && r.description == text; });
}

bool names(const OperationTransaction& tx, const std::string& path) {
  return std::ranges::any_of(tx.validation_results, [&](const auto& r) {
    return r.description.find(" " + path + " ") != std::string::npos ||
           r.description.find(" " + path + "\n") != std::string::npos;
  });
}

TEST(UndoOverNewerWork, TheUndoOfAHardResetKeepsWhatItOverwritesAndNamesWhatItLeft) {
  World w = World::copy();
  Harness h(w);
  auto preview = h.plan(OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  ASSERT_TRUE(done->checkpoint_id);

  // A file the reset wrote, edited again; one it did not write; a new file.
  w.write("script.sh", "#!/bin/sh\necho edited after the reset\n");
  w.write("dir/sub/c.txt", "charlie\nedited after the reset\n");
  w.write("later.txt", "made after the reset\n");

  auto undone = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(undone) << undone.error().debug_string();
  ASSERT_EQ(undone->status, OperationStatus::Succeeded) << joined_results(*undone);
  EXPECT_EQ(slurp(w.repo() / "script.sh"), "#!/bin/sh\necho tracked, changed on main\n");
  EXPECT_EQ(slurp(w.repo() / "dir/sub/c.txt"), "charlie\nedited after the reset\n");
  EXPECT_EQ(slurp(w.repo() / "later.txt"), "made after the reset\n");
  const std::string outside = " (changed or made outside the checkpoint's paths)";
  EXPECT_TRUE(has_note(*undone, "left as it was: dir/sub/c.txt" + outside)) << joined_results(*undone);
  EXPECT_TRUE(has_note(*undone, "left as it was: later.txt" + outside)) << joined_results(*undone);
  EXPECT_FALSE(names(*undone, "script.sh")) << "the undo put script.sh back: " << joined_results(*undone);

  // The newer edit of the file the undo wrote over is in the undo's own
  // checkpoint, and comes back from it.
  ASSERT_TRUE(undone->checkpoint_id);
  auto back = h.restore(*undone->checkpoint_id);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
  EXPECT_EQ(slurp(w.repo() / "script.sh"), "#!/bin/sh\necho edited after the reset\n");
}

}  // namespace
}  // namespace undo_test
