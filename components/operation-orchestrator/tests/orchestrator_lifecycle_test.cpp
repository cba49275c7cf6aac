// The guards of an execution: the single claim, the confirmation window, the
// repository lease, cancellation, the stale-plan comparison, preconditions,
// branch leases, the policy gate and the safety checkpoint.

#include <gtest/gtest.h>

#include "kovra_testing/fake_git.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

// SetUp leaves a staged change on main, so plan_commit gives a safe plan by default. Adding
// newBranchName makes it a caution plan, which is how tests here bring the safety checkpoint into
// play.
class Lifecycle : public testing::Test {
 protected:
  Harness h;

  void SetUp() override {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "staged\n");
    h.repo.git({"add", "a.txt"});
  }

  std::string plan_commit(Params extra = {}, std::string request_id = "req-1") {
    Params params = {{"message", "m"}};
    params.insert(extra.begin(), extra.end());
    return *h.plan(h.request(OperationType::Commit, std::move(params), std::move(request_id))).operation_id;
  }

  // The offset moves the time of the confirmation and not the clock, so a negative value plays a
  // user who confirmed that many seconds ago.
  git_domain::Result<OperationTransaction> run(const std::string& id, std::int64_t offset = 0) {
    return h.o().execute(h.git(), "repo-1", Harness::confirm(id, offset));
  }

  // Counts the checkpoints kept for the repository, and returns 0 as well when they cannot be
  // listed.
  std::size_t capsules() {
    auto list = h.o().checkpoints().list("repo-1");
    return list ? list->size() : 0;
  }
};

TEST_F(Lifecycle, AnOperationRunsOnceAndASecondExecuteIsConsumed) {
  const std::string id = plan_commit();
  ASSERT_TRUE(run(id));
  // Kept whole, so the comparison further down shows that the refused second execution changed
  // nothing in the journal entry.
  const OperationTransaction after_first = h.stored(id);
  auto second = run(id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), "KVR-OPERATION-0404");
  ASSERT_TRUE(second.error().details());
  EXPECT_EQ((*second.error().details())["authorizationState"], "consumed");
  EXPECT_EQ((*second.error().details())["operationStatus"], "succeeded");
  EXPECT_EQ((*second.error().details())["operationId"], id);
  EXPECT_EQ(h.stored(id), after_first);

  auto unknown = run("op-unknown");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "KVR-OPERATION-0404");
  // The id exists but was planned for repo-1. Without this check an operation could be run against
  // a repository it was never previewed for.
  auto elsewhere = h.o().execute(h.git(), "repo-2", Harness::confirm(id));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().what_happened(), "operation " + id + " does not belong to repository repo-2");
}

// The name becomes part of the GoogleTest test name, so it may hold only letters and digits.
struct WindowCase {
  std::string name;
  std::int64_t offset;
  bool accepted;
};

class ConfirmationWindow : public Lifecycle, public testing::WithParamInterface<WindowCase> {};

TEST_P(ConfirmationWindow, IsThreeHundredSecondsEitherWay) {
  const std::string id = plan_commit();
  // An offset of -299 lies within 300 seconds and runs, while -302 and 302 are refused, so a
  // confirmation from too far ahead is treated like one that is too old.
  auto done = run(id, GetParam().offset);
  EXPECT_EQ(done.has_value(), GetParam().accepted);
  if (!GetParam().accepted) {
    EXPECT_EQ(done.error().code(), "KVR-OPERATION-0003");
    // A refused confirmation still closes the operation, so it does not wait for another try.
    // Nothing ran, hence no flight event.
    const OperationTransaction stored = h.stored(id);
    EXPECT_EQ(stored.status, OperationStatus::Failed);
    EXPECT_EQ(stored.redacted_error, "KVR-OPERATION-0003: The confirmation is too old to execute.");
    EXPECT_TRUE(h.flight->events().empty());
  }
}

// Offsets stay a second inside the bound the test means, so a clock tick
// between confirmation and execution cannot flip the case.
INSTANTIATE_TEST_SUITE_P(Orchestrator, ConfirmationWindow,
                         testing::Values(WindowCase{"JustInsidePast", -299, true},
                                         WindowCase{"TooOld", -302, false},
                                         WindowCase{"FromTheFuture", 302, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Lifecycle, AConfirmationThatIsNoTimestampIsRefused) {
  const std::string id = plan_commit();
  auto done = h.o().execute(h.git(), "repo-1", {id, "yesterday"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().what_happened(), "confirmedAt is not an ISO timestamp");
  EXPECT_EQ(h.stored(id).status, OperationStatus::Failed);
}

TEST_F(Lifecycle, ABusyRepositoryFailsAtOnceAndTheOperationIsFailed) {
  const std::string id = plan_commit();
  auto lease = h.o().acquire_lease("repo-1");
  ASSERT_TRUE(lease);
  // The second request is turned down at once and does not wait for the first lease to end, so a
  // busy repository cannot block its caller.
  auto second_lease = h.o().acquire_lease("repo-1");
  ASSERT_FALSE(second_lease);
  auto done = run(id);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-OPERATION-0001");
  // The code is shared with the refusal of a changed plan, so only the summary tells the two
  // apart.
  EXPECT_EQ(done.error().summary(), "Another operation is already running on this repository.");
  EXPECT_EQ(h.stored(id).status, OperationStatus::Failed);
  // Released with the guard.
  { auto released = std::move(*lease); }
  // Moving the lease into the inner block ended it there, although the variable it came from is
  // still in scope.
  EXPECT_TRUE(h.o().acquire_lease("repo-1"));
}

TEST_F(Lifecycle, CancellationBeforeExecutionMakesTheClaimFail) {
  const std::string id = plan_commit();
  ASSERT_TRUE(h.o().cancel(id));
  const auto events = h.events->progress_events();
  // A single event means that planning reported no progress of its own; the only one comes from
  // cancel.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, "cancelled");
  EXPECT_EQ(events[0].phase, "Cancelled before execution");
  // No percent is given because nothing had started.
  EXPECT_FALSE(events[0].percent);
  auto done = run(id);
  ASSERT_FALSE(done);
  // Cancelling uses up the operation, so the later execution meets the same refusal as a second
  // run, with the cancelled status in the details.
  EXPECT_EQ((*done.error().details())["operationStatus"], "cancelled");
  EXPECT_TRUE(h.o().cancel(id)) << "already cancelled is no error";
}

TEST_F(Lifecycle, CancellingAFinishedOperationIsRefused) {
  const std::string id = plan_commit();
  ASSERT_TRUE(run(id));
  auto refused = h.o().cancel(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "operation " + id + " already finished; there is nothing to cancel");
  auto unknown = h.o().cancel("op-nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "KVR-OPERATION-0404");
}

TEST_F(Lifecycle, ACancellationDuringTheCheckpointStopsBeforeTheFirstCommand) {
  const std::string before = h.repo.head();
  // The new branch is needed for its caution risk: a safe commit takes no checkpoint, and the
  // phase the hook waits for would not come.
  const std::string id = plan_commit({{"newBranchName", "topic"}});
  // The hook calls cancel from inside the running execution. The request is only noted at that
  // point and takes effect before the next step.
  h.events->on_progress = [&](const OperationProgressEvent& e) {
    if (e.phase == "Creating safety checkpoint") {
      ASSERT_TRUE(h.o().cancel(id));
    }
  };
  auto done = run(id);
  // Once the run has begun, a cancellation is an outcome and not an error, so execute returns a
  // transaction.
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Cancelled);
  EXPECT_EQ(done->redacted_error, "Cancelled between steps; completed steps are listed in the journal.");
  EXPECT_TRUE(done->command_records.empty());
  EXPECT_EQ(h.repo.head(), before);
  // With --verify --quiet, rev-parse prints nothing for a missing ref and exits with a non-zero
  // code, which is what shows that the branch was never made.
  EXPECT_FALSE(h.repo.git_result({"rev-parse", "--verify", "--quiet", "refs/heads/topic"}).exit_code == 0);
  EXPECT_EQ(h.events->milestones().back(), (std::pair<std::uint32_t, std::string>{100, "Cancelled"}));
  // No command ran, so there is no change to announce and no command to attribute in the flight
  // event below.
  EXPECT_TRUE(h.events->changed_repositories().empty());
  const auto flight = h.flight->events();
  ASSERT_EQ(flight.size(), 1u);
  EXPECT_EQ(flight[0].outcome, git_domain::flight::FlightOutcome::Incomplete);
  EXPECT_FALSE(flight[0].attributed_command);
  auto flag = h.o().is_cancel_requested(id);
  ASSERT_TRUE(flag);
  EXPECT_FALSE(*flag) << "the request is cleared once it took effect";
}

TEST_F(Lifecycle, ACancellationBetweenCommitStepsStopsBeforeTheRefMoves) {
  const std::string before = h.repo.head();
  const std::string id = plan_commit({{"newBranchName", "topic"}});
  h.events->on_progress = [&](const OperationProgressEvent& e) {
    // The step that has been announced still completes and the cancellation counts before the next
    // one. The commit object therefore exists, but no ref points to it and HEAD is unmoved.
    if (e.phase == "commit-object") {
      ASSERT_TRUE(h.o().cancel(id));
    }
  };
  auto done = run(id);
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Cancelled);
  ASSERT_EQ(done->executed_steps.size(), 1u);
  EXPECT_EQ(done->executed_steps[0].step_type, "commit-object");
  EXPECT_EQ(h.repo.head(), before);
  EXPECT_EQ(h.stored(id).status, OperationStatus::Cancelled);
  // "git commit-tree" is 15 characters long, so the comparison stops before the arguments, which
  // differ from run to run.
  EXPECT_EQ(h.flight->events().at(0).attributed_command->substr(0, 15), "git commit-tree");
}

TEST_F(Lifecycle, ACancellationAfterTheCommitLandedCannotStopIt) {
  const std::string id = plan_commit({{"newBranchName", "topic"}});
  h.events->on_progress = [&](const OperationProgressEvent& e) {
    // This is the step that moves the ref. Stopping after it would leave the commit on topic while
    // HEAD still named main, so the third step must run as well.
    if (e.phase == "commit-ref-update") {
      ASSERT_TRUE(h.o().cancel(id));
    }
  };
  auto done = run(id);
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(done->executed_steps.size(), 3u);
  const auto passed = descriptions(done->validation_results, true);
  // Searched for among the passed results because its place in the list is not part of the
  // promise.
  EXPECT_NE(std::ranges::find(passed, "Cancellation arrived after the commit ref update and could not stop the "
                                      "completed mutation"),
            passed.end());
  EXPECT_EQ(trim_line(h.repo.git({"symbolic-ref", "HEAD"})), "refs/heads/topic");
}

TEST_F(Lifecycle, APlanThatChangedSinceThePreviewIsRefused) {
  const std::string id = plan_commit();
  // This moves main away from the commit the preview was based on. A new change is staged
  // afterwards so that there is still something to commit and only the comparison of the plans can
  // refuse the run.
  h.repo.commit("someone else committed meanwhile");
  h.repo.write("a.txt", "staged again\n");
  h.repo.git({"add", "a.txt"});
  auto done = run(id);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-OPERATION-0001");
  EXPECT_EQ(done.error().summary(), "The operation preview could not be completed.");
  EXPECT_EQ(done.error().what_happened(),
            "The operation's affected refs, paths, consequences, commands, preconditions, or recovery plan changed "
            "after the preview. Review and confirm a new plan before executing.");
  const OperationTransaction stored = h.stored(id);
  EXPECT_EQ(stored.status, OperationStatus::Failed);
  // The journal keeps the code and the summary, while the long explanation goes only to the
  // caller.
  EXPECT_EQ(stored.redacted_error, "KVR-OPERATION-0001: The operation preview could not be completed.");
  EXPECT_TRUE(stored.command_records.empty());
}

TEST_F(Lifecycle, AnUnsatisfiedPreconditionRefusesTheRun) {
  // The branch exists before planning, yet the plan is still made: an unmet precondition appears
  // in the preview and stops the operation only at execution.
  h.repo.branch("topic");
  const std::string id = plan_commit({{"newBranchName", "topic"}});
  auto done = run(id);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().what_happened(), "Precondition failed: Branch \"topic\" does not already exist.");
  EXPECT_EQ(h.stored(id).redacted_error,
            "Precondition failed at execution time: Branch \"topic\" does not already exist");
  EXPECT_EQ(capsules(), 0u) << "refused before the checkpoint";
}

TEST_F(Lifecycle, ABranchLeasedToAnAgentSessionIsRefused) {
  // Only "main" is leased, and to session "as-1". The first commit names no session and is
  // refused, the second names the holder and runs.
  auto leases = std::make_shared<FakeBranchLeases>();
  leases->leased_branch = "main";
  leases->holder = "as-1";
  h.o().set_branch_lease_checker(leases);
  const std::string refused_id = plan_commit({}, "req-a");
  auto refused = run(refused_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0004");
  EXPECT_EQ(h.stored(refused_id).status, OperationStatus::Failed);
  // One entry for a plan and its run shows that the lease is checked once, with the short branch
  // name and not the full ref.
  EXPECT_EQ(leases->asked, std::vector<std::string>{"main"});

  // The refused run left the staged change alone, so this plan can commit it. It needs its own
  // request id because it is a new operation.
  const std::string holder_id = plan_commit({{"agentSessionId", "as-1"}}, "req-b");
  auto allowed = run(holder_id);
  ASSERT_TRUE(allowed) << allowed.error().debug_string();
  EXPECT_EQ(allowed->status, OperationStatus::Succeeded);
}

TEST_F(Lifecycle, PolicyGateAllowsWarnsAndBlocks) {
  auto policy = std::make_shared<FakePolicy>();
  h.o().set_policy_evaluator(policy);

  // Set before plan_commit, so planning and execution see the same decision. Setting it in between
  // would be refused as a changed risk.
  policy->decision = PolicyDecision::allow();
  auto allowed = run(plan_commit({}, "req-allow"));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, OperationStatus::Succeeded);

  // The commit before this one took the staged change, so the next plan needs a new one.
  h.repo.write("a.txt", "next\n");
  h.repo.git({"add", "a.txt"});
  policy->decision = PolicyDecision::warn({hit("R1", "mind the branch")});
  auto warned = run(plan_commit({}, "req-warn"));
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->status, OperationStatus::Succeeded);
  EXPECT_EQ(warned->validation_results.front().description, "Policy warning: R1, mind the branch\n (source: organization)");

  h.repo.write("a.txt", "blocked\n");
  h.repo.git({"add", "a.txt"});
  policy->decision = PolicyDecision::block({hit("R9", "frozen")});
  // Planning succeeds and gives an id even when the policy blocks; the error comes at execution.
  // newBranchName would normally bring a checkpoint, which gives the count of zero below its
  // meaning.
  const std::string blocked_id = plan_commit({{"newBranchName", "topic"}}, "req-block");
  auto blocked = run(blocked_id);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code(), "KVR-POLICY-0003");
  EXPECT_EQ(h.stored(blocked_id).redacted_error, "KVR-POLICY-0003: A policy blocks this operation.");
  // The count covers the whole test, so it also shows that the two safe commits before this one
  // took no checkpoint.
  EXPECT_EQ(capsules(), 0u) << "a blocked plan gets no checkpoint";
}

// Execution gives the policy the facts read at planning while nothing they
// come from changed; a change of the configuration they come from, an
// included file's too, is read again.
TEST(PolicyFacts, AreThePlansUntilTheirConfigurationChanges) {
  // Each case states what happens between preview and confirmation, the two addresses the policy
  // must then see, and whether the execution has to run git config for them.
  struct Case {
    const char* what;
    std::function<void(Harness&)> change;  // between the preview and its confirmation
    std::optional<std::string> user_email;  // as the policy sees it at execution
    std::optional<std::string> global_user_email;
    bool read_again;
  };
  const std::vector<Case> cases{
      {"nothing changed", [](Harness&) {}, "repo@example.com", "me@example.com", false},
      {"the repository's address changed", [](Harness& h) { h.repo.git({"config", "user.email", "new@example.com"}); },
       "new@example.com", "me@example.com", true},
      {"the user's own address changed",
       [](Harness& h) { h.repo.git({"config", "--global", "user.email", "other@example.com"}); }, "repo@example.com",
       "other@example.com", true},
      {"an included file changed",
       [](Harness& h) {
         kovra_testing::write_file(h.repo.path() / ".git" / "extra.inc", "[user]\n\temail = included@example.com\n");
       },
       "included@example.com", "me@example.com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "staged\n");
    h.repo.git({"add", "a.txt"});
    h.repo.git({"config", "--global", "user.email", "me@example.com"});
    // The file exists from the start with only a comment in it, so the included case changes the
    // content of a known file and not the set of files.
    kovra_testing::write_file(h.repo.path() / ".git" / "extra.inc", "# nothing yet\n");
    h.repo.git({"config", "user.email", "repo@example.com"});
    h.repo.git({"config", "include.path", "extra.inc"});  // read after the address above
    auto policy = std::make_shared<FakePolicy>();
    h.o().set_policy_evaluator(policy);
    // Planning and execution both go through this logging program, which is why the test calls
    // plan directly: the harness method would use the plain git.
    kovra_testing::LoggingGit logging;
    const GitCli git(logging.program(), h.repo.path());
    // Without the include the configuration's identity is known, so the
    // unchanged case shows the facts taken over.
    if (std::string(c.what) == "nothing changed") h.repo.git({"config", "--unset", "include.path"});

    auto preview = h.o().plan(git, h.repository_id, h.request(OperationType::Commit, {{"message", "m"}}));
    ASSERT_TRUE(preview) << preview.error().debug_string();
    c.change(h);
    // Forgets the commands of the planning, so the count at the end covers the execution alone.
    logging.clear();
    auto done = h.o().execute(git, h.repository_id, Harness::confirm(*preview->operation_id));
    ASSERT_TRUE(done) << done.error().debug_string();
    EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
    // The first entry comes from the planning and the second from the execution, so the checks
    // below read index 1.
    ASSERT_EQ(policy->facts_seen.size(), 2u);
    EXPECT_EQ(policy->facts_seen[1].user_email, c.user_email);
    EXPECT_EQ(policy->facts_seen[1].global_user_email, c.global_user_email);
    EXPECT_EQ(policy->facts_seen[1].branch, std::optional<std::string>("main"));
    // Zero config calls show that the facts of the plan were taken over. One or more show that
    // they were read again.
    EXPECT_EQ(logging.count("config") > 0, c.read_again) << testing::PrintToString(logging.runs());
  }
}

TEST_F(Lifecycle, ABlockAddedAfterThePreviewIsAStaleRisk) {
  auto policy = std::make_shared<FakePolicy>();
  h.o().set_policy_evaluator(policy);
  // Planned while the fake still holds its default decision, so the preview says Safe. The block
  // set on the next line is met only when the execution evaluates again.
  const std::string id = plan_commit();
  policy->decision = PolicyDecision::block({hit("R9", "frozen")});
  auto done = run(id);
  ASSERT_FALSE(done);
  // A block that was already there at planning gives a policy error. One that comes later is
  // reported as a changed risk, since the user confirmed something else.
  EXPECT_EQ(done.error().what_happened(),
            "Risk changed from Safe to Blocked after the preview. Review and confirm a new plan before executing.");
}

TEST_F(Lifecycle, AnApprovalIsRecordedForTheKnownIdentityNotTheTypedName) {
  auto policy = std::make_shared<FakePolicy>();
  h.o().set_policy_evaluator(policy);
  // The repository's own configuration names someone else: a cloned
  // repository can say anything there.
  h.repo.git({"config", "user.email", "planted@example.com"});
  // The address in the user's own configuration is the one an approval must be recorded under. The
  // harness gives each test its own HOME, so this does not touch the real one.
  h.repo.git({"config", "--global", "user.email", "dev@example.com"});
  policy->decision = PolicyDecision::approval_required({hit("R2", "needs sign-off")});

  // A reason made only of spaces counts as none, so the run is refused and no override is
  // recorded, even though an actor was named.
  const std::string blank_id =
      plan_commit({{"policyOverrideReason", "   "}, {"policyOverrideActor", "Boss"}}, "req-blank");
  auto blank = run(blank_id);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code(), "KVR-POLICY-0002");
  EXPECT_EQ(h.stored(blank_id).status, OperationStatus::Failed);
  EXPECT_TRUE(policy->overrides.empty());

  const std::string id =
      plan_commit({{"policyOverrideReason", "hotfix"}, {"policyOverrideActor", "The CEO"}}, "req-approved");
  auto approved = run(id);
  ASSERT_TRUE(approved) << approved.error().debug_string();
  EXPECT_EQ(approved->status, OperationStatus::Succeeded);
  ASSERT_EQ(policy->overrides.size(), 1u);
  EXPECT_EQ(policy->overrides[0].operation_id, id);
  EXPECT_EQ(policy->overrides[0].hits, 1u);
  // Neither the typed name nor the repository's own address is used as the actor. The typed name
  // survives only inside the reason, marked as entered.
  EXPECT_EQ(policy->overrides[0].actor, "dev@example.com");
  EXPECT_EQ(policy->overrides[0].reason, "hotfix (name entered: The CEO)");
  EXPECT_EQ(approved->validation_results.front().description,
            "Policy override recorded for 1 rule(s) by dev@example.com: hotfix");
}

TEST_F(Lifecycle, AFailedCheckpointBlocksTheRunUnlessTheEmergencyOverrideIsSet) {
  // The checkpoint folder cannot be created: a file is in its way.
  kovra_testing::write_file(h.checkpoints_root, "not a folder");
  const std::string before = h.repo.head();

  // A new branch makes this a caution plan, so a checkpoint is required and its failure matters. A
  // safe commit would not ask for one.
  const std::string blocked_id = plan_commit({{"newBranchName", "topic"}}, "req-blocked");
  auto blocked = run(blocked_id);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().summary(), "The checkpoint could not be completed.");
  EXPECT_EQ(blocked.error().what_happened(), "The safety checkpoint failed; the operation was blocked before any change.");
  const OperationTransaction stored = h.stored(blocked_id);
  EXPECT_EQ(stored.status, OperationStatus::Failed);
  // Only the beginning and the end are compared, because the part between them carries the
  // underlying cause.
  EXPECT_TRUE(stored.redacted_error->starts_with("The safety checkpoint could not be created: "));
  EXPECT_TRUE(stored.redacted_error->ends_with(
      ". The operation was NOT executed: fix the cause or pass emergencyNoCheckpoint."));
  EXPECT_EQ(h.repo.head(), before);

  // The file is still in the way, so the checkpoint fails again. The override turns that failure
  // into the first validation result and lets the run go on.
  const std::string emergency_id =
      plan_commit({{"newBranchName", "topic"}, {"emergencyNoCheckpoint", "true"}}, "req-emergency");
  auto emergency = run(emergency_id);
  ASSERT_TRUE(emergency) << emergency.error().debug_string();
  EXPECT_EQ(emergency->status, OperationStatus::Succeeded);
  EXPECT_FALSE(emergency->checkpoint_id);
  EXPECT_TRUE(emergency->validation_results.front().description.starts_with(
      "Checkpoint failed but emergency override was set: "));
  // The latest event belongs to the emergency run. Without a checkpoint there is nothing to
  // restore from, so it offers no domains.
  EXPECT_TRUE(h.flight->events().back().restorable_domains.empty());
}

TEST_F(Lifecycle, WithoutAFlightRecorderTheAuditSinkStillGetsTheRun) {
  // Must come before the audit sink is set, since it replaces the orchestrator and a sink set
  // earlier would go with the old one. The harness has no flight recorder from here on.
  h.rebuild(/*with_flight=*/false);
  auto audit = std::make_shared<FakeAudit>();
  h.o().set_audit_sink(audit);
  auto done = run(plan_commit());
  ASSERT_TRUE(done);
  // Exactly one record shows that the audit does not depend on the flight recorder and that one
  // run is reported once.
  ASSERT_EQ(audit->records.size(), 1u);
  EXPECT_EQ(audit->records[0].status, OperationStatus::Succeeded);
  EXPECT_EQ(audit->records[0].id, done->id);
}

}  // namespace
}  // namespace orchestrator_test
