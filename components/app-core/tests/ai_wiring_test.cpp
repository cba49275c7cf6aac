// AI assistance and agent leases through a real core: a commit explained by
// the hosted provider answering from a loopback stand-in for the cloud
// service, then served from the saved report; and an agent's branch lease
// refusing the core's own operation on that branch.

#include <gtest/gtest.h>

#include "cloud_core_fixture.hpp"
#include "git_domain/time.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using cloud_test::LoopbackCloud;
using cloud_test::Reply;
using cloud_test::SeenRequest;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::PlanOperationRequest;

// Both commits exist before the core starts. head_ holds the full id of the second one, so a test
// can name the same commit as "HEAD", by a prefix or in full.
class AiWiringTest : public testing::CloudCoreTest {
 protected:
  AiWiringTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    head_ = repo_.commit_file("a.txt", "one\ntwo\n", "Add the second line");
  }

  kovra_testing::GitRepo repo_;
  std::string head_;
  // Declared after repo_ because its initialiser calls repo_.home(), and members are built in
  // declaration order.
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(AiWiringTest, TheHostedProviderExplainsACommitAndTheReportIsServedAfterwards) {
  start_with_cloud();
  sign_in();
  const auto repository = add(repo_);
  // The "text" value is itself a JSON document inside a string. The core has to parse it a second
  // time before "summary" can be found under "result" below.
  cloud_.on("POST", "/v1/ai/explain-commit", [](const SeenRequest&) {
    return Reply::json(200, {{"text", R"({"summary":["adds a line"],"observed":["a.txt changed"]})"},
                             {"model", "m-1"},
                             {"usage", {{"inputTokens", 120}, {"outputTokens", 30}}}});
  });

  // Being signed in is not enough: without consent the call has to fail before anything is sent.
  // The request list was never cleared, so its being empty also covers the start and the sign-in.
  auto refused = core_->ai_explain_commit(repository.id, "HEAD", false, std::nullopt);
  ASSERT_FALSE(refused.has_value()) << "without consent the routing is none";
  EXPECT_EQ(refused.error().code(), "KVR-AI-0004");
  EXPECT_TRUE(cloud_.requests().empty());

  // Consent does two things here: it is stored as one listed entry, and it moves the routing from
  // none to hosted. The explanation further down depends on both.
  ASSERT_TRUE(core_->ai_feature_consent_set("explain-commit", ai_gateway::ProviderKind::KovraHosted,
                                            ai_gateway::DataClass::Class2CodeDerived, true, false));
  EXPECT_EQ(core_->ai_routing()->kind, ai_gateway::routing::AiRouting::Kind::Hosted);
  auto consents = core_->ai_feature_consent_list();
  ASSERT_TRUE(consents.has_value());
  ASSERT_EQ(consents->size(), 1u);
  const auto listed = core_->ai_providers_list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].kind, ai_gateway::ProviderKind::KovraHosted);

  auto explained = core_->ai_explain_commit(repository.id, "HEAD", false, std::nullopt);
  ASSERT_TRUE(explained.has_value()) << explained.error().debug_string();
  EXPECT_EQ(explained->at("provider"), "kovra-hosted");
  EXPECT_EQ(explained->at("model"), "m-1");
  EXPECT_EQ(explained->at("result").at("summary"), nlohmann::json::array({"adds a line"}));
  auto sent = cloud_.requests_to("/v1/ai/explain-commit");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");

  // Ten characters of the id instead of "HEAD": the saved report has to be found by the commit the
  // text resolves to, not by the text itself.
  auto again = core_->ai_explain_commit(repository.id, head_.substr(0, 10), false, std::nullopt);
  ASSERT_TRUE(again.has_value()) << again.error().debug_string();
  // Served from the saved report, marked as read back from the repository.
  nlohmann::json marked = *explained;
  marked["origin"] = "saved-report";
  EXPECT_EQ(*again, marked);
  EXPECT_EQ(cloud_.requests_to("/v1/ai/explain-commit").size(), 1u) << "the saved report needs no model call";
  auto saved = core_->ai_load_saved_commit_report(repository.id, head_);
  ASSERT_TRUE(saved.has_value()) << saved.error().debug_string();
  // Two layers: the outer value tells whether the lookup worked, the inner one whether a report
  // exists. Both are checked before the double dereference.
  ASSERT_TRUE(saved->has_value());
  EXPECT_EQ(**saved, marked);

  // The third argument, true, asks for a new answer although a report is saved, so the request
  // count rises from 1 to 2.
  auto fresh = core_->ai_explain_commit(repository.id, "HEAD", true, std::nullopt);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().debug_string();
  EXPECT_EQ(cloud_.requests_to("/v1/ai/explain-commit").size(), 2u);
}

TEST_F(AiWiringTest, ALockedRoutingRefusesTheConsentsRoutingChange) {
  {
    // The inner scope closes this store before the core starts, so the policy is already in the
    // database when the core first reads it.
    auto store = open_store();
    testing::sql(store, "INSERT INTO settings (group_id, key, value, source) VALUES (?1, ?2, ?3, 'global')",
                 "cloud-policy", "doc",
                 R"({"lockedSettings":[{"groupId":"ai","key":"provider","value":"none","reason":"no AI"}]})");
  }
  start_with_cloud();
  auto refused = core_->ai_feature_consent_set("explain-commit", ai_gateway::ProviderKind::KovraHosted,
                                               ai_gateway::DataClass::Class2CodeDerived, true, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-POLICY-0001");
  // The refused consent must leave nothing half done: the routing is still none, the value the
  // policy locks.
  EXPECT_EQ(core_->ai_routing()->kind, ai_gateway::routing::AiRouting::Kind::None);
}

TEST_F(AiWiringTest, AnAgentsBranchLeaseRefusesTheCoresOwnOperation) {
  // The branch is created at HEAD and holds no unmerged work, so git itself would have no reason
  // to refuse the deletion.
  repo_.git({"branch", "topic"});
  start();
  const auto repository = add(repo_);
  {
    auto store = open_store();
    // One hour ahead (3600 seconds), so the lease is still running when the deletion is tried.
    // Together with the NULL in released_at this makes it an active lease.
    const std::string expires =
        git_domain::time::format_iso8601(static_cast<std::uint64_t>(git_domain::time::epoch_now()) + 3600);
    testing::sql(store,
                 "INSERT INTO branch_leases (id, repository_id, branch, owner_session_id, owner_person_json, base_oid, "
                 "expires_at, allowed_operations_json, scope, released_at) "
                 "VALUES (?1, ?2, ?3, NULL, NULL, ?4, ?5, '[]', 'local-advisory', NULL)",
                 "lease-1", repository.id, "topic", head_, expires);
  }
  PlanOperationRequest request{"req-lease", repository.id, OperationType::BranchDelete, "Delete topic",
                               std::map<std::string, std::string>{{"name", "topic"}}};
  auto done = core_->operation_execute_direct(request);
  // Both forms of refusal are accepted: an operation that comes back without having succeeded, or
  // an error with the lease code. The ref check after it holds for either.
  if (done.has_value()) {
    EXPECT_NE(done->status, OperationStatus::Succeeded);
  } else {
    EXPECT_EQ(done.error().code(), "KVR-OPERATION-0004");
  }
  EXPECT_EQ(repo_.git_result({"rev-parse", "--verify", "--quiet", "refs/heads/topic"}).exit_code, 0)
      << "the leased branch is still there";
}

}  // namespace
}  // namespace app_core
