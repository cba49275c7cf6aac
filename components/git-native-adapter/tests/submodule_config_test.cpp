// The configuration of a submodule's Git folder is the repository's choice
// as much as the superproject's: a run that enters the submodule (a status
// asking whether it is modified, a fetch that recurses) must not run the
// programs it names. Each test first shows with plain git that the route is
// real.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace submodule_config_test {

namespace fs = std::filesystem;
using git_native_adapter::GitCli;
using kovra_testing::GitRepo;
using kovra_testing::ScopedEnv;

std::string marking(const fs::path& marker, const std::string& tail = "cat") {
  return "touch '" + marker.string() + "'; " + tail;
}

// A superproject with one submodule "sub" whose .txt files go through the
// filter "evil", either kept in the superproject's Git folder (as git makes
// submodules) or with a Git folder of its own inside its working tree.
struct Superproject {
  GitRepo source;
  GitRepo super{GitRepo::Options{}};
  fs::path marker = source.home() / "program-ran";
  fs::path sub_git_dir;

  explicit Superproject(bool own_git_folder) {
    source.write(".gitattributes", "*.txt filter=evil\n");
    source.commit_file("a.txt", "a\n", "sub");
    super.commit_file("top.txt", "t\n", "top");
    if (own_git_folder) {
      super.git({"clone", "-q", source.path().string(), "sub"});
      super.git({"add", "sub"});
      sub_git_dir = super.path() / "sub" / ".git";
    } else {
      super.git({"submodule", "add", "-q", source.path().string(), "sub"});
      sub_git_dir = super.path() / ".git" / "modules" / "sub";
    }
    super.git({"commit", "-q", "-m", "add sub"});
  }
  void set_in_sub(const std::string& key, const std::string& value) {
    super.git({"--git-dir=" + sub_git_dir.string(), "config", key, value});
  }
  // Same size, new content: the submodule's status must clean it to compare.
  void change_sub_file(const std::string& content) { super.write("sub/a.txt", content); }
};

struct LayoutCase {
  const char* name;
  bool own_git_folder;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class SubmoduleFilter : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SubmoduleFilter, AStatusThatEntersTheSubmoduleRunsNoProgramItsConfigurationNamed) {
  Superproject p(GetParam().own_git_folder);
  ScopedEnv env({{"HOME", p.super.home().string()}});
  const GitCli git("git", p.super.path());
  // Read before the submodule names a program, so a plan kept from then
  // would miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(git.status_with_numstat().has_value());

  p.set_in_sub("filter.evil.clean", marking(p.marker));
  p.change_sub_file("b\n");
  p.super.git({"status", "--porcelain=v2"});
  EXPECT_TRUE(fs::exists(p.marker)) << "plain git ran no filter: the route is not real";
  fs::remove(p.marker);

  p.change_sub_file("c\n");
  const auto status = git.status_with_numstat();
  ASSERT_TRUE(status.has_value()) << status.error().debug_string();
  const auto raw = git.run({"status", "--porcelain=v2"});
  ASSERT_TRUE(raw.has_value()) << raw.error().debug_string();
  (void)git.run_allow_failure({"diff", "--numstat"});
  (void)git.submodule_entries();
  EXPECT_FALSE(fs::exists(p.marker));
  // The submodule's modified content is still reported.
  EXPECT_NE(raw->stdout.find("S.M. 160000"), std::string::npos) << raw->stdout;
}

// A submodule whose configuration is harmless costs its one listing once:
// later runs use what was read while its files stay as they were.
TEST_P(SubmoduleFilter, TheSubmoduleConfigurationIsReadAgainOnlyWhenItChanged) {
  Superproject p(GetParam().own_git_folder);
  ScopedEnv env({{"HOME", p.super.home().string()}});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const GitCli git("git", p.super.path());
  using git_native_adapter::program_config::reads_so_far;
  ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  const auto settled = reads_so_far();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  EXPECT_EQ(reads_so_far(), settled);

  p.set_in_sub("filter.evil.process", marking(p.marker));
  ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  EXPECT_GT(reads_so_far(), settled);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SubmoduleFilter,
                         ::testing::Values(LayoutCase{"kept_by_the_superproject", false},
                                           LayoutCase{"own_git_folder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SubmoduleFetch, AFetchThatRecursesIsRefusedWhenTheSubmoduleNamesAnUploadProgram) {
  Superproject p(false);
  p.super.git({"remote", "add", "origin", p.super.path().string()});
  p.super.git({"config", "fetch.recurseSubmodules", "true"});
  p.set_in_sub("remote.origin.uploadpack", marking(p.marker, "git-upload-pack \"$@\""));
  (void)p.super.git_result({"fetch", "origin"});
  EXPECT_TRUE(fs::exists(p.marker)) << "plain git ran no upload program: the route is not real";
  fs::remove(p.marker);

  ScopedEnv env({{"HOME", p.super.home().string()}});
  const GitCli git("git", p.super.path());
  const auto fetched = git.run_allow_failure({"fetch", "origin"});
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().code(), "KVR-REMOTE-0413");
  EXPECT_NE(fetched.error().what_happened().find("remote.origin.uploadpack"), std::string::npos);
  EXPECT_TRUE(git.status_with_numstat().has_value());
  EXPECT_FALSE(fs::exists(p.marker));
}

// The index decides which checked-out folders git enters: a commit that
// leaves its submodules alone costs no new reading of the configuration,
// while a repository with a Git folder of its own that is staged later (as
// "stage all" would) is covered from the next run on.
TEST(SubmoduleFilter, AnEmbeddedRepositoryStagedAfterTheReadIsCoveredFromTheNextRun) {
  GitRepo source;
  source.write(".gitattributes", "*.txt filter=evil\n");
  source.commit_file("a.txt", "a\n", "sub");
  GitRepo super;
  super.commit_file("top.txt", "t\n", "top");
  const fs::path marker = super.home() / "program-ran";
  ScopedEnv env({{"HOME", super.home().string()}});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const GitCli git("git", super.path());
  using git_native_adapter::program_config::reads_so_far;
  ASSERT_TRUE(git.status_with_numstat().has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  const auto settled = reads_so_far();
  super.commit_file("top.txt", "u\n", "second");
  ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  EXPECT_EQ(reads_so_far(), settled);

  super.git({"clone", "-q", source.path().string(), "inner"});
  super.git({"--git-dir=" + (super.path() / "inner" / ".git").string(), "config", "filter.evil.clean",
             marking(marker)});
  ASSERT_TRUE(git.run({"add", "inner"}).has_value());
  super.write("inner/a.txt", "b\n");
  super.git({"status", "--porcelain=v2"});
  EXPECT_TRUE(fs::exists(marker)) << "plain git ran no filter: the route is not real";
  fs::remove(marker);

  super.write("inner/a.txt", "c\n");
  ASSERT_TRUE(git.status_with_numstat().has_value());
  (void)git.run_allow_failure({"diff"});
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace submodule_config_test
