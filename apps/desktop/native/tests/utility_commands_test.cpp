#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

class UtilityCommandsTest : public CoreCommandsTest {
 protected:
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
  EXPECT_EQ(error_code("util_file_location", {{"repoId", id}, {"path", "../outside"}}), "KVR-OPERATION-0002");
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
