// Runs whose result is not what the preview showed: a discard of a file
// marked intent-to-add, checks after the commands that fail, a commit made
// from a terminal while a reset runs, and refusals that must name their real
// cause. Each case runs through the orchestrator on the undo suite's
// repository and compares the repository with a snapshot taken before.

#include <gtest/gtest.h>

#include "operation_orchestrator/command_builder.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

// The arguments of the planned command with step name `step`.
std::vector<std::string> planned_args(Harness& h, const std::string& operation_id, const std::string& step) {
  auto tx = h.o().journal().get(operation_id);
  EXPECT_TRUE(tx && *tx);
  auto planned = operation_orchestrator::commands::build_commands(h.git(), (**tx).type, (**tx).input_parameters,
                                                                  (**tx).observations);
  EXPECT_TRUE(planned) << planned.error().debug_string();
  if (planned) {
    for (const auto& command : *planned) {
      if (command.step == step) return command.args;
    }
  }
  ADD_FAILURE() << "no planned step " << step;
  return {};
}

std::string index_entry(const World& w, const std::string& path) {
  return w.git({"ls-files", "--stage", "--", path});
}

// A git for the product's runner that runs the real command and then, once,
// after the command whose arguments end with the given ones, lets another
// process act (a shell snippet run in the repository). The command's own exit
// status is kept: git did what it was asked.
class TrailingGit {
 public:
  TrailingGit(const World& world, const std::vector<std::string>& args, const std::string& after)
      : fake_("\"$G\" \"$@\"\nrc=$?\n" + when_armed("armed", "      if claimed \"$ctl\"; then sh \"$W/after.sh\"; fi") +
                  "exit $rc\n",
              "kovra-trailing-git"),
        repo_(world.repo()) {
    kovra_testing::write_file(fake_.file("armed"), arguments_pattern(args));
    kovra_testing::write_file(fake_.file("after.sh"), "cd '" + world.repo().string() + "'\nGIT='" +
                                                          kovra_testing::real_git().string() + "'\n" + after);
  }
  [[nodiscard]] bool fired() const { return !fs::exists(fake_.file("armed")); }
  [[nodiscard]] GitCli cli() const { return GitCli(fake_.program(), repo_); }

 private:
  kovra_testing::FakeGit fake_;
  fs::path repo_;
};

// ---- a discard of files marked intent-to-add ----------------------------------------------------

struct IntentCase {
  std::string name;
  Params params;
  std::function<void(const World&)> prepare;
  std::vector<std::string> deleted;  // the files the preview lists as deleted
  std::vector<std::string> gone;     // neither on disk nor in the index afterwards
  std::map<std::string, std::string> kept = {};  // files with their content afterwards
};

void PrintTo(const IntentCase& c, std::ostream* os) { *os << c.name; }

void intent_to_add(const World& w, const std::string& path, const std::string& content) {
  w.write(path, content);
  w.git({"add", "-N", "--", path});
}

class IntentToAddDiscard : public testing::TestWithParam<IntentCase> {};

TEST_P(IntentToAddDiscard, RemovesTheNewFileAndUndoBringsItBack) {
  const IntentCase& c = GetParam();
  World w = World::prepared(c.prepare);
  Harness h(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(T::Discard, c.params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_EQ(preview->files_deleted, c.deleted);
  for (const auto& p : preview->preconditions) EXPECT_TRUE(p.satisfied) << p.description;
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  for (const std::string& path : c.gone) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.repo() / path))) << path << " is still on disk";
    EXPECT_EQ(index_entry(w, path), "") << path << " is still in the index";
  }
  for (const auto& [path, content] : c.kept) EXPECT_EQ(kovra_testing::read_file(w.repo() / path), content) << path;

  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "")
      << "differences after the undo";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, IntentToAddDiscard,
    testing::Values(
        IntentCase{"a_file_of_its_own",
                   {{"paths", "planned.txt"}},
                   [](const World& w) { intent_to_add(w, "planned.txt", "planned work\n"); },
                   {"planned.txt"},
                   {"planned.txt"}},
        IntentCase{"with_staged_changes_included",
                   {{"paths", "planned.txt"}, {"includeStaged", "true"}},
                   [](const World& w) { intent_to_add(w, "planned.txt", "planned work\n"); },
                   {"planned.txt"},
                   {"planned.txt"}},
        // The folder's tracked file loses its unstaged change and keeps the
        // staged one; the new file beside it goes.
        IntentCase{"in_a_folder_beside_a_tracked_change",
                   {{"paths", "dir"}},
                   [](const World& w) { intent_to_add(w, "dir/planned.txt", "planned work\n"); },
                   {"dir/planned.txt"},
                   {"dir/planned.txt"},
                   {{"dir/b.txt", "bravo\nstaged\n"}}}),
    [](const testing::TestParamInfo<IntentCase>& info) { return info.param.name; });

// ---- checks after the commands that fail -----------------------------------------------------------

struct FailedCheckCase {
  std::string name;
  T type;
  Params params;
  std::string step;  // the command after which another process acts
  std::function<std::string(const World&)> after;  // what it does
};

void PrintTo(const FailedCheckCase& c, std::ostream* os) { *os << c.name; }

class FailedCheckAfterTheRun : public testing::TestWithParam<FailedCheckCase> {};

TEST_P(FailedCheckAfterTheRun, RollsBackFromTheCheckpointAndSaysWhy) {
  const FailedCheckCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(c.type, c.params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  TrailingGit trailing(w, planned_args(h, *preview->operation_id, c.step), c.after(w));
  auto done = h.execute(*preview->operation_id, trailing.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_TRUE(trailing.fired());
  EXPECT_EQ(status_text(done->status), "rolled-back") << joined_results(*done);
  EXPECT_TRUE(done->redacted_error && done->redacted_error->starts_with("Postcondition failed: "))
      << joined_results(*done);
  EXPECT_EQ(h.o().journal().get(done->id)->value().status, done->status);
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "")
      << "differences after the rollback";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FailedCheckAfterTheRun,
    testing::Values(
        // The way a discard of a file marked intent-to-add used to end: the
        // file emptied, and the check finding a change left.
        FailedCheckCase{"discard_that_left_a_file_emptied", T::Discard, {{"paths", "a.txt"}}, "discard",
                        [](const World&) { return std::string(": > a.txt\n"); }},
        FailedCheckCase{"stash_drop_whose_entry_came_back", T::StashDrop, {{"index", "1"}}, "stash-drop",
                        [](const World& w) {
                          return "\"$GIT\" stash store -q -m 'second stash' " + w.rev("stash@{1}") + "\n";
                        }}),
    [](const testing::TestParamInfo<FailedCheckCase>& info) { return info.param.name; });

// ---- a commit made from a terminal while a hard reset runs ---------------------------------------

struct RacingCommitCase {
  std::string name;
  bool before_the_reset;  // else just after it
};

void PrintTo(const RacingCommitCase& c, std::ostream* os) { *os << c.name; }

class CommitBesideAHardReset : public testing::TestWithParam<RacingCommitCase> {};

constexpr std::string_view kTerminalCommit =
    "\"$GIT\" -c user.name=Terminal -c user.email=terminal@example.com commit -q --allow-empty -m "
    "'from the terminal'\n";

TEST_P(CommitBesideAHardReset, IsKeptOnItsBranchAndNamed) {
  const RacingCommitCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);
  const std::string target = w.rev("main~2");

  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", target}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  const std::vector<std::string> reset = planned_args(h, *preview->operation_id, "reset");
  std::optional<InterposedGit> interposed;
  std::optional<TrailingGit> trailing;
  if (c.before_the_reset) {
    interposed.emplace(w, reset, std::string(kTerminalCommit));
  } else {
    trailing.emplace(w, reset, std::string(kTerminalCommit));
  }
  auto done = h.execute(*preview->operation_id, c.before_the_reset ? interposed->cli() : trailing->cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(c.before_the_reset ? interposed->fired() : trailing->fired());

  const std::string user_commit = w.rev("main");
  EXPECT_EQ(chomp(w.git({"log", "-1", "--format=%s", "main"})), "from the terminal")
      << "the commit made from the terminal is no longer on its branch";
  EXPECT_NE(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_EQ(status_text(done->status), "rolled-back") << joined_results(*done);
  if (c.before_the_reset) {
    EXPECT_NE(joined_results(*done).find(user_commit.substr(0, 7)), std::string::npos)
        << "the result does not name the commit\n"
        << joined_results(*done);
  }
  // Everything else is as it was before the reset.
  const std::vector<Leftover> moved =
      scoped_index_data(h, done->checkpoint_id,
                        {{"ref refs/heads/main", "the commit made from the terminal"},
                         {"marker ORIG_HEAD", "written by the reset"},
                         {"worktrees", "the listing names the branch's commit"}});
  EXPECT_EQ(describe(before, snapshot(w), moved), "") << "differences after the rollback";

  // An undo leaves the branch at the commit made from the terminal.
  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(w.rev("main"), user_commit) << joined_results(*restored);
  EXPECT_EQ(describe(before, snapshot(w), moved), "") << "differences after the undo";
}

INSTANTIATE_TEST_SUITE_P(Runs, CommitBesideAHardReset,
                         testing::Values(RacingCommitCase{"just_before_the_reset", true},
                                         RacingCommitCase{"just_after_the_reset", false}),
                         [](const testing::TestParamInfo<RacingCommitCase>& info) { return info.param.name; });

// ---- refusals that name their real cause ---------------------------------------------------------

// A branch "envy" one commit past main with a file at `name` (any bytes but
// NUL and "/"), made with plumbing so the working tree is not touched.
void branch_with_file(const World& w, const std::string& name) {
  const std::string blob = chomp(w.git_result({"hash-object", "-w", "--stdin"}, {}, "from envy\n").out);
  std::string listing = w.git({"ls-tree", "-z", "main"});
  listing += "100644 blob " + blob + "\t" + name + std::string(1, '\0');
  const std::string tree = chomp(w.git_result({"mktree", "-z"}, {}, listing).out);
  const std::string commit = chomp(w.git({"commit-tree", tree, "-p", "main", "-m", "envy"}));
  w.git({"update-ref", "refs/heads/envy", commit});
}

TEST(UndoRunChecks, AHardResetOverAnOddlyNamedUntrackedFolderIsNotTakenForAChangedPlan) {
  World w = World::copy();
  // Not UTF-8, with a line break: the checkpoint's archive cannot name it.
  const std::string odd = std::string("odd\xff") + "\nname";
  branch_with_file(w, odd);
  w.write(odd + "/inner.txt", "untracked, in the target's way\n");
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  Harness h(w);
  const Snapshot before = snapshot(w);

  // Without acceptance the loss is named, and the run refused for it.
  auto refused = h.plan(T::Reset, {{"mode", "hard"}, {"target", "envy"}});
  ASSERT_TRUE(refused) << refused.error().debug_string();
  bool named = false;
  for (const auto& p : refused->preconditions) {
    if (!p.satisfied && p.description.find("inner.txt") != std::string::npos) named = true;
  }
  EXPECT_TRUE(named) << "the preview does not name the file beyond the checkpoint's reach";
  auto not_run = h.execute(*refused->operation_id, h.git());
  ASSERT_FALSE(not_run) << joined_results(*not_run);
  EXPECT_EQ(not_run.error().what_happened().find("changed after the preview"), std::string::npos)
      << not_run.error().debug_string();
  EXPECT_NE(not_run.error().what_happened().find("inner.txt"), std::string::npos) << not_run.error().debug_string();
  EXPECT_EQ(describe(before, snapshot(w), {}), "");

  // With the loss accepted, the reset runs.
  auto accepted = h.plan(T::Reset, {{"mode", "hard"}, {"target", "envy"}, {"acceptUnrecoverableLoss", "true"}});
  ASSERT_TRUE(accepted) << accepted.error().debug_string();
  auto done = h.execute(*accepted->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_EQ(kovra_testing::read_file(w.repo() / odd), "from envy\n");
}

TEST(UndoRunChecks, ADiscardOfASubmoduleIsRefusedAsASubmodule) {
  World w = World::copy();
  const fs::path source = w.root() / "sub-source";
  fs::create_directories(source);
  w.git({"init", "-q", "-b", "main", "."}, source);
  kovra_testing::write_file(source / "lib.txt", "library\n");
  w.git({"add", "lib.txt"}, source);
  w.git({"commit", "-q", "-m", "lib"}, source);
  w.git({"submodule", "add", "-q", source.string(), "lib"});
  w.git({"commit", "-q", "-m", "add lib", "--", ".gitmodules", "lib"});
  // The submodule moves on: the superproject shows it modified.
  kovra_testing::write_file(w.repo() / "lib" / "lib.txt", "library, changed\n");
  w.git({"commit", "-q", "-am", "inside"}, w.repo() / "lib");
  Harness h(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(T::Discard, {{"paths", "lib"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  std::string refusal;
  for (const auto& p : preview->preconditions) {
    if (!p.satisfied) refusal += p.description;
  }
  EXPECT_NE(refusal.find("is a submodule"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("folder on disk"), std::string::npos) << refusal;
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_FALSE(done) << joined_results(*done);
  EXPECT_NE(done.error().what_happened().find("is a submodule"), std::string::npos) << done.error().debug_string();
  EXPECT_EQ(describe(before, snapshot(w), {}), "");
}

}  // namespace
}  // namespace undo_test
