// A user's own settings must never change what the system parses or applies.
#include <gtest/gtest.h>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "worktree_fixture.hpp"

namespace {

// With `color.ui = always` git colours its output even when it isn't writing to a terminal, so a
// plain pipe is no protection here.
TEST(UserConfiguration, ColourAlwaysDoesNotColourParsedOutput) {
  kovra_testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first");
  // Leaves an uncommitted change, so `diff` has lines to colour; with empty output the check would
  // pass without showing anything.
  repo.write("a.txt", "two\n");
  // Appended, so the settings already in the fixture's file stay in force.
  kovra_testing::write_file(repo.home() / ".gitconfig",
                            kovra_testing::read_file(repo.home() / ".gitconfig") + "[color]\n\tui = always\n");
  kovra_testing::ScopedHome home(repo.home());
  const git_native_adapter::GitCli git("git", repo.path());

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"diff"}, {"log", "-1", "--stat"}, {"show", "HEAD"}, {"branch", "-a"}}) {
    auto out = git.run(args);
    ASSERT_TRUE(out) << out.error().to_text();
    // ANSI colour sequences start with the ESC byte, 0x1b.
    EXPECT_EQ(out->stdout.find('\x1b'), std::string::npos) << args[0];
  }
}

TEST(UserConfiguration, WhitespaceFixDoesNotRewriteAppliedLines) {
  kovra_testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first");
  kovra_testing::write_file(repo.home() / ".gitconfig",
                            kovra_testing::read_file(repo.home() / ".gitconfig") + "[apply]\n\twhitespace = fix\n");
  kovra_testing::ScopedHome home(repo.home());
  const git_native_adapter::GitCli git("git", repo.path());
  // The added line ends in two spaces, which `whitespace = fix` would strip, leaving "two\n".
  const std::string patch =
      "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n one\n+two  \n";
  // `--cached` changes the index alone, so the result is read back as `:a.txt`, not from the
  // working file.
  auto out = git.run_with_input_allow_failure({"apply", "--cached", "-"}, patch);
  ASSERT_TRUE(out) << out.error().to_text();
  ASSERT_TRUE(out->success()) << out->stderr;
  EXPECT_EQ(repo.git({"show", ":a.txt"}), "one\ntwo  \n");
}

}  // namespace
