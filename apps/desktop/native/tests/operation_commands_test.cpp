#include <algorithm>

#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "git_domain/time.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

class OperationCommandsTest : public CoreCommandsTest {
 protected:
  OperationCommandsTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    repo_.branch("feature");
    repo_.checkout("feature");
    feature_tip_ = repo_.commit_file("f.txt", "feature\n", "only on feature");
    repo_.checkout("main");
    repo_id_ = add(repo_);
  }

  Json plan_request(const std::string& id, const std::string& type, Json parameters) {
    return {{"requestId", id},
            {"repositoryId", repo_id_},
            {"type", type},
            {"intent", "from the test"},
            {"parameters", std::move(parameters)}};
  }

  bool branch_exists(const std::string& name) {
    return repo_.git_result({"rev-parse", "--verify", "--quiet", "refs/heads/" + name}).exit_code == 0;
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_;
  std::string feature_tip_;
};

TEST_F(OperationCommandsTest, PlanExecuteAndRestoreWithProgressReachingTheWindows) {
  const Json request = plan_request("plan-1", "branch-delete", {{"name", "feature"}, {"force", "true"}});
  const Json preview = ok("operation_plan", {{"request", request}});
  ASSERT_TRUE(preview.contains("operationId")) << preview;
  const std::string operation_id = preview["operationId"];
  EXPECT_EQ(ok("operation_plan", {{"request", request}})["operationId"], operation_id)
      << "a repeated request answers the stored plan";
  EXPECT_EQ(ok("operation_get", {{"operationId", operation_id}})["status"], "awaiting-confirmation");

  const Json executed =
      ok("operation_execute",
         {{"request", {{"operationId", operation_id}, {"confirmedAt", git_domain::time::iso_now()}}}});
  EXPECT_EQ(executed["id"], operation_id);
  EXPECT_EQ(executed["status"], "succeeded") << executed;
  EXPECT_FALSE(branch_exists("feature"));

  std::vector<int> percents;
  for (const auto& event : events("operation-progress")) {
    if (event["operationId"] == operation_id && event.contains("percent")) percents.push_back(event["percent"]);
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 5);
  EXPECT_EQ(percents.back(), 100);
  const auto changes = events_after_answer("repository-changed", 1);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back()["reason"], "operation-completed");

  EXPECT_EQ(error_code("operation_execute",
                       {{"request", {{"operationId", operation_id}, {"confirmedAt", git_domain::time::iso_now()}}}}),
            "KVR-OPERATION-0404")
      << "an operation is executed once";

  ASSERT_TRUE(executed.contains("checkpointId"));
  // The undo's preview asks first what newer work it writes over: a restore
  // of the refs alone writes no file.
  EXPECT_EQ(ok("operation_restore_overwrites",
               {{"request",
                 {{"repositoryId", repo_id_}, {"checkpointId", executed["checkpointId"]}, {"domains", {"refs"}}}}}),
            Json::array());
  const Json restored =
      ok("operation_restore",
         {{"request", {{"repositoryId", repo_id_}, {"checkpointId", executed["checkpointId"]}, {"domains", {"refs"}}}}});
  EXPECT_EQ(restored["status"], "succeeded") << restored;
  EXPECT_EQ(repo_.rev_parse("feature"), feature_tip_);

  const Json listed = ok("operation_list");
  ASSERT_EQ(listed.size(), 2u);
  // Both started within the same second, so their order is the journal's
  // tie-break on identifiers; only membership is certain here.
  const Json ids{listed[0]["id"], listed[1]["id"]};
  EXPECT_NE(std::find(ids.begin(), ids.end(), restored["id"]), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), executed["id"]), ids.end());
}

TEST_F(OperationCommandsTest, ListPassesItsOptionalArgumentsOnAndRefusesBadNumbers) {
  for (const std::string name : {"one", "two", "three"}) {
    ok("operation_plan", {{"request", plan_request("p-" + name, "branch-create", {{"name", name}})}});
  }
  EXPECT_EQ(ok("operation_list").size(), 3u);
  EXPECT_EQ(ok("operation_list", {{"repoId", nullptr}, {"limit", nullptr}, {"offset", nullptr}}).size(), 3u);
  EXPECT_EQ(ok("operation_list", {{"repoId", repo_id_}, {"limit", 2}}).size(), 2u);
  EXPECT_EQ(ok("operation_list", {{"limit", 0}}), Json::array());
  EXPECT_EQ(ok("operation_list", {{"offset", 2}}).size(), 1u);
  EXPECT_EQ(ok("operation_list", {{"offset", 3}}), Json::array());
  EXPECT_EQ(ok("operation_list", {{"repoId", "elsewhere"}}), Json::array());
  for (const Json& limit : {Json(-1), Json(1.5), Json("2")}) {
    const Answer refused = call("operation_list", {{"limit", limit}});
    ASSERT_FALSE(refused.success) << limit;
    EXPECT_TRUE(Json::parse(refused.json).is_string());
  }
}

TEST_F(OperationCommandsTest, UnknownOperationsAndCancellation) {
  EXPECT_EQ(call("operation_get", {{"operationId", "op-missing"}}), Answer::null());
  EXPECT_EQ(error_code("operation_simulate", {{"operationId", "op-missing"}}), "KVR-OPERATION-0404");
  EXPECT_EQ(error_code("operation_cancel", {{"operationId", "op-missing"}}), "KVR-OPERATION-0404");

  const Json preview = ok("operation_plan", {{"request", plan_request("c-1", "branch-create", {{"name", "x"}})}});
  const std::string id = preview["operationId"];
  EXPECT_EQ(call("operation_cancel", {{"operationId", id}}), Answer::null());
  EXPECT_EQ(ok("operation_get", {{"operationId", id}})["status"], "cancelled");
  EXPECT_EQ(error_code("operation_execute",
                       {{"request", {{"operationId", id}, {"confirmedAt", git_domain::time::iso_now()}}}}),
            "KVR-OPERATION-0404");
  EXPECT_FALSE(branch_exists("x"));
}

TEST_F(OperationCommandsTest, RequestsWithoutIntentDoNotDecodeAndWithoutParametersArePlanned) {
  Json request = plan_request("n-1", "branch-create", Json::object());
  request.erase("intent");
  const Answer refused = call("operation_plan", {{"request", request}});
  ASSERT_FALSE(refused.success);
  EXPECT_EQ(Json::parse(refused.json).get<std::string>().rfind("invalid args `request` for command `operation_plan`", 0),
            0u);
  EXPECT_EQ(ok("operation_list"), Json::array()) << "nothing was planned";

  request["intent"] = "no parameters";
  request.erase("parameters");
  const Answer planned = call("operation_plan", {{"request", request}});
  // Planned or refused by the core, but not by the decoder.
  EXPECT_FALSE(Json::parse(planned.json).is_string()) << planned.json;
}

TEST_F(OperationCommandsTest, DirectExecutionRunsSafePlansAndRefusesRiskyOnes) {
  const Json created =
      ok("operation_execute_direct", {{"request", plan_request("d-1", "branch-create", {{"name", "topic"}})}});
  EXPECT_EQ(created["status"], "succeeded");
  EXPECT_TRUE(branch_exists("topic"));

  const Answer refused = call("operation_execute_direct",
                              {{"request", plan_request("d-2", "branch-delete", {{"name", "feature"}, {"force", "true"}})}});
  ASSERT_FALSE(refused.success);
  const Json error = Json::parse(refused.json);
  EXPECT_EQ(error["code"], "KVR-OPERATION-0011") << error;
  EXPECT_TRUE(branch_exists("feature")) << "no git command of the refused plan ran";
}

TEST_F(OperationCommandsTest, RestoreWithoutASourceIsRefused) {
  const Answer refused = call("operation_restore", {{"request", {{"repositoryId", repo_id_}, {"domains", {"refs"}}}}});
  ASSERT_FALSE(refused.success);
  EXPECT_EQ(Json::parse(refused.json)["whatHappened"], "checkpointId or capsuleId is required");
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
