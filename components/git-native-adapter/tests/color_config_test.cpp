// A user's colour setting must never reach the output the system parses.
#include <gtest/gtest.h>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "worktree_fixture.hpp"

namespace {

TEST(UserConfiguration, ColourAlwaysDoesNotColourParsedOutput) {
  kovra_testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first");
  repo.write("a.txt", "two\n");
  kovra_testing::write_file(repo.home() / ".gitconfig",
                            kovra_testing::read_file(repo.home() / ".gitconfig") + "[color]\n\tui = always\n");
  worktree_test::ScopedHome home(repo.home());
  const git_native_adapter::GitCli git("git", repo.path());

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"diff"}, {"log", "-1", "--stat"}, {"show", "HEAD"}, {"branch", "-a"}}) {
    auto out = git.run(args);
    ASSERT_TRUE(out) << out.error().to_text();
    EXPECT_EQ(out->stdout.find('\x1b'), std::string::npos) << args[0];
  }
}

}  // namespace
