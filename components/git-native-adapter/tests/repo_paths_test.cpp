// Repository paths and the version probe on real repositories.
#include <gtest/gtest.h>

#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repo_state.hpp"
#include "runner_test_support.hpp"

namespace {

using git_native_adapter::GitCli;
using git_native_adapter::RepoPaths;
using kovra_testing::GitRepo;
using kovra_testing::FakeGit;
using kovra_testing::ScopedEnv;

// Resolves symbolic links, so a temporary folder reached through one still equals the path git
// reports. The path must exist: canonical throws otherwise, so an expectation naming a missing
// folder fails its test rather than comparing unequal.
std::filesystem::path canon(const std::filesystem::path& p) { return std::filesystem::canonical(p); }

TEST(RepoPaths, TopFolderOfAnOrdinaryRepository) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  auto paths = GitCli("git", repo.path()).repo_paths();
  ASSERT_TRUE(paths.has_value()) << paths.error().debug_string();
  // The fields are the git directory, the common directory, the worktree and the bare flag, in
  // that order. The first two coincide here; they part only for a linked worktree.
  EXPECT_EQ(*paths, (RepoPaths{canon(repo.path() / ".git"), canon(repo.path() / ".git"), canon(repo.path()), false}));
}

TEST(RepoPaths, SubfolderResolvesTheRelativeCommonDirectoryFromThere) {
  GitRepo repo;
  repo.commit_file("src/lib/a.txt", "a\n", "first");
  // From src/lib git gives the common directory as "../../.git". That is right only when joined to
  // the folder git ran in; joined to the test process's own folder it would point elsewhere.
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
  // The repository folder is itself the git directory, with no ".git" below it. The absent
  // worktree is an empty optional, not an error and not an empty path.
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
  // The linked worktree has its own HEAD and index under .git/worktrees/feature, while refs and
  // objects stay in the main .git. Code that looks for refs in the first path would therefore miss
  // them.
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
  // In a submodule ".git" is a file pointing here, so the git directory cannot be had by appending
  // ".git" to the worktree. Unlike a linked worktree, a submodule is a whole repository, and its
  // common directory is this same folder.
  const auto modules = canon(app.path() / ".git" / "modules" / "vendor" / "lib");
  EXPECT_EQ(*paths, (RepoPaths{modules, modules, canon(app.path() / "vendor" / "lib"), false}));
}

TEST(RepoPaths, FolderOutsideAnyRepositoryFailsWithGitsError) {
  kovra_testing::TempDir plain("kovra-plain");
  const GitCli git("git", plain.path());
  auto paths = git.repo_paths();
  ASSERT_FALSE(paths.has_value());
  EXPECT_EQ(paths.error().code(), "KVR-GIT-RUNTIME-0003");
  // The message names the single failing question, although the ordinary read puts four in one
  // command. The check stops after "fatal: " because the rest is git's own wording.
  EXPECT_NE(paths.error().what_happened().find("`git rev-parse --absolute-git-dir` exited with exit code 128: fatal: "),
            std::string::npos);
  EXPECT_FALSE(git.absolute_git_dir().has_value());
}

TEST(RepoPaths, InsideTheGitDirectoryTheWorktreeQueryFails) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  // Within .git the repository is found and is not bare, yet git refuses to name a top folder.
  // That must surface as an error: an empty worktree is kept for bare repositories.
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

// Folder names that a reading of git's answers line by line, or trimmed,
// would get wrong.
class UnusualFolderNames : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusualFolderNames, PathsAndFactsComeBackWhole) {
  GitRepo base;
  kovra_testing::ScopedHome home(base.home());
  kovra_testing::TempDir place("kovra-names");
  const std::filesystem::path top = place.path() / GetParam();
  // Adding a suffix moves the odd character inside the name, so "ends in a blank " becomes "ends
  // in a blank linked". Only the main folder tests a trailing blank or newline.
  const std::filesystem::path linked = place.path() / (std::string(GetParam()) + "linked");
  std::filesystem::create_directories(top);
  GitRepo repo(top, base.shared_home());
  repo.git({"init", "-q", "-b", "main"});

  // Unborn HEAD first: nothing asked depends on a commit.
  auto unborn = git_native_adapter::repo_state::read_facts(GitCli("git", top));
  ASSERT_TRUE(unborn) << unborn.error().debug_string();
  EXPECT_EQ(unborn->git_dir, top / ".git");
  EXPECT_EQ(unborn->toplevel, top);
  // Comparing with a filled optional means that an unknown answer fails as well as a wrong one.
  EXPECT_EQ(unborn->is_shallow, std::optional<bool>(false));

  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"worktree", "add", "-q", "-b", "feature", linked.string()});
  struct From {
    std::filesystem::path cwd;
    RepoPaths expected;
  };
  // git names the linked worktree's own folder after a cleaned-up name; its
  // ".git" file says which.
  std::string pointer = kovra_testing::read_file(linked / ".git");
  ASSERT_TRUE(pointer.starts_with("gitdir: ") && pointer.ends_with("\n")) << pointer;
  // Drops the 8 characters of "gitdir: " and the one final newline. For "gitdir: /r/x\n", 13
  // characters long, it keeps 13 - 9 = 4, "/r/x". Newlines within the path stay, which reading a
  // single line would lose.
  const std::filesystem::path admin = pointer.substr(8, pointer.size() - 9);
  for (const From& from : {From{top, RepoPaths{canon(top / ".git"), canon(top / ".git"), canon(top), false}},
                           From{linked, RepoPaths{canon(admin), canon(top / ".git"), canon(linked), false}}}) {
    const GitCli git("git", from.cwd);
    auto paths = git.repo_paths();
    ASSERT_TRUE(paths) << paths.error().debug_string();
    EXPECT_EQ(*paths, from.expected);
    auto git_dir = git.absolute_git_dir();
    ASSERT_TRUE(git_dir) << git_dir.error().debug_string();
    EXPECT_EQ(canon(*git_dir), from.expected.git_dir);

    auto facts = git_native_adapter::repo_state::read_facts(git);
    ASSERT_TRUE(facts) << facts.error().debug_string();
    EXPECT_EQ(canon(facts->git_dir), from.expected.git_dir);
    EXPECT_EQ(canon(facts->common_dir), from.expected.common_dir);
    EXPECT_EQ(canon(facts->toplevel), from.expected.worktree);
    EXPECT_EQ(facts->is_shallow, std::optional<bool>(false));
    // A SHA-1 object name is 20 bytes, written as 40 hex digits.
    EXPECT_EQ(facts->hash_bytes, 20U);

    auto kind = git.operation_in_progress_kind();
    ASSERT_TRUE(kind) << kind.error().debug_string();
    EXPECT_FALSE(kind->has_value());
    auto worktrees = git.worktree_entries();
    ASSERT_TRUE(worktrees) << worktrees.error().debug_string();
    ASSERT_EQ(worktrees->size(), 2U);
    // git lists the main worktree first wherever it is asked from, so the linked one is at index 1
    // in both rounds. The size assertion above keeps the index in range.
    EXPECT_EQ(canon((*worktrees)[1].path), canon(linked));
  }
  auto status = GitCli("git", linked).status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  // "feature" was created from main's only commit and nothing was committed since, so both
  // worktrees have the same head.
  EXPECT_EQ(status->head_oid, std::optional<std::string>(repo.head()));
}

// The last name holds an empty line, which is also what separates records in git's line-based
// worktree listing.
INSTANTIATE_TEST_SUITE_P(Names, UnusualFolderNames,
                         ::testing::Values("new\nline", "ends in a blank ", "ends in a newline\n",
                                           "two\n\nnewlines"));

TEST(RepoPaths, EachAnswerTakesOneGitRun) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::LoggingGit logging;
  const GitCli git(logging.program(), repo.path());
  ASSERT_TRUE(git.repo_paths());
  EXPECT_EQ(logging.runs(), std::vector<std::string>{
                                "rev-parse --absolute-git-dir --git-common-dir --is-bare-repository --show-toplevel"});
  // Without this the earlier run would still be in the log, and the next check would see
  // "rev-parse" twice.
  logging.clear();
  ASSERT_TRUE(git_native_adapter::repo_state::read_facts(git));
  EXPECT_EQ(logging.subcommands(), std::vector<std::string>{"rev-parse"});

  GitRepo::Options options;
  options.bare = true;
  GitRepo bare(options);
  logging.clear();
  auto paths = GitCli(logging.program(), bare.path()).repo_paths();
  ASSERT_TRUE(paths) << paths.error().debug_string();
  EXPECT_EQ(*paths, (RepoPaths{canon(bare.path()), canon(bare.path()), std::nullopt, true}));
  // git has no top folder to give for a bare repository, yet the answer must come without a second
  // run.
  EXPECT_EQ(logging.subcommands(), std::vector<std::string>{"rev-parse"});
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
  // The answer differs from git's usual one by the capital letter and the surrounding white space.
  // The error quotes it trimmed.
  FakeGit fake("printf '\\n  Git version 2.43.0  \\n'");
  auto version = GitCli::probe_version(fake.program());
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().code(), "KVR-GIT-RUNTIME-0002");
  EXPECT_EQ(version.error().what_happened(), "`git --version` returned \"Git version 2.43.0\", which could not be parsed.");
}

TEST(Version, RunsInTheTemporaryDirectory) {
  // Puts the name of the folder it runs in into the version, so the parsed result tells where the
  // probe ran. It also relies on the parser keeping what follows "9.9.9".
  FakeGit fake("echo \"git version 9.9.9-$(basename \"$(pwd)\")\"");
  kovra_testing::TempDir temp("kovra-tmpdir");
  ScopedEnv env({{"TMPDIR", temp.path().string()}});
  auto version = GitCli(fake.program(), "/nonexistent").version();
  ASSERT_TRUE(version.has_value()) << version.error().debug_string();
  EXPECT_EQ(*version, "9.9.9-" + temp.path().filename().string());
}

}  // namespace
