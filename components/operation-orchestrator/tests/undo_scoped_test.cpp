// A discard's checkpoint keeps the paths it discards and nothing else of the
// working tree: putting it back (a restore, or the rollback of a failed run)
// brings those paths back byte for byte and leaves every other path, and
// the index entries of other paths, as the user has them since.

#include <gtest/gtest.h>

#include <algorithm>

#include "kovra_testing/legacy_capsule.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

// The discarded paths: an unstaged change (a.txt), a staged and unstaged one
// (dir/b.txt), a new staged file (staged-new.txt), an untracked file
// (tool.sh) and a new folder of untracked files (nested).
const Params kDiscard = {{"paths", "a.txt,dir/b.txt,staged-new.txt,tool.sh,nested"}, {"includeStaged", "true"}};
const std::vector<std::string> kScope = {"a.txt", "dir/b.txt", "staged-new.txt", "tool.sh", "nested"};

bool in_scope(const std::string& key) {
  for (const std::string& path : kScope) {
    const std::string file = "file " + path;
    if (key == file || key.starts_with(file + "/")) return true;
  }
  return false;
}

// What the user does after the discard, outside its paths: a further edit
// of an unstaged change, a change they stage, and a new untracked file.
const std::string kLaterWork =
    "printf 'later edit\\n' >> rep.txt\n"
    "printf '#!/bin/sh\\necho staged later\\n' > script.sh\n"
    "'" + kovra_testing::real_git().string() + "' add script.sh\n"
    "printf 'made later\\n' > later.txt\n";

std::string index_of(const World& w, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"ls-files", "-s", "-z", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  return w.git(args);
}

// The repository must be `later` outside the scope and `before` inside it.
void expect_scope_back(const World& w, const Snapshot& before, const Snapshot& later, const std::string& index_before,
                       const std::string& outside_index_later) {
  const Snapshot now = snapshot(w);
  Snapshot expected = later;
  for (auto it = expected.begin(); it != expected.end();) {
    it = in_scope(it->first) ? expected.erase(it) : std::next(it);
  }
  for (const auto& [key, value] : before) {
    if (in_scope(key)) expected[key] = value;
  }
  EXPECT_EQ(describe(expected, now,
                     {{"index ", "compared below: entry by entry, inside the scope and outside it"}}),
            "");
  EXPECT_EQ(index_of(w, kScope), index_before) << "the discarded paths' index entries";
  EXPECT_EQ(index_of(w, {"rep.txt", "script.sh", "later.txt"}), outside_index_later)
      << "the index entries staged since the discard";
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "rep.txt"), repetitive(2) + "later edit\n");
}

// The capsule keeps its paths' index entries alone; one stored before that
// kept a copy of the whole index, and restores the same.
TEST(ScopedCheckpoint, RestoringADiscardBringsBackItsPathsAndKeepsWhatWasDoneElsewhereSince) {
  for (const bool written_before : {false, true}) {
    SCOPED_TRACE(written_before ? "a capsule holding the whole index, as stored before"
                                : "a capsule holding its paths' index entries");
    World w = World::copy();
    Harness h(w);
    const Snapshot before = snapshot(w);
    const std::string index_before = index_of(w, kScope);

    auto preview = h.plan(T::Discard, kDiscard);
    ASSERT_TRUE(preview) << preview.error().debug_string();
    const std::string whole_index = kovra_testing::read_file(w.repo() / ".git" / "index");
    auto done = h.execute(*preview->operation_id, h.git());
    ASSERT_TRUE(done) << done.error().debug_string();
    ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
    ASSERT_TRUE(done->checkpoint_id);
    EXPECT_FALSE(fs::exists(w.repo() / "nested"));
    EXPECT_EQ(kovra_testing::read_file(w.repo() / "a.txt"), "alpha\nsecond line\n");
    const fs::path capsule = h.capsule_dir(*done->checkpoint_id);
    EXPECT_FALSE(fs::exists(capsule / "index.original")) << "no copy of the whole index";
    // git reads the entries the capsule keeps: those of its paths as they
    // were, and beside them at most one below each folder above a path
    // (git needs it to find the path), nothing of the rest of the tree.
    auto env = kovra_testing::fixture_git_env(w.home());
    env["GIT_INDEX_FILE"] = (capsule / "index.scoped").string();
    std::vector<std::string> in_scope_args = {kovra_testing::real_git().string(), "ls-files", "-s", "-z", "--"};
    in_scope_args.insert(in_scope_args.end(), kScope.begin(), kScope.end());
    auto kept = kovra_testing::run_command(in_scope_args, w.repo(), env);
    EXPECT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_EQ(kept.out, index_before);
    auto all_kept = kovra_testing::run_command({kovra_testing::real_git().string(), "ls-files"}, w.repo(), env);
    EXPECT_LE(std::ranges::count(all_kept.out, '\n'), 4) << all_kept.out;
    EXPECT_GT(std::ranges::count(w.git({"ls-files"}), '\n'), 4);
    if (written_before) {
      const std::string list = kovra_testing::legacy::make_whole_index(capsule, whole_index);
      auto guard = h.o().journal().store().lock();
      ASSERT_TRUE(guard);
      ASSERT_TRUE(app_store::run(guard->connection(), "UPDATE capsules SET checksum = ?1 WHERE id = ?2", list,
                                 *done->checkpoint_id));
    }

    auto later =
        kovra_testing::run_command({"sh", "-c", kLaterWork}, w.repo(), kovra_testing::fixture_git_env(w.home()));
    ASSERT_EQ(later.exit_code, 0) << later.err;
    const Snapshot after_later = snapshot(w);
    const std::string outside_index = index_of(w, {"rep.txt", "script.sh", "later.txt"});

    auto restored = h.restore(*done->checkpoint_id);
    ASSERT_TRUE(restored) << restored.error().debug_string();
    EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
    expect_scope_back(w, before, after_later, index_before, outside_index);
    // Nothing it keeps is left different, so the record names no leftover.
    for (const auto& r : restored->validation_results) {
      EXPECT_FALSE(r.description.starts_with("left after the restore")) << r.description;
    }

    // A second restore finds everything in place and changes nothing; a
    // capsule of the paths' entries does not even write the index again.
    const Snapshot once = snapshot(w);
    auto again = h.restore(*done->checkpoint_id);
    ASSERT_TRUE(again) << again.error().debug_string();
    EXPECT_EQ(again->status, OperationStatus::Succeeded) << again->redacted_error.value_or("");
    std::vector<Leftover> allowed;
    if (written_before) {
      allowed = {{"index bytes", "entries put back one by one carry no cached file data until git next "
                                 "refreshes them; the entries themselves are compared"}};
    }
    EXPECT_EQ(describe(once, snapshot(w), allowed), "");
  }
}

TEST(ScopedCheckpoint, RollingBackAFailedDiscardKeepsWhatWasDoneElsewhereMeanwhile) {
  World w = World::copy();
  Harness h(w);
  FaultyGit faulty(w);
  const Snapshot before = snapshot(w);
  const std::string index_before = index_of(w, kScope);

  auto preview = h.plan(T::Discard, kDiscard);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // The untracked files go in the second step; it fails after running, and
  // at that moment the user works elsewhere in the tree.
  faulty.arm({"clean", "-f", "-d", "--", "tool.sh", "nested"}, kLaterWork);
  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_TRUE(faulty.fired()) << "the armed step never ran";
  ASSERT_EQ(done->status, OperationStatus::RolledBack) << done->redacted_error.value_or("");

  // Outside the scope: the work done meanwhile, and otherwise what was there
  // before.
  const Snapshot now = snapshot(w);
  Snapshot later_state = before;
  for (const std::string key : {"file rep.txt", "file script.sh", "file later.txt"}) {
    ASSERT_TRUE(now.contains(key)) << key;
    later_state[key] = now.at(key);
  }
  EXPECT_EQ(now.at("file later.txt"), "file - " + content_hash("made later\n"));
  EXPECT_EQ(now.at("file script.sh"), "file x " + content_hash("#!/bin/sh\necho staged later\n"));
  expect_scope_back(w, before, later_state, index_before, index_of(w, {"rep.txt", "script.sh", "later.txt"}));
  EXPECT_NE(index_of(w, {"script.sh"}), "") << "the change staged meanwhile is still staged";
  EXPECT_NE(w.git({"diff", "--cached", "--name-only", "--", "script.sh"}), "");
}

}  // namespace
}  // namespace undo_test
