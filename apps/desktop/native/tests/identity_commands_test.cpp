/*
 * Drives the identity commands against a real Git repository and checks the JSON that comes back.
 * The fixture makes one commit and registers the repository, and the tests pass the resulting id
 * with their calls. An identity that is written must show up both in the command's answer and in
 * what git itself reads, while the diagnostics are asked for with and without a repository.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

std::string trim_newline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

class IdentityCommandsTest : public CoreCommandsTest {
 protected:
  IdentityCommandsTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    repo_id_ = add(repo_);
  }
  kovra_testing::GitRepo repo_;
  // Declared after repo_ because its initializer reads repo_.home(), and members are built in
  // declaration order.
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_;
};

TEST_F(IdentityCommandsTest, AuthorIdentityIsWrittenAndReadBack) {
  const Json current = ok("git_author_identity_get", {{"repoId", repo_id_}});
  EXPECT_EQ(keys(current), (std::vector<std::string>{"repository", "global", "effective"}));

  const Json update{{"name", "Ada Example"}, {"email", "ada@example.com"}, {"scope", "repository"}};
  const Json saved = ok("git_author_identity_set", {{"repoId", repo_id_}, {"update", update}});
  EXPECT_EQ(saved["repository"], (Json{{"name", "Ada Example"}, {"email", "ada@example.com"}}));
  EXPECT_EQ(saved["effective"]["name"], "Ada Example");
  // Asks git directly, so a command that only echoed its input would fail here.
  EXPECT_EQ(trim_newline(repo_.git({"config", "--local", "user.email"})), "ada@example.com");

  // Email and scope stay valid, so the empty name is the one thing left to refuse.
  Json nameless = update;
  nameless["name"] = "";
  const Answer refused = call("git_author_identity_set", {{"repoId", repo_id_}, {"update", nameless}});
  ASSERT_FALSE(refused.success);
  EXPECT_EQ(Json::parse(refused.json)["whatHappened"], "Git author name cannot be empty.");
}

TEST_F(IdentityCommandsTest, AuthenticationDiagnosticsNameTheRepositoryOnlyWhenGiven) {
  const Json general = ok("git_authentication_diagnostics");
  EXPECT_EQ(keys(general), (std::vector<std::string>{"configRead", "ssh", "https", "remotes"}));
  EXPECT_EQ(general["remotes"], Json::array());
  const Json specific = ok("git_authentication_diagnostics", {{"repoId", repo_id_}});
  EXPECT_EQ(keys(specific), (std::vector<std::string>{"repositoryId", "configRead", "ssh", "https", "remotes"}));
  EXPECT_EQ(specific["repositoryId"], repo_id_);

  const Json identities = ok("identity_list");
  ASSERT_FALSE(identities["credentials"].empty());
  EXPECT_EQ(identities["credentials"][0]["id"], "cr-ssh-agent");
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
