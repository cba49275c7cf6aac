#include <gtest/gtest.h>

#include "git_domain/auth_diagnostics.hpp"
#include "git_domain/git_runtime.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain;
using git_domain::json::write_text;

std::vector<EditorInfo> editors() {
  return {EditorInfo{"vscode", "Visual Studio Code", true}, EditorInfo{"cursor", "Cursor", false},
          EditorInfo{"zed", "Zed", false}};
}

constexpr std::string_view kEditorsJson =
    R"([{"id":"vscode","name":"Visual Studio Code","available":true},{"id":"cursor","name":"Cursor","available":false},)"
    R"({"id":"zed","name":"Zed","available":false}])";

TEST(EnvironmentInfoJson, FullAndWithoutRuntime) {
  EnvironmentInfo full{{GitRuntimeInfo{"/usr/bin/git", "2.43.0", true, false}},
                       true,
                       {"store", "custom helper"},
                       editors(),
                       true,
                       {"gpg", "ssh"},
                       SelectedGitRuntime{"/usr/bin/git", "2.43.0", GitRuntimeSource::System, false},
                       GitRuntimeProblemInfo{"sidecar-missing", "No runtime is shipped.", "Install Git.", std::nullopt}};
  EXPECT_EQ(write_text(full),
            std::string(R"({"gitRuntimes":[{"path":"/usr/bin/git","version":"2.43.0","recommended":true,)"
                        R"("managed":false}],"sshAgentRunning":true,"credentialHelpers":["store","custom helper"],)"
                        R"("editors":)") +
                std::string(kEditorsJson) +
                R"(,"lfsAvailable":true,"signingTools":["gpg","ssh"],)"
                R"("selectedGitRuntime":{"path":"/usr/bin/git","version":"2.43.0","source":"system","verified":false},)"
                R"("gitRuntimeProblem":{"kind":"sidecar-missing","detail":"No runtime is shipped.",)"
                R"("remedy":"Install Git."}})");
  // No usable Git: empty lists, no selected runtime key.
  EnvironmentInfo none{};
  none.editors = editors();
  none.git_runtime_problem = GitRuntimeProblemInfo{"no-git-found", "d", "r", false};
  records_test::expect_golden(none,
            std::string(R"({"gitRuntimes":[],"sshAgentRunning":false,"credentialHelpers":[],"editors":)") +
                std::string(kEditorsJson) +
                R"(,"lfsAvailable":false,"signingTools":[],)"
                R"("gitRuntimeProblem":{"kind":"no-git-found","detail":"d","remedy":"r",)"
                R"("commandLineToolsReachFloor":false}})");
  EXPECT_EQ(write_text(GitRuntimeProblemKind::SidecarWrongArchitecture), R"("sidecar-wrong-architecture")");
  EXPECT_EQ(write_text(GitRuntimeSource::Bundled), R"("bundled")");
  records_test::expect_golden(full, write_text(full));
}

TEST(GitRuntimeList, VersionOrder) {
  EXPECT_TRUE(compare_git_versions("2.10.0", "2.9.5") > 0);
  EXPECT_TRUE(compare_git_versions("2.43.0", "2.43") > 0);
  EXPECT_TRUE(compare_git_versions("2.43.0", "2.43.0") == 0);
  EXPECT_TRUE(compare_git_versions("2.x", "2.0") == 0);
  EXPECT_TRUE(compare_git_versions("2.40rc1", "2.40") == 0);
  EXPECT_TRUE(compare_git_versions("", "0.0") < 0);
  EXPECT_TRUE(compare_git_versions("2.99999999999999999999999", "2.1") > 0);
}

TEST(GitRuntimeList, RecommendedEntry) {
  struct Case {
    const char* name;
    std::vector<GitRuntimeInfo> found;
    std::optional<SelectedGitRuntime> selected;
    std::vector<GitRuntimeInfo> expected;
  };
  const std::vector<Case> cases{
      {"NewestWithoutSelection",
       {{"/usr/bin/git", "2.39.5", false, false}, {"/usr/local/bin/git", "2.43.0", false, false}},
       std::nullopt,
       {{"/usr/bin/git", "2.39.5", false, false}, {"/usr/local/bin/git", "2.43.0", true, false}}},
      {"LongerVersionWins",
       {{"/a", "2.43.0", false, false}, {"/b", "2.43", false, false}},
       std::nullopt,
       {{"/a", "2.43.0", true, false}, {"/b", "2.43", false, false}}},
      {"EqualVersionsFirstWins",
       {{"/a", "2.43.0", false, false}, {"/b", "2.43.0", false, true}},
       std::nullopt,
       {{"/a", "2.43.0", true, false}, {"/b", "2.43.0", false, true}}},
      {"SelectedSystemGitNotListedTwice",
       {{"/usr/bin/git", "2.39.5", false, false}, {"/usr/local/bin/git", "2.43.0", false, false}},
       SelectedGitRuntime{"/usr/bin/git", "2.39.5", GitRuntimeSource::System, false},
       {{"/usr/bin/git", "2.39.5", true, false}, {"/usr/local/bin/git", "2.43.0", false, false}}},
      {"SelectedShippedRuntimeAppended",
       {{"/usr/bin/git", "2.45.0", false, false}},
       SelectedGitRuntime{"/opt/kovra/git/bin/git", "2.44.1", GitRuntimeSource::Bundled, true},
       {{"/usr/bin/git", "2.45.0", false, false}, {"/opt/kovra/git/bin/git", "2.44.1", true, true}}},
      {"EmptyList", {}, std::nullopt, {}},
  };
  for (auto c : cases) {
    complete_runtime_list(c.found, c.selected);
    EXPECT_EQ(c.found, c.expected) << c.name;
  }
}

TEST(CredentialHelpers, ShownOnlyBySafeName) {
  const auto helpers = credential_helpers_from_config(
      "store\n\n   \n  cache --timeout=300\n/usr/lib/git-core/git-credential-libsecret\n"
      "!f() { echo password=ghp_0123456789abcdef; }; f\nlibsecret");
  EXPECT_EQ(helpers,
            (std::vector<std::string>{"store", "custom helper", "custom helper", "custom helper", "libsecret"}));
  for (const auto& h : helpers) EXPECT_EQ(h.find("ghp_"), std::string::npos);
  EXPECT_TRUE(credential_helpers_from_config("").empty());
}

TEST(CredentialHelpers, SafeNameRule) {
  const std::string eighty(80, 'a');
  std::string eighty_accented;
  for (int i = 0; i < 80; ++i) eighty_accented += "é";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"store", "store"},
      {"  osxkeychain\t", "osxkeychain"},
      {"manager-core", "manager-core"},
      {"naïve", "naïve"},
      {eighty, eighty},
      {eighty_accented, eighty_accented},  // characters are counted, not bytes
      {eighty + "a", "custom helper"},
      {"", "custom helper"},
      {"   ", "custom helper"},
      {"!f() { echo x; }; f", "custom helper"},
      {"/usr/bin/helper", "custom helper"},
      {"C:\\helper.exe", "custom helper"},
      {"cache --timeout=300", "custom helper"},
      {"a\xC2\xA0" "b", "custom helper"},  // no-break space is white space
      {"a\x7F" "b", "custom helper"},
      {"a\xC2\x85" "b", "custom helper"},
      {"a\x01" "b", "custom helper"},
      {"a\xFF" "b", "custom helper"},  // ill-formed UTF-8 is never shown
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(safe_helper_name(value), shown) << value;
}

TEST(AuthDiagnostics, PasswordRemovedFromUrlsHandedToGit) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://user:tok@example.com/r.git", "https://user@example.com/r.git"},
      {"https://:tok@example.com/r.git", "https://@example.com/r.git"},
      {"https://u:p@example.com:8443/a@b", "https://u@example.com:8443/a@b"},
      {"https://u%40x:p@ss@example.com/", "https://u%40x@example.com/"},
      {"https://u:p:q@example.com", "https://u@example.com"},
      {"https://user@example.com/r.git", "https://user@example.com/r.git"},
      {"https://example.com:443/r.git", "https://example.com:443/r.git"},
      {"https://example.com/a:b@c", "https://example.com/a:b@c"},
      {"git@example.com:o/r.git", "git@example.com:o/r.git"},
      {"", ""},
  };
  for (const auto& [url, safe] : cases) EXPECT_EQ(url_without_password(url), safe) << url;
}

using Entries = std::vector<GitConfigEntry>;

TEST(AuthDiagnostics, HelpersMergeBySafeName) {
  const Entries entries{{"credential.helper", "store", GitConfigScope::Global},
                        {"credential.helper", "  ", GitConfigScope::Local},
                        {"credential.helper", "/usr/bin/h", GitConfigScope::System},
                        {"credential.helper", "store", GitConfigScope::Local},
                        {"credential.helper", "!f() { echo token; }; f", GitConfigScope::Global},
                        {"credential.https://example.com.helper", "cache", GitConfigScope::Global},
                        {"credential.https://other.example.helper", "", GitConfigScope::Global},
                        {"credential.usehttppath", "YES", GitConfigScope::Global}};
  const auto https = https_diagnostics(entries);
  EXPECT_EQ(write_text(https),
            R"({"helpers":[{"name":"store","occurrences":2,"scopes":["global","local"]},)"
            R"({"name":"custom helper","occurrences":2,"scopes":["system","global"]}],"hostSpecificRules":1,)"
            R"("useHttpPath":"enabled","useHttpPathScope":"global"})");
  EXPECT_TRUE(has_repository_level_helper(entries));
}

TEST(AuthDiagnostics, UseHttpPathAndRepositoryLevelHelpers) {
  EXPECT_EQ(https_diagnostics({{"credential.usehttppath", "", GitConfigScope::Local}}).use_http_path, "disabled");
  EXPECT_EQ(https_diagnostics({{"credential.usehttppath", "true", GitConfigScope::System},
                               {"credential.usehttppath", "0", GitConfigScope::Global}})
                .use_http_path,
            "disabled");
  const auto unset = https_diagnostics({});
  EXPECT_EQ(write_text(unset), R"({"helpers":[],"hostSpecificRules":0,"useHttpPath":"unknown"})");
  // An empty helper entry in the repository's own configuration sets nothing.
  EXPECT_FALSE(has_repository_level_helper({{"credential.helper", " ", GitConfigScope::Local},
                                            {"credential.helper", "store", GitConfigScope::Global}}));
  EXPECT_TRUE(has_repository_level_helper({{"credential.https://x.helper", "store", GitConfigScope::Worktree}}));
  EXPECT_FALSE(has_repository_level_helper({{"credential.usehttppath", "true", GitConfigScope::Local}}));
}

TEST(AuthDiagnostics, SshCommandAndVariant) {
  EXPECT_EQ(ssh_command_source({}), GitSshCommandSource::GitDefault);
  EXPECT_EQ(ssh_command_source({{"core.sshcommand", "ssh -i k", GitConfigScope::Local}}),
            GitSshCommandSource::ConfiguredRepositoryBlocked);
  EXPECT_EQ(ssh_command_source({{"core.sshcommand", "ssh -i k", GitConfigScope::Worktree}}),
            GitSshCommandSource::ConfiguredRepositoryBlocked);
  EXPECT_EQ(ssh_command_source({{"core.sshcommand", "a", GitConfigScope::System},
                                {"core.sshcommand", "b", GitConfigScope::Global},
                                {"core.sshcommand", " ", GitConfigScope::Local}}),
            GitSshCommandSource::ConfiguredGlobal);
  EXPECT_EQ(ssh_command_source({{"core.sshcommand", "a", GitConfigScope::Command}}), GitSshCommandSource::Unknown);
  EXPECT_EQ(ssh_variant({}), std::nullopt);
  EXPECT_EQ(ssh_variant({{"ssh.variant", " PLINK ", GitConfigScope::Global}}), GitSshVariant::Plink);
  EXPECT_EQ(ssh_variant({{"ssh.variant", "putty", GitConfigScope::Global}}), GitSshVariant::Custom);
  EXPECT_EQ(ssh_variant({{"ssh.variant", "simple", GitConfigScope::Global}, {"ssh.variant", "", GitConfigScope::Local}}),
            GitSshVariant::Simple);
}

TEST(AuthDiagnostics, RemoteHelperStatus) {
  const HelperLookup found{true, "store"};
  const HelperLookup none{true, std::nullopt};
  const HelperLookup failed{false, std::nullopt};
  EXPECT_EQ(write_text(remote_authentication("origin", "git@x:r", RemoteProtocol::Ssh, found, true)),
            R"({"remote":"origin","urlRedacted":"git@x:r","protocol":"ssh","helperStatus":"not-configured"})");
  EXPECT_EQ(write_text(remote_authentication("o", "https://x/r", RemoteProtocol::Https, found, false)),
            R"({"remote":"o","urlRedacted":"https://x/r","protocol":"https","effectiveHelper":"store",)"
            R"("helperStatus":"configured"})");
  EXPECT_EQ(remote_authentication("o", "u", RemoteProtocol::Https, found, true).helper_status,
            GitAuthHelperStatus::Blocked);
  EXPECT_EQ(remote_authentication("o", "u", RemoteProtocol::Https, none, false).helper_status,
            GitAuthHelperStatus::NotConfigured);
  EXPECT_EQ(remote_authentication("o", "u", RemoteProtocol::Https, none, true).helper_status,
            GitAuthHelperStatus::Blocked);
  const auto unknown = remote_authentication("o", "u", RemoteProtocol::Https, failed, true);
  EXPECT_EQ(unknown.helper_status, GitAuthHelperStatus::Unknown);
  EXPECT_FALSE(unknown.effective_helper);
  EXPECT_EQ(remote_authentication("o", "u", RemoteProtocol::Https, HelperLookup{true, "!echo secret"}, false)
                .effective_helper,
            "custom helper");
}

TEST(AuthDiagnosticsJson, FullAndWithoutRepository) {
  GitAuthenticationDiagnostics full{
      "repo-1",
      GitConfigReadState::Live,
      GitSshDiagnostics{GitAuthAvailability::Available, "present", "unknown", GitSshCommandSource::ConfiguredGlobal,
                        GitSshVariant::Tortoiseplink, GitSshConfigMode::CustomConfigPresent, "filtered"},
      GitHttpsDiagnostics{{GitCredentialHelperDiagnostic{"store", 1, {GitConfigScope::Global}}}, 2, "enabled",
                          GitConfigScope::System},
      {GitRemoteAuthentication{"origin", "https://x/r", RemoteProtocol::Https, "store",
                               GitAuthHelperStatus::Configured}}};
  EXPECT_EQ(write_text(full),
            R"({"repositoryId":"repo-1","configRead":"live","ssh":{"availability":"available","socket":"present",)"
            R"("identities":"unknown","sshCommand":"configured-global","sshVariant":"tortoiseplink",)"
            R"("sshConfig":"custom-config-present","gitSshEnvironment":"filtered"},)"
            R"("https":{"helpers":[{"name":"store","occurrences":1,"scopes":["global"]}],"hostSpecificRules":2,)"
            R"("useHttpPath":"enabled","useHttpPathScope":"system"},)"
            R"("remotes":[{"remote":"origin","urlRedacted":"https://x/r","protocol":"https",)"
            R"("effectiveHelper":"store","helperStatus":"configured"}]})");
  records_test::expect_golden(GitAuthenticationDiagnostics{},
            R"({"configRead":"live","ssh":{"availability":"unavailable","socket":"missing","identities":"unknown",)"
            R"("sshCommand":"git-default","sshConfig":"default","gitSshEnvironment":"not-set"},)"
            R"("https":{"helpers":[],"hostSpecificRules":0,"useHttpPath":"unknown"},"remotes":[]})");
  records_test::expect_golden(full, write_text(full));
  EXPECT_EQ(write_text(GitSshCommandSource::ConfiguredRepositoryBlocked), R"("configured-repository-blocked")");
  EXPECT_EQ(write_text(GitAuthAvailability::Unknown), R"("unknown")");
}

}  // namespace
