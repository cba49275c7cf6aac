// The undo promise when things go wrong: a stash a switch did not make, a
// run that fails or is cancelled halfway, a run that stopped for conflicts,
// a checkpoint that cannot hold what it claims or was tampered with, and the
// identity an approval is recorded under. Each case runs real operations
// through the orchestrator on the undo suite's repository and compares the
// whole repository with a snapshot taken before.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "kovra_testing/scoped_env.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

const Params kSwitchWithStash = {{"ref", "topic"}, {"stash", "true"}, {"fromBranch", "main"}};

// Planned step k (from 1) of a journaled operation.
operation_orchestrator::commands::PlannedCommand planned_step(Harness& h, const std::string& operation_id,
                                                              std::size_t k) {
  auto tx = h.o().journal().get(operation_id);
  EXPECT_TRUE(tx && *tx);
  auto planned = operation_orchestrator::commands::build_commands(h.git(), (**tx).type, (**tx).input_parameters,
                                                                  (**tx).observations);
  EXPECT_TRUE(planned && planned->size() >= k) << (planned ? "too few steps" : planned.error().debug_string());
  if (!planned || planned->size() < k) return {};
  return (*planned)[k - 1];
}

// The repository without any stash entry.
void without_stashes(const World& w) { w.git({"stash", "clear"}); }

// ---- a run that fails after step k rolls everything back ------------------------------------

struct FailureCase {
  std::string name;
  T type;
  Params params;
  std::size_t failing_step;
  std::function<void(const World&)> prepare = nullptr;
  std::vector<Leftover> leftovers = {};
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RollbackLeavesNothing : public testing::TestWithParam<FailureCase> {};

TEST_P(RollbackLeavesNothing, AndSaysRolledBackOnlyWhenTheSnapshotIsEqual) {
  const FailureCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  FaultyGit faulty(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(c.type, c.params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  std::vector<std::string> args = planned_step(h, *preview->operation_id, c.failing_step).args;
  faulty.arm(args);
  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_TRUE(faulty.fired());
  EXPECT_EQ(status_text(done->status), "rolled-back") << joined_results(*done);
  EXPECT_EQ(h.o().journal().get(done->id)->value().status, done->status);
  EXPECT_EQ(describe(before, snapshot(w), c.leftovers), "") << "differences after the rollback";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RollbackLeavesNothing,
    testing::Values(
        // The push parked the untracked files in the repository's first
        // stash entry; putting the saved refs back left it there.
        FailureCase{"switch_with_stash_in_a_repository_without_stash_failing_at_the_checkout", T::SwitchBranch,
                    kSwitchWithStash, 2, without_stashes},
        FailureCase{"switch_with_stash_in_a_repository_without_stash_failing_at_the_pop", T::SwitchBranch,
                    kSwitchWithStash, 3, without_stashes},
        // The branch the checkout made, and its upstream settings.
        FailureCase{"checkout_of_a_remote_branch_failing_after_the_branch_was_made", T::BranchCheckoutRemote,
                    {{"remoteRef", "origin/topic"}, {"localBranch", "tracking"}}, 1},
        FailureCase{"stash_branch_failing_after_the_branch_was_made", T::StashBranch,
                    {{"index", "1"}, {"branch", "from-stash"}}, 1, nullptr}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// ---- ignored files the target tracks ------------------------------------------------------------

// A branch "envy" one commit past main that tracks notes.o, which the
// working tree holds as an ignored, never-committed file (a local secret,
// say). Made with plumbing so the working tree is not touched.
void branch_tracking_the_ignored_file(const World& w) {
  const std::string blob = chomp(w.git_result({"hash-object", "-w", "--stdin"}, {}, "from envy\n").out);
  const std::string listing = w.git({"ls-tree", "main"}) + "100644 blob " + blob + "\tnotes.o\n";
  const std::string tree = chomp(w.git_result({"mktree"}, {}, listing).out);
  const std::string commit = chomp(w.git({"commit-tree", tree, "-p", "main", "-m", "envy"}));
  w.git({"update-ref", "refs/heads/envy", commit});
}

struct OverwriteCase {
  std::string name;
  T type;
  Params params;
  std::function<void(const World&)> prepare = nullptr;
};

void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class IgnoredFileTheTargetTracks : public testing::TestWithParam<OverwriteCase> {};

TEST_P(IgnoredFileTheTargetTracks, IsListedAsALossAndNotOverwrittenWithoutAcceptance) {
  const OverwriteCase& c = GetParam();
  World w = World::copy();
  branch_tracking_the_ignored_file(w);
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(c.type, c.params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_EQ(preview->risk_level, RiskLevel::Destructive);
  EXPECT_NE(std::ranges::find(preview->files_overwritten, "notes.o"), preview->files_overwritten.end());
  bool listed = false;
  for (const auto& p : preview->preconditions) {
    if (!p.satisfied && p.description.find("notes.o") != std::string::npos) listed = true;
  }
  EXPECT_TRUE(listed) << "the preview does not name the ignored file as a loss";

  auto done = h.execute(*preview->operation_id, h.git());
  EXPECT_FALSE(done) << "ran over the ignored file: " << (done ? joined_results(*done) : "");
  EXPECT_EQ(describe(before, snapshot(w), {}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IgnoredFileTheTargetTracks,
    testing::Values(OverwriteCase{"switch_branch", T::SwitchBranch, {{"ref", "envy"}}},
                    OverwriteCase{"checkout_detached", T::Checkout, {{"ref", "envy"}}},
                    OverwriteCase{"merge", T::Merge, {{"ref", "envy"}}, unstage_all},
                    OverwriteCase{"reset_hard", T::Reset, {{"mode", "hard"}, {"target", "envy"}}}),
    [](const testing::TestParamInfo<OverwriteCase>& info) { return info.param.name; });

// ---- files where the target has a folder, and folders where it has a file -----------------------

// A branch "envy" one commit past main that adds the file `path` (one or
// two levels deep), made with plumbing so the working tree is not touched.
void branch_adding(const World& w, const std::string& path) {
  const std::string blob = chomp(w.git_result({"hash-object", "-w", "--stdin"}, {}, "from envy\n").out);
  std::string entry = "100644 blob " + blob + "\t" + path + "\n";
  if (const auto slash = path.find('/'); slash != std::string::npos) {
    const std::string inner = "100644 blob " + blob + "\t" + path.substr(slash + 1) + "\n";
    const std::string sub = chomp(w.git_result({"mktree"}, {}, inner).out);
    entry = "040000 tree " + sub + "\t" + path.substr(0, slash) + "\n";
  }
  const std::string tree = chomp(w.git_result({"mktree"}, {}, w.git({"ls-tree", "main"}) + entry).out);
  const std::string commit = chomp(w.git({"commit-tree", tree, "-p", "main", "-m", "envy"}));
  w.git({"update-ref", "refs/heads/envy", commit});
}

struct ShapeCase {
  std::string name;
  T type;
  Params params;
  std::string target_path;  // what envy adds
  std::string lost;         // the file of the working tree in its way
  bool ignored;             // beyond the checkpoint's reach: refused without acceptance
  std::function<void(const World&)> prepare = nullptr;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class FileAndFolderInTheTargetsWay : public testing::TestWithParam<ShapeCase> {};

void tracked_file_become_a_folder(const World& w) {
  fs::remove(w.repo() / "dir" / "sub" / "c.txt");
  w.write("dir/sub/c.txt/inside.txt", "where a tracked file was\n");
}

// The fixture's build/out.o is ignored and sits below a file "build" of the
// target; its ignored notes.o sits where the target has a folder; the
// untracked nested/deeper/n.txt and tool.sh likewise. Git removes them to
// write the target. An ignored one is refused unless its loss was accepted;
// an untracked one is kept by the checkpoint and undo brings it back.
TEST_P(FileAndFolderInTheTargetsWay, IsListedAndRefusedOrBroughtBackByUndo) {
  const ShapeCase& c = GetParam();
  World w = World::copy();
  branch_adding(w, c.target_path);
  if (c.prepare) c.prepare(w);
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  Harness h(w);
  const Snapshot before = snapshot(w);
  ASSERT_TRUE(before.contains("file " + c.lost));

  auto preview = h.plan(c.type, c.params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_EQ(preview->risk_level, RiskLevel::Destructive);
  EXPECT_NE(std::ranges::find(preview->files_overwritten, c.lost), preview->files_overwritten.end())
      << "the preview does not list " << c.lost;
  bool refused_in_preview = false;
  for (const auto& p : preview->preconditions) {
    if (!p.satisfied && p.description.find(c.lost) != std::string::npos) refused_in_preview = true;
  }
  EXPECT_EQ(refused_in_preview, c.ignored);

  auto done = h.execute(*preview->operation_id, h.git());
  if (c.ignored) {
    ASSERT_FALSE(done) << "ran over " << c.lost << ": " << joined_results(*done);
    EXPECT_NE(done.error().what_happened().find(c.lost), std::string::npos) << done.error().debug_string();
    EXPECT_EQ(describe(before, snapshot(w), {}), "");
    return;
  }
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  ASSERT_FALSE(fs::is_regular_file(fs::symlink_status(w.repo() / c.lost))) << "git left the file; the case shows nothing";
  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "")
      << "differences after the undo";
}

const Params kHardResetToEnvy = {{"mode", "hard"}, {"target", "envy"}};

INSTANTIATE_TEST_SUITE_P(
    Faults, FileAndFolderInTheTargetsWay,
    testing::Values(
        ShapeCase{"switch_over_an_ignored_folder", T::SwitchBranch, {{"ref", "envy"}}, "build", "build/out.o", true},
        ShapeCase{"switch_over_an_ignored_file", T::SwitchBranch, {{"ref", "envy"}}, "notes.o/inner.txt", "notes.o",
                  true},
        ShapeCase{"merge_over_an_ignored_folder", T::Merge, {{"ref", "envy"}}, "build", "build/out.o", true,
                  unstage_all},
        ShapeCase{"merge_over_an_ignored_file", T::Merge, {{"ref", "envy"}}, "notes.o/inner.txt", "notes.o", true,
                  unstage_all},
        ShapeCase{"hard_reset_over_an_ignored_folder", T::Reset, kHardResetToEnvy, "build", "build/out.o", true},
        ShapeCase{"hard_reset_over_an_ignored_file", T::Reset, kHardResetToEnvy, "notes.o/inner.txt", "notes.o",
                  true},
        ShapeCase{"hard_reset_over_an_untracked_folder", T::Reset, kHardResetToEnvy, "nested", "nested/deeper/n.txt",
                  false},
        ShapeCase{"hard_reset_over_an_untracked_file", T::Reset, kHardResetToEnvy, "tool.sh/inner.txt", "tool.sh",
                  false},
        // The target changes nothing there: the tracked file that became a
        // folder is in the way all the same.
        ShapeCase{"hard_reset_over_a_folder_where_a_tracked_file_was", T::Reset, kHardResetToEnvy, "elsewhere.txt",
                  "dir/sub/c.txt/inside.txt", false, tracked_file_become_a_folder}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// Work done while a hard reset is on its way: a tracked file edited and
// untracked files made after the preview, or after the run's own reading but
// before its checkpoint. Each either ends up in the checkpoint (undo brings
// the edit back; a file out of the target's way stays on disk) or the run is
// refused with everything as it was; nothing is lost.
struct LateWorkCase {
  std::string name;
  bool during_the_run;  // after the re-plan's reading, just before the checkpoint; else before executing
  bool in_the_way;      // an untracked file where the target writes a folder
  bool refused;
};

void PrintTo(const LateWorkCase& c, std::ostream* os) { *os << c.name; }

class LateWorkBeforeAHardReset : public testing::TestWithParam<LateWorkCase> {};

std::string read_at(const World& w, const std::string& relative) { return kovra_testing::read_file(w.repo() / relative); }

TEST_P(LateWorkBeforeAHardReset, IsKeptByTheCheckpointOrRefused) {
  const LateWorkCase& c = GetParam();
  World w = World::copy();
  branch_adding(w, "later/inner.txt");
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  Harness h(w);
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", "envy"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();

  std::string late = "printf 'edited late\\n' >> dir/sub/c.txt\nprintf 'made late\\n' > loose.txt\n";
  if (c.in_the_way) late += "printf 'in the way\\n' > later\n";
  const std::string edited = read_at(w, "dir/sub/c.txt") + "edited late\n";
  // The checkpoint's first read of the repository comes after the re-plan.
  InterposedGit racing(w, {"rev-parse", "--absolute-git-dir", "--git-common-dir", "--is-bare-repository",
                           "--show-toplevel"},
                       c.during_the_run ? late : "");
  if (!c.during_the_run) {
    ASSERT_EQ(kovra_testing::run_shell(late, w.repo()).exit_code, 0);
  }
  auto done = h.execute(*preview->operation_id, racing.cli());
  if (c.during_the_run) {
    EXPECT_TRUE(racing.fired());
  }

  EXPECT_EQ(read_at(w, "loose.txt"), "made late\n");
  if (c.refused) {
    ASSERT_FALSE(done && done->status == OperationStatus::Succeeded) << "ran over the late work";
    EXPECT_EQ(read_at(w, "dir/sub/c.txt"), edited);
    if (c.in_the_way) {
      EXPECT_EQ(read_at(w, "later"), "in the way\n");
    }
    EXPECT_FALSE(fs::exists(w.repo() / "later" / "inner.txt"));
    return;
  }
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_EQ(read_at(w, "later/inner.txt"), "from envy\n");
  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(read_at(w, "dir/sub/c.txt"), edited) << "the late edit is not in the checkpoint";
  EXPECT_EQ(read_at(w, "loose.txt"), "made late\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LateWorkBeforeAHardReset,
    testing::Values(LateWorkCase{"after_the_preview", false, true, true},
                    LateWorkCase{"before_the_checkpoint_in_the_way", true, true, true},
                    LateWorkCase{"before_the_checkpoint_out_of_the_way", true, false, false}),
    [](const testing::TestParamInfo<LateWorkCase>& info) { return info.param.name; });

// Once its loss is accepted, the ignored folder's file is the only thing
// the undo cannot bring back.
TEST(UndoFaults, AnAcceptedLossOfAnIgnoredFolderRunsAndUndoBringsBackEverythingElse) {
  World w = World::copy();
  branch_adding(w, "build");
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  Harness h(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(T::SwitchBranch, {{"ref", "envy"}, {"acceptUnrecoverableLoss", "true"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  bool accepted = false;
  for (const auto& p : preview->preconditions) {
    EXPECT_TRUE(p.satisfied) << p.description;
    if (p.description.ends_with("and their loss was accepted: build/out.o")) accepted = true;
  }
  EXPECT_TRUE(accepted) << "the preview does not name the accepted loss";
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_TRUE(fs::is_regular_file(w.repo() / "build"));

  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(describe(before, snapshot(w), {{"file build/out.o", "ignored, and its loss was accepted"}}), "");
}

// ---- a switch with "stash" on a clean tree ------------------------------------------------------

TEST(UndoFaults, ASwitchWithStashOnACleanTreeLeavesTheUsersStashesAlone) {
  World w = World::copy();
  fs::remove(w.repo() / "big.bin");
  w.git({"stash", "push", "-q", "--include-untracked", "-m", "the user's newest"});
  Harness h(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(T::SwitchBranch, kSwitchWithStash);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  ASSERT_EQ(done->executed_steps.size(), 3u);
  EXPECT_EQ(done->executed_steps[2].status, git_domain::operations::StepStatus::Skipped);
  const Snapshot after = snapshot(w);
  EXPECT_EQ(after.at("stash list"), before.at("stash list"));
  EXPECT_EQ(after.at("stash reflog"), before.at("stash reflog"));
  EXPECT_EQ(chomp(w.git({"symbolic-ref", "HEAD"})), "refs/heads/topic");

  // And undoing the switch brings back everything else.
  ASSERT_TRUE(done->checkpoint_id);
  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(describe(before, snapshot(w), {}), "");
}

// ---- a cancel between the steps of a sequence --------------------------------------------------

struct CancelCase {
  std::string name;
  T type;
  Params params;
  std::size_t cancel_before_step;  // the cancel lands while the step before it runs
  std::function<void(const World&)> prepare = nullptr;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelHalfway : public testing::TestWithParam<CancelCase> {};

TEST_P(CancelHalfway, PutsBackWhatTheCompletedStepsChanged) {
  const CancelCase& c = GetParam();
  World w = World::copy();
  if (c.prepare) c.prepare(w);
  Harness h(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(c.type, c.params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  const std::string id = *preview->operation_id;
  bool cancelled = false;
  h.events().on_progress = [&](const git_domain::OperationProgressEvent& e) {
    if (e.step && e.step->sequence == c.cancel_before_step - 1 && !cancelled) {
      cancelled = true;
      ASSERT_TRUE(h.o().cancel(id));
    }
  };
  auto done = h.execute(id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(done->status, OperationStatus::Cancelled) << joined_results(*done);
  EXPECT_EQ(done->executed_steps.size(), c.cancel_before_step - 1);
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "")
      << "differences after the cancel";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CancelHalfway,
    testing::Values(CancelCase{"switch_with_stash_after_the_push", T::SwitchBranch, kSwitchWithStash, 2},
                    CancelCase{"switch_with_stash_after_the_checkout", T::SwitchBranch, kSwitchWithStash, 3},
                    CancelCase{"discard_after_the_tracked_files", T::Discard,
                               {{"paths", "a.txt,rep.txt,tool.sh,nested,dangling"}}, 2}),
    [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// ---- undoing a run that stopped for conflicts ---------------------------------------------------

TEST(UndoFaults, RestoringARunThatStoppedForConflictsLeavesNoOperationInProgress) {
  World w = World::copy();
  w.git({"stash", "push", "-q", "-m", "before the case"});
  w.git({"checkout", "-q", "-b", "clash", "main~1"});
  w.write("script.sh", "#!/bin/sh\necho changed on clash\n");
  w.git({"commit", "-q", "-am", "clash"});
  w.git({"checkout", "-q", "main"});
  settle(w.repo());
  Harness h(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(T::Merge, {{"ref", "clash"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::PartiallySucceeded) << joined_results(*done);
  ASSERT_TRUE(fs::exists(w.repo() / ".git" / "MERGE_HEAD"));

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(describe(before, snapshot(w), {}), "") << "differences after the restore";
  // The state the restore removed is kept by the capsule taken before it.
  ASSERT_TRUE(restored->checkpoint_id);
  EXPECT_TRUE(h.o().checkpoints().read_entry(h.repository_id(), *restored->checkpoint_id, "operation-state/MERGE_HEAD"));
}

// A checkout writes only where HEAD and its target differ. A tracked folder
// the user replaced by an ignored link elsewhere in the tree is not in its
// way: git keeps the local change and the link, so the preview lists
// nothing to overwrite and asks for no loss to be accepted.
TEST(UndoFaults, ASwitchLeavesAloneWorkWhereTheBranchesDoNotDiffer) {
  World w = World::copy();
  branch_adding(w, "added.txt");
  settle(w.repo());
  ASSERT_EQ(kovra_testing::run_shell("rm -rf dir/sub && ln -s ../elsewhere dir/sub && echo /dir/sub >> .git/info/exclude",
                                     w.repo())
                .exit_code,
            0);
  Harness h(w);

  auto preview = h.plan(T::SwitchBranch, {{"ref", "envy"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  EXPECT_TRUE(preview->files_overwritten.empty()) << preview->files_overwritten.front();
  EXPECT_NE(preview->risk_level, RiskLevel::Destructive);
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  EXPECT_EQ(chomp(w.git({"symbolic-ref", "HEAD"})), "refs/heads/envy");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(w.repo() / "dir" / "sub"))) << "the link is gone";
}

// ---- refs that moved after the operation ---------------------------------------------------------

TEST(UndoFaults, ARestoreLeavesAloneARefThatMovedAfterTheOperationAndSaysSo) {
  World w = World::copy();
  Harness h(w);
  const std::string topic_before = w.rev("topic");
  auto preview = h.plan(T::SwitchBranch, {{"ref", "topic"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  ASSERT_TRUE(done->checkpoint_id);

  // Later, the user commits on the branch they switched to (at the real
  // time, as any git they run would).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(h.git().run({"commit", "--allow-empty", "-q", "-m", "later work"}));
  const std::string later = w.rev("topic");
  ASSERT_NE(later, topic_before);

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(w.rev("topic"), later) << "the later commit was rewound away";
  EXPECT_EQ(chomp(w.git({"symbolic-ref", "HEAD"})), "refs/heads/main") << "HEAD is the operation's to undo";
  bool said = false;
  for (const auto& r : restored->validation_results) {
    if (r.description.find("refs/heads/topic moved after the operation") != std::string::npos) said = true;
  }
  EXPECT_TRUE(said) << joined_results(*restored);
  // And the restore's record names the difference it left.
  const auto stored = h.o().journal().get(restored->id)->value();
  bool left = false;
  for (const auto& r : stored.validation_results) {
    if (r.description.starts_with("left after the restore: ref refs/heads/topic is at")) left = true;
  }
  EXPECT_TRUE(left) << joined_results(stored);
}

// ---- checkpoints that cannot keep, or no longer hold, what they claim ----------------------------

TEST(UndoFaults, ACheckpointThatCannotSaveTheChangesToTrackedFilesStopsTheOperation) {
  World w = World::copy();
  // A tracked file that became a FIFO: git cannot diff it.
  fs::remove(w.repo() / "dir" / "sub" / "c.txt");
  ASSERT_EQ(::mkfifo((w.repo() / "dir" / "sub" / "c.txt").c_str(), 0644), 0);
  Harness h(w);
  const Snapshot before = snapshot(w);

  // The discard's checkpoint keeps the paths it names, and the FIFO is
  // below one of them.
  auto preview = h.plan(T::Discard, {{"paths", "a.txt,dir/sub"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_FALSE(done) << "ran with a checkpoint that holds none of the changes: " << joined_results(*done);
  EXPECT_EQ(h.o().journal().get(*preview->operation_id)->value().status, OperationStatus::Failed);
  EXPECT_EQ(describe(before, snapshot(w), {}), "");

  // A discard of other paths loses nothing of the FIFO's: its checkpoint
  // need not, and does not, read it.
  auto elsewhere = h.plan(T::Discard, {{"paths", "a.txt"}});
  ASSERT_TRUE(elsewhere) << elsewhere.error().debug_string();
  auto ran = h.execute(*elsewhere->operation_id, h.git());
  ASSERT_TRUE(ran) << ran.error().debug_string();
  EXPECT_TRUE(ran->checkpoint_id);
}

struct TamperCase {
  std::string name;
  std::string script;  // run in the capsule's folder right after the failing step
  std::string status;
};

void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class TamperedCheckpoint : public testing::TestWithParam<TamperCase> {};

TEST_P(TamperedCheckpoint, IsVerifiedBeforeTheRollbackReadsIt) {
  const TamperCase& c = GetParam();
  World w = World::copy();
  Harness h(w);
  FaultyGit faulty(w);
  const Snapshot before = snapshot(w);

  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", w.rev("main~2")}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  const fs::path capsules = h.capsules() / h.repository_id();
  faulty.arm(planned_step(h, *preview->operation_id, 1).args,
             "for d in '" + capsules.string() + "'/c*; do (cd \"$d\" && " + c.script + "); done\n");
  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(faulty.fired());
  EXPECT_EQ(status_text(done->status), c.status) << joined_results(*done);
  if (c.status == "rolled-back") {
    EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done->checkpoint_id)), "");
  }
  EXPECT_NE(w.git_result({"rev-parse", "--verify", "--quiet", "refs/heads/planted"}).exit_code, 0)
      << "a ref the checkpoint never saved was written";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TamperedCheckpoint,
    testing::Values(TamperCase{"without_its_manifest", "rm -f manifest.json", "requires-intervention"},
                    TamperCase{"with_a_ref_file_added_later",
                               "mkdir -p refs/heads && sed -n 's/^\\([0-9a-f]\\{40\\}\\) refs\\/heads\\/main$/\\1/p' "
                               "packed-refs > refs/heads/planted",
                               "rolled-back"}),
    [](const testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

// What the checkpoint of a hard reset names stays in the repository after
// the user drops it and git's cleanup runs: an older stash entry (reachable
// only through the stash reflog) and the commits the reset leaves behind.
TEST(UndoFaults, TheCheckpointKeepsWhatItNamesThroughGitsCleanup) {
  World w = World::copy();
  Harness h(w);
  const std::string older = w.rev("stash@{1}");
  const std::string left_behind = w.rev("main");
  auto preview = h.plan(T::Reset, {{"mode", "hard"}, {"target", w.rev("main~2")}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(done->checkpoint_id);
  EXPECT_FALSE(fs::exists(h.capsule_dir(*done->checkpoint_id) / "repository.bundle")) << "no copy of the history";

  w.git({"stash", "clear"});
  w.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
  w.git({"gc", "-q", "--prune=now"});
  for (const std::string& oid : {older, left_behind}) {
    EXPECT_EQ(w.git_result({"cat-file", "-e", oid + "^{commit}"}).exit_code, 0) << oid;
  }
}

// ---- the identity an approval is recorded under -------------------------------------------------

class ApprovalPolicy final : public operation_orchestrator::PolicyEvaluator {
 public:
  operation_orchestrator::PolicyDecision evaluate(OperationType, const Params&,
                                                  const operation_orchestrator::OpFactsLite&) override {
    git_domain::policy::PolicyHit hit;
    hit.policy_id = "p1";
    hit.policy_name = "sign-off";
    hit.rule_id = "R1";
    hit.description = "needs sign-off";
    hit.source = "org";
    return operation_orchestrator::PolicyDecision::approval_required({hit});
  }
  git_domain::Status record_override(const std::string&, const std::vector<git_domain::policy::PolicyHit>&,
                                     const std::string& actor, const std::string&) override {
    std::lock_guard lock(mutex_);
    actors.push_back(actor);
    return {};
  }
  std::vector<std::string> actors;

 private:
  std::mutex mutex_;
};

TEST(UndoFaults, AnApprovalIsRecordedUnderTheGlobalIdentityNotTheRepositorys) {
  World w = World::copy();
  w.git({"config", "user.email", "planted@example.com"});
  const kovra_testing::TempDir bare_home("kovra-no-identity");
  struct Case {
    std::optional<fs::path> home;  // none: the fixture's, with tester@example.com
    std::string actor;
  };
  for (const Case& c : {Case{std::nullopt, "tester@example.com"},
                        Case{bare_home.path(), "an unidentified local user (no global user.email is configured)"}}) {
    std::optional<kovra_testing::ScopedHome> home;
    if (c.home) home.emplace(*c.home);
    Harness h(w, "repo-approval-" + std::to_string(c.home.has_value()));
    auto policy = std::make_shared<ApprovalPolicy>();
    h.o().set_policy_evaluator(policy);
    auto preview = h.plan(T::BranchCreate, {{"name", "approved-" + std::to_string(c.home.has_value())},
                                            {"policyOverrideReason", "hotfix"},
                                            {"policyOverrideActor", "The CEO"}});
    ASSERT_TRUE(preview) << preview.error().debug_string();
    auto done = h.execute(*preview->operation_id, h.git());
    ASSERT_TRUE(done) << done.error().debug_string();
    ASSERT_EQ(policy->actors.size(), 1u);
    EXPECT_EQ(policy->actors[0], c.actor);
    EXPECT_EQ(done->validation_results.front().description,
              "Policy override recorded for 1 rule(s) by " + c.actor + ": hotfix");
  }
}

}  // namespace
}  // namespace undo_test
