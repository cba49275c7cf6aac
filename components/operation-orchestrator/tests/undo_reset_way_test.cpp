// Hard resets to a target that adds files and folders where the user has
// untracked or ignored ones, made before the preview, between the preview
// and the run, or during the run just before its checkpoint; also with a
// target that differs in more paths than the near listing takes. Nothing is
// lost: the run is refused naming the file with everything as it was, or it
// runs and its undo brings every file back.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "undo_fixture.hpp"

namespace undo_test {
namespace reset_way {

using T = OperationType;

// A branch "envy" one commit past main that adds `paths` (each "from envy"),
// made with plumbing through a private index so nothing of the user's
// changes.
void branch_adding_all(const World& w, const std::vector<std::string>& paths) {
  const std::string blob = chomp(w.git_result({"hash-object", "-w", "--stdin"}, {}, "from envy\n").out);
  auto env = kovra_testing::fixture_git_env(w.home());
  env["GIT_INDEX_FILE"] = (w.root() / "envy.index").string();
  const auto run = [&](const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = kovra_testing::run_command(argv, w.repo(), env, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return chomp(r.out);
  };
  run({"read-tree", "main"});
  std::string info;
  for (const auto& p : paths) info += "100644 " + blob + "\t" + p + '\0';
  run({"update-index", "-z", "--add", "--index-info"}, info);
  const std::string tree = run({"write-tree"});
  const std::string commit = run({"commit-tree", tree, "-p", "main", "-m", "envy"});
  w.git({"update-ref", "refs/heads/envy", commit});
  fs::remove(w.root() / "envy.index");
}

// The paths the target adds: a few named ones, or many numbered files in
// one folder. The many are spelled out only when their case runs: the
// cases are built each time the binary starts, once for every case it runs
// alone, and thousands of paths copied through the case table cost more
// than most cases do.
class Adds {
 public:
  Adds(std::initializer_list<std::string> named) : named_(named) {}
  static Adds numbered(std::string folder, int count) {
    Adds adds;
    adds.folder_ = std::move(folder);
    adds.count_ = count;
    return adds;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out = named_;
    for (int i = 0; i < count_; ++i) out.push_back(folder_ + "/f" + std::to_string(10000 + i) + ".txt");
    return out;
  }

 private:
  Adds() = default;

  std::vector<std::string> named_;
  std::string folder_;
  int count_ = 0;
};

Adds many(const std::string& folder, int count) { return Adds::numbered(folder, count); }

enum class When { BeforeThePreview, AfterThePreview, BeforeTheCheckpoint };

struct WayCase {
  std::string name;
  Adds target_adds;
  std::string work;     // shell lines run in the repository
  std::string in_way;   // the path the work made that the target needs
  When when;
  bool must_refuse;     // ignored: no checkpoint keeps it
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

std::string all_of(const OperationTransaction& tx) {
  std::string out = tx.redacted_error.value_or("");
  for (const auto& r : tx.validation_results) out += "\n" + r.description;
  return out;
}

class HardResetOverWorkInTheWay : public testing::TestWithParam<WayCase> {};

TEST_P(HardResetOverWorkInTheWay, IsRefusedNamingItOrUndoneWithEverything) {
  const WayCase& c = GetParam();
  World w = World::copy();
  const std::vector<std::string> target_adds = c.target_adds.paths();
  branch_adding_all(w, target_adds);
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  Harness h(w);
  const std::string main_before = w.rev("main");
  const auto do_work = [&] { ASSERT_EQ(kovra_testing::run_shell(c.work, w.repo()).exit_code, 0); };
  if (c.when == When::BeforeThePreview) do_work();

  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "envy"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  if (c.when == When::AfterThePreview) do_work();
  // What is there just before the run, late work included; for the work
  // made during the run, taken on a copy of the scene.
  std::optional<Snapshot> before_run;
  if (c.when != When::BeforeTheCheckpoint) before_run = snapshot(w);
  // The checkpoint's first read of the repository comes after the re-plan.
  InterposedGit racing(w, {"rev-parse", "--absolute-git-dir", "--git-common-dir", "--is-bare-repository",
                           "--show-toplevel"},
                       c.when == When::BeforeTheCheckpoint ? c.work : "");
  auto done = h.execute(*preview->operation_id, racing.cli());
  if (c.when == When::BeforeTheCheckpoint) {
    EXPECT_TRUE(racing.fired()) << "the work was never made";
  }

  const bool succeeded = done && done->status == OperationStatus::Succeeded;
  if (!succeeded) {
    const std::string why = done ? all_of(*done) : done.error().what_happened() + " " + done.error().debug_string();
    if (!done && done.error().debug_string().find("preview-changed") != std::string::npos) {
      // Refused for a new preview: that one names the file.
      auto again = h.plan(T::Reset, {{"mode", "hard"}, {"target", "envy"}});
      ASSERT_TRUE(again) << again.error().debug_string();
      EXPECT_NE(std::ranges::find(again->files_overwritten, c.in_way), again->files_overwritten.end())
          << "the new preview does not list " << c.in_way;
    } else {
      EXPECT_NE(why.find(c.in_way), std::string::npos) << "the refusal does not name " << c.in_way << ": " << why;
    }
    EXPECT_EQ(w.rev("HEAD"), main_before);
    if (before_run) {
      EXPECT_EQ(describe(*before_run, snapshot(w), {}), "");
    } else {
      EXPECT_TRUE(fs::exists(fs::symlink_status(w.repo() / c.in_way))) << c.in_way << " is gone";
      EXPECT_EQ(kovra_testing::read_file(w.repo() / "rep.txt"), repetitive(2));
    }
    return;
  }
  EXPECT_FALSE(c.must_refuse) << "ran over " << c.in_way << ", which no checkpoint keeps";
  ASSERT_TRUE(done->checkpoint_id);
  EXPECT_EQ(w.rev("HEAD"), w.rev("envy"));
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << all_of(*restored);
  EXPECT_EQ(w.rev("HEAD"), main_before);
  if (before_run) {
    EXPECT_EQ(describe(*before_run, snapshot(w),
                       scoped_index_data(h, done->checkpoint_id, {{"ref refs/heads/envy", "made for the case"}})),
              "");
  } else {
    ASSERT_TRUE(fs::exists(fs::symlink_status(w.repo() / c.in_way))) << c.in_way << " was not brought back";
    for (const auto& p : target_adds) {
      if (!p.starts_with(c.in_way + "/") && p != c.in_way) continue;
      EXPECT_FALSE(fs::exists(fs::symlink_status(w.repo() / p))) << p << " of the target is left";
    }
  }
}

const std::string kFile = "printf 'mine\\n' > ";
const std::string kLinkedFolder = "rm -rf dir/sub && ln -s ../../outside dir/sub";
const std::string kFolder = "mkdir -p new && printf 'mine\\n' > new/inside.txt";

INSTANTIATE_TEST_SUITE_P(
    Undo, HardResetOverWorkInTheWay,
    testing::Values(
        // An untracked file where the target adds a folder.
        WayCase{"file_where_a_folder_comes_after_the_preview", {"new/inner.txt"}, kFile + "new", "new",
                When::AfterThePreview, false},
        WayCase{"file_where_a_folder_comes_before_the_checkpoint", {"new/inner.txt"}, kFile + "new", "new",
                When::BeforeTheCheckpoint, false},
        // An untracked folder where the target adds a file.
        WayCase{"folder_where_a_file_comes_after_the_preview", {"new"}, kFolder, "new/inside.txt",
                When::AfterThePreview, false},
        WayCase{"folder_where_a_file_comes_before_the_checkpoint", {"new"}, kFolder, "new/inside.txt",
                When::BeforeTheCheckpoint, false},
        // An untracked file in a new folder the target adds beside its file.
        WayCase{"file_in_a_new_folder_after_the_preview", {"new/inner.txt"},
                "mkdir -p new && printf 'mine\\n' > new/inner.txt", "new/inner.txt", When::AfterThePreview, false},
        // Ignored files in the target's way.
        WayCase{"ignored_file_where_a_folder_comes_after_the_preview", {"late.o/inner.txt"}, kFile + "late.o",
                "late.o", When::AfterThePreview, true},
        WayCase{"ignored_file_the_target_tracks_before_the_checkpoint", {"late.o"}, kFile + "late.o", "late.o",
                When::BeforeTheCheckpoint, true},
        WayCase{"ignored_folder_where_a_file_comes_after_the_preview", {"late.o"},
                "mkdir -p late.o && printf 'mine\\n' > late.o/x", "late.o/x", When::AfterThePreview, true},
        // A tracked file's folder become a link out of the working tree: git
        // removes the link to write the file; nothing outside is touched.
        WayCase{"link_where_a_tracked_folder_was", {"extra.txt"}, kLinkedFolder, "dir/sub",
                When::BeforeThePreview, false},
        WayCase{"link_where_a_tracked_folder_was_before_the_checkpoint", {"extra.txt"}, kLinkedFolder, "dir/sub",
                When::BeforeTheCheckpoint, false},
        // A target that differs in more paths than the near listing takes.
        WayCase{"many_paths_file_where_a_folder_comes", many("bulk", 2100), kFile + "bulk", "bulk",
                When::BeforeThePreview, false},
        WayCase{"many_paths_file_where_a_folder_comes_after_the_preview", many("bulk", 2100), kFile + "bulk", "bulk",
                When::AfterThePreview, false},
        WayCase{"many_paths_file_where_a_folder_comes_before_the_checkpoint", many("bulk", 2100), kFile + "bulk",
                "bulk", When::BeforeTheCheckpoint, false},
        WayCase{"many_paths_ignored_file_where_a_folder_comes", many("bulk.o", 2100), kFile + "bulk.o", "bulk.o",
                When::BeforeTheCheckpoint, true}),
    [](const testing::TestParamInfo<WayCase>& info) { return info.param.name; });

}  // namespace reset_way
}  // namespace undo_test

namespace undo_test {
namespace reset_way {

// A hard reset drops a file added with "add -N" along with its content;
// the undo brings back both, the entry as an intended addition again.
TEST(HardResetOverWorkInTheWay, UndoBringsBackAnIntendedAddition) {
  World w = World::copy();
  w.write("dir/ita.txt", "meant to add\n");
  w.git({"add", "-N", "dir/ita.txt"});
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  Harness h(w);
  const Snapshot before = snapshot(w);
  const std::string status_before = w.git({"status", "--porcelain=v2", "-z", "--", "dir"});

  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "HEAD"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << all_of(*done);
  ASSERT_TRUE(done->checkpoint_id);
  ASSERT_NE(w.git({"status", "--porcelain=v2", "-z", "--", "dir"}), status_before) << "the reset changed nothing";

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << all_of(*restored);
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "");
  EXPECT_EQ(w.git({"status", "--porcelain=v2", "-z", "--", "dir"}), status_before);
}

}  // namespace reset_way
}  // namespace undo_test

namespace undo_test {
namespace reset_way {

// The user stages an edited file while the checkpoint of a hard reset is
// being taken, just as it reads the changes (the paths that differ, or
// their patches, each a run whose arguments end as given): the edit is
// either in the checkpoint (undo brings it back) or the run stops with it
// in place.
class StagingWhileTheCheckpointReads : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(StagingWhileTheCheckpointReads, LosesNothing) {
  World w = World::copy();
  Harness h(w);
  const std::string edited = kovra_testing::read_file(w.repo() / "rep.txt");
  ASSERT_NE(w.git({"diff", "--name-only", "--", "rep.txt"}), "") << "rep.txt has no unstaged edit to lose";
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "HEAD"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // The checkpoint reads the paths that differ itself only when the tree
  // may have changed since the preview's reading (it takes that reading
  // over otherwise): a file made beside the tracked ones after the preview
  // sends it back to its own.
  if (GetParam().front() == "--untracked-files=no") w.write("dir/made-after-the-preview.txt", "new\n");
  InterposedGit racing(w, GetParam(), "\"$GIT\" add rep.txt\n");
  auto done = h.execute(*preview->operation_id, racing.cli());
  EXPECT_TRUE(racing.fired()) << "the staging was never made";
  if (!done || done->status != OperationStatus::Succeeded) {
    EXPECT_EQ(kovra_testing::read_file(w.repo() / "rep.txt"), edited);
    EXPECT_EQ(w.git({"diff", "--cached", "--name-only", "--", "rep.txt"}), "rep.txt\n") << "the staging is undone";
    EXPECT_EQ(w.rev("HEAD"), w.rev("main"));
    return;
  }
  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "rep.txt"), edited) << "the edit staged meanwhile is gone";
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << all_of(*restored);
}

// "*" stands for the paths the patches are limited to. The staged patch is
// the one git always writes: the working tree's side of a few plain files
// is read without a git run.
INSTANTIATE_TEST_SUITE_P(
    HardResetOverWorkInTheWay, StagingWhileTheCheckpointReads,
    testing::Values(std::vector<std::string>{"--untracked-files=no", "--no-renames", "-z"},
                    std::vector<std::string>{"--submodule=short", "--ita-invisible-in-index", "HEAD", "--", "*"}),
    [](const testing::TestParamInfo<std::vector<std::string>>& info) {
      return info.index == 0 ? std::string("the_paths_that_differ") : std::string("their_patches");
    });

}  // namespace reset_way
}  // namespace undo_test
