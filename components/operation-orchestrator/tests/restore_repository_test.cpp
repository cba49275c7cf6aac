// Restoring single domains of a capsule on the full fixture: the refs git
// keeps in unusual forms, patches that must never land twice, untracked
// files that must never overwrite anything or be written through a link,
// and the conflicts a restore reports instead of hiding.

#include <gtest/gtest.h>

#include "restore/capsule_apply.hpp"
#include "checkpoint_store/tar.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using git_domain::operations::CapsuleType;
using D = CapsuleDomain;

// Keeps only the results that passed, in the order they were recorded. A description that is
// absent may therefore have been recorded as failed, and the last element is the last check that
// passed.
std::vector<std::string> notes_of(const OperationTransaction& tx) {
  std::vector<std::string> out;
  for (const auto& r : tx.validation_results) {
    if (r.passed) out.push_back(r.description);
  }
  return out;
}

// Compares whole strings, so a note must match word for word; a longer note that merely contains
// the text does not count.
bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

// Five refs are damaged in five different ways, restored through the refs domain alone, and the
// repository is then compared with its first snapshot. The damage touches origin/HEAD, lp, the
// stash, v1 and topic, which is where the count of 5 in the step summary and in affected_refs
// comes from.
TEST(RestoreRefs, SymbolicLooseAndPackedRefsAndTheStashComeBackAsTheyWere) {
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);

  // The capsule holds "lp" once, with the loose value git reads, and keeps
  // the symbolic origin/HEAD out of its list of ids.
  const auto captured = h.o().checkpoints().captured_refs(h.repository_id(), capsule);
  EXPECT_EQ(std::ranges::count_if(captured, [](const auto& r) { return r.first == "refs/heads/lp"; }), 1);
  for (const auto& [name, oid] : captured) {
    if (name == "refs/heads/lp") {
      EXPECT_EQ(oid, w.rev("main"));
    }
    EXPECT_NE(name, "refs/remotes/origin/HEAD");
  }

  // Deletes the symbolic ref itself, not the branch it points to. Since captured_refs leaves
  // origin/HEAD out, its return shows that the capsule keeps symbolic refs by another route.
  w.git({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});
  w.git({"update-ref", "-d", "refs/heads/lp"});  // gone from both the loose file and packed-refs
  // Clearing drops refs/stash together with its reflog, and the reflog is what holds the list of
  // stashes. Putting back the ref's id alone would not bring the list back.
  w.git({"stash", "clear"});
  w.git({"tag", "-d", "v1"});
  w.git({"update-ref", "refs/heads/topic", w.rev("main")});
  // Guards the comparison further down: unless the snapshot notices this damage, an empty
  // difference after the restore would prove nothing.
  ASSERT_NE(describe(before, snapshot(w), {}), "");

  auto done = h.restore(capsule, {D::Refs});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(chomp(w.git({"symbolic-ref", "refs/remotes/origin/HEAD"})), "refs/remotes/origin/main");
  EXPECT_EQ(describe(before, snapshot(w), {}), "") << "refs, the stash list and its reflog are back";
  ASSERT_EQ(done->executed_steps.size(), 2u);
  EXPECT_EQ(done->executed_steps[1].step_type, "restore-refs");
  EXPECT_EQ(done->executed_steps[1].result_summary, "5 ref(s) restored (compare-and-swap)");
  // The five refs it changed, not every ref the capsule saved.
  EXPECT_EQ(done->affected_refs.size(), 5u);
}

// The restore reads topic at main and asks git to move it to the saved id only if it is still at
// main. The interposed git moves topic to main~1 at that moment, so the expected old value no
// longer matches and git refuses the update.
TEST(RestoreRefs, ARefMovedByAnotherProcessDuringTheRestoreIsReportedNotOverwritten) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  const std::string saved = w.rev("topic");
  w.git({"update-ref", "refs/heads/topic", w.rev("main")});
  // Must differ from main, the old value the restore expects. With the same id the swap would go
  // through and no conflict would arise.
  const std::string elsewhere = w.rev("main~1");
  // The arguments are the exact command to intercept: new value first, then the expected old one.
  // If the restore built its update-ref call differently the hook would not run, which is why
  // fired() is checked below.
  InterposedGit racing(w, {"update-ref", "--no-deref", "refs/heads/topic", saved, w.rev("main")},
                       "\"$GIT\" update-ref refs/heads/topic " + elsewhere + "\n");

  auto done = h.restore(capsule, {D::Refs}, racing.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_TRUE(racing.fired());
  EXPECT_EQ(done->status, OperationStatus::RequiresIntervention);
  EXPECT_EQ(done->redacted_error, "Restore finished with conflicts: ref refs/heads/topic could not be restored to " +
                                      saved.substr(0, 7) + " (it moved independently)");
  EXPECT_EQ(w.rev("topic"), elsewhere) << "the other process's value is kept";
  // The journal must hold the same outcome as the returned transaction, so that the conflict is
  // still on record after the call ends.
  EXPECT_EQ(h.journaled().front().status, OperationStatus::RequiresIntervention);
}

// Presence cannot be judged by trying the patch forwards, because repeated lines let it land a
// second time in another block. The restore has to recognise the change as present, say so in a
// note and leave rep.txt with its second block changed once.
TEST(RestorePatches, AWorkingTreePatchWhoseChangesArePresentIsNotAppliedAgain) {
  World w = World::copy();
  w.git({"checkout", "--", "a.txt", "dir/b.txt"});  // the change to rep.txt is the only one left
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  const std::string saved = slurp(h.capsule_dir(capsule) / "unstaged.patch");
  // The hazard: the saved change to the second block of repeated lines
  // still "applies" to a file that already has it, at another block.
  kovra_testing::write_file(w.root() / "p.patch", saved);
  // Proves that the hazard is real in this fixture. Should git reject the patch here, the test
  // would pass even for a restore that simply tried to apply it.
  ASSERT_EQ(w.git_result({"apply", "--check", (w.root() / "p.patch").string()}).exit_code, 0);

  const Snapshot before = snapshot(w);
  auto done = h.restore(capsule, {D::WorkingChanges});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_TRUE(has(notes_of(*done), "working-tree patch skipped: its changes are already in the working tree"));
  EXPECT_EQ(slurp(w.repo() / "rep.txt"), repetitive(2));
  EXPECT_EQ(describe(before, snapshot(w), {}), "");
}

// A checkpoint of named files may keep a file's change as its whole new
// content, a binary patch with no reverse half: git checks it backwards
// from the entry's content in the object store. Put back over a file that
// already holds the saved content, it leaves the file be; over the index's
// content, as a discard leaves it, it brings the change back.
TEST(RestorePatches, AWholeContentPatchIsAppliedOnceOverEitherSideOfIt) {
  World w = World::copy();
  Harness h(w);
  w.write("a.txt", "the user's edit\n");
  // Naming a.txt limits the capture to that file, which is what can lead to the whole-content form
  // of patch checked below.
  checkpoint_store::CaptureInput input{.scope_paths = std::vector<std::string>{"a.txt"}, .untracked = std::nullopt};
  input.git_dir = w.repo() / ".git";
  input.common_dir = w.repo() / ".git";
  // Twenty bytes is the length of a SHA-1 object id, the format this repository uses.
  input.object_id_bytes = 20;
  checkpoint_store::CheckpointStore store = h.o().checkpoints();
  auto made = store.create(h.git(), h.repository_id(), CapsuleType::LightCheckpoint, "scoped",
                           git_domain::operations::CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
  ASSERT_TRUE(made) << made.error().debug_string();
  // Makes sure the patch really is in the literal form. An ordinary text patch would take the path
  // the previous test already covers.
  ASSERT_NE(slurp(h.capsule_dir(made->id) / "unstaged.patch").find("GIT binary patch\nliteral "), std::string::npos);

  // First side: a.txt still holds the saved edit, so the restore must skip the patch and change
  // nothing.
  const Snapshot before = snapshot(w);
  auto again = h.restore(made->id, {D::WorkingChanges});
  ASSERT_TRUE(again) << again.error().debug_string();
  EXPECT_EQ(again->status, OperationStatus::Succeeded) << again->redacted_error.value_or("");
  EXPECT_TRUE(has(notes_of(*again), "working-tree patch skipped: its changes are already in the working tree"));
  EXPECT_EQ(describe(before, snapshot(w), {}), "");

  // Second side: the checkout puts the index's content back in a.txt, so the patch now has
  // something to do and must be applied.
  w.git({"checkout", "--", "a.txt"});
  auto back = h.restore(made->id, {D::WorkingChanges});
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << back->redacted_error.value_or("");
  EXPECT_EQ(slurp(w.repo() / "a.txt"), "the user's edit\n");
}

TEST(RestorePatches, APatchThatDoesNotApplyIsAFailureNotIgnored) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  // The new text matches neither side of the saved change, so the patch can neither be applied nor
  // be taken as already present.
  w.write("a.txt", "rewritten entirely\n");
  auto done = h.restore(capsule, {D::WorkingChanges});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::RequiresIntervention);
  EXPECT_TRUE(done->redacted_error->starts_with(
      "Restore finished with conflicts: working-tree patch did not apply: KVR-OPERATION-0001"))
      << *done->redacted_error;
  EXPECT_NE(done->redacted_error->find("a.txt"), std::string::npos) << "the file is not named: " << *done->redacted_error;
  EXPECT_EQ(slurp(w.repo() / "a.txt"), "rewritten entirely\n") << "a patch that fails changes nothing";
}

// Two separate reasons to skip the staged patch are checked in turn. The second restore relies on
// the first having put the staged entries back, so the two halves cannot be swapped.
TEST(RestorePatches, TheStagedPatchIsSkippedAfterTheIndexAndWhenItsChangesAreStaged) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  const std::string entries = w.git({"ls-files", "-s"});

  // Takes the index back to HEAD and leaves the working files alone. The exact index capture then
  // brings the staged changes back by itself, and applying the patch as well would add them twice.
  w.git({"reset", "-q"});
  auto with_index = h.restore(capsule, {D::StagedChanges, D::Index});
  ASSERT_TRUE(with_index) << with_index.error().debug_string();
  EXPECT_EQ(with_index->status, OperationStatus::Succeeded) << with_index->redacted_error.value_or("");
  EXPECT_TRUE(has(notes_of(*with_index), "staged patch skipped: the exact index capture was restored"));
  EXPECT_EQ(w.git({"ls-files", "-s"}), entries);

  auto alone = h.restore(capsule, {D::StagedChanges});
  ASSERT_TRUE(alone) << alone.error().debug_string();
  EXPECT_EQ(alone->status, OperationStatus::Succeeded) << alone->redacted_error.value_or("");
  EXPECT_TRUE(has(notes_of(*alone), "staged patch skipped: its changes are already in the index"));
  EXPECT_EQ(w.git({"ls-files", "-s"}), entries);
}

TEST(RestorePatches, ConflictedFilesComeBackWithTheirMarkersAndTheEditsMadeToThem) {
  World w = World::copy();
  // Sets the fixture's own edits aside, so that they do not get into the commits or block the
  // branch switches and the merge.
  w.git({"stash", "push", "-q"});
  w.write("nonl.txt", "first\nbase");
  w.git({"add", "nonl.txt"});
  w.git({"commit", "-q", "-m", "base"});
  w.git({"checkout", "-q", "-b", "clash"});
  w.write("nonl.txt", "first\ntheirs");
  w.git({"commit", "-q", "-am", "theirs"});
  w.git({"checkout", "-q", "main"});
  w.write("nonl.txt", "first\nours");
  w.git({"commit", "-q", "-am", "ours"});
  // Both branches changed the same last line, so the merge has to stop with a conflict; the
  // non-zero exit is the state this test needs.
  ASSERT_NE(w.git_result({"merge", "clash"}).exit_code, 0);
  // Half-way through resolving by hand.
  const std::string conflicted = slurp(w.repo() / "nonl.txt");
  ASSERT_NE(conflicted.find("<<<<<<< HEAD"), std::string::npos);
  // Replaces only the text before the first newline and keeps the rest, markers included. "first"
  // becomes "edited first line" while "<<<<<<< HEAD" and what follows stay, giving a file that a
  // fresh merge could not reproduce.
  w.write("nonl.txt", "edited first line\n" + conflicted.substr(conflicted.find('\n') + 1));
  settle(w.repo());
  (void)w.git_result({"update-index", "-q", "--refresh"});  // "needs merge": the stat data is recorded all the same
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  const Snapshot before = snapshot(w);

  w.git({"merge", "--abort"});
  // With no domains named, the restore is a complete one, so the conflicted index entries, the
  // merge state and the edited file are all put back together.
  auto done = h.restore(capsule);
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(describe(before, snapshot(w), {{"marker AUTO_MERGE", "removed by the abort; not saved by a capsule"}}),
            "");
}

TEST(RestoreIndex, ALockedIndexIsAConflictAndStaysUntouched) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  // Makes the index differ from the captured one, so that the restore has a reason to write it and
  // runs into the lock.
  w.git({"reset", "-q"});
  const std::string index = slurp(w.repo() / ".git" / "index");
  kovra_testing::write_file(w.repo() / ".git" / "index.lock", "held by another git");
  auto done = h.restore(capsule, {D::Index});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::RequiresIntervention);
  EXPECT_TRUE(done->redacted_error->starts_with(
      "Restore finished with conflicts: index restore failed: KVR-OPERATION-0012: This repository's index is locked."))
      << *done->redacted_error;
  EXPECT_EQ(slurp(w.repo() / ".git" / "index"), index);
  // The lock belongs to another process: the restore may neither replace it nor remove it while
  // giving up.
  EXPECT_EQ(slurp(w.repo() / ".git" / "index.lock"), "held by another git");
}

// The saved n.txt meets two occupied names. Both n.txt and n.txt.restored hold other content, so
// the copy goes to n.txt.restored-2. The deleted tool.sh and dangling link have free names and
// return in place, with the executable bit and the link target intact.
TEST(RestoreUntracked, ExistingFilesAreNeverOverwrittenAndASecondRestoreAddsNothing) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::Standard);
  w.write("nested/deeper/n.txt", "changed since\n");
  w.write("nested/deeper/n.txt.restored", "an older copy of someone's\n");
  fs::remove(w.repo() / "tool.sh");
  fs::remove(w.repo() / "dangling");

  auto done = h.restore(capsule, {D::UntrackedFiles});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(slurp(w.repo() / "nested/deeper/n.txt"), "changed since\n");
  EXPECT_EQ(slurp(w.repo() / "nested/deeper/n.txt.restored"), "an older copy of someone's\n");
  EXPECT_EQ(slurp(w.repo() / "nested/deeper/n.txt.restored-2"), "nested untracked\n");
  EXPECT_EQ(slurp(w.repo() / "tool.sh"), "#!/bin/sh\necho untracked tool\n");
  EXPECT_NE(fs::status(w.repo() / "tool.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  // Looks at the link itself; a plain status call would follow it to a target that does not exist.
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(w.repo() / "dangling")));
  EXPECT_EQ(fs::read_symlink(w.repo() / "dangling"), "../outside/missing-target");
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.outside() / "missing-target")));
  const auto& step = done->executed_steps.back();
  EXPECT_EQ(step.step_type, "restore-untracked");
  // The summary counts every archived entry, including those already present and the one written
  // under another name, so the expected number is read from the archive itself.
  const std::string archived = std::to_string(checkpoint_store::tar::read_tar(
                                                  slurp(h.capsule_dir(capsule) / "untracked-files.tar"))
                                                  ->size());
  EXPECT_EQ(step.result_summary, archived + " file(s) restored, 1 collision(s) written with a .restored suffix");

  const Snapshot first = snapshot(w);
  // n.txt and n.txt.restored still differ from the saved content, but n.txt.restored-2 now equals
  // it. The restore must find that copy instead of writing a restored-3, hence 0 collisions with
  // the same total.
  auto again = h.restore(capsule, {D::UntrackedFiles});
  ASSERT_TRUE(again) << again.error().debug_string();
  EXPECT_EQ(again->status, OperationStatus::Succeeded);
  EXPECT_EQ(describe(first, snapshot(w), {}), "") << "the copy made by the first restore counts as present";
  EXPECT_EQ(again->executed_steps.back().result_summary,
            archived + " file(s) restored, 0 collision(s) written with a .restored suffix");
}

TEST(RestoreUntracked, NothingIsWrittenThroughALinkedFolder) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::Standard);
  fs::remove_all(w.repo() / "nested");
  fs::create_directories(w.outside() / "trap");
  // Following this link would create deeper/n.txt inside the trap folder, outside the repository.
  // The restore has to refuse that one path and report it.
  fs::create_directory_symlink(w.outside() / "trap", w.repo() / "nested");
  const Snapshot before = snapshot(w);

  auto done = h.restore(capsule, {D::UntrackedFiles});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::RequiresIntervention);
  EXPECT_EQ(done->redacted_error,
            "Restore finished with conflicts: could not write " + (w.repo() / "nested/deeper/n.txt").string());
  EXPECT_TRUE(fs::is_empty(w.outside() / "trap"));
  EXPECT_EQ(describe(before, snapshot(w), {}), "");
}

// Calls restore_untracked directly, since a normal capture would not produce such names. The two
// groups end differently: a path into a git directory is recorded as a finding and the call still
// succeeds, while a path leaving the tree makes the whole call fail with an error.
TEST(RestoreUntracked, ArchivePathsIntoAGitDirectoryOrOutOfTheTreeAreRefused) {
  World w = World::copy();
  const operation_orchestrator::restore_detail::RepoLayout layout{w.repo() / ".git", w.repo() / ".git", w.repo()};
  const Snapshot before = snapshot(w);
  // The mixed-case names matter because a file system that ignores case treats .GIT and .git as
  // the same folder. The nested ones show that the rule holds at any depth, not just at the root.
  for (const std::string bad : {".git/hooks/post-checkout", "sub/.GIT/config", "deep/.Git/HEAD"}) {
    auto archive = checkpoint_store::tar::write_tar({{bad, "#!/bin/sh\necho owned\n", true, false}});
    ASSERT_TRUE(archive);
    operation_orchestrator::restore_detail::Findings findings;
    auto done = operation_orchestrator::restore_detail::restore_untracked(
        *archive, layout, findings, operation_orchestrator::restore_detail::Mode::CollectFailures);
    ASSERT_TRUE(done) << bad;
    ASSERT_EQ(findings.failures.size(), 1u) << bad;
    EXPECT_EQ(findings.failures[0].line, "could not write " + (w.repo() / bad).string());
  }
  for (const std::string bad : {"../escape.txt", "/etc/escape.txt"}) {
    auto archive = checkpoint_store::tar::write_tar({{bad, "x", false, false}});
    ASSERT_TRUE(archive);
    operation_orchestrator::restore_detail::Findings findings;
    auto done = operation_orchestrator::restore_detail::restore_untracked(
        *archive, layout, findings, operation_orchestrator::restore_detail::Mode::CollectFailures);
    ASSERT_FALSE(done) << bad;
    EXPECT_EQ(done.error().code(), "KVR-OPERATION-0002");
  }
  // From the repository, "../escape.txt" would land in the folder above it, which is w.root().
  EXPECT_FALSE(fs::exists(w.root() / "escape.txt"));
  EXPECT_EQ(describe(before, snapshot(w), {}), "");
}

TEST(RestoreComplete, RunsItsStepsInOrderAfterAStandardPreRestoreCapsule) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  auto done = h.restore(capsule);
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  const auto notes = notes_of(*done);
  // Nothing moved and nothing was unfinished: no step or note says a ref or
  // an operation was put back.
  EXPECT_FALSE(has(notes, "1 operation marker(s) restored")) << "ORIG_HEAD was already as saved";
  EXPECT_EQ(notes_of(*done).back(), "Repository state parses cleanly");
  std::vector<std::string> steps;
  for (const auto& s : done->executed_steps) steps.push_back(s.step_type);
  // The checkpoint has to come first, as it records the state the restore is about to change. No
  // restore-refs step appears because the refs already match.
  EXPECT_EQ(steps, (std::vector<std::string>{"checkpoint", "restore-index", "restore-working"}));
  EXPECT_EQ(done->intent, "Restore complete from " + capsule);
  EXPECT_EQ(done->input_parameters.at("domains"), "complete");
  ASSERT_TRUE(done->checkpoint_id);
  EXPECT_TRUE(done->checkpoint_id->starts_with("cap-")) << "the pre-restore checkpoint is a standard capsule";
  // Rolling back uses the capsule taken just before the restore, so undoing it returns to the
  // state the user had then.
  EXPECT_EQ(done->rollback_plan.checkpoint_id, done->checkpoint_id);
}

}  // namespace
}  // namespace undo_test
