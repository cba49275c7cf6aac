/*
 * Exercises the catalogue, watcher, submodule and environment commands through the dispatcher.
 * Tests either catalogue a repository directly with add, or go through catalogue_add when that
 * command is itself under test. Stored state is checked apart from the answers: the monitoring
 * flag is read from the core's catalogue, and additions and removals are read back with
 * catalogue_list.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

class CatalogueCommandsTest : public CoreCommandsTest {
 protected:
  // The lookup yields a result holding an optional entry, so both layers are tested before the
  // flag is read. A failed lookup or an absent entry also reads as false.
  bool monitored(const std::string& id) {
    auto stored = core_->catalogue().get(id);
    return stored && *stored && (*stored)->monitoring_enabled;
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(CatalogueCommandsTest, OpenAndWatchAnswerNullAndTurnTheWatcherOnAndOff) {
  repo_.commit_file("a.txt", "one\n", "first");
  const std::string id = add(repo_);
  EXPECT_EQ(call("repository_open", {{"repoId", id}}), Answer::null());
  EXPECT_EQ(call("watch_set", {{"repoId", id}, {"enabled", true}}), Answer::null());
  EXPECT_TRUE(monitored(id));
  EXPECT_EQ(call("watch_set", {{"repoId", id}, {"enabled", false}}), Answer::null());
  EXPECT_FALSE(monitored(id));

  // Leaving out enabled is a decoding failure, so the answer is a plain string and not an error
  // object.
  const Answer undecided = call("watch_set", {{"repoId", id}});
  ASSERT_FALSE(undecided.success);
  EXPECT_TRUE(Json::parse(undecided.json).is_string()) << "no default state";
  EXPECT_EQ(error_code("repository_open", {{"repoId", "nope"}}), "KVR-REPO-DISCOVERY-0001");
  EXPECT_EQ(ok("submodule_list", {{"repoId", id}}), Json::array());
}

TEST_F(CatalogueCommandsTest, WatchingABareRepositoryIsRefusedAndTheFlagStays) {
  kovra_testing::GitRepo::Options options;
  options.bare = true;
  kovra_testing::GitRepo bare(options);
  const std::string id = add(bare);
  // Turning the watcher off is accepted for a bare repository. The flag is then known to be false,
  // so the last check shows that the refused call did not store true.
  EXPECT_EQ(call("watch_set", {{"repoId", id}, {"enabled", false}}), Answer::null());
  EXPECT_EQ(error_code("watch_set", {{"repoId", id}, {"enabled", true}}), "KVR-GIT-RUNTIME-0006");
  EXPECT_FALSE(monitored(id));
}

}  // namespace
}  // namespace kovra_desktop_lib::testing

namespace kovra_desktop_lib::testing {
namespace {

TEST_F(CatalogueCommandsTest, AddListAndRemoveThroughTheCommands) {
  EXPECT_EQ(ok("catalogue_list"), Json::array());
  repo_.commit_file("a.txt", "one\n", "first");
  const Json added = ok("catalogue_add", {{"path", repo_.path().string()}});
  const std::string id = added["id"];
  const Json listed = ok("catalogue_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  // The same path a second time and a directory without a repository are refused with different
  // codes.
  EXPECT_EQ(error_code("catalogue_add", {{"path", repo_.path().string()}}), "KVR-REPO-DISCOVERY-0002");
  kovra_testing::TempDir plain{"kovra-not-a-repo"};
  EXPECT_EQ(error_code("catalogue_add", {{"path", plain.path().string()}}), "KVR-REPO-DISCOVERY-0003");

  // The answer tells whether an entry was removed, so repeating the call succeeds with false
  // instead of failing.
  EXPECT_EQ(call("catalogue_remove", {{"repoId", id}}), Answer::ok("true"));
  EXPECT_EQ(call("catalogue_remove", {{"repoId", id}}), Answer::ok("false"));
  EXPECT_EQ(ok("catalogue_list"), Json::array());
}

TEST_F(CatalogueCommandsTest, ASubmodulePathMustStayInsideItsParent) {
  repo_.commit_file("a.txt", "one\n", "first");
  const std::string id = add(repo_);
  // An absolute path, one that climbs out at once, and one that enters sub first: sub/../../x
  // comes down to ../x, so looking at the first part alone would miss it.
  for (const std::string path : {"/etc", "../elsewhere", "sub/../../x"}) {
    const Answer refused = call("catalogue_open_submodule", {{"parentRepoId", id}, {"path", path}});
    ASSERT_FALSE(refused.success) << path;
    const Json error = Json::parse(refused.json);
    EXPECT_EQ(error["code"], "KVR-OPERATION-0002") << path;
    EXPECT_EQ(error["whatHappened"], "submodule path must stay inside its parent repository") << path;
  }
  EXPECT_EQ(error_code("catalogue_open_submodule", {{"parentRepoId", "nope"}, {"path", "sub"}}),
            "KVR-REPO-DISCOVERY-0001");
}

}  // namespace
}  // namespace kovra_desktop_lib::testing

namespace kovra_desktop_lib::testing {
namespace {

TEST_F(CatalogueCommandsTest, EnvironmentAlwaysWritesItsSixListsAndFlags) {
  const Json environment = ok("environment_get");
  std::vector<std::string> keys;
  for (const auto& [key, value] : environment.items()) keys.push_back(key);
  // Fatal, because the next check takes begin() + 6. Only the first six keys have a fixed order;
  // others may follow them.
  ASSERT_GE(keys.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
            (std::vector<std::string>{"gitRuntimes", "sshAgentRunning", "credentialHelpers", "editors", "lfsAvailable",
                                      "signingTools"}));
  EXPECT_TRUE(environment.contains("selectedGitRuntime")) << "the core runs on the system git";
  EXPECT_FALSE(environment.contains("gitRuntimeProblem"));
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
