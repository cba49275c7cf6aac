/*
 * Runs the intent, composer and policy commands on a repository with one commit. The composer test
 * goes from a clean tree to one new file, takes the proposed group and sends altered copies of it
 * back to be applied. The other tests check which answers count as empty results and which as
 * errors.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

class IntentCommandsTest : public CoreCommandsTest {
 protected:
  IntentCommandsTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    repo_id_ = add(repo_);
  }
  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_;
};

TEST_F(IntentCommandsTest, IntentCatalogueAndAnUnmatchedSentence) {
  const Json intents = ok("intent_list");
  ASSERT_FALSE(intents.empty());
  // Asking twice must give the same list in the same order.
  EXPECT_EQ(ok("intent_list"), intents);
  // A sentence that matches nothing is a successful null answer, whereas an unknown repository is
  // an error.
  EXPECT_EQ(call("intent_resolve", {{"repoId", repo_id_}, {"text", "qwerty zxcv"}}), Answer::null());
  EXPECT_EQ(error_code("intent_resolve", {{"repoId", "nope"}, {"text", "undo"}}), "KVR-REPO-DISCOVERY-0001");
}

TEST_F(IntentCommandsTest, ComposerProposesAndAppliesGroups) {
  EXPECT_EQ(ok("composer_propose", {{"repoId", repo_id_}}), Json::array());
  const Json nothing = ok("composer_apply", {{"repoId", repo_id_}, {"groups", Json::array()}});
  EXPECT_EQ(nothing["groups"], Json::array());
  EXPECT_TRUE(nothing["rollbackOffer"].is_null());
  EXPECT_EQ(nothing["preOid"], repo_.head());

  repo_.write("b.txt", "two\n");
  const Json proposed = ok("composer_propose", {{"repoId", repo_id_}});
  ASSERT_FALSE(proposed.empty());
  EXPECT_EQ(proposed[0]["id"], "grp-1");

  // Only the file list is emptied. Such a group is reported as skipped, with no commit, and does
  // not fail the whole call.
  Json empty_group = proposed[0];
  empty_group["filePaths"] = Json::array();
  const Json applied = ok("composer_apply", {{"repoId", repo_id_}, {"groups", Json::array({empty_group})}});
  ASSERT_EQ(applied["groups"].size(), 1u);
  EXPECT_EQ(applied["groups"][0]["skippedReason"], "empty group");
  EXPECT_TRUE(applied["groups"][0]["committedOid"].is_null());

  Json broken = proposed[0];
  broken.erase("purpose");
  const Answer refused = call("composer_apply", {{"repoId", repo_id_}, {"groups", Json::array({broken})}});
  ASSERT_FALSE(refused.success);
  // A request that cannot be decoded is answered with a bare JSON string, not with an error object
  // that has fields.
  EXPECT_TRUE(Json::parse(refused.json).is_string()) << "a group missing a key does not decode";
}

TEST_F(IntentCommandsTest, PoliciesOnAFreshInstallation) {
  const Json policies = ok("policy_list");
  EXPECT_EQ(policies["catalogue"].size(), 15u);
  EXPECT_EQ(policies["stored"], Json::array());
  EXPECT_EQ(ok("policy_overrides"), Json::array());
  EXPECT_EQ(ok("policy_overrides", {{"operationId", "op-none"}}), Json::array());
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
