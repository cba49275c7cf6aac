// The environment report on this machine, with stand-in git programs at
// the probed locations, a temporary HOME and a PATH of fake tools.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "environment_info.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace app_core {
namespace {

namespace fs = std::filesystem;
using git_domain::GitRuntimeInfo;

// A script that answers "--version" like git does.
fs::path fake_git_at(const fs::path& path, const std::string& version) {
  // The tests pass nested paths such as usr/bin/git under a new temporary folder, so the parent
  // folders have to be made before the script is written.
  fs::create_directories(path.parent_path());
  // The script does not look at its arguments: whatever it is asked, it prints the version line.
  // That is enough for a version probe, but not for a test that needs git to do work.
  kovra_testing::write_file(path, "#!/bin/sh\necho 'git version " + version + "'\n");
  // owner_all replaces the whole mode with 0700. The owner's execute bit lets the script start,
  // and the cleared group and other bits keep it acceptable as a managed runtime.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Member order matters here. real_git_ is initialised first, while PATH is still the machine's
// own, then the three folders, and env_ last because its values are built from home_ and tools_.
// Moving env_ up would read folders that do not exist yet, and moving real_git_ below it would
// search the fake PATH.
class Environment : public ::testing::Test {
 protected:
  Environment() : env_{{"HOME", home_.path().string()}, {"SSH_AUTH_SOCK", std::nullopt}, {"PATH", tools_.path().string()}} {}

  // The candidate locations are passed in, so a git installed on the machine enters the report
  // only when a test names it. Runtime and problem default to absent, which is the state with
  // nothing resolved.
  git_domain::EnvironmentInfo report(const std::vector<fs::path>& locations,
                                     const std::optional<git_runtime::ResolvedGitRuntime>& runtime = std::nullopt,
                                     const std::optional<git_runtime::GitRuntimeProblem>& problem = std::nullopt) {
    return environment_info_with_candidates(locations, runtime, problem);
  }

  // Found on the real PATH before the test replaces it.
  const fs::path real_git_ = kovra_testing::real_git();
  // Managed runtimes (.kovra/runtimes), .gitconfig and the agent's socket file are all placed
  // below this folder.
  kovra_testing::TempDir home_{"kovra-env-home"};
  kovra_testing::TempDir tools_{"kovra-env-tools"};
  // Stands for the system locations. It lies outside home_, so a git placed here is reported as
  // not managed.
  kovra_testing::TempDir machine_{"kovra-env-machine"};
  kovra_testing::ScopedEnv env_;
};

TEST_F(Environment, WithoutRuntimeTheHighestVersionIsRecommendedAndFirstWinsTies) {
  const auto old_git = fake_git_at(machine_.path() / "usr/bin/git", "2.39.2");
  const auto new_git = fake_git_at(machine_.path() / "usr/local/bin/git", "2.43.0");
  const auto same_git = fake_git_at(machine_.path() / "opt/bin/git", "2.43.0");
  // The missing path is dropped without leaving a gap: four candidates give three entries in the
  // order passed, so index 1 is new_git and index 2 is same_git.
  auto info = report({old_git, machine_.path() / "missing/git", new_git, same_git});
  ASSERT_EQ(info.git_runtimes.size(), 3u);
  // The last two fields are recommended and managed, in that order.
  EXPECT_EQ(info.git_runtimes[0], (GitRuntimeInfo{old_git.string(), "2.39.2", false, false}));
  EXPECT_EQ(info.git_runtimes[1], (GitRuntimeInfo{new_git.string(), "2.43.0", true, false}));
  // An equal version does not take the mark over: 2.43.0 at index 1 keeps it against the 2.43.0
  // that follows.
  EXPECT_FALSE(info.git_runtimes[2].recommended);
  EXPECT_TRUE(info.credential_helpers.empty());
  EXPECT_FALSE(info.lfs_available);
  EXPECT_FALSE(info.selected_git_runtime.has_value());
}

TEST_F(Environment, ABundledRuntimeIsAppendedAsTheOnlyRecommendedManagedEntry) {
  // 2.45.0 is higher than the 2.44.0 under HOME, yet neither is recommended once a bundled runtime
  // is passed.
  const auto system_git = fake_git_at(machine_.path() / "usr/bin/git", "2.45.0");
  const auto own = fake_git_at(home_.path() / ".kovra/runtimes/2.44/bin/git", "2.44.0");
  // A runtime folder without bin/git adds no entry, which is why the count below is three and not
  // four.
  fs::create_directories(home_.path() / ".kovra/runtimes/empty");
  git_runtime::ResolvedGitRuntime bundled{kovra_testing::real_git(), "2.53.0", git_domain::GitRuntimeSource::Bundled,
                                          true};
  auto info = report({system_git}, bundled,
                     git_runtime::GitRuntimeProblem{git_domain::GitRuntimeProblemKind::SidecarMissing, "absent"});
  ASSERT_EQ(info.git_runtimes.size(), 3u);
  EXPECT_EQ(info.git_runtimes[1], (GitRuntimeInfo{own.string(), "2.44.0", false, true}));
  // The order is candidates, then runtimes found under HOME, then the bundled one. Its version is
  // the text given in the struct, not an answer from the program, which may well be another
  // version.
  EXPECT_EQ(info.git_runtimes[2], (GitRuntimeInfo{kovra_testing::real_git().string(), "2.53.0", true, true}));
  EXPECT_FALSE(info.git_runtimes[0].recommended);
  ASSERT_TRUE(info.selected_git_runtime.has_value());
  EXPECT_EQ(info.selected_git_runtime->source, git_domain::GitRuntimeSource::Bundled);
  // A problem is reported beside a selected runtime; the one does not suppress the other.
  ASSERT_TRUE(info.git_runtime_problem.has_value());
  EXPECT_EQ(info.git_runtime_problem->kind, "sidecar-missing");
  const auto json = git_domain::json::to_json(info);
  EXPECT_TRUE(json.contains("selectedGitRuntime"));
  EXPECT_TRUE(json.contains("gitRuntimeProblem"));
}

TEST_F(Environment, AManagedRuntimeOthersCanReplaceIsNeverRun) {
  const fs::path mark = machine_.path() / "ran";
  // Each case loosens one mode only, the folder's or the program's, and leaves the other writable
  // by the owner alone, so each condition is tested separately.
  struct Case {
    std::string name;
    fs::perms folder;
    fs::perms program;
  };
  const std::vector<Case> cases{
      {"folder-writable-by-all", fs::perms::all, fs::perms::owner_all},
      {"program-writable-by-group", fs::perms::owner_all, fs::perms::owner_all | fs::perms::group_write},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = home_.path() / ".kovra/runtimes" / c.name / "bin/git";
    fs::create_directories(program.parent_path());
    kovra_testing::write_file(program, "#!/bin/sh\ntouch '" + mark.string() + "'\necho 'git version 2.44.0'\n");
    fs::permissions(program, c.program);
    // The mode is set explicitly because the one given by create_directories depends on the umask
    // of whoever runs the tests.
    fs::permissions(program.parent_path(), c.folder);
  }
  const auto info = report({});
  EXPECT_FALSE(fs::exists(mark)) << "an untrusted runtime was run";
  // The refused runtimes are left out of the list altogether, not shown as unusable entries.
  for (const auto& runtime : info.git_runtimes) EXPECT_EQ(runtime.path.find(".kovra/runtimes"), std::string::npos);
  // A runtime only this user can change is still probed.
  fake_git_at(home_.path() / ".kovra/runtimes/good/bin/git", "2.45.0");
  // Without this line the folder's mode would come from the umask; a umask of 000 would give 0777,
  // the very mode the first case refuses.
  fs::permissions(home_.path() / ".kovra/runtimes/good/bin", fs::perms::owner_all);
  // Both refused runtimes are still in place, so a count of one shows that each runtime is judged
  // by itself.
  ASSERT_EQ(report({}).git_runtimes.size(), 1u);
}

TEST_F(Environment, AResolvedSystemRuntimeAlreadyListedIsNotDuplicated) {
  const auto git = kovra_testing::real_git();
  git_runtime::ResolvedGitRuntime system{git, "x", git_domain::GitRuntimeSource::System, false};
  // The same path arrives twice, as a candidate and as the resolved runtime. They become one
  // entry, which takes its recommendation from the runtime.
  auto info = report({git}, system);
  ASSERT_EQ(info.git_runtimes.size(), 1u);
  EXPECT_TRUE(info.git_runtimes[0].recommended);
  EXPECT_FALSE(info.git_runtimes[0].managed);
  EXPECT_NE(info.git_runtimes[0].version, "x");  // the probe's answer, not the runtime's text
  // With neither a runtime nor a problem the keys are left out of the JSON, not written as null.
  const auto json = git_domain::json::to_json(report({}));
  EXPECT_FALSE(json.contains("selectedGitRuntime"));
  EXPECT_FALSE(json.contains("gitRuntimeProblem"));
}

TEST_F(Environment, CredentialHelpersComeFromTheGlobalConfigurationWithoutSecrets) {
  kovra_testing::write_file(home_.path() / ".gitconfig",
                            "[credential]\n\thelper = \n\thelper = cache --timeout=60\n\thelper =  libsecret \n"
                            "\thelper = \"!f() { echo password=hunter2; }; f\"\n");
  git_runtime::ResolvedGitRuntime system{kovra_testing::real_git(), "2", git_domain::GitRuntimeSource::System, false};
  auto info = report({}, system);
  // The four configured lines give three entries in order. The empty one is dropped, "cache
  // --timeout=60" and the shell snippet are both masked as "custom helper", and the bare name
  // libsecret is kept after trimming. Masked entries are not merged.
  EXPECT_EQ(info.credential_helpers, (std::vector<std::string>{"custom helper", "libsecret", "custom helper"}));
}

TEST_F(Environment, LfsIsAvailableOnlyWhenTheRuntimeRunsIt) {
  // Only the lfs subcommand is answered here; other calls are handed on to "$G". The two scripts
  // differ in nothing but the result of lfs, so the flag can only follow from that.
  kovra_testing::FakeGit lfs(R"(if [ "$1" = lfs ]; then echo "git-lfs/3.4.0"; exit 0; fi; exec "$G" "$@")");
  kovra_testing::FakeGit no_lfs(R"(if [ "$1" = lfs ]; then exit 1; fi; exec "$G" "$@")");
  auto with = report({}, git_runtime::ResolvedGitRuntime{lfs.program(), "2", git_domain::GitRuntimeSource::System, false});
  auto without =
      report({}, git_runtime::ResolvedGitRuntime{no_lfs.program(), "2", git_domain::GitRuntimeSource::System, false});
  EXPECT_TRUE(with.lfs_available);
  EXPECT_FALSE(without.lfs_available);
}

TEST_F(Environment, SshAgentNeedsAnExistingSocketPath) {
  EXPECT_FALSE(report({}).ssh_agent_running);
  env_.set("SSH_AUTH_SOCK", (home_.path() / "missing.sock").string());
  EXPECT_FALSE(report({}).ssh_agent_running);
  // An empty plain file is enough: the check asks whether the path exists, not whether an agent
  // answers on it.
  kovra_testing::write_file(home_.path() / "agent.sock", "");
  env_.set("SSH_AUTH_SOCK", (home_.path() / "agent.sock").string());
  EXPECT_TRUE(report({}).ssh_agent_running);
}

TEST_F(Environment, SigningToolsAndEditorsFollowThePath) {
  EXPECT_TRUE(report({}).signing_tools.empty());
  // The file is empty, so the tool is found by its name in a PATH folder and not by running it.
  kovra_testing::write_file(tools_.path() / "gpg", "");
  EXPECT_EQ(report({}).signing_tools, std::vector<std::string>{"gpg"});
  kovra_testing::TempDir more("kovra-env-more");
  kovra_testing::write_file(more.path() / "ssh", "");
  fs::create_directory(more.path() / "code");  // a folder is not a program
  // A PATH entry that does not exist is skipped without ending the search: gpg is found in the
  // second folder and ssh in the third.
  env_.set("PATH", "/nonexistent:" + tools_.path().string() + ":" + more.path().string());
  auto info = report({});
  EXPECT_EQ(info.signing_tools, (std::vector<std::string>{"gpg", "ssh"}));
  EXPECT_FALSE(which("code"));
  ASSERT_FALSE(info.editors.empty());
  EXPECT_EQ(info.editors[0].id, "vscode");
  // Editors that are not found stay in the list with available set to false, unlike signing tools,
  // which are listed only when found.
  EXPECT_FALSE(info.editors[0].available);
  // gpg still lies in tools_, but with no PATH at all there is no folder to search.
  env_.set("PATH", std::nullopt);
  EXPECT_FALSE(which("gpg"));
}

}  // namespace
}  // namespace app_core
