/*
 * Drives the bisect and lost-work commands through the dispatcher against a repository of six
 * commits. The fixture builds that history and catalogues the repository, so each test starts with
 * its id and the commit ids, oldest first. The tests tell a decoder failure, which is a plain JSON
 * string, from a core failure, which is an object with fields. They follow a bisect from start to
 * reset, and a commit from its loss by a hard reset to its recovery as a branch.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

class BisectCommandsTest : public CoreCommandsTest {
 protected:
  BisectCommandsTest() {
    for (int i = 1; i <= 6; ++i) {
      // Each commit writes a new number, so oids_[0] is commit 1, oids_[3] is commit 4 and
      // oids_.back() is commit 6.
      oids_.push_back(repo_.commit_file("n.txt", std::to_string(i) + "\n", "commit " + std::to_string(i)));
    }
    repo_id_ = add(repo_);
  }
  kovra_testing::GitRepo repo_;
  // home_ is initialised from repo_, and members are built in declaration order, so repo_ has to
  // stay above it.
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_;
  std::vector<std::string> oids_;
};

TEST_F(BisectCommandsTest, VerdictsOtherThanTheThreeWordsDoNotDecode) {
  for (const Json& verdict : {Json("Good"), Json("reset"), Json(3), Json{{"good", 1}}, Json::object()}) {
    const Answer refused = call("bisect_next", {{"repoId", repo_id_}, {"verdict", verdict}});
    ASSERT_FALSE(refused.success) << verdict;
    const Json text = Json::parse(refused.json);
    ASSERT_TRUE(text.is_string()) << verdict << " reached the core: " << refused.json;
    EXPECT_EQ(text.get<std::string>().rfind("invalid args `verdict` for command `bisect_next`", 0), 0u);
  }
  // A valid verdict passes the decoder and reaches the core, which answers with an error object
  // because no bisect was started.
  const Answer none = call("bisect_next", {{"repoId", repo_id_}, {"verdict", "good"}});
  ASSERT_FALSE(none.success);
  EXPECT_EQ(Json::parse(none.json)["whatHappened"], "no bisect in progress");
}

TEST_F(BisectCommandsTest, StartStepAndReset) {
  const Json started = ok("bisect_start", {{"repoId", repo_id_}, {"good", oids_.front()}, {"bad", oids_.back()}});
  EXPECT_EQ(started["active"], true);
  ASSERT_EQ(started["steps"].size(), 2u);
  EXPECT_EQ(started["steps"][0]["verdict"], "bad");
  EXPECT_EQ(started["steps"][1]["verdict"], "good");
  EXPECT_TRUE(started["currentOid"].is_string());
  EXPECT_FALSE(started.contains("foundOid"));

  // The object form of a verdict is read as the same verdict.
  const Json stepped = ok("bisect_next", {{"repoId", repo_id_}, {"verdict", {{"bad", nullptr}}}});
  ASSERT_EQ(stepped["steps"].size(), 3u);
  EXPECT_EQ(stepped["steps"][2]["verdict"], "bad");

  EXPECT_EQ(call("bisect_reset", {{"repoId", repo_id_}}), Answer::null());
  // Stepping checks out other commits, so finding HEAD at commit 6 again shows that the reset
  // restored it.
  EXPECT_EQ(repo_.head(), oids_.back());
}

TEST_F(BisectCommandsTest, LostWorkIsListedTheSameWithoutDeepAndRecoveredAsABranch) {
  // Moves the branch back to commit 4, which leaves commits 5 and 6 off it and gives the list
  // something to find.
  repo_.git({"reset", "--hard", oids_[3]});
  const Json quick = ok("lostwork_list", {{"repoId", repo_id_}});
  EXPECT_EQ(ok("lostwork_list", {{"repoId", repo_id_}, {"deep", nullptr}}), quick);
  EXPECT_EQ(ok("lostwork_list", {{"repoId", repo_id_}, {"deep", false}}), quick);
  ASSERT_FALSE(quick.empty());
  EXPECT_FALSE(call("lostwork_list", {{"repoId", repo_id_}, {"deep", "yes"}}).success);

  const Answer recovered =
      call("lostwork_recover", {{"repoId", repo_id_}, {"candidateOid", oids_.back()}, {"branchName", "rescued"}});
  ASSERT_TRUE(recovered.success) << recovered.json;
  EXPECT_EQ(Json::parse(recovered.json), oids_.back());
  EXPECT_EQ(repo_.rev_parse("rescued"), oids_.back());
  const auto changes = events_after_answer("repository-changed", 1);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes[0]["reason"], "operation-completed");

  // The candidate is commit 5 this time, so an overwritten branch would no longer point at commit
  // 6.
  EXPECT_EQ(error_code("lostwork_recover", {{"repoId", repo_id_}, {"candidateOid", oids_[4]}, {"branchName", "rescued"}}),
            "KVR-OPERATION-0002");
  EXPECT_EQ(repo_.rev_parse("rescued"), oids_.back()) << "recovery never overwrites a branch";
  EXPECT_EQ(events("repository-changed").size(), changes.size()) << "a refused recovery announces nothing";
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
