// Repository paths and the version probe on real repositories.
#include <gtest/gtest.h>

#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "runner_test_support.hpp"

namespace {

using git_native_adapter::GitCli;
using git_native_adapter::RepoPaths;
using kovra_testing::GitRepo;
using kovra_testing::FakeGit;
using kovra_testing::ScopedEnv;

std::filesystem::path canon(const std::filesystem::path& p) { return std::filesystem::canonical(p); }

TEST(RepoPaths, TopFolderOfAnOrdinaryRepository) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  auto paths = GitCli("git", repo.path()).repo_paths();
  ASSERT_TRUE(paths.has_value()) << paths.error().debug_string();
  EXPECT_EQ(*paths, (RepoPaths{canon(repo.path() / ".git"), canon(repo.path() / ".git"), canon(repo.path()), false}));
}

TEST(RepoPaths, SubfolderResolvesTheRelativeCommonDirectoryFromThere) {
  GitRepo repo;
  repo.commit_file("src/lib/a.txt", "a\n", "first");
  auto paths = GitCli("git", repo.path() / "src" / "lib").repo_paths();
  ASSERT_TRUE(paths.has_value()) << paths.error().debug_string();
  EXPECT_EQ(*paths, (RepoPaths{canon(repo.path() / ".git"), canon(repo.path() / ".git"), canon(repo.path()), false}));
}

TEST(RepoPaths, BareRepositoryHasNoWorktree) {
  GitRepo::Options options;
  options.bare = true;
  GitRepo repo(options);
  auto paths = GitCli("git", repo.path()).repo_paths();
  ASSERT_TRUE(paths.has_value()) << paths.error().debug_string();
  EXPECT_EQ(*paths, (RepoPaths{canon(repo.path()), canon(repo.path()), std::nullopt, true}));
}

TEST(RepoPaths, LinkedWorktreeSharesTheMainCommonDirectory) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::TempDir outside("kovra-wt");
  const auto worktree = outside.path() / "feature";
  repo.git({"worktree", "add", "-q", "-b", "feature", worktree.string()});
  auto paths = GitCli("git", worktree).repo_paths();
  ASSERT_TRUE(paths.has_value()) << paths.error().debug_string();
  EXPECT_EQ(*paths, (RepoPaths{canon(repo.path() / ".git" / "worktrees" / "feature"), canon(repo.path() / ".git"),
                               canon(worktree), false}));
}

TEST(RepoPaths, SubmoduleKeepsItsDataInTheSuperprojectsModules) {
  GitRepo library;
  library.commit_file("lib.txt", "lib\n", "library");
  GitRepo app;
  app.commit_file("app.txt", "app\n", "app");
  app.git({"submodule", "add", "-q", library.path().string(), "vendor/lib"});
  auto paths = GitCli("git", app.path() / "vendor" / "lib").repo_paths();
  ASSERT_TRUE(paths.has_value()) << paths.error().debug_string();
  const auto modules = canon(app.path() / ".git" / "modules" / "vendor" / "lib");
  EXPECT_EQ(*paths, (RepoPaths{modules, modules, canon(app.path() / "vendor" / "lib"), false}));
}

TEST(RepoPaths, FolderOutsideAnyRepositoryFailsWithGitsError) {
  kovra_testing::TempDir plain("kovra-plain");
  const GitCli git("git", plain.path());
  auto paths = git.repo_paths();
  ASSERT_FALSE(paths.has_value());
  EXPECT_EQ(paths.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_NE(paths.error().what_happened().find("`git rev-parse --absolute-git-dir` exited with exit code 128: fatal: "),
            std::string::npos);
  EXPECT_FALSE(git.absolute_git_dir().has_value());
}

TEST(RepoPaths, InsideTheGitDirectoryTheWorktreeQueryFails) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  auto paths = GitCli("git", repo.path() / ".git").repo_paths();
  ASSERT_FALSE(paths.has_value());
  EXPECT_NE(paths.error().what_happened().find("rev-parse --show-toplevel"), std::string::npos);
}

TEST(RepoPaths, AbsoluteGitDirIsGitsAnswerTrimmed) {
  GitRepo repo;
  auto dir = GitCli("git", repo.path()).absolute_git_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().debug_string();
  EXPECT_EQ(canon(*dir), canon(repo.path() / ".git"));
  EXPECT_FALSE(dir->string().ends_with("\n"));
}

TEST(Version, ProbesTheRealProgram) {
  auto expected = kovra_testing::run_command({"git", "--version"});
  auto version = GitCli::probe_version("git");
  ASSERT_TRUE(version.has_value()) << version.error().debug_string();
  EXPECT_EQ(std::optional<std::string>(*version), git_native_adapter::cli::parse_version(expected.out));
  // The runner's own folder is not used: a folder that is gone is no obstacle.
  const GitCli gone("git", "/nonexistent/kovra/folder");
  auto again = gone.version();
  ASSERT_TRUE(again.has_value()) << again.error().debug_string();
  EXPECT_EQ(*again, *version);
}

TEST(Version, UnrecognisedAnswerIsReportedWithTheAnswer) {
  FakeGit fake("printf '\\n  Git version 2.43.0  \\n'");
  auto version = GitCli::probe_version(fake.program());
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().code(), "KVR-GIT-RUNTIME-0002");
  EXPECT_EQ(version.error().what_happened(), "`git --version` returned \"Git version 2.43.0\", which could not be parsed.");
}

TEST(Version, RunsInTheTemporaryDirectory) {
  FakeGit fake("echo \"git version 9.9.9-$(basename \"$(pwd)\")\"");
  kovra_testing::TempDir temp("kovra-tmpdir");
  ScopedEnv env({{"TMPDIR", temp.path().string()}});
  auto version = GitCli(fake.program(), "/nonexistent").version();
  ASSERT_TRUE(version.has_value()) << version.error().debug_string();
  EXPECT_EQ(*version, "9.9.9-" + temp.path().filename().string());
}

}  // namespace
