/*
 * Runs the fetch, restore, history and remote-check commands on a catalogued repository whose
 * origin is a second local repository. Every test starts on branch work with origin/main at the
 * upstream's first commit, so a test that wants something to fetch must commit upstream first.
 * Results are judged by the answer, by the events sent and by the repository itself.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

class RemoteCommandsTest : public CoreCommandsTest {
 protected:
  // The order matters: the upstream needs a commit before the fetch can create origin/main, which
  // the checkout then starts from.
  RemoteCommandsTest() {
    upstream_.commit_file("a.txt", "one\n", "first");
    repo_.git({"remote", "add", "origin", upstream_.path().string()});
    repo_.git({"fetch", "origin"});
    repo_.git({"checkout", "-b", "work", "origin/main"});
    repo_id_ = add(repo_);
  }
  kovra_testing::GitRepo upstream_;
  kovra_testing::GitRepo repo_;
  // Takes its value from repo_, which must stay declared above it.
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_;
};

TEST_F(RemoteCommandsTest, FetchAnswersNullAfterItsProgressAndChangeEvents) {
  // This commit exists only upstream, so origin/main can reach it only through the fetch.
  const std::string tip = upstream_.commit_file("b.txt", "two\n", "second");
  EXPECT_EQ(call("repository_fetch", {{"repoId", repo_id_}}), Answer::null());
  EXPECT_EQ(repo_.rev_parse("origin/main"), tip);

  const auto progress = events("operation-progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front()["status"], "executing");
  EXPECT_EQ(progress.front()["percent"], 0);
  EXPECT_EQ(progress.back()["status"], "succeeded");
  EXPECT_EQ(progress.back()["percent"], 100);
  // A shared identifier shows that all the progress belongs to one operation.
  for (const auto& event : progress) EXPECT_EQ(event["operationId"], progress.front()["operationId"]);
  const auto changes = events_after_answer("repository-changed", 1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["reason"], "operation-completed");

  EXPECT_EQ(error_code("repository_fetch", {{"repoId", "nope"}}), "KVR-REPO-DISCOVERY-0001");
  // Compared with the count taken before the refused call, so even a single extra event would
  // show.
  EXPECT_EQ(events("operation-progress").size(), progress.size()) << "an unknown repository sends no event";
}

TEST_F(RemoteCommandsTest, FlightRestoreTakesTheRestoreRequest) {
  // Without "domains" the request cannot be decoded and the refusal is a plain string. The next
  // call adds it, gets through decoding and is refused by the command itself, with an error
  // object.
  const Answer undecodable = call("flight_restore", {{"request", {{"repositoryId", repo_id_}}}});
  ASSERT_FALSE(undecodable.success);
  EXPECT_TRUE(Json::parse(undecodable.json).is_string());
  const Answer refused = call("flight_restore", {{"request", {{"repositoryId", repo_id_}, {"domains", {"refs"}}}}});
  EXPECT_EQ(Json::parse(refused.json)["whatHappened"], "checkpointId or capsuleId is required");
}

}  // namespace
}  // namespace kovra_desktop_lib::testing

namespace kovra_desktop_lib::testing {
namespace {

TEST_F(RemoteCommandsTest, FlightHistoryAndRecorderState) {
  ok("capsule_create", {{"repoId", repo_id_}, {"type", "standard"}, {"label", "one"}});
  ok("capsule_create", {{"repoId", repo_id_}, {"type", "standard"}, {"label", "two"}});
  const Json all = ok("flight_list", {{"repoId", repo_id_}});
  // A lower bound, so entries recorded besides the two capsules do no harm.
  ASSERT_GE(all.size(), 2u);
  // An explicit null must mean the same as leaving the limit out.
  EXPECT_EQ(ok("flight_list", {{"repoId", repo_id_}, {"limit", nullptr}}), all);
  EXPECT_EQ(ok("flight_list", {{"repoId", repo_id_}, {"limit", 1}}).size(), 1u);
  EXPECT_EQ(ok("flight_list", {{"repoId", repo_id_}, {"limit", 0}}).size(), 1u) << "0 counts as 1";
  EXPECT_TRUE(ok("flight_recorder_state", {{"repoId", repo_id_}}).is_object());
  EXPECT_EQ(error_code("flight_list", {{"repoId", "nope"}}), "KVR-REPO-DISCOVERY-0001");
}

}  // namespace
}  // namespace kovra_desktop_lib::testing

namespace kovra_desktop_lib::testing {
namespace {

TEST_F(RemoteCommandsTest, ARemoteTestAnswersTheCheckAndAnnouncesTheChange) {
  const Json check = ok("repository_test_remote", {{"repoId", repo_id_}, {"remote", "origin"}});
  EXPECT_TRUE(check.is_object());
  const auto changes = events_after_answer("repository-changed", 1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["reason"], "operation-completed");
  // The remote's name is required; there is no fallback to origin.
  EXPECT_FALSE(call("repository_test_remote", {{"repoId", repo_id_}}).success);
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
