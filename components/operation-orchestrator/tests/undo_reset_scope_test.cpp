// A hard reset's checkpoint keeps what the reset can lose: the index
// entries and files of the paths where HEAD and the target differ, of every
// path with a staged or unstaged change, and the untracked files in the
// target's way, with HEAD and every ref; not the whole index. Its undo must
// still give back the whole repository as it was: the branch, the staged
// changes (the entries as "ls-files -s" lists them, and "diff --cached"),
// the edits, the untracked files, right after the reset and after git's
// cleanup. Where such a scope cannot be named surely, the checkpoint keeps
// the whole index, as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "undo_fixture.hpp"

namespace undo_test {
namespace reset_scope {

using T = OperationType;

// A branch "later" one commit past main whose commit adds `path` as an
// executable file, made through a private index so nothing of the user's
// changes.
void branch_adding(const World& w, const std::string& path) {
  auto env = kovra_testing::fixture_git_env(w.home());
  env["GIT_INDEX_FILE"] = (w.root() / "later.index").string();
  const auto run = [&](const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = kovra_testing::run_command(argv, w.repo(), env, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return chomp(r.out);
  };
  const std::string blob = run({"hash-object", "-w", "--stdin"}, "#!/bin/sh\necho from later\n");
  run({"read-tree", "main"});
  run({"update-index", "-z", "--add", "--index-info"}, "100755 " + blob + "\t" + path + '\0');
  const std::string commit = run({"commit-tree", run({"write-tree"}), "-p", "main", "-m", "later"});
  w.git({"update-ref", "refs/heads/later", commit});
  fs::remove(w.root() / "later.index");
}

struct ScopeCase {
  std::string name;
  std::function<void(const World&)> prepare;  // before the first snapshot
  std::string target;
  // The paths the checkpoint keeps, sorted; none: the whole tree.
  std::optional<std::vector<std::string>> scope;
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

// The fixture's local changes: dir/b.txt staged and edited again,
// staged-new.txt a new file only the index has (a hard reset deletes it),
// a.txt and rep.txt edited. main~1 and main differ in script.sh alone.
const std::vector<std::string> kLocalChanges = {"a.txt", "dir/b.txt", "rep.txt", "staged-new.txt"};

std::vector<std::string> with(std::vector<std::string> paths, const std::vector<std::string>& more) {
  paths.insert(paths.end(), more.begin(), more.end());
  std::ranges::sort(paths);
  return paths;
}

std::string many_name(int i) {
  std::string digits = std::to_string(i);
  return "many/f" + std::string(3 - digits.size(), '0') + digits + ".txt";
}

// Every other change put away first, a commit of `count` new files, each
// then edited: a hard reset to the commit before keeps those paths alone.
void many_edits(const World& w, int count) {
  w.git({"stash", "push", "-q", "-m", "before the case"});
  for (int i = 0; i < count; ++i) w.write(many_name(i), "committed\n");
  w.git({"add", "many"});
  w.git({"commit", "-q", "-m", "many files"});
  for (int i = 0; i < count; ++i) w.write(many_name(i), "committed\nedited\n");
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
}

std::vector<std::string> many_paths(int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(many_name(i));
  return paths;
}

std::vector<ScopeCase> cases() {
  return {
      {"with_staged_changes_outside_the_paths_the_target_changes", nullptr, "HEAD~1",
       with(kLocalChanges, {"script.sh"})},
      // Every other change put away first: the one edit and the target's
      // path are all the checkpoint keeps of the tree.
      {"with_an_unstaged_edit_alone",
       [](const World& w) {
         w.git({"stash", "push", "-q", "-m", "before the case"});
         w.write("dir/sub/c.txt", "charlie\nedited\n");
         settle(w.repo());
         w.git({"update-index", "-q", "--refresh"});
       },
       "HEAD~1", std::vector<std::string>{"dir/sub/c.txt", "script.sh"}},
      // HEAD adds a file the target does not have: the reset deletes it.
      {"with_a_new_file_the_target_deletes",
       [](const World& w) {
         w.write("added/new.txt", "committed on main\n");
         w.git({"add", "added/new.txt"});
         w.git({"commit", "-q", "-m", "add a file", "--", "added/new.txt"});
         settle(w.repo());
         w.git({"update-index", "-q", "--refresh"});
       },
       "HEAD~1", with(kLocalChanges, {"added/new.txt"})},
      // The target tracks tool.sh, an untracked file here: the reset
      // overwrites it, and the archive keeps it.
      {"with_an_untracked_file_in_the_way", [](const World& w) { branch_adding(w, "tool.sh"); }, "later",
       with(kLocalChanges, {"tool.sh"})},
      // Where the scope cannot be named surely, the whole index is kept.
      {"in_a_merge_in_progress_keeps_the_whole_index", conflicted_merge, "HEAD", std::nullopt},
      // A stash applied over a change of its file: the conflict's stages
      // stay in the index with nothing in progress.
      {"with_a_conflict_and_nothing_in_progress_keeps_the_whole_index",
       [](const World& w) {
         w.git({"stash", "push", "-q", "-m", "before the case"});
         w.write("dir/sub/c.txt", "charlie\ncommitted over the stash\n");
         w.git({"commit", "-q", "-am", "over the stash"});
         EXPECT_NE(w.git_result({"stash", "apply", "stash@{3}"}).exit_code, 0);
         ASSERT_NE(w.git({"ls-files", "-u"}), "") << "no conflict to keep";
         settle(w.repo());
       },
       "HEAD", std::nullopt},
      {"with_a_split_index_keeps_the_whole_index",
       [](const World& w) { w.git({"update-index", "--split-index"}); }, "HEAD~1", std::nullopt},
      // The most paths the checkpoint keeps the entries of is 256: beyond
      // that it keeps the whole index (its patches are still limited to
      // what differs).
      {"with_256_paths_to_keep_keeps_their_entries", [](const World& w) { many_edits(w, 256); }, "HEAD~1",
       many_paths(256)},
      {"with_257_paths_to_keep_keeps_the_whole_index", [](const World& w) { many_edits(w, 257); }, "HEAD~1",
       std::nullopt},
      {"in_a_sparse_checkout_keeps_the_whole_index",
       [](const World& w) { w.git({"sparse-checkout", "set", "--no-cone", "/*", "!/dir/sub/"}); }, "HEAD~1",
       std::nullopt},
  };
}

class HardResetScope : public testing::TestWithParam<std::tuple<ScopeCase, Between>> {};

TEST_P(HardResetScope, KeepsWhatTheResetCanLoseAndItsUndoPutsEverythingBack) {
  const ScopeCase& c = std::get<0>(GetParam());
  const Between between = std::get<1>(GetParam());
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const Snapshot before = snapshot(w);
  const std::string staged_before = w.git({"diff", "--cached", "--binary"});
  const std::string entries_before = w.git({"ls-files", "-s"});

  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", c.target}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  ASSERT_TRUE(done->checkpoint_id);
  ASSERT_NE(describe(before, snapshot(w), {}), "") << "the reset changed nothing";

  auto scope = h.o().checkpoints().scope_paths(h.repository_id(), *done->checkpoint_id);
  ASSERT_TRUE(scope) << scope.error().debug_string();
  std::optional<std::vector<std::string>> kept = *scope;
  if (kept) std::ranges::sort(*kept);
  EXPECT_EQ(kept, c.scope);
  const fs::path capsule = h.capsule_dir(*done->checkpoint_id);
  EXPECT_EQ(fs::exists(capsule / "index.original"), !c.scope) << "the whole index is kept only without a scope";
  EXPECT_EQ(fs::exists(capsule / "index.scoped"), c.scope.has_value());

  if (between == Between::GitsCleanup) cleanup_but_the_stash(w);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(w.git({"ls-files", "-s"}), entries_before);
  EXPECT_EQ(w.git({"diff", "--cached", "--binary"}), staged_before);
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "");
}

INSTANTIATE_TEST_SUITE_P(Undo, HardResetScope,
                         testing::Combine(testing::ValuesIn(cases()),
                                          testing::Values(Between::Nothing, Between::GitsCleanup)),
                         [](const testing::TestParamInfo<std::tuple<ScopeCase, Between>>& info) {
                           return std::get<0>(info.param).name + suffix_of(std::get<1>(info.param));
                         });

// The scope is settled from the changes the checkpoint read; a file with
// no change then, edited and staged while the checkpoint reads its
// patches, is outside it. The reset would overwrite it: the run is refused
// with the change in place, or its undo gives the change back.
TEST(HardResetScope, AChangeStagedOutsideTheScopeWhileTheCheckpointReadsIsNotLost) {
  World w = World::copy();
  Harness h(w);
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // From the user's terminal: not in the environment of the checkpoint's
  // git run, which reads an index of its own.
  InterposedGit racing(w, {"--ita-invisible-in-index", "HEAD", "--", "*"},
                       "unset GIT_INDEX_FILE\n"
                       "printf 'staged late\\n' >> dir/sub/c.txt && \"$GIT\" add dir/sub/c.txt\n");
  auto done = h.execute(*preview->operation_id, racing.cli());
  ASSERT_TRUE(racing.fired()) << "the staging was never made";
  const std::string late = "charlie\nstaged late\n";
  if (!done || done->status != OperationStatus::Succeeded) {
    EXPECT_EQ(kovra_testing::read_file(w.repo() / "dir/sub/c.txt"), late);
    EXPECT_EQ(w.git({"diff", "--cached", "--name-only", "--", "dir/sub/c.txt"}), "dir/sub/c.txt\n");
    EXPECT_EQ(w.rev("HEAD"), w.rev("main"));
    return;
  }
  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "dir/sub/c.txt"), late) << "the change staged meanwhile is gone";
  EXPECT_EQ(w.git({"diff", "--cached", "--name-only", "--", "dir/sub/c.txt"}), "dir/sub/c.txt\n");
}

}  // namespace reset_scope
}  // namespace undo_test
