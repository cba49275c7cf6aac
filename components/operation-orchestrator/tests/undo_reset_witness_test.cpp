// A hard reset's run takes its plan's status of the tree over only while a
// witness saw nothing change since that status began: each change made from
// outside between the preview and the run (or just before the checkpoint)
// sends the run back to a status of its own, so the run is either refused
// for a new preview or runs with a checkpoint that keeps the change, and
// its undo brings everything back exactly.

#include <gtest/gtest.h>

#include "undo_fixture.hpp"

namespace undo_test {
namespace reset_witness {

using T = OperationType;

std::size_t statuses(const std::vector<std::string>& runs) {
  return static_cast<std::size_t>(
      std::ranges::count_if(runs, [](const std::string& run) { return run.starts_with("status"); }));
}

std::string listing(const std::vector<std::string>& runs) {
  std::string out;
  for (const auto& run : runs) out += "  git " + run + "\n";
  return out;
}

enum class Outcome { Refused, Runs };

struct OutsideChange {
  std::string name;
  std::string work;  // shell lines run at the top of the working tree
  Outcome outcome;
  // Run before the preview.
  std::string prepare = {};
};

void PrintTo(const OutsideChange& c, std::ostream* os) { *os << c.name; }

class HardResetAfterAnOutsideChange : public testing::TestWithParam<OutsideChange> {};

TEST_P(HardResetAfterAnOutsideChange, ReadsTheTreeAgainAndLosesNothing) {
  const OutsideChange& c = GetParam();
  World w = World::copy();
  Harness h(w);
  const std::string head_before = w.rev("HEAD");
  if (!c.prepare.empty()) {
    ASSERT_EQ(kovra_testing::run_shell(c.prepare, w.repo()).exit_code, 0);
  }
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  ASSERT_EQ(kovra_testing::run_shell(c.work, w.repo()).exit_code, 0);
  const Snapshot before_run = snapshot(w);

  kovra_testing::LoggingGit logging;
  auto done = h.execute(*preview->operation_id, GitCli(logging.program(), w.repo()));
  const auto runs = logging.runs();
  EXPECT_GE(statuses(runs), 1u) << "the run took the plan's status over after the change\n" << listing(runs);

  if (c.outcome == Outcome::Refused) {
    ASSERT_FALSE(done) << "ran although the change alters the preview";
    EXPECT_NE(done.error().debug_string().find("preview-changed"), std::string::npos) << done.error().debug_string();
    EXPECT_EQ(describe(before_run, snapshot(w), {}), "");
    return;
  }
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  ASSERT_TRUE(done->checkpoint_id);
  EXPECT_EQ(w.rev("HEAD"), w.rev(head_before + "~1"));
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(describe(before_run, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "");
}

// The fixture's tree: "dir/sub/c.txt" and "script.sh" clean ("script.sh"
// differs in the target), "a.txt" and "rep.txt" modified, "dir/b.txt"
// staged and modified again, untracked files beside them.
INSTANTIATE_TEST_SUITE_P(
    Changes, HardResetAfterAnOutsideChange,
    testing::Values(
        OutsideChange{"EditOfSameSizeAndModificationTime",
                      "touch -r script.sh .git/time-ref && "
                      "printf '#!/bin/sh\\necho TRACKED, changed on main\\n' > script.sh && "
                      "touch -r .git/time-ref script.sh && rm .git/time-ref",
                      Outcome::Refused,
                      // git itself tells such an edit only by the change
                      // time, in whole seconds: the entry's cached file data
                      // is cleared first, so git compares the content
                      // whatever second the fixture was copied in.
                      "printf '100755 %s\\tscript.sh\\n' \"$(git rev-parse :script.sh)\" | git update-index --index-info"},
        OutsideChange{"EditOfAFileAlreadyChanged", "printf 'alpha\\nsecond line\\nUNSTAGED\\n' > a.txt",
                      Outcome::Runs},
        OutsideChange{"TouchOnly", "touch dir/sub/c.txt a.txt", Outcome::Runs},
        OutsideChange{"ModeOnly", "chmod +x dir/sub/c.txt", Outcome::Refused},
        OutsideChange{"DeleteOfATrackedFile", "rm dir/sub/c.txt", Outcome::Refused},
        OutsideChange{"NewUntrackedFileInATrackedFolder", "printf 'new\\n' > dir/sub/new.txt", Outcome::Runs},
        OutsideChange{"AddFromATerminal", "git add a.txt", Outcome::Refused},
        // The index written again with the same entries: the status reads
        // the same, so the run goes on, with a status of its own.
        OutsideChange{"IndexWrittenAgainTheSame",
                      "git rm -q --cached staged-new.txt && git add staged-new.txt", Outcome::Runs},
        OutsideChange{"IntentToAdd", "printf 'intent\\n' > dir/intent.txt && git add -N dir/intent.txt",
                      Outcome::Refused},
        OutsideChange{"Rename", "mv dir/sub/c.txt dir/sub/moved.txt", Outcome::Refused},
        OutsideChange{"EditInANestedFolder", "printf 'charlie\\nedited\\n' > dir/sub/c.txt", Outcome::Refused}),
    [](const testing::TestParamInfo<OutsideChange>& info) { return info.param.name; });

// Nothing changed: the run reads no status of the tree at all, and its
// checkpoint, made from the plan's status, still keeps every change the
// reset overwrites.
TEST(HardResetWithNothingChanged, ReadsNoStatusAndItsUndoBringsEverythingBack) {
  World w = World::copy();
  Harness h(w);
  const std::string head_before = w.rev("HEAD");
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  const Snapshot before_run = snapshot(w);

  kovra_testing::LoggingGit logging;
  auto done = h.execute(*preview->operation_id, GitCli(logging.program(), w.repo()));
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_EQ(statuses(logging.runs()), 0u) << listing(logging.runs());
  EXPECT_EQ(w.rev("HEAD"), w.rev(head_before + "~1"));
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "a.txt"), "alpha\nsecond line\n");

  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(describe(before_run, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "");
}

// A change made after the run took the plan's status over, just before its
// checkpoint reads the repository: the checkpoint asks the witness again
// once its copy of the index is open, finds the change and reads the tree
// itself, so the reset's undo brings the late edit back.
TEST(HardResetWithAChangeJustBeforeItsCheckpoint, KeepsTheChangeForItsUndo) {
  World w = World::copy();
  Harness h(w);
  const std::string head_before = w.rev("HEAD");
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  InterposedGit racing(w, {"rev-parse", "--absolute-git-dir", "--git-common-dir", "--is-bare-repository",
                           "--show-toplevel"},
                       "printf 'charlie\\nedited late\\n' > dir/sub/c.txt\n");
  auto done = h.execute(*preview->operation_id, racing.cli());
  ASSERT_TRUE(racing.fired()) << "the change was never made";
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "dir/sub/c.txt"), "charlie\n");

  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(w.rev("HEAD"), head_before);
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "dir/sub/c.txt"), "charlie\nedited late\n");
}

}  // namespace reset_witness
}  // namespace undo_test
