// What an undo's preview names before it runs: the files the restore would
// write over that changed after the change (edited, staged, deleted, or
// made where the restore writes a tracked file), and nothing else: not the
// files the change itself wrote and nobody touched since, not files the
// restore leaves alone, and not a file it would write back with the very
// bytes that stand there.

#include <gtest/gtest.h>

#include "undo_fixture.hpp"

namespace undo_test {
namespace {

struct LaterWork {
  std::string name;
  OperationType type;
  Params params;
  std::function<void(const World&)> after;  // what the user does after the change
  std::vector<std::string> named;
};
void PrintTo(const LaterWork& c, std::ostream* os) { *os << c.name; }

const Params kHardReset = {{"mode", "hard"}, {"target", "HEAD~2"}};
const Params kDiscard = {{"paths", R"(["a.txt","dir/b.txt"])"}};

class RestoreOverwrites : public testing::TestWithParam<LaterWork> {};

TEST_P(RestoreOverwrites, NamesTheNewerWorkTheUndoWouldWriteOver) {
  const LaterWork& c = GetParam();
  World w = World::copy();
  Harness h(w);
  OperationTransaction done;
  ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, c.type, c.params, done));
  c.after(w);

  const Snapshot before_query = snapshot(w);
  RestoreRequest request;
  request.repository_id = h.repository_id();
  request.checkpoint_id = done.checkpoint_id;
  request.domains = {CapsuleDomain::Complete};
  auto named = h.o().restore_overwrites(h.git(), request);
  ASSERT_TRUE(named) << named.error().debug_string();
  ASSERT_TRUE(*named) << "the query could not tell";
  EXPECT_EQ(**named, c.named);
  // A question only: nothing of the repository changed, nothing journaled.
  EXPECT_EQ(snapshot(w), before_query);
  EXPECT_EQ(h.journaled().size(), 1u);

  // What it named is what the undo writes over, and the undo's own
  // checkpoint gives it back.
  const std::map<std::string, std::string> newer = [&] {
    std::map<std::string, std::string> out;
    for (const auto& path : c.named) out[path] = slurp(w.repo() / path);
    return out;
  }();
  auto undone = h.restore(*done.checkpoint_id);
  ASSERT_TRUE(undone) << undone.error().debug_string();
  for (const auto& [path, bytes] : newer) EXPECT_NE(slurp(w.repo() / path), bytes) << path;
  if (newer.empty() || !undone->checkpoint_id) return;
  auto back = h.restore(*undone->checkpoint_id);
  ASSERT_TRUE(back) << back.error().debug_string();
  for (const auto& [path, bytes] : newer) EXPECT_EQ(slurp(w.repo() / path), bytes) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreOverwrites,
    testing::Values(
        LaterWork{"hard_reset_then_nothing", OperationType::Reset, kHardReset, [](const World&) {}, {}},
        LaterWork{"hard_reset_then_an_edit_of_a_file_it_wrote_and_of_one_it_did_not",
                  OperationType::Reset, kHardReset,
                  [](const World& w) {
                    w.write("script.sh", "#!/bin/sh\necho edited after the reset\n");
                    w.write("dir/sub/c.txt", "charlie\nedited after the reset\n");
                    w.write("later.txt", "made after the reset\n");
                  },
                  {"script.sh"}},
        LaterWork{"hard_reset_then_the_edit_staged", OperationType::Reset, kHardReset,
                  [](const World& w) {
                    w.write("a.txt", "alpha\nstaged after the reset\n");
                    w.git({"add", "a.txt"});
                  },
                  {"a.txt"}},
        LaterWork{"hard_reset_then_a_deletion", OperationType::Reset, kHardReset,
                  [](const World& w) { fs::remove(w.repo() / "script.sh"); }, {"script.sh"}},
        // The reset took the staged new file away; a new untracked (or
        // ignored) file where the undo writes it back is in the way.
        LaterWork{"hard_reset_then_an_untracked_file_where_the_undo_writes",
                  OperationType::Reset, kHardReset,
                  [](const World& w) { w.write("staged-new.txt", "made again, untracked\n"); },
                  {"staged-new.txt"}},
        LaterWork{"hard_reset_then_the_same_bytes_the_undo_writes", OperationType::Reset, kHardReset,
                  [](const World& w) { w.write("staged-new.txt", "new and staged\n"); }, {}},
        LaterWork{"discard_then_nothing", OperationType::Discard, kDiscard, [](const World&) {}, {}},
        LaterWork{"discard_then_an_edit", OperationType::Discard, kDiscard,
                  [](const World& w) { w.write("dir/b.txt", "bravo\nedited after the discard\n"); },
                  {"dir/b.txt"}}),
    [](const auto& info) { return info.param.name; });

TEST(RestoreOverwritesRefusals, AnUnknownCheckpointIsRefusedLikeTheRestore) {
  World w = World::copy();
  Harness h(w);
  RestoreRequest request;
  request.repository_id = h.repository_id();
  request.checkpoint_id = "cap-missing";
  request.domains = {CapsuleDomain::Complete};
  auto named = h.o().restore_overwrites(h.git(), request);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().code(), "KVR-OPERATION-0002");
}

}  // namespace
}  // namespace undo_test
