/*
 * Drives the util_* commands through the shared fixture against a temporary repository, checking
 * which paths they accept. A test commits a file, adds the repository to get its id, then reads
 * either the answer or the refusal's whatHappened text.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

class UtilityCommandsTest : public CoreCommandsTest {
 protected:
  // Must stay declared before home_, whose initializer calls repo_.home(); members are built in
  // declaration order.
  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(UtilityCommandsTest, FileLocationResolvesInsideTheRepositoryOnly) {
  repo_.commit_file("dir/a.txt", "one\n", "first");
  const std::string id = add(repo_);
  const Json location = ok("util_file_location", {{"repoId", id}, {"path", "dir/a.txt"}});
  EXPECT_EQ(location["name"], "a.txt");
  EXPECT_EQ(location["relativePath"], "dir/a.txt");
  EXPECT_EQ(location["exists"], true);
  EXPECT_EQ(ok("util_file_location", {{"repoId", id}, {"path", "dir/none.txt"}})["exists"], false);

  // A doubled slash is not traversal: the path is accepted and echoed as sent, not collapsed to
  // dir/a.txt.
  const Json nested = ok("util_file_location", {{"repoId", id}, {"path", "dir//a.txt"}});
  EXPECT_EQ(nested["relativePath"], "dir//a.txt");
  EXPECT_EQ(nested["exists"], true);

  for (const std::string path : {"../outside.txt", "./a.txt", "/etc/hosts", ""}) {
    const Answer refused = call("util_file_location", {{"repoId", id}, {"path", path}});
    ASSERT_FALSE(refused.success) << path;
    EXPECT_EQ(Json::parse(refused.json)["whatHappened"],
              "the file path must be a repository-relative path without traversal")
        << path;
  }
  // The name "escape" has nothing textually wrong, so it passes the check above and is refused
  // only once the link is followed, with a different message.
  std::filesystem::create_symlink("/etc/hosts", repo_.path() / "escape");
  const Answer escaped = call("util_file_location", {{"repoId", id}, {"path", "escape"}});
  ASSERT_FALSE(escaped.success);
  EXPECT_EQ(Json::parse(escaped.json)["whatHappened"], "the file resolves outside the repository working directory");
}

TEST_F(UtilityCommandsTest, LaunchersRefuseBeforeStartingAnythingForMissingFiles) {
  repo_.commit_file("dir/a.txt", "one\n", "first");
  const std::string id = add(repo_);
  for (const std::string command : {"util_open_file", "util_reveal_file", "util_open_file_editor"}) {
    // "dir" exists because dir/a.txt was committed, yet a directory gets the same refusal as a
    // missing file.
    for (const std::string path : {"dir/none.txt", "dir"}) {
      const Answer refused = call(command, {{"repoId", id}, {"path", path}});
      ASSERT_FALSE(refused.success) << command << " " << path;
      EXPECT_EQ(Json::parse(refused.json)["whatHappened"], "the file does not exist in the current working directory")
          << command << " " << path;
    }
  }
  // These take only a repoId, so an id that was never added is what stops them.
  for (const std::string command : {"util_reveal", "util_open_terminal", "util_open_editor"}) {
    EXPECT_EQ(error_code(command, {{"repoId", "nope"}}), "KVR-REPO-DISCOVERY-0001") << command;
  }
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
