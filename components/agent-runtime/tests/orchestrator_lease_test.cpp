/*
 * Runs commits through the orchestrator with the lease store plugged in as its checker, to show
 * that a lease held in the database really stops an operation on a repository. The fixture shares
 * one database between the test's own SQL, the agent service and the orchestrator. A test writes a
 * lease, stages a change, plans and executes a commit, and then looks at the outcome and at the
 * branch head. The checker is attached once in the set-up, and later lease changes take effect
 * through the database alone.
 */
#include <gtest/gtest.h>

#include "agent_runtime/sessions.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "operation_orchestrator/orchestrator.hpp"

namespace {

namespace fs = std::filesystem;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::PlanOperationRequest;

// The orchestrator needs somewhere to send its events; these tests judge results and errors, so
// both kinds are dropped.
class QuietEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent&) override {}
  void changed(const std::string&) override {}
};

// The orchestrator as the application assembles it, with the agent
// runtime's lease store as its branch-lease checker, over a real database
// and a real repository.
class LeasedExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a child process that has already exited raises SIGPIPE, whose default action
    // would end the whole test run.
    git_native_adapter::ignore_sigpipe();
    // The first commit gives main a head, which lease_main records as the base and the tests
    // compare against.
    repo.commit_file("a.txt", "one\n", "first");
    auto opened = app_store::Store::open(data.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error().debug_string();
    store = std::make_unique<app_store::Store>(*opened);
    agents = std::make_unique<agent_runtime::sessions::AgentService>(
        store->clone(), agent_runtime::sessions::AgentService::agents_dir_for(data.path() / "app.db"));
    orchestrator.emplace(operation_orchestrator::Orchestrator::with_flight(
        store->clone(), checkpoint_store::CheckpointStore(data.path() / "capsules", store->clone()),
        std::make_shared<QuietEvents>(), 90, nullptr));
    orchestrator->set_branch_lease_checker(agents->lease_store());
  }

  void lease_main(const std::string& owner) {
    auto guard = store->lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(app_store::run(**guard,
                               "INSERT INTO branch_leases (id, repository_id, branch, owner_session_id, base_oid, "
                               "expires_at, allowed_operations_json, scope) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                               "lease-7", "repo-1", "main", owner, repo.head(),
                               git_domain::time::format_iso8601(git_domain::time::epoch_now() + 3600),
                               R"(["commit"])", "local-advisory"));
  }

  // Writes content that differs for each request id, so there is a staged change to commit each
  // time, then plans and executes. An error from either step comes back the same way, so callers
  // cannot tell which one refused. The session travels as the agentSessionId parameter and is left
  // out entirely when none is given.
  git_domain::Result<git_domain::operations::OperationTransaction> commit(
      const std::string& request_id, std::optional<std::string> session = std::nullopt) {
    repo.write("a.txt", "change for " + request_id + "\n");
    repo.git({"add", "a.txt"});
    PlanOperationRequest request;
    request.request_id = request_id;
    request.repository_id = "repo-1";
    request.type = OperationType::Commit;
    request.intent = "commit";
    repo_reads::Params params{{"message", "m " + request_id}};
    if (session) params["agentSessionId"] = *session;
    request.parameters = std::move(params);
    const git_native_adapter::GitCli git("git", repo.path());
    auto preview = orchestrator->plan(git, "repo-1", request);
    if (!preview) return std::unexpected(preview.error());
    return orchestrator->execute(git, "repo-1",
                                 {preview->operation_id.value_or(""), git_domain::time::iso_now()});
  }

  // Order matters here: home is built from repo, and the handles declared after data are destroyed
  // before the directory that holds their database.
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  kovra_testing::TempDir data{"kovra-agent-orch"};
  std::unique_ptr<app_store::Store> store;
  std::unique_ptr<agent_runtime::sessions::AgentService> agents;
  std::optional<operation_orchestrator::Orchestrator> orchestrator;
};

TEST_F(LeasedExecution, ALeasedBranchRefusesOthersBeforeAnyGitCommandRuns) {
  lease_main("as-1");
  const std::string before = repo.head();
  auto refused = commit("req-a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0004");
  EXPECT_NE(refused.error().what_happened().find("agent session as-1 (lease lease-7"), std::string::npos);
  // The helper has staged the change by now, so an unmoved head is what shows that no commit was
  // made.
  EXPECT_EQ(repo.head(), before);

  auto other = commit("req-b", "as-2");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code(), "KVR-OPERATION-0004");

  // The same lease that stopped the two earlier requests lets its own session through, and the
  // head moves.
  auto holder = commit("req-c", "as-1");
  ASSERT_TRUE(holder) << holder.error().debug_string();
  EXPECT_EQ(holder->status, OperationStatus::Succeeded);
  EXPECT_NE(repo.head(), before);
}

TEST_F(LeasedExecution, AReleasedLeaseNoLongerRefuses) {
  lease_main("as-1");
  ASSERT_FALSE(commit("req-a"));
  {
    auto guard = store->lock();
    ASSERT_TRUE(app_store::run(**guard, "UPDATE branch_leases SET released_at = ?1", git_domain::time::iso_now()));
  }
  auto done = commit("req-b");
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded);
}

}  // namespace
