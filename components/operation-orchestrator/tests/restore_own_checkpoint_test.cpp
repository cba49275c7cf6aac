// The checkpoint a restore takes before it changes anything keeps what the
// restore changes, and only that: restoring it afterwards (an undo of the
// undo, or the way back from a restore that failed half-way) brings back
// exactly the repository the restore found, the user's later edits and
// untracked files included, while it names only the paths the restore
// touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

struct OwnCheckpointCase {
  std::string name;
  T type;
  Params params;
  // The user's work after the operation, which the undo overwrites.
  std::function<void(const World&)> later;
  // The restore's git command made to fail (its arguments' end), if any.
  std::vector<std::string> fail_on;
  // Before the operation.
  std::function<void(const World&)> prepare = nullptr;
  // Whether the restore's checkpoint names paths, and paths it must not
  // name (untouched by the restore).
  bool scoped = true;
  std::vector<std::string> not_kept = {};
  // What the undo leaves of the later work, each with why.
  std::vector<Leftover> left_by_the_undo = {};
};

void PrintTo(const OwnCheckpointCase& c, std::ostream* os) { *os << c.name; }

void edits_after_a_reset(const World& w) {
  w.write("script.sh", "#!/bin/sh\necho edited after the reset\n");  // the undo brings c3's back
  w.write("rep.txt", repetitive(3));                                   // the undo brings its saved change back
  w.write("staged-new.txt", "the user's own, untracked now\n");        // where the undo puts the staged file
  w.write("dir/sub/c.txt", "charlie\nedited after the reset\n");    // outside the reset's paths: left as edited
}

void edits_after_a_switch(const World& w) {
  w.write("topic.txt", "topic work\nedited on topic\n");  // the undo removes the file
  w.write(".gitignore", "build/\n*.o\n*.tmp\n");           // outside the switch's paths: left as edited
}

// The switch's checkpoint keeps the paths the checkout wrote; the user's
// later edit of another path is theirs, and its undo leaves it. So does a
// hard reset's, which keeps the paths it wrote and those it overwrote.
const Leftover kEditOutsideTheSwitch{"file .gitignore",
                                     "edited after the switch, outside the paths it wrote: an undo of the switch "
                                     "leaves it"};
const Leftover kEditOutsideTheReset{"file dir/sub/c.txt",
                                    "edited after the reset, outside the paths it wrote or overwrote: an undo of "
                                    "the reset leaves it"};

std::vector<OwnCheckpointCase> cases() {
  return {
      {"hard_reset_then_later_edits", T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}}, edits_after_a_reset, {},
       nullptr, true, {".gitignore", "topic.txt", "nested", "big.bin"}, {kEditOutsideTheReset}},
      {"discard_then_the_file_edited_again", T::Discard, {{"paths", "a.txt"}},
       [](const World& w) { w.write("a.txt", "alpha\nedited after the discard\n"); }, {}, nullptr, true,
       {"rep.txt", "dir/b.txt"}},
      {"switch_then_later_edits", T::SwitchBranch, {{"ref", "topic"}}, edits_after_a_switch, {}, nullptr, true,
       {"nested", "big.bin", "tool.sh", ".gitignore"}, {kEditOutsideTheSwitch}},
      {"hard_reset_whose_undo_fails_at_its_last_write", T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}},
       edits_after_a_reset, {"checkout-index", "-f", "-z", "--stdin"}, nullptr, true, {"topic.txt"}},
      {"switch_whose_undo_fails_writing_the_files", T::SwitchBranch, {{"ref", "topic"}}, edits_after_a_switch,
       {"checkout-index", "-f", "-z", "--stdin"}, nullptr, true, {"nested", ".gitignore"}},
      // What stood there was no file at all, or a file of another mode:
      // the way back takes the file away again, or gives back its mode.
      {"discard_then_the_file_removed", T::Discard, {{"paths", "dir/b.txt"}},
       [](const World& w) { fs::remove(w.repo() / "dir" / "b.txt"); }, {}, nullptr, true, {"a.txt", "rep.txt"}},
      {"discard_then_the_file_made_executable_and_edited", T::Discard, {{"paths", "a.txt"}},
       [](const World& w) {
         w.write("a.txt", "#!/bin/sh\necho made a script\n");
         ::chmod((w.repo() / "a.txt").c_str(), 0755);
       },
       {}, nullptr, true, {"rep.txt", "dir/b.txt"}},
      // An index this process does not read itself leaves it to git, and the
      // checkpoint to the whole tree, as before.
      {"hard_reset_with_a_split_index", T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}}, edits_after_a_reset, {},
       [](const World& w) { w.git({"update-index", "--split-index"}); }, false},
      // Entries outside a sparse checkout are left out of the working tree,
      // as git's own reset leaves them, by the undo and by its way back.
      {"hard_reset_in_a_sparse_checkout", T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}},
       [](const World& w) { w.write("rep.txt", repetitive(3)); }, {},
       [](const World& w) { w.git({"sparse-checkout", "set", "--no-cone", "/*", "!/dir/sub/"}); }, true},
      // The user's file kept with other line endings than git would write:
      // the way back gives it back byte for byte.
      {"discard_under_autocrlf_then_the_file_edited_again", T::Discard, {{"paths", "a.txt"}},
       [](const World& w) { w.write("a.txt", "alpha\nedited after the discard\nwith LF endings\n"); }, {},
       [](const World& w) { w.git({"config", "core.autocrlf", "true"}); }, true, {"rep.txt", "dir/b.txt"}},
      // A switch's checkpoint names the paths the checkout writes whatever
      // the index, and so does the checkpoint of the restore that puts them
      // back.
      {"switch_with_a_split_index", T::SwitchBranch, {{"ref", "topic"}}, edits_after_a_switch, {},
       [](const World& w) { w.git({"update-index", "--split-index"}); }, true, {".gitignore"},
       {kEditOutsideTheSwitch}},
  };
}

class RestoreOwnCheckpoint : public testing::TestWithParam<OwnCheckpointCase> {};

TEST_P(RestoreOwnCheckpoint, RestoringItBringsBackExactlyWhatTheRestoreFound) {
  const OwnCheckpointCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const Snapshot before_the_operation = snapshot(w);
  OperationTransaction done;
  ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, c.type, c.params, done));
  c.later(w);
  const Snapshot found = snapshot(w);

  FaultyGit faulty(w);
  if (!c.fail_on.empty()) faulty.arm(c.fail_on);
  auto undone = h.restore(*done.checkpoint_id, {CapsuleDomain::Complete},
                          c.fail_on.empty() ? std::nullopt : std::optional<GitCli>(faulty.cli()));
  ASSERT_TRUE(undone) << undone.error().debug_string();
  if (c.fail_on.empty()) {
    EXPECT_EQ(undone->status, OperationStatus::Succeeded) << undone->redacted_error.value_or("");
    // A complete undo puts back the state before the operation, over the
    // later edits too.
    EXPECT_EQ(describe(before_the_operation, snapshot(w), scoped_index_data(h, done.checkpoint_id, c.left_by_the_undo)),
              "")
        << "differences after the undo";
  } else {
    EXPECT_TRUE(faulty.fired());
    EXPECT_EQ(undone->status, OperationStatus::RequiresIntervention);
  }
  ASSERT_NE(describe(found, snapshot(w), {}), "") << "the undo changed nothing";
  ASSERT_TRUE(undone->checkpoint_id);

  const auto kept = h.o().checkpoints().scope_paths(h.repository_id(), *undone->checkpoint_id);
  ASSERT_TRUE(kept) << kept.error().debug_string();
  EXPECT_EQ(kept->has_value(), c.scoped);
  if (*kept) {
    for (const std::string& path : c.not_kept) {
      EXPECT_EQ(std::ranges::find(**kept, path), (*kept)->end()) << path << " is not the restore's to change";
    }
  }

  auto back = h.restore(*undone->checkpoint_id);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << back->redacted_error.value_or("");
  EXPECT_EQ(describe(found, snapshot(w), scoped_index_data(h, undone->checkpoint_id)), "")
      << "differences from what the restore found";
}

// The undo of a discard writes the discarded files and nothing else: its
// own checkpoint is what stood at those files, with no ref, index or
// history of the repository, and its way back writes those bytes again.
TEST(RestoreOwnCheckpoint, TheUndoOfADiscardKeepsOnlyTheFilesItWrites) {
  World w = World::copy();
  Harness h(w);
  auto preview = h.plan(T::Discard, {{"paths", "a.txt"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  w.write("a.txt", "alpha\nedited after the discard\n");

  auto undone = h.restore(*done->checkpoint_id, {CapsuleDomain::Complete});
  ASSERT_TRUE(undone) << undone.error().debug_string();
  ASSERT_EQ(undone->status, OperationStatus::Succeeded) << undone->redacted_error.value_or("");
  EXPECT_EQ(slurp(w.repo() / "a.txt"), "alpha\nsecond line\nunstaged\n");
  ASSERT_TRUE(undone->checkpoint_id);
  auto& checkpoints = h.o().checkpoints();
  auto capsule = checkpoints.get(h.repository_id(), *undone->checkpoint_id);
  ASSERT_TRUE(capsule && *capsule);
  EXPECT_EQ((*capsule)->domains, std::vector<CapsuleDomain>{CapsuleDomain::WorkingChanges});
  EXPECT_EQ(checkpoints.history(h.repository_id(), *undone->checkpoint_id),
            checkpoint_store::CheckpointStore::History::NotKept);
  EXPECT_FALSE(checkpoints.read_entry(h.repository_id(), *undone->checkpoint_id, "HEAD"));
  const auto saved = checkpoints.read_entry(h.repository_id(), *undone->checkpoint_id,
                                            checkpoint_store::capsule_entry::kFilesBefore);
  ASSERT_TRUE(saved);
  const auto files = checkpoint_store::working_files::decode_stood(*saved);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].path, "a.txt");
  EXPECT_EQ((*files)[0].bytes, "alpha\nedited after the discard\n");

  // Edited again after the undo: the way back keeps that edit in its own
  // checkpoint before it writes, and that checkpoint gives it back.
  w.write("a.txt", "alpha\nedited after the undo\n");
  auto back = h.restore(*undone->checkpoint_id);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << back->redacted_error.value_or("");
  EXPECT_EQ(slurp(w.repo() / "a.txt"), "alpha\nedited after the discard\n");
  ASSERT_TRUE(back->checkpoint_id);
  auto again = h.restore(*back->checkpoint_id);
  ASSERT_TRUE(again) << again.error().debug_string();
  EXPECT_EQ(again->status, OperationStatus::Succeeded) << again->redacted_error.value_or("");
  EXPECT_EQ(slurp(w.repo() / "a.txt"), "alpha\nedited after the undo\n");
}

// Sets a file's modification time, to the second.
void date(const fs::path& file, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// The index a restore puts back caches file data from the time it was
// saved. A file rewritten in the very second its entry was cached, with the
// same size, looks as cached; git only doubts such an entry against an
// index dated to that second. Here that second is one in the past, and
// every write "in it" is dated back to it; the repository compares sizes
// and whole seconds alone (as on file systems whose other data is
// unstable), so the new inode of a rewritten file does not tell either.
TEST(RestoreOwnCheckpoint, BringsBackAFileRewrittenInTheSecondItsEntryWasCached) {
  World w = World::copy();
  w.git({"update-index", "--split-index"});
  w.git({"config", "core.checkStat", "minimal"});
  w.git({"config", "core.trustctime", "false"});
  Harness h(w);
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");

  // rep.txt's entry cached in the second `then`, with the index written in
  // it; then the file rewritten in that second with bytes of the same size.
  const std::time_t then = std::time(nullptr) - 7200;
  date(w.repo() / "rep.txt", then);
  w.git({"update-index", "-q", "--refresh"});
  date(w.repo() / ".git" / "index", then);
  w.write("rep.txt", repetitive(3));
  date(w.repo() / "rep.txt", then);
  ASSERT_EQ(chomp(w.git({"diff", "--name-only"})), "rep.txt") << "git must see the rewrite";
  const Snapshot found = snapshot(w);

  auto undone = h.restore(*done->checkpoint_id, {CapsuleDomain::Complete});
  ASSERT_TRUE(undone) << undone.error().debug_string();
  ASSERT_EQ(undone->status, OperationStatus::Succeeded) << undone->redacted_error.value_or("");
  ASSERT_TRUE(undone->checkpoint_id);
  // The undo's own write of rep.txt, in that same second too.
  date(w.repo() / "rep.txt", then);

  auto back = h.restore(*undone->checkpoint_id);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << back->redacted_error.value_or("");
  EXPECT_EQ(slurp(w.repo() / "rep.txt"), repetitive(3)) << "the rewrite made in that second is lost";
  EXPECT_EQ(describe(found, snapshot(w), scoped_index_data(h, undone->checkpoint_id)), "")
      << "differences from what the restore found";
}

INSTANTIATE_TEST_SUITE_P(Restores, RestoreOwnCheckpoint, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<OwnCheckpointCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test
