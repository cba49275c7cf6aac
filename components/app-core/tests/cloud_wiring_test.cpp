// The core's one cloud client, end to end against a loopback stand-in for
// the cloud service: an operation's audit entry queued for the signed-in
// account's organisation and uploaded by the next status read.

#include <gtest/gtest.h>

#include "cloud_core_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using cloud_test::LoopbackCloud;
using cloud_test::Reply;
using cloud_test::SeenRequest;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::PlanOperationRequest;

// The fixture only prepares a repository with one commit and points the home at it. Each test
// starts the core itself, because the order of start, sign-in, policy and branch creation is what
// the tests vary.
class CloudWiringTest : public testing::CloudCoreTest {
 protected:
  CloudWiringTest() { repo_.commit_file("a.txt", "one\n", "first"); }

  // The ASSERT checks end only this helper, not the test that called it, so callers check the
  // queue or the uploads afterwards. Calls within one test need their own request id and branch
  // name.
  void create_branch(const std::string& repository_id, const std::string& request_id, const std::string& name) {
    PlanOperationRequest request{request_id, repository_id, OperationType::BranchCreate, "Create " + name,
                                 std::map<std::string, std::string>{{"name", name}}};
    auto done = core_->operation_execute_direct(request);
    ASSERT_TRUE(done.has_value()) << done.error().debug_string();
    ASSERT_EQ(done->status, OperationStatus::Succeeded);
  }

  // Counts the rows straight from the store, because asking through cloud_status would upload them
  // first. The checks are EXPECT since ASSERT needs a function returning void.
  std::int64_t queued() {
    auto guard = core_->store().lock();
    EXPECT_TRUE(guard);
    auto stmt = app_store::Statement::prepare(**guard, "SELECT COUNT(*) FROM cloud_audit_queue");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step());
    return *stmt->int64(0);
  }

  // The order matters: home_ is initialised from repo_, and members are built in the order they
  // are declared.
  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(CloudWiringTest, StatusUploadsTheAuditOfAnOperationForTheAccountsOrganisation) {
  start_with_cloud();
  sign_in();
  // The policy must be in place before the branch is created, since the organisation is needed
  // when the entry is queued. The same "org-7" has to come back in the uploaded batch.
  ASSERT_TRUE(core_->cloud()->setting_set("cloud-policy", "doc", std::string(R"({"orgId":"org-7","rules":[]})")));
  const auto repository = add(repo_);
  create_branch(repository.id, "req-audit", "topic");
  ASSERT_EQ(queued(), 1) << "the finished operation is queued for later upload";

  // The answer names the same user and device that sign_in stored.
  cloud_.on("GET", "/v1/session",
            [](const SeenRequest&) { return Reply::json(200, {{"user", {{"id", "u-1"}}}, {"deviceId", "dev-1"}}); });
  cloud_.on("POST", "/v1/audit/batch", [](const SeenRequest&) { return Reply::json(202, {{"accepted", true}}); });

  auto status = core_->cloud_status();
  ASSERT_TRUE(status.has_value()) << status.error().debug_string();
  EXPECT_EQ((*status)["state"], "online");
  // One entry was queued and the one batch was accepted, so sent is 1 and the other counts are 0.
  EXPECT_EQ((*status)["auditFlushed"], (nlohmann::json{{"corrupt", 0}, {"failed", 0}, {"pending", 0}, {"sent", 1}}));
  EXPECT_EQ((*status)["auditQueuePending"], 0);
  auto batches = cloud_.requests_to("/v1/audit/batch");
  ASSERT_EQ(batches.size(), 1u);
  const nlohmann::json body = batches[0].json();
  EXPECT_EQ(body["orgId"], "org-7");
  ASSERT_EQ(body["events"].size(), 1u);
  EXPECT_EQ(body["events"][0]["operationType"], "branch-create");
  EXPECT_EQ(body["events"][0]["result"], "success");
  // The upload names the repository by the id the core gave it, not by its folder.
  EXPECT_EQ(body["events"][0]["repoAlias"], repository.id);
}

TEST_F(CloudWiringTest, NothingIsQueuedWithoutAnAccountOrAnOrganisation) {
  start_with_cloud();
  const auto repository = add(repo_);
  // The policy does name an organisation here, so the missing session is what keeps the queue
  // empty.
  ASSERT_TRUE(core_->cloud()->setting_set("cloud-policy", "doc", std::string(R"({"orgId":"org-7"})")));
  create_branch(repository.id, "req-signed-out", "one");
  EXPECT_EQ(queued(), 0) << "signed out: there is no organisation to audit for";

  sign_in();
  // Now the reverse: a session exists, but the new document under the same key has no orgId.
  ASSERT_TRUE(core_->cloud()->setting_set("cloud-policy", "doc", std::string(R"({"rules":[]})")));
  create_branch(repository.id, "req-no-org", "two");
  EXPECT_EQ(queued(), 0) << "a policy document without an organisation names none";
}

TEST_F(CloudWiringTest, SignedOutStatusStillCarriesTheUploadCounts) {
  start_with_cloud();
  auto status = core_->cloud_status();
  ASSERT_TRUE(status.has_value()) << status.error().debug_string();
  EXPECT_EQ((*status)["state"], "signed-out");
  // The whole object is compared, so all four counts must be present even when nothing was
  // uploaded.
  EXPECT_EQ((*status)["auditFlushed"], (nlohmann::json{{"corrupt", 0}, {"failed", 0}, {"pending", 0}, {"sent", 0}}));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudWiringTest, AccountAndSignOutGoThroughTheOneClient) {
  start_with_cloud();
  auto none = core_->cloud_account();
  ASSERT_TRUE(none.has_value()) << none.error().debug_string();
  // There are two layers: the call itself succeeds, and the optional inside it is empty when
  // nobody is signed in.
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(core_->cloud_sign_in_cancel("attempt-unknown"));

  sign_in();
  auto account = core_->cloud_account();
  ASSERT_TRUE(account.has_value()) << account.error().debug_string();
  ASSERT_TRUE(account->has_value());

  cloud_.on("POST", "/v1/session/logout", [](const SeenRequest&) { return Reply::json(200, nlohmann::json::object()); });
  auto out = core_->cloud_sign_out();
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  // Looks in the secret store itself, so a sign-out that only forgot the account in memory would
  // fail here.
  EXPECT_FALSE(secrets_->get("cloud/session").has_value());
  auto after = core_->cloud_account();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

}  // namespace
}  // namespace app_core
