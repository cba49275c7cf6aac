// The engine installed in a real orchestrator: a stored policy blocks or asks
// for approval of a commit in a real repository, and an approval given at
// execution is recorded as an override row.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "operation_orchestrator/flight.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "policy_test_support.hpp"

namespace policy_engine_test {
namespace {

using git_domain::operations::ExecuteOperationRequest;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::PlanOperationRequest;
using git_domain::operations::RiskLevel;
using operation_orchestrator::Orchestrator;
using ::testing::HasSubstr;

// The orchestrator needs an event receiver, but these tests judge results, the repository and
// stored rows, so both notifications are dropped.
class SilentEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent&) override {}
  void changed(const std::string&) override {}
};

// Each test gets its own repository with one commit and an orchestrator that works on the test
// database. The engine used for checking and the one behind the gate read the same store, so a
// policy added with add_local after SetUp still takes effect.
class OrchestratorGate : public PolicyDbTest {
 protected:
  void SetUp() override {
    PolicyDbTest::SetUp();
    // Writing to a child process that has already ended would otherwise raise SIGPIPE and could
    // kill the whole test program.
    git_native_adapter::ignore_sigpipe();
    repo_.git({"config", "user.email", "dev@example.com"});
    repo_.write("a.txt", "one\n");
    // The first commit gives HEAD a value, which the tests compare before and after a refused
    // operation.
    repo_.commit("first");
    checkpoint_store::CheckpointStore checkpoints(dir_ / "capsules", store().clone());
    orch_.emplace(Orchestrator::with_flight(store().clone(), std::move(checkpoints),
                                            std::make_shared<SilentEvents>(), 90,
                                            std::make_shared<operation_orchestrator::InMemoryFlightRecorder>()));
    // Without this call the orchestrator would not consult the engine under test, and the stored
    // policies would have no part in the outcome.
    orch_->set_policy_evaluator(std::make_shared<policy_engine::PolicyEngineEvaluator>(engine()));
  }

  git_native_adapter::GitCli git() const { return git_native_adapter::GitCli("git", repo_.path()); }

  git_domain::Result<git_domain::operations::OperationPreview> plan_commit(repo_reads::Params extra,
                                                                          std::string request_id) {
    // The request id doubles as file content, so every plan has a real staged change to commit.
    // Two plans in one test therefore need different ids.
    repo_.write("a.txt", request_id + "\n");
    repo_.git({"add", "a.txt"});
    PlanOperationRequest r;
    // Moved only now, because the file content above still needed the text.
    r.request_id = std::move(request_id);
    r.repository_id = "repo-1";
    r.type = OperationType::Commit;
    r.intent = "commit";
    // emplace keeps a "message" that the caller already supplied; otherwise this one is used,
    // which has a conventional prefix.
    extra.emplace("message", "fix: change");
    r.parameters = std::move(extra);
    return orch_->plan(git(), "repo-1", r);
  }

  git_domain::Result<git_domain::operations::OperationTransaction> run(const std::string& operation_id) {
    return orch_->execute(git(), "repo-1",
                          ExecuteOperationRequest{operation_id, git_domain::time::iso_now()});
  }

  // The order of these members matters: home_ is initialised from repo_, so repo_ must come first.
  // The orchestrator is declared last and is therefore destroyed first, while the repository still
  // exists.
  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  std::optional<Orchestrator> orch_;
};

// Checks the gate at both stages: planning reports the block as a risk level and a warning, and
// executing that plan is refused all the same. The unchanged HEAD proves that git did not commit
// before the refusal.
TEST_F(OrchestratorGate, StoredPolicyBlocksTheCommit) {
  add_local("no-bypass", "repository", R"({"rules":["restrict-no-verify"]})", false, "2026-01-01T00:00:00Z",
            "No hook bypass", "workspace-import");
  const std::string head_before = repo_.git({"rev-parse", "HEAD"});

  auto preview = plan_commit({{"noVerify", "true"}}, "req-block");
  ASSERT_TRUE(preview.has_value()) << preview.error().debug_string();
  EXPECT_EQ(preview->risk_level, RiskLevel::Blocked);
  ASSERT_FALSE(preview->provider_policy_warnings.empty());
  EXPECT_THAT(preview->provider_policy_warnings.front(),
              HasSubstr("POLICY BLOCK: restrict-no-verify, --no-verify hook bypass is refused"));

  auto done = run(preview->operation_id.value_or(""));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code(), "KVR-POLICY-0003");
  EXPECT_EQ(repo_.git({"rev-parse", "HEAD"}), head_before);

  // Without the bypass the same policy lets a commit through.
  auto allowed_preview = plan_commit({}, "req-allow");
  ASSERT_TRUE(allowed_preview.has_value()) << allowed_preview.error().debug_string();
  EXPECT_TRUE(allowed_preview->provider_policy_warnings.empty());
  // The file staged by the blocked plan was overwritten with new content, so this commit still has
  // a change to make and its success comes from the missing noVerify parameter alone.
  auto allowed = run(allowed_preview->operation_id.value_or(""));
  ASSERT_TRUE(allowed.has_value()) << allowed.error().debug_string();
  EXPECT_EQ(allowed->status, OperationStatus::Succeeded);
}

// The stored document raises the signing rule from its default warning to approval-required. The
// plan does not set "sign", so the rule hits both times; only the override parameters separate the
// refused run from the accepted one.
TEST_F(OrchestratorGate, ApprovalGivenAtExecutionIsRecordedAsAnOverride) {
  add_local("signing", "team", R"({"rules":[{"id":"require-commit-signing","effect":"approval-required"}]})", true,
            "2026-01-01T00:00:00Z", "Signed commits");

  auto refused_preview = plan_commit({}, "req-no-approval");
  ASSERT_TRUE(refused_preview.has_value()) << refused_preview.error().debug_string();
  auto refused = run(refused_preview->operation_id.value_or(""));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-POLICY-0002");

  // Approval is given through plan parameters: the reason and the actor travel with the operation
  // and are turned into an override row when it executes.
  auto preview = plan_commit({{"policyOverrideReason", "hotfix"}, {"policyOverrideActor", "Ann"}}, "req-approved");
  ASSERT_TRUE(preview.has_value()) << preview.error().debug_string();
  const std::string operation_id = preview->operation_id.value_or("");
  auto done = run(operation_id);
  ASSERT_TRUE(done.has_value()) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded);

  auto overrides = engine().overrides_for(operation_id);
  ASSERT_TRUE(overrides.has_value()) << overrides.error().debug_string();
  // One hit gives exactly one row. The refused operation is not counted here, since the query is
  // limited to this operation's id.
  ASSERT_EQ(overrides->size(), 1U);
  EXPECT_EQ(overrides->front().policy_id, "signing");
  EXPECT_EQ(overrides->front().policy_name, "Signed commits");
  EXPECT_THAT(overrides->front().reason, HasSubstr("hotfix"));
  EXPECT_FALSE(overrides->front().actor.empty());
}

TEST_F(OrchestratorGate, AnOverrideThatCannotBeRecordedStopsTheOperation) {
  add_local("signing", "team", R"({"rules":[{"id":"require-commit-signing","effect":"approval-required"}]})", true,
            "2026-01-01T00:00:00Z", "Signed commits");
  // The trigger makes each insert into the table fail while reads still work, so planning goes
  // through and only the recording step breaks. The error passes from insert_override through
  // PolicyEngine and its evaluator to the orchestrator.
  exec(R"(CREATE TRIGGER refuse_all BEFORE INSERT ON policy_overrides
          BEGIN SELECT RAISE(ABORT, 'read-only'); END)");
  const std::string head_before = repo_.git({"rev-parse", "HEAD"});

  auto preview = plan_commit({{"policyOverrideReason", "hotfix"}, {"policyOverrideActor", "Ann"}}, "req-approved");
  ASSERT_TRUE(preview.has_value()) << preview.error().debug_string();
  auto done = run(preview->operation_id.value_or(""));
  ASSERT_FALSE(done.has_value()) << "the commit ran although its approval left no audit row";
  // The store error itself reaches the caller, not a policy refusal, so the approval was accepted
  // and the recording is what failed. The unchanged HEAD shows that recording comes before the
  // commit.
  EXPECT_EQ(done.error().code(), "KVR-STORE-0001");
  EXPECT_EQ(repo_.git({"rev-parse", "HEAD"}), head_before);
}

}  // namespace
}  // namespace policy_engine_test
