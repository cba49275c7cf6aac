// Git authentication diagnostics from real configuration files in a
// throw-away HOME and repository, and the remote access test's record in the
// catalogue.

#include <fstream>

#include "app_core/providers/git_auth.hpp"
#include "app_store/store.hpp"
#include "git_domain/record.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repo_discovery/open.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app_core::providers;
using git_domain::GitConfigScope;

TEST(GitAuthConfigRecords, ParsesScopeKeyAndValue) {
  const auto records = parse_git_auth_config_records(
      "global\tfile:/h/.gitconfig\tcredential.helper manager\n"
      "LOCAL\tfile:.git/config\tCredential.UseHttpPath\r\n"
      "weird\tx\tcore.sshcommand ssh -i key\twith tab\n"
      "too-short\n");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].scope, GitConfigScope::Global);
  EXPECT_EQ(records[0].value, "manager");
  EXPECT_EQ(records[1].scope, GitConfigScope::Local);
  EXPECT_EQ(records[1].key, "credential.usehttppath");
  EXPECT_EQ(records[1].value, "");
  EXPECT_EQ(records[2].scope, GitConfigScope::Unknown);
  EXPECT_EQ(records[2].value, "ssh -i key\twith tab");
}

class GitAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", repo.home().string());
    env.set("GIT_SSH", std::nullopt);
    env.set("GIT_SSH_COMMAND", std::nullopt);
    env.set("SSH_AUTH_SOCK", std::nullopt);
  }
  git_native_adapter::GitCli git() const { return git_native_adapter::GitCli(kovra_testing::real_git(), repo.path()); }

  kovra_testing::GitRepo repo;
  kovra_testing::ScopedEnv env;
};

TEST_F(GitAuthTest, ReportsHelpersAndSshWithoutSecrets) {
  // The machine's own system configuration may hold URL-specific rules.
  auto baseline = git_authentication_diagnostics(*diagnostics_git_cli(kovra_testing::real_git(), std::nullopt),
                                                 std::nullopt);
  ASSERT_TRUE(baseline);
  repo.git({"config", "--global", "credential.helper", "manager"});
  repo.git({"config", "--add", "credential.helper", "manager"});
  repo.git({"config", "--add", "credential.helper", "/usr/lib/helper --flag"});
  repo.git({"config", "credential.https://example.com.helper", "store"});
  repo.git({"config", "credential.usehttppath", "True"});
  repo.git({"config", "core.sshcommand", "ssh -i /home/me/secret-key"});
  repo.git({"config", "ssh.variant", "PuTTY"});
  repo.git({"remote", "add", "origin", "https://me:hunter2@example.com/x.git"});
  repo.git({"remote", "add", "mirror", "git@example.com:x.git"});
  fs::create_directories(repo.home() / ".ssh");
  std::ofstream(repo.home() / ".ssh" / "config") << "Host *\n";
  env.set("SSH_AUTH_SOCK", (repo.home() / "no-such-agent.sock").string());
  env.set("GIT_SSH_COMMAND", "");

  auto report = git_authentication_diagnostics(git(), std::string("repo-1"));
  ASSERT_TRUE(report) << report.error().debug_string();
  ASSERT_EQ(report->https.helpers.size(), 2u);
  EXPECT_EQ(report->https.helpers[0].name, "manager");
  EXPECT_EQ(report->https.helpers[0].occurrences, 2u);
  EXPECT_EQ(report->https.helpers[0].scopes, (std::vector<GitConfigScope>{GitConfigScope::Global, GitConfigScope::Local}));
  EXPECT_EQ(report->https.helpers[1].name, "custom helper");
  EXPECT_EQ(report->https.host_specific_rules, baseline->https.host_specific_rules + 1);
  EXPECT_EQ(report->https.use_http_path, "enabled");
  EXPECT_EQ(report->https.use_http_path_scope, GitConfigScope::Local);
  EXPECT_EQ(report->ssh.ssh_command, git_domain::GitSshCommandSource::ConfiguredRepositoryBlocked);
  EXPECT_EQ(report->ssh.ssh_variant, git_domain::GitSshVariant::Custom);
  EXPECT_EQ(report->ssh.availability, git_domain::GitAuthAvailability::Unavailable);
  EXPECT_EQ(report->ssh.socket, "missing");
  EXPECT_EQ(report->ssh.ssh_config, git_domain::GitSshConfigMode::CustomConfigPresent);
  EXPECT_EQ(report->ssh.git_ssh_environment, "filtered");
  ASSERT_EQ(report->remotes.size(), 2u);
  const auto& https = report->remotes[1].remote == "origin" ? report->remotes[1] : report->remotes[0];
  EXPECT_EQ(https.effective_helper, "store");
  EXPECT_EQ(https.helper_status, git_domain::GitAuthHelperStatus::Blocked) << "a repository-level helper blocks";

  const std::string json = git_domain::json::write_text(*report);
  for (const char* secret : {"hunter2", "secret-key", "/usr/lib/helper", "--flag"}) {
    EXPECT_EQ(json.find(secret), std::string::npos) << secret << " leaked into " << json;
  }
}

TEST_F(GitAuthTest, WithoutARepositoryNothingMatchesAndNoRemoteIsListed) {
  auto cli = diagnostics_git_cli(kovra_testing::real_git(), std::nullopt);
  ASSERT_TRUE(cli);
  auto report = git_authentication_diagnostics(*cli, std::nullopt);
  ASSERT_TRUE(report) << report.error().debug_string();
  EXPECT_FALSE(report->repository_id);
  EXPECT_TRUE(report->remotes.empty());
  EXPECT_TRUE(report->https.helpers.empty());
  EXPECT_EQ(report->https.use_http_path, "unknown");
  EXPECT_EQ(report->ssh.ssh_command, git_domain::GitSshCommandSource::GitDefault);
  EXPECT_FALSE(report->ssh.ssh_variant);
  EXPECT_EQ(report->ssh.git_ssh_environment, "not-set");
  EXPECT_EQ(report->ssh.ssh_config, git_domain::GitSshConfigMode::Default);

  auto missing = diagnostics_git_cli(std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "KVR-GIT-RUNTIME-0001");
}

TEST_F(GitAuthTest, RemoteTestIsRecordedOnTheCatalogueRemote) {
  kovra_testing::TempDir dir{"kovra-remote-test"};
  auto store = app_store::Store::open(dir.path() / "app.db");
  ASSERT_TRUE(store);
  repo.git({"remote", "add", "origin", "https://127.0.0.1:1/x.git"});
  auto opened = repo_discovery::open_path(kovra_testing::real_git(), repo.path());
  ASSERT_TRUE(opened);
  repo_discovery::Catalogue catalogue(store->clone());
  auto added = catalogue.add(*opened);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->remotes.size(), 1u);
  const auto before = added->remotes[0].auth_state;

  int emitted = 0;
  RemoteTestSteps steps{[&]() -> git_domain::Result<git_domain::Repository> { return *catalogue.get(added->id).value(); },
                        [&] { ++emitted; }};
  auto check = repository_test_remote(git(), added->id, "origin", catalogue, steps);
  ASSERT_TRUE(check) << check.error().debug_string();
  EXPECT_FALSE(check->reachable);
  auto stored = catalogue.get(added->id);
  ASSERT_TRUE(stored && *stored);
  const auto& remote = (*stored)->remotes[0];
  EXPECT_FALSE(remote.is_reachable);
  ASSERT_TRUE(remote.last_access);
  EXPECT_EQ(*remote.last_access, *check);
  if (check->status != git_domain::RemoteAccessStatus::AccessDenied &&
      check->status != git_domain::RemoteAccessStatus::CredentialsRequired) {
    EXPECT_EQ(remote.auth_state, before);
  }
  EXPECT_EQ(emitted, 1);

  repo.git({"remote", "add", "later", "https://127.0.0.1:1/y.git"});
  auto unlisted = repository_test_remote(git(), added->id, "later", catalogue, steps);
  ASSERT_TRUE(unlisted);
  EXPECT_EQ((*catalogue.get(added->id))->remotes.size(), 1u) << "a remote missing from the catalogue is not written";
  EXPECT_EQ(emitted, 2);
}

TEST(ApplyRemoteAccessCheck, StatusDecidesTheCredentialState) {
  git_domain::RemoteInfo remote;
  remote.default_branch = "refs/heads/main";
  remote.auth_state = git_domain::RemoteAuthState::Ok;
  git_domain::RemoteAccessCheck check;
  check.remote = "origin";
  check.status = git_domain::RemoteAccessStatus::AccessDenied;
  apply_remote_access_check(remote, check);
  EXPECT_EQ(remote.auth_state, git_domain::RemoteAuthState::Missing);
  EXPECT_EQ(remote.default_branch, "refs/heads/main");
  check.status = git_domain::RemoteAccessStatus::Network;
  remote.auth_state = git_domain::RemoteAuthState::Expired;
  apply_remote_access_check(remote, check);
  EXPECT_EQ(remote.auth_state, git_domain::RemoteAuthState::Expired);
  EXPECT_FALSE(remote.is_reachable);
  EXPECT_EQ(remote.last_access, check);
}

}  // namespace
