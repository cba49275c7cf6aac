// The runner's safety settings as a real git honours them.
#include <gtest/gtest.h>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "runner_test_support.hpp"

namespace {

using git_native_adapter::GitCli;
using kovra_testing::GitRepo;
using kovra_testing::ScopedEnv;

class RealGit : public ::testing::Test {
 protected:
  RealGit() : home_({{"HOME", repo_.home().string()}}) { repo_.commit_file("a.txt", "a\n", "first"); }
  GitRepo repo_;
  ScopedEnv home_;
};

TEST_F(RealGit, ForcedConfigurationReachesGit) {
  auto out = GitCli("git", repo_.path()).run({"var", "-l"});
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  const std::string text = out->text();
  for (const char* line : {"core.fsmonitor=false\n", "core.pager=cat\n", "protocol.ext.allow=never\n",
                           "core.hookspath=/dev/null\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(RealGit, SafeModeSwitchesRepositoryHooksOff) {
  repo_.write(".git/hooks/pre-commit", "#!/bin/sh\ntouch hook-ran\necho 'hook says no' >&2\nexit 1\n");
  std::filesystem::permissions(repo_.path() / ".git/hooks/pre-commit", std::filesystem::perms::owner_all);
  repo_.write("b.txt", "b\n");
  repo_.git({"add", "b.txt"});

  auto normal = GitCli("git", repo_.path()).run({"commit", "-q", "-m", "with hooks"});
  ASSERT_FALSE(normal.has_value());
  EXPECT_NE(normal.error().what_happened().find("hook says no"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(repo_.path() / "hook-ran"));
  std::filesystem::remove(repo_.path() / "hook-ran");

  auto safe = GitCli("git", repo_.path(), true).run({"commit", "-q", "-m", "in safe mode"});
  ASSERT_TRUE(safe.has_value()) << safe.error().debug_string();
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / "hook-ran"));
}

TEST_F(RealGit, HistoryReadsNeverRunTheRepositorysTextConversion) {
  repo_.write(".gitattributes", "*.bin diff=conv\n");
  repo_.git({"config", "diff.conv.textconv", "sh -c 'echo CONVERTED-BY-REPOSITORY' --"});
  repo_.commit_file("data.bin", "raw content\n", "binary-ish");
  // The fixture's own git does run the program.
  EXPECT_NE(repo_.git({"show", "HEAD", "--", "data.bin"}).find("CONVERTED-BY-REPOSITORY"), std::string::npos);
  auto out = GitCli("git", repo_.path()).run({"show", "HEAD", "--", "data.bin"});
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_EQ(out->text().find("CONVERTED-BY-REPOSITORY"), std::string::npos);
  EXPECT_NE(out->text().find("+raw content"), std::string::npos);
}

TEST_F(RealGit, LiteralPathspecsKeepAGlobNamedFileFromWideningAnAction) {
  repo_.write("b.txt", "b\n");
  repo_.write("c.txt", "c\n");
  repo_.write("*.txt", "star\n");
  git_native_adapter::RunOptions options;
  options.literal_pathspecs = true;
  auto added = GitCli("git", repo_.path()).run_with_options({"add", "--", "*.txt"}, options);
  ASSERT_TRUE(added.has_value()) << added.error().debug_string();
  EXPECT_EQ(repo_.git({"diff", "--cached", "--name-only"}), "*.txt\n");
}

}  // namespace
