// How restores are refused, journaled and finished: refusals before anything
// is written, stops that must not leave an operation "executing", restores
// of the refs a flight event saw removed, and rollbacks that cannot finish.

#include <gtest/gtest.h>

#include "app_store/sqlite.hpp"
#include "checkpoint_store/manifest.hpp"
#include "checkpoint_store/tar.hpp"
#include "git_domain/sha256.hpp"
#include "restore/rollback.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using git_domain::operations::CapsuleType;
using git_domain::operations::RefMovement;
using D = CapsuleDomain;

TEST(RestoreRefusals, NothingIsJournaledOrTouchedBeforeTheRequestIsAccepted) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  const Snapshot before = snapshot(w);

  auto refused = [&](RestoreRequest r) {
    r.repository_id = h.repository_id();
    auto done = h.o().restore(h.git(), r);
    EXPECT_FALSE(done);
    return done ? git_domain::KvrError::invalid_input("accepted") : done.error();
  };
  // The positions after the repository id are checkpoint id, capsule id, flight event id and
  // domains. With all three ids empty there is nothing to restore from.
  EXPECT_EQ(refused({"", std::nullopt, std::nullopt, std::nullopt, {D::Refs}}).what_happened(),
            "checkpointId or capsuleId is required");
  EXPECT_EQ(refused({"", std::string("chk-missing"), std::nullopt, std::nullopt, {D::Refs}}).what_happened(),
            "unknown checkpoint \"chk-missing\"");
  // The same capsule id is given as a checkpoint id here and as a capsule id in the next request.
  // Both get as far as the check of the domains, so either field finds the capsule.
  EXPECT_EQ(refused({"", capsule, std::nullopt, std::nullopt, {D::Complete, D::Refs}}).what_happened(),
            "complete restore cannot be combined with individual domains");
  EXPECT_EQ(refused({"", std::nullopt, capsule, std::nullopt, {D::Config}}).what_happened(),
            "configuration is preserved as redacted evidence and cannot be restored");
  EXPECT_EQ(refused({"", std::nullopt, std::nullopt, std::string("fe-missing"), {D::Refs}}).what_happened(),
            "unknown flight event \"fe-missing\"");
  {
    // The lease is held only inside this block. The corrupt-capsule request below has to come
    // after its release, or it would be refused as busy instead.
    auto lease = h.o().acquire_lease(h.repository_id());
    ASSERT_TRUE(lease);
    const auto busy = refused({"", capsule, std::nullopt, std::nullopt, {D::Refs}});
    EXPECT_EQ(busy.code(), "KVR-OPERATION-0001");
    EXPECT_EQ(busy.summary(), "Another operation is already running on this repository.");
  }
  // A capsule whose files no longer match their checksums is never used.
  kovra_testing::write_file(h.capsule_dir(capsule) / "HEAD", "ref: refs/heads/elsewhere\n");
  // HEAD was rewritten without updating checksums.json. The code is the same as for a busy
  // repository, so only the message tells the two refusals apart.
  const auto corrupt = refused({"", capsule, std::nullopt, std::nullopt, {D::Refs}});
  EXPECT_EQ(corrupt.code(), "KVR-OPERATION-0001");
  EXPECT_EQ(corrupt.what_happened(), "The capsule failed integrity verification (checksum mismatch). It was not used.");

  EXPECT_TRUE(h.journaled().empty());
  // Each capsule is a folder under the repository's own folder. The one expected is the capsule
  // made at the start of the test; a second would be a checkpoint taken for a refused request.
  std::size_t capsules = 0;
  for (const auto& e : fs::directory_iterator(h.capsules() / h.repository_id())) capsules += e.is_directory() ? 1 : 0;
  EXPECT_EQ(capsules, 1u) << "no pre-restore capsule was taken";
  EXPECT_EQ(describe(before, snapshot(w), {}), "");
}

TEST(RestoreRefusals, AFlightEventNeedsAFlightRecorder) {
  World w = World::copy();
  kovra_testing::TempDir data("kovra-undo-data");
  auto store = app_store::Store::open(data.path() / "app.db");
  ASSERT_TRUE(store);
  // The clone must be taken before the next statement moves the store into the orchestrator. Both
  // then work on the same app.db.
  checkpoint_store::CheckpointStore checkpoints(data.path() / "capsules", store->clone());
  Orchestrator o = Orchestrator::with_flight(std::move(*store), std::move(checkpoints),
                                             std::make_shared<RecordingEvents>(), 90, nullptr);
  // The null last argument above leaves the orchestrator without a recorder, so the refusal does
  // not depend on whether "fe-1" exists.
  auto done = o.restore(GitCli("git", w.repo()), {"repo-undo", std::nullopt, std::nullopt, "fe-1", {D::Refs}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().what_happened(), "flight recorder is not available");
}

TEST(RestoreJournal, AFailedPreRestoreCheckpointIsJournaledAsFailedWithNothingRestored) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  // Gives the restore something to put back. The snapshot is taken after this move, so an
  // unchanged repository at the end means topic still points at main and was not restored.
  w.git({"update-ref", "refs/heads/topic", w.rev("main")});
  const Snapshot before = snapshot(w);
  // No program exists at this path, so git commands run through this client fail, while the
  // fixture's own calls through `w` go on working.
  const GitCli broken("/nonexistent/kovra-git", w.repo());

  auto done = h.restore(capsule, {D::Refs}, broken);
  ASSERT_FALSE(done);
  const auto rows = h.journaled();
  // The caller gets an error, yet a row exists: by the time the checkpoint is tried the operation
  // is already journaled, unlike the refusals above, which leave no row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, OperationStatus::Failed) << "never left executing";
  EXPECT_EQ(rows[0].redacted_error,
            "The pre-restore checkpoint could not be created, so nothing was restored: " + done.error().to_text());
  EXPECT_TRUE(rows[0].completed_at);
  EXPECT_EQ(describe(before, snapshot(w), {}), "");

  // The same for a restore of a flight event's refs.
  OperationTransaction deleted;
  deleted.id = "op-deleted";
  // An old value with no new one describes a deletion. The branch is only recorded as deleted
  // here, so the last check can tell whether the restore made it.
  deleted.affected_refs = {RefMovement{"refs/heads/gone", w.rev("main"), std::nullopt}};
  ASSERT_TRUE(h.flight()->record_operation(h.repository_id(), deleted, "", ""));
  RestoreRequest from_event{h.repository_id(), std::nullopt, std::nullopt, h.flight()->events().back().id, {}};
  ASSERT_FALSE(h.o().restore(broken, from_event));
  const auto after = h.journaled();
  ASSERT_EQ(after.size(), 2u);
  // Covers both rows, the capsule restore and the event restore, whatever order the journal lists
  // them in.
  for (const auto& row : after) EXPECT_EQ(row.status, OperationStatus::Failed) << row.intent;
  EXPECT_FALSE(w.git_result({"rev-parse", "--verify", "-q", "refs/heads/gone"}).exit_code == 0);
}

TEST(RestoreJournal, ARestoreThatStopsPartWayIsJournaledAsNeedingIntervention) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::Standard);
  // An archive whose second entry names a path outside the tree, with the
  // capsule's checksums and row brought in line so it passes verification.
  const fs::path dir = h.capsule_dir(capsule);
  // The first entry is harmless and the second climbs out of the tree, so extraction writes one
  // file and then stops. That gives a restore which has already changed something when it fails.
  auto archive = checkpoint_store::tar::write_tar({{"first.txt", "written\n"}, {"../escape.txt", "never\n"}});
  ASSERT_TRUE(archive);
  kovra_testing::write_file(dir / "untracked-files.tar", *archive);
  auto sums = checkpoint_store::parse_checksums(slurp(dir / "checksums.json"));
  ASSERT_TRUE(sums);
  (*sums)["untracked-files.tar"] = git_domain::sha256::sha256_hex(*archive);
  // The same text goes into checksums.json and to set_row_checksum. If the two disagreed, the
  // capsule would be refused at verification and the restore would never reach the archive.
  const std::string list = checkpoint_store::checksums_json({sums->begin(), sums->end()});
  kovra_testing::write_file(dir / "checksums.json", list);
  // A fatal assertion inside a helper only returns from that helper; this wrapper ends the test
  // too.
  ASSERT_NO_FATAL_FAILURE(set_row_checksum(h, capsule, list));
  const std::string topic = w.rev("topic");
  // Moves topic away from the tip the capsule saved, so that its return shows the refs were
  // restored before the archive failed.
  w.git({"update-ref", "refs/heads/topic", w.rev("main")});

  auto done = h.restore(capsule);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-OPERATION-0002");
  const auto rows = h.journaled();
  ASSERT_EQ(rows.size(), 1u);
  // A restore that stopped before changing anything is journaled as Failed; this one has already
  // moved a ref and written a file, so someone has to look at it.
  EXPECT_EQ(rows[0].status, OperationStatus::RequiresIntervention) << "never left executing";
  EXPECT_EQ(rows[0].redacted_error, "Restore stopped: " + done.error().to_text());
  EXPECT_EQ(w.rev("topic"), topic) << "what ran before the stop stays";
  EXPECT_EQ(slurp(w.repo() / "first.txt"), "written\n");
  EXPECT_FALSE(fs::exists(w.root() / "escape.txt"));
}

// ---- the refs of a flight event ---------------------------------------------------------

class FlightEventRestore : public testing::Test {
 protected:
  // Members are built in the order they are declared and the harness is built from the world, so
  // `w` must stay above `h`.
  World w = World::copy();
  Harness h{w};

  // Records an event with these ref movements (and checkpoint) and gives its id.
  std::string event(std::vector<RefMovement> movements, std::optional<std::string> checkpoint = std::nullopt) {
    // The counter gives each transaction its own id, "op-1" for the first. The recorder assigns
    // the event id, read back as the newest event straight after recording. EXPECT is used because
    // ASSERT cannot return from a function that gives a value.
    OperationTransaction tx;
    tx.id = "op-" + std::to_string(++counter_);
    tx.intent = "seen by the recorder";
    tx.affected_refs = std::move(movements);
    tx.checkpoint_id = std::move(checkpoint);
    EXPECT_TRUE(h.flight()->record_operation(h.repository_id(), tx, "", ""));
    return h.flight()->events().back().id;
  }
  git_domain::Result<OperationTransaction> restore_event(const std::string& id) {
    return h.o().restore(h.git(), {h.repository_id(), std::nullopt, std::nullopt, id, {D::Refs}});
  }
  int counter_ = 0;
};

TEST_F(FlightEventRestore, ADeletedBranchAndTagComeBackAndNothingElseIsTouched) {
  const Snapshot before = snapshot(w);
  auto preview = h.plan(OperationType::BranchDelete, {{"name", "topic"}, {"force", "true"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto deleted = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(deleted && deleted->status == OperationStatus::Succeeded);
  EXPECT_FALSE(deleted->checkpoint_id) << "a branch deletion is undone from its flight event, not a capsule";
  const std::string deletion_event = h.flight()->events().back().id;
  // Read before the tag is deleted, as the name no longer resolves afterwards.
  const std::string light = w.rev("light");
  // Deleted with plain git rather than through the orchestrator, so the matching event is recorded
  // by hand on the next line.
  w.git({"tag", "-d", "light"});
  // The second movement has no old value: it describes a ref that was created, not removed.
  // Restoring the event must skip it, which is why one ref is recreated below and not two.
  const std::string tag_event = event({{"refs/tags/light", light, std::nullopt}, {"refs/heads/made", std::nullopt, light}});

  auto branch_back = restore_event(deletion_event);
  ASSERT_TRUE(branch_back) << branch_back.error().debug_string();
  EXPECT_EQ(branch_back->status, OperationStatus::Succeeded) << branch_back->redacted_error.value_or("");
  EXPECT_EQ(branch_back->intent, "Restore from flight event: branch delete: undo suite");
  EXPECT_EQ(branch_back->validation_results.front().description,
            "Boundary: only branch/ref pointers were restored. This flight event captured no index, staged, or "
            "working-tree content: files on disk are untouched.");
  EXPECT_TRUE(branch_back->checkpoint_id->starts_with("chk-"));
  auto tag_back = restore_event(tag_event);
  ASSERT_TRUE(tag_back) << tag_back.error().debug_string();
  EXPECT_EQ(tag_back->status, OperationStatus::Succeeded);
  EXPECT_EQ(tag_back->executed_steps.back().result_summary, "1 ref(s) recreated");
  // The deletion reversed: the event went from `light` to nothing, the restore from nothing to
  // `light`. The created ref does not appear.
  EXPECT_EQ(tag_back->affected_refs, (std::vector<RefMovement>{{"refs/tags/light", std::nullopt, light}}));

  EXPECT_EQ(describe(before, snapshot(w), {}), "") << "the branch and the tag are back, nothing else moved";

  // Once more: everything is where the event says it was.
  auto again = restore_event(deletion_event);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, OperationStatus::Succeeded);
  // Finding the branch already at its recorded tip counts as success with zero refs recreated. A
  // ref that exists but is left untouched is a failure, as the next test shows.
  EXPECT_EQ(again->executed_steps.back().result_summary, "0 ref(s) recreated");
}

TEST_F(FlightEventRestore, ARestoreThatRestoredNothingDoesNotReportSuccess) {
  const std::string main = w.rev("main");
  struct Case {
    std::vector<RefMovement> movements;
    OperationStatus status;
    std::string error;
  };
  // The first case names a branch that still exists, so it is not forced back to main~2. The next
  // two hold no removal, one being empty and one a creation. The last has a well-formed id of
  // forty 1s with no object behind it, so git cannot recreate the ref; that attempt ends as
  // RequiresIntervention, not Failed.
  const std::vector<Case> cases = {
      {{{"refs/heads/topic", w.rev("main~2"), main}},
       OperationStatus::Failed,
       "Nothing was restored: refs/heads/topic already exists: left untouched"},
      {{}, OperationStatus::Failed, "Nothing was restored: this flight event removed no refs."},
      {{{"refs/heads/made-by-the-event", std::nullopt, main}},
       OperationStatus::Failed,
       "Nothing was restored: this flight event removed no refs."},
      {{{"refs/heads/ghost", std::string(40, '1'), std::nullopt}},
       OperationStatus::RequiresIntervention,
       "refs/heads/ghost could not be recreated (tip object may be gone)"},
  };
  // The cases share one repository and are compared with this snapshot only after the loop, so
  // none of them may change it.
  const Snapshot before = snapshot(w);
  for (const auto& c : cases) {
    auto done = restore_event(event(c.movements));
    // The restore returns a transaction even though it did not succeed: here the outcome is in its
    // status and error text, not in a failed result.
    ASSERT_TRUE(done) << done.error().debug_string();
    EXPECT_EQ(done->status, c.status) << c.error;
    EXPECT_EQ(done->redacted_error, c.error);
    // Read back from the journal, so the stored status must agree with the one returned.
    EXPECT_EQ(h.o().journal().get(done->id)->value().status, c.status);
  }
  EXPECT_EQ(describe(before, snapshot(w), {}), "") << "nothing was moved or deleted";
}

TEST_F(FlightEventRestore, AnEventWithACheckpointIsRestoredFromThatCheckpoint) {
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  const Snapshot before = snapshot(w);
  w.git({"update-ref", "refs/heads/topic", w.rev("main")});
  // The event has no ref movements, which alone would end as "removed no refs". Its checkpoint id
  // turns the request into a restore of Refs from that capsule.
  auto done = restore_event(event({}, capsule));
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(done->intent, "Restore refs from " + capsule);
  EXPECT_EQ(done->input_parameters.at("capsuleId"), capsule);
  EXPECT_EQ(describe(before, snapshot(w), {}), "");
}

// ---- rollbacks that cannot finish -------------------------------------------------------

TEST(Rollback, AMissingCheckpointIsNotARollback) {
  World w = World::copy();
  Harness h(w);
  // Calls the rollback directly, not through a journaled operation, so the error comes straight
  // back to the caller.
  auto rolled = operation_orchestrator::restore::rollback_from_checkpoint(h.o().checkpoints(), h.git(),
                                                                          h.repository_id(), "chk-gone");
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error().what_happened(), "checkpoint chk-gone could not be read; nothing was restored");
}

TEST(Rollback, ARefMovedByAnotherProcessStopsTheRollbackAtThatRef) {
  World w = World::copy();
  Harness h(w);
  const std::string capsule = h.capsule(CapsuleType::LightCheckpoint);
  const std::string saved = w.rev("topic");
  const std::string head = slurp(w.repo() / ".git" / "HEAD");
  w.git({"update-ref", "refs/heads/topic", w.rev("main")});
  // Detaching changes the content of the HEAD file from the copy kept in `head`. If the rollback
  // went on past the failing ref, it would write that content back, so a difference at the end
  // shows it stopped.
  w.git({"checkout", "-q", "--detach"});
  // The command to intercept sets topic to `saved` only if it still holds main's tip. The script
  // first moves topic to main~1, as another process might, so git finds an unexpected old value
  // and refuses the update.
  InterposedGit racing(w, {"update-ref", "--no-deref", "refs/heads/topic", saved, w.rev("main")},
                       "\"$GIT\" update-ref refs/heads/topic " + w.rev("main~1") + "\n");
  auto rolled = operation_orchestrator::restore::rollback_from_checkpoint(h.o().checkpoints(), racing.cli(),
                                                                          h.repository_id(), capsule);
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error().code(), "KVR-GIT-RUNTIME-0003");
  // The other process's value stays; the rollback does not overwrite it with the saved tip.
  EXPECT_EQ(w.rev("topic"), w.rev("main~1"));
  EXPECT_NE(slurp(w.repo() / ".git" / "HEAD"), head) << "nothing after the failing ref was restored";
}

TEST(Rollback, AnIndexLockedByAnotherGitEndsTheRunNeedingIntervention) {
  World w = World::copy();
  Harness h(w);
  FaultyGit faulty(w);
  // The target is a resolved commit id, not the text "main~2", so the arguments of the reset match
  // those armed below.
  auto preview = h.plan(OperationType::Reset, {{"mode", "hard"}, {"target", w.rev("main~2")}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  // Right after the reset, another git takes the index lock.
  faulty.arm({"reset", "--hard", w.rev("main~2")}, "touch .git/index.lock\n");
  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  // The lock file left after the reset keeps git from writing the index, so the rollback cannot
  // finish either. The run still returns a transaction, and the reason is the last of its
  // validation results.
  EXPECT_EQ(done->status, OperationStatus::RequiresIntervention);
  ASSERT_FALSE(done->validation_results.empty());
  EXPECT_TRUE(done->validation_results.back().description.starts_with(
      "Rollback from checkpoint failed: KVR-OPERATION-0012: This repository's index is locked."))
      << done->validation_results.back().description;
  EXPECT_EQ(h.journaled().front().status, OperationStatus::RequiresIntervention);
}

}  // namespace
}  // namespace undo_test
