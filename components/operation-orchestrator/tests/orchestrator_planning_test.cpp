// Planning requests: request identity and replay, the canonical payload,
// the journaled transaction and the policy decoration of a preview.

#include <gtest/gtest.h>

#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using operation_orchestrator::CanonicalPlanRequest;

// GoogleTest builds a new fixture for each test, so a test starts with its own Harness and one
// commit. In the index a.txt holds "staged" while HEAD holds "one", which gives a commit or stage
// plan something to work on.
class Planning : public testing::Test {
 protected:
  Harness h;

  void SetUp() override {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "staged\n");
    h.repo.git({"add", "a.txt"});
  }

  // Counts the rows journaled for repo-1, reading at most 100. A failed read is reported by the
  // EXPECT before 0 is returned, so a test that expects 0 rows cannot pass on an unreadable
  // journal.
  std::size_t journaled_operations() {
    auto page = h.o().journal().list_page(std::string("repo-1"), 100, 0);
    EXPECT_TRUE(page);
    return page ? page->size() : 0;
  }
};

// The name becomes the suffix of the generated test, so it must be unique in the suite and free of
// characters GoogleTest does not accept there.
struct RequestIdCase {
  std::string name;
  std::string request_id;
  bool accepted;
};

class RequestIds : public testing::TestWithParam<RequestIdCase> {};

// The other fields are the same in every case and the repository matches, so the outcome depends
// on the request id alone. The check is a static call and needs neither a repository nor a
// journal.
TEST_P(RequestIds, AreCheckedBeforeAnythingElse) {
  PlanOperationRequest r;
  r.request_id = GetParam().request_id;
  r.repository_id = "repo-1";
  r.type = OperationType::Stage;
  r.intent = "x";
  auto canonical = Orchestrator::canonical_plan_request("repo-1", r);
  EXPECT_EQ(canonical.has_value(), GetParam().accepted);
  if (!canonical) {
    EXPECT_EQ(canonical.error().what_happened(),
              "requestId must be 1-128 ASCII letters, digits, hyphens, or underscores");
  }
}

// The length limit is pinned from both sides: 128 characters pass and 129 fail. NonAscii holds an
// accented letter as the two bytes C3 A9, which fail although they form one valid UTF-8 character.
INSTANTIATE_TEST_SUITE_P(Orchestrator, RequestIds,
                         testing::Values(RequestIdCase{"MaxLength", std::string(128, 'a'), true},
                                         RequestIdCase{"TooLong", std::string(129, 'a'), false},
                                         RequestIdCase{"Empty", "", false},
                                         RequestIdCase{"Dot", "req.1", false},
                                         RequestIdCase{"NonAscii", "r\xC3\xA9q", false},
                                         RequestIdCase{"Mixed", "Req_1-x", true}),
                         [](const auto& info) { return info.param.name; });

TEST(CanonicalPayload, IsCompactWithSortedParametersAndMinimalEscaping) {
  PlanOperationRequest r;
  r.request_id = "r";
  r.repository_id = "repo-1";
  r.type = OperationType::Commit;
  // The space after \x01 is needed: a hex escape takes in every hex digit that follows, so without
  // it the letters "caf" would become part of the escape.
  r.intent = "say \"hi\"\n\x01 caf\xC3\xA9";
  // The parameters are given out of order on purpose. The payload lists them as alpha, amend,
  // zeta, so two callers who order them differently produce the same text.
  r.parameters = Params{{"zeta", "1"}, {"alpha", "tab\there"}, {"amend", "yes"}};
  auto canonical = Orchestrator::canonical_plan_request("repo-1", r);
  ASSERT_TRUE(canonical);
  // The request said Commit; the amend parameter turns it into an Amend. The value here is "yes",
  // and it stays in the payload as the caller wrote it.
  EXPECT_EQ(canonical->type, OperationType::Amend);
  EXPECT_EQ(canonical->payload,
            "{\"type\":\"amend\",\"intent\":\"say \\\"hi\\\"\\n\\u0001 caf\xC3\xA9\","
            "\"parameters\":{\"alpha\":\"tab\\there\",\"amend\":\"yes\",\"zeta\":\"1\"}}");
  // The same request typed as an amend is the same request.
  r.type = OperationType::Amend;
  EXPECT_EQ(Orchestrator::canonical_plan_request("repo-1", r)->payload, canonical->payload);

  // The repository is named twice, in the request and by the caller who resolved it. Here repo-2
  // meets repo-1, and the request is refused rather than planned against either one.
  r.repository_id = "repo-2";
  auto mismatch = Orchestrator::canonical_plan_request("repo-1", r);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().what_happened(), "the plan request repository does not match the resolved repository");
}

TEST_F(Planning, PlanIsJournaledAwaitingConfirmationWithItsCapturedBases) {
  const OperationPreview preview = h.plan(h.request(OperationType::Commit, {{"message", "m"}}));
  const OperationTransaction tx = h.stored(*preview.operation_id);
  EXPECT_TRUE(tx.id.starts_with("op-"));
  // Three characters for the "op-" prefix and 36 for the rest.
  EXPECT_EQ(tx.id.size(), 39u);
  EXPECT_EQ(tx.status, OperationStatus::AwaitingConfirmation);
  EXPECT_EQ(tx.input_parameters, (Params{{"message", "m"}})) << "the journaled parameters are the caller's alone";
  EXPECT_EQ(tx.observations.staged_paths, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(tx.observations.head, h.repo.head());
  EXPECT_EQ(tx.observations.head_ref, "refs/heads/main");
  // write-tree turns the current index into a tree and prints its id. Nothing has touched the
  // index since the plan, so the id must equal the one the plan captured.
  EXPECT_EQ(tx.observations.tree, trim_line(h.repo.git({"write-tree"})));
  EXPECT_EQ(tx.affected_paths, std::vector<std::string>{"a.txt"});
  // One step for each command plus the closing validate step; a checkpoint step would make the
  // count one higher.
  ASSERT_EQ(tx.planned_steps.size(), preview.exact_commands.size() + 1);
  EXPECT_EQ(tx.planned_steps.back().step_type, "validate");
  auto stored_plan = h.o().journal().get_plan(tx.id);
  // Two layers are checked before the double dereference: the read itself may fail, and a
  // successful read may find no plan.
  ASSERT_TRUE(stored_plan && stored_plan->has_value());
  EXPECT_EQ(**stored_plan, preview);
}

// A plan that opens the repository itself opens it only for a new request:
// a request delivered again is answered from the journal even where the
// repository can no longer be opened, and an error opening it reaches the
// caller as it was.
TEST_F(Planning, AReplayIsAnsweredWithoutOpeningTheRepository) {
  // Both openers below count into this one variable, so its value is the total number of times
  // planning asked for the repository.
  int opened = 0;
  const auto open = [&]() -> git_domain::Result<repo_reads::GitCli> {
    ++opened;
    return h.git();
  };
  const auto request = h.request(OperationType::Stage, {{"paths", "a.txt"}}, "req-open");
  auto first = h.o().plan(open, "repo-1", request);
  ASSERT_TRUE(first) << first.error().debug_string();
  EXPECT_EQ(opened, 1);

  const auto cannot_open = [&]() -> git_domain::Result<repo_reads::GitCli> {
    ++opened;
    return std::unexpected(git_domain::KvrError::repo_path_gone("/gone"));
  };
  // The id and payload match the first request, so the journal answers. Had the opener been
  // called, its error would have come back instead of the plan.
  auto again = h.o().plan(cannot_open, "repo-1", request);
  ASSERT_TRUE(again) << again.error().debug_string();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(opened, 1) << "the replay opened the repository";

  // Only the request id differs, which is enough to make this a new request: the opener runs, its
  // error comes back, and no second row is written.
  auto fresh = h.o().plan(cannot_open, "repo-1", h.request(OperationType::Stage, {{"paths", "a.txt"}}, "req-new"));
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().code(), git_domain::KvrError::repo_path_gone("/gone").code());
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(journaled_operations(), 1u);
}

TEST_F(Planning, TheSameRequestTwiceReturnsTheFirstPlanAndADifferentPayloadIsRefused) {
  const OperationPreview first = h.plan(h.request(OperationType::Stage, {{"paths", "a.txt"}}, "req-same"));
  const OperationPreview again = h.plan(h.request(OperationType::Stage, {{"paths", "a.txt"}}, "req-same"));
  EXPECT_EQ(again, first);
  EXPECT_EQ(journaled_operations(), 1u);
  // This entry point takes no git handle, so it can only look up an earlier plan, not make one.
  auto replay = h.o().replay_plan_request("repo-1", h.request(OperationType::Stage, {{"paths", "a.txt"}}, "req-same"));
  ASSERT_TRUE(replay && replay->has_value());
  EXPECT_EQ(**replay, first);

  // Each variant changes one thing, first the parameters, then the type, then the intent. All
  // three belong to the payload, so each is refused under the id already used.
  for (const PlanOperationRequest& changed :
       {h.request(OperationType::Stage, {{"paths", "b.txt"}}, "req-same"),
        h.request(OperationType::Unstage, {{"paths", "a.txt"}}, "req-same"),
        h.request(OperationType::Stage, {{"paths", "a.txt"}}, "req-same", "another intent")}) {
    auto refused = h.o().plan(h.git(), "repo-1", changed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().what_happened(), "requestId was already used for a different operation plan payload");
  }
  EXPECT_EQ(journaled_operations(), 1u);

  // Another repository is another key.
  PlanOperationRequest elsewhere = h.request(OperationType::Stage, {{"paths", "a.txt"}}, "req-same");
  // The request must name the same repository as the call below, or it would be refused for the
  // mismatch before its id mattered.
  elsewhere.repository_id = "repo-2";
  auto planned = h.o().plan(h.git(), "repo-2", elsewhere);
  ASSERT_TRUE(planned) << planned.error().debug_string();
  EXPECT_NE(planned->operation_id, first.operation_id);
}

TEST_F(Planning, AnAmendRequestedAsCommitIsPlannedAndReplayedAsAnAmend) {
  const OperationPreview preview =
      h.plan(h.request(OperationType::Commit, {{"message", "m"}, {"amend", "true"}}, "req-amend"));
  EXPECT_EQ(preview.operation_type, OperationType::Amend);
  EXPECT_EQ(h.stored(*preview.operation_id).type, OperationType::Amend);
  // Both requests carry the amend parameter because the payload covers parameters as well as type.
  // With the type settled as amend in both, the payloads are equal and the first plan is returned.
  const OperationPreview replayed =
      h.plan(h.request(OperationType::Amend, {{"message", "m"}, {"amend", "true"}}, "req-amend"));
  EXPECT_EQ(replayed.operation_id, preview.operation_id);
}

TEST_F(Planning, PlanningErrorsSayNoAuthorizationWasCreatedAndLeaveNoRow) {
  // Unstages a.txt so that b.txt becomes the only staged path. The request below expects a.txt to
  // be staged, and that difference is what planning must refuse.
  h.repo.git({"reset", "-q"});
  h.repo.write("b.txt", "x\n");
  h.repo.git({"add", "b.txt"});
  auto refused = h.o().plan(h.git(), "repo-1",
                            h.request(OperationType::Commit, {{"message", "m"}, {"expectedStagedPaths", R"(["a.txt"])"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(),
            "the staged paths changed after the commit was reviewed; refresh and review the staged diff before "
            "retrying");
  ASSERT_TRUE(refused.error().details());
  EXPECT_EQ((*refused.error().details())["authorizationCreated"], false);
  EXPECT_EQ((*refused.error().details())["lifecyclePhase"], "planning");
  EXPECT_EQ(journaled_operations(), 0u);
}

// The steps come from the preview alone, with no repository involved. A Caution preview with one
// command gives command and validate; a Destructive one gives checkpoint, command and validate, so
// the checkpoint comes before the command that can lose work.
TEST(NewTransaction, StepsFollowRiskAndType) {
  OperationPreview preview;
  preview.risk_level = RiskLevel::Caution;
  preview.exact_commands = {"git lfs fetch"};
  auto lfs = Orchestrator::new_transaction("repo-1", OperationType::LfsFetch, "i", {}, {}, preview);
  ASSERT_TRUE(lfs);
  ASSERT_EQ(lfs->planned_steps.size(), 2u);
  EXPECT_EQ(lfs->planned_steps[0].step_type, "command");
  EXPECT_EQ(lfs->planned_steps[0].cancellation_behavior,
            git_domain::operations::CancellationBehavior::NonCancellable);

  preview.risk_level = RiskLevel::Destructive;
  preview.exact_commands = {"git reset --hard HEAD~1"};
  auto reset = Orchestrator::new_transaction("repo-1", OperationType::Reset, "i", {}, {}, preview);
  ASSERT_TRUE(reset);
  ASSERT_EQ(reset->planned_steps.size(), 3u);
  EXPECT_EQ(reset->planned_steps[0].step_type, "checkpoint");
  // Step sequences count from 1, while the vector is indexed from 0.
  EXPECT_EQ(reset->planned_steps[0].sequence, 1u);
  EXPECT_EQ(reset->planned_steps[1].redacted_command, "git reset --hard HEAD~1");
  EXPECT_EQ(reset->planned_steps[2].step_type, "validate");
}

TEST(NewTransaction, ACommitNeedsItsReviewedStagedPaths) {
  OperationPreview preview;
  // Paths in the preview do not stand in for the reviewed staged paths: with empty observations
  // the commit is refused even though this list is filled.
  preview.files_overwritten = {"z", "a"};
  auto missing = Orchestrator::new_transaction("repo-1", OperationType::Commit, "i", {}, {}, preview);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what_happened(), "a commit transaction must include its exact reviewed staged paths");
  git_domain::operations::Observations seen;
  seen.staged_paths = {"m", "a"};
  auto good = Orchestrator::new_transaction("repo-1", OperationType::Commit, "i", {{"message", "m"}}, seen, preview);
  ASSERT_TRUE(good);
  // The affected paths are the union of the staged paths {m, a} and the overwritten files {z, a},
  // sorted, with the shared "a" kept once.
  EXPECT_EQ(good->affected_paths, (std::vector<std::string>{"a", "m", "z"}));
  EXPECT_EQ(good->observations, seen);
  EXPECT_EQ(good->input_parameters, (Params{{"message", "m"}})) << "the parameters stay as the caller gave them";
}

TEST_F(Planning, PolicyVerdictsDecorateThePreview) {
  auto policy = std::make_shared<FakePolicy>();
  h.o().set_policy_evaluator(policy);
  h.repo.git({"config", "user.email", "dev@example.com"});

  // Each plan below uses a new request id. A repeated id with the same payload would return the
  // earlier plan, and the changed decision would not show.
  policy->decision = PolicyDecision::warn({hit("R1", "be careful")});
  OperationPreview warned = h.plan(h.request(OperationType::Stage, {{"paths", "a.txt"}}, "p1"));
  EXPECT_EQ(warned.provider_policy_warnings.back(), "Policy warning: R1, be careful");
  ASSERT_FALSE(policy->facts_seen.empty());
  EXPECT_EQ(policy->facts_seen.back().branch, "main");
  EXPECT_EQ(policy->facts_seen.back().user_email, "dev@example.com");

  policy->decision = PolicyDecision::approval_required({hit("R2", "needs sign-off")});
  OperationPreview approval = h.plan(h.request(OperationType::Stage, {{"paths", "a.txt"}}, "p2"));
  EXPECT_EQ(approval.provider_policy_warnings.back(),
            "Policy approval required: R2, needs sign-off (execution will ask for your name + reason, recorded per "
            "POL-006)");

  policy->decision = PolicyDecision::block({hit("R3", "frozen"), hit("R4", "really frozen")});
  OperationPreview blocked = h.plan(h.request(OperationType::Stage, {{"paths", "a.txt"}}, "p3"));
  EXPECT_EQ(blocked.risk_level, RiskLevel::Blocked);
  // Each blocking rule gets a line of its own, in the order of the hits, and these lines come last
  // in the warnings.
  const std::vector<std::string> lines(blocked.provider_policy_warnings.end() - 2, blocked.provider_policy_warnings.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"POLICY BLOCK: R3, frozen\n (source: organization via Protected main)",
                                             "POLICY BLOCK: R4, really frozen\n (source: organization via Protected main)"}));
  // A block does not stop the plan from being journaled: it is stored awaiting confirmation like
  // the others, and the verdict shows in its risk level and warnings.
  EXPECT_EQ(h.stored(*blocked.operation_id).status, OperationStatus::AwaitingConfirmation);

  // Beside each line, the kind of the rule that fired and which line it is.
  using git_domain::operations::PolicyHitKind;
  using git_domain::operations::PreviewPolicyHit;
  // The cases refer to the previews above instead of copying them, so those must outlive this
  // array.
  const struct {
    const OperationPreview& preview;
    std::vector<std::pair<PolicyHitKind, std::string>> hits;
  } cases[] = {
      {warned, {{PolicyHitKind::Warning, "R1"}}},
      {approval, {{PolicyHitKind::ApprovalRequired, "R2"}}},
      {blocked, {{PolicyHitKind::Block, "R3"}, {PolicyHitKind::Block, "R4"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.preview.policy_hits);
    ASSERT_EQ(c.preview.policy_hits->size(), c.hits.size());
    // The policy lines close the list, so the first one sits at the size minus the number of hits.
    // With five warnings and two hits, the hits must point at indexes 3 and 4.
    const std::size_t first = c.preview.provider_policy_warnings.size() - c.hits.size();
    for (std::size_t i = 0; i < c.hits.size(); ++i) {
      const PreviewPolicyHit& hit = c.preview.policy_hits->at(i);
      EXPECT_EQ(hit.kind, c.hits[i].first);
      EXPECT_EQ(hit.rule_id, c.hits[i].second);
      EXPECT_EQ(hit.warning_index, first + i);
      EXPECT_NE(c.preview.provider_policy_warnings.at(hit.warning_index).find(hit.rule_id), std::string::npos);
    }
    // The journal's stored preview keeps them: the run compares against it.
    EXPECT_EQ(h.stored(*c.preview.operation_id).status, OperationStatus::AwaitingConfirmation);
  }
  EXPECT_FALSE(warned.loss_acceptance);

  // A second evaluator replaces the first.
  auto second = std::make_shared<FakePolicy>();
  h.o().set_policy_evaluator(second);
  (void)h.plan(h.request(OperationType::Stage, {{"paths", "a.txt"}}, "p4"));
  // The first evaluator stays at the three plans p1 to p3, which shows that p4 went to the
  // replacement alone and was evaluated once.
  EXPECT_EQ(second->facts_seen.size(), 1u);
  EXPECT_EQ(policy->facts_seen.size(), 3u);

  // No rule fired: no hits beside the lines.
  second->decision = PolicyDecision::allow();
  OperationPreview allowed = h.plan(h.request(OperationType::Stage, {{"paths", "a.txt"}}, "p5"));
  // Without a hit the field is left unset; it is not an empty list.
  EXPECT_FALSE(allowed.policy_hits);
}

}  // namespace
}  // namespace orchestrator_test
