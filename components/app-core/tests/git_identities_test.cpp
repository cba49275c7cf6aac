// Author identities read and written through the real git config of a
// temporary repository with its own HOME; stand-in git scripts for the
// failures real git does not produce on demand.

#include <gtest/gtest.h>

#include "git_identities.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using git_domain::GitAuthorIdentity;
using git_domain::GitAuthorIdentityScope;
using git_domain::GitAuthorIdentityUpdate;
using git_native_adapter::GitCli;

// home_ takes its value from repo_, so repo_ must stay declared first. With HOME replaced,
// "--global" reads and writes the temporary configuration and not that of the user running the
// tests.
class Identities : public ::testing::Test {
 protected:
  GitCli git() const { return GitCli(kovra_testing::real_git(), repo_.path()); }
  // Each call is counted, so a test can show that input was refused before the repository was
  // looked up. The function captures this and must not outlive the fixture.
  RepositoryGitLookup lookup() {
    return [this]() -> git_domain::Result<GitCli> {
      ++lookups_;
      return git();
    };
  }
  static RepositorySafeModeLookup safe_mode(bool on) {
    return [on]() -> git_domain::Result<bool> { return on; };
  }
  // Reading an unset key makes git exit with a nonzero code, so git_result is used and the result
  // is then empty. A set value keeps git's trailing newline.
  std::string global(const std::string& key) { return repo_.git_result({"config", "--global", "--get", key}).out; }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  int lookups_ = 0;
};

// message is only the beginning of the expected text; it is compared with starts_with.
struct InvalidCase {
  std::string name;
  std::string email;
  std::string message;
};

TEST_F(Identities, InvalidInputIsRefusedBeforeTheRepositoryIsLookedUp) {
  const std::string example = "Enter a Git author email address such as ";
  // The values sit on the edges of the rules. Three spaces trim to an empty name, 257 characters
  // is one too many, and 313 plus the 8 of "@example" makes 321 against a limit of 320. The inner
  // tab and the DEL character (7f) survive trimming and count as control characters.
  const std::vector<InvalidCase> cases{
      {"   ", "a@b.c", "Git author name cannot be empty."},
      {std::string(257, 'n'), "a@b.c", "Git author name must be 256 characters or fewer."},
      {"Ada\tLovelace", "a@b.c", "Git author name cannot contain control characters."},
      {"Ada", "ada.example.com", example},
      {"Ada", "ada @example.com", example},
      {"Ada", "", example},
      {"Ada", std::string(313, 'a') + "@example", "Git author email must be a normal address without control characters."},
      {"Ada", "ada@exa\x7fmple.com", "Git author email must be a normal address without control characters."},
  };
  for (const auto& c : cases) {
    auto result = git_author_identity_set({c.name, c.email, GitAuthorIdentityScope::Repository}, lookup(),
                                          safe_mode(false));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002");
    EXPECT_TRUE(result.error().what_happened().starts_with(c.message)) << result.error().what_happened();
  }
  // Not one of the eight cases reached the lookup, so bad input costs no git call.
  EXPECT_EQ(lookups_, 0);
  // The longest accepted name and e-mail: 256 and 320 characters.
  EXPECT_TRUE(validated_author_identity({std::string(256, 'n'), std::string(312, 'a') + "@example", {}}).has_value());
}

TEST_F(Identities, RepositoryScopeWritesTrimmedValuesAndReadsThemBack) {
  // The tab after the address is accepted because trimming comes before the check for control
  // characters; inside the value it would be refused.
  auto result = git_author_identity_set({"  Ada Lovelace ", " ada@example.com\t", GitAuthorIdentityScope::Repository},
                                        lookup(), safe_mode(false));
  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_EQ(result->repository, (GitAuthorIdentity{"Ada Lovelace", "ada@example.com"}));
  EXPECT_EQ(result->global, (GitAuthorIdentity{"Kovra Tester", "tester@example.com"}));
  // Git lets the repository's values override the global ones, so the effective identity is the
  // one just written.
  EXPECT_EQ(result->effective, result->repository);
  EXPECT_EQ(repo_.git({"config", "--local", "--get", "user.name"}), "Ada Lovelace\n");
  // The whole text is compared, so the order of the keys is part of what is checked.
  EXPECT_EQ(git_domain::json::to_json(*result).dump(),
            R"({"repository":{"name":"Ada Lovelace","email":"ada@example.com"},)"
            R"("global":{"name":"Kovra Tester","email":"tester@example.com"},)"
            R"("effective":{"name":"Ada Lovelace","email":"ada@example.com"}})");
}

TEST_F(Identities, SafeModeBlocksOnlyTheRepositoryScope) {
  auto blocked = git_author_identity_set({"Ada", "ada@example.com", GitAuthorIdentityScope::Repository}, lookup(),
                                         safe_mode(true));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), "KVR-OPERATION-0001");
  EXPECT_EQ(blocked.error().summary(), "This repository is open in Safe Mode.");
  // The refusal comes before the write: the repository's own configuration still has no name.
  EXPECT_EQ(repo_.git_result({"config", "--local", "--get", "user.name"}).out, "");

  // Safe Mode is still on here, but the global configuration does not belong to the repository, so
  // the write goes ahead.
  auto global_write = git_author_identity_set({"Ada", "ada@example.com", GitAuthorIdentityScope::Global}, lookup(),
                                              safe_mode(true));
  ASSERT_TRUE(global_write.has_value()) << global_write.error().debug_string();
  EXPECT_EQ(global_write->global, (GitAuthorIdentity{"Ada", "ada@example.com"}));
  EXPECT_EQ(global("user.email"), "ada@example.com\n");
}

TEST_F(Identities, ConfigValueDistinguishesUnsetFromUnreadable) {
  auto unset = git_config_value(git(), "--local", "user.signingkey");
  // The result has two layers. The outer one says that git could read the configuration, the inner
  // one that the key has a value; an unset key is a success with nothing inside.
  ASSERT_TRUE(unset.has_value());
  EXPECT_FALSE(unset->has_value());

  // The section header is not closed, so git cannot parse the file and the read fails, instead of
  // looking like an unset key.
  kovra_testing::write_file(repo_.path() / ".git" / "config", "[broken\n");
  auto broken = git_config_value(git(), "--local", "user.name");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_EQ(broken.error().summary(), "Git could not read its configuration.");
  // The text is compared only up to the exit code, so the test does not depend on which number git
  // returns.
  EXPECT_TRUE(broken.error().what_happened().starts_with(
      "Git could not read user.name from the requested configuration scope (exit code "));
}

TEST_F(Identities, RejectedEmailSaysTheNameMayHaveChanged) {
  // The pattern looks at all arguments joined by spaces and fails only the write of user.email.
  // Every other call, the write of user.name included, goes to the real git.
  kovra_testing::FakeGit fake(R"(case "$*" in *--replace-all\ user.email*) echo "locked" >&2; exit 5;; esac
exec "$G" "$@")");
  RepositoryGitLookup via_fake = [&]() -> git_domain::Result<GitCli> { return GitCli(fake.program(), repo_.path()); };
  auto result =
      git_author_identity_set({"Ada", "ada@example.com", GitAuthorIdentityScope::Global}, via_fake, safe_mode(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().summary(), "Git could not save the complete author identity.");
  EXPECT_EQ(result.error().what_happened(),
            "Git saved the author name in your global Git configuration but rejected the email. The name may have "
            "changed. Git could not save the author identity.");
  // The name is written before the email and is not rolled back: "Ada" stays beside the old
  // address, which is why the message warns of it.
  EXPECT_EQ(global("user.name"), "Ada\n");
  EXPECT_EQ(global("user.email"), "tester@example.com\n");
}

TEST_F(Identities, AWriteGitDoesNotReportBackIsNotClaimedAsSaved) {
  // This write of the email reports success but changes nothing. An exit code of 0 is therefore
  // not enough: the values are read back and compared with those requested.
  kovra_testing::FakeGit fake(R"(case "$*" in *--replace-all\ user.email*) exit 0;; esac
exec "$G" "$@")");
  RepositoryGitLookup via_fake = [&]() -> git_domain::Result<GitCli> { return GitCli(fake.program(), repo_.path()); };
  auto result = git_author_identity_set({"Ada", "ada@example.com", GitAuthorIdentityScope::Repository}, via_fake,
                                        safe_mode(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().summary(), "Git did not verify the author identity change.");
  EXPECT_TRUE(result.error().what_happened().starts_with(
      "Git did not report the requested name and email in this repository after writing them."));
}

TEST_F(Identities, ConfigListTrimsAndDropsBlankLines) {
  // Git quotes a value with outer spaces when it writes it, so they really come back on reading
  // and the trimming is put to the test.
  repo_.git({"config", "--global", "--add", "credential.helper", "  cache "});
  repo_.git({"config", "--global", "--add", "credential.helper", ""});
  repo_.git({"config", "--global", "--add", "credential.helper", "store"});
  // The blank entry is dropped and the rest keep the order of the configuration.
  EXPECT_EQ(git_config_list(git(), "--global", "credential.helper"), (std::vector<std::string>{"cache", "store"}));
  // A git that cannot be started gives an empty list, not an error, so a caller cannot tell it
  // from a key with no values.
  EXPECT_TRUE(git_config_list(GitCli("/nonexistent/git", repo_.path()), "--global", "credential.helper").empty());
}

// The version is a fixed text and need not match the installed git; only the program path leads to
// a real git.
git_runtime::ResolvedGitRuntime real_runtime() {
  return {kovra_testing::real_git(), "2.43.0", git_domain::GitRuntimeSource::System, false};
}

TEST_F(Identities, ListWithoutRuntimeIsTheRecordedProblem) {
  // The diagnostics lookup is left empty, so the error for the absent runtime has to come before
  // it is consulted.
  auto missing = identity_list(std::nullopt, std::nullopt, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "KVR-GIT-RUNTIME-0001");
  // When a problem was recorded, its own code is reported instead of the general one for no
  // runtime.
  auto problem = identity_list(
      std::nullopt, git_runtime::GitRuntimeProblem{git_domain::GitRuntimeProblemKind::SystemGitTooOld, "2.20"}, {});
  ASSERT_FALSE(problem.has_value());
  EXPECT_EQ(problem.error().code(), "KVR-GIT-RUNTIME-0008");
}

TEST_F(Identities, ListBuildsProfileCredentialAndSigningRecords) {
  git_domain::GitAuthenticationDiagnostics diagnosis;
  diagnosis.ssh.availability = git_domain::GitAuthAvailability::Available;
  // One helper found twice, in two scopes, becomes a single credential record with both scopes and
  // a count of 2.
  diagnosis.https.helpers.push_back({"osxkeychain", 2, {git_domain::GitConfigScope::System,
                                                        git_domain::GitConfigScope::Global}});
  AuthenticationDiagnosticsLookup diagnostics = [&] { return git_domain::Result<git_domain::GitAuthenticationDiagnostics>(diagnosis); };

  auto list = identity_list(real_runtime(), std::nullopt, diagnostics);
  ASSERT_TRUE(list.has_value()) << list.error().debug_string();
  // nlohmann::json sorts its keys, so the expected text is alphabetical. The raw strings need the
  // delimiter j because the label "Default (git global config)" contains a parenthesis followed by
  // a quote, which would end a plain raw string. No key is configured yet, so signingKeyId is null
  // and signing is empty.
  EXPECT_EQ(list->dump(),
            R"j({"credentials":[{"id":"cr-ssh-agent","kind":"ssh-agent","label":"SSH agent","status":"available",)j"
            R"j("target":"System agent"},{"id":"cr-helper-osxkeychain","kind":"credential-helper",)j"
            R"j("label":"osxkeychain","occurrences":2,"scopes":["system","global"],"status":"available",)j"
            R"j("target":"git credential helper"}],"profiles":[{"assignment":{"kind":"global",)j"
            R"j("targetLabel":"Default (git global config)"},"email":"tester@example.com","id":"idp-git-global",)j"
            R"j("isDefault":true,"name":"Kovra Tester","signingKeyId":null}],"signing":[]})j");

  struct SigningCase {
    std::optional<std::string> format;
    std::string kind;
  };
  // The leading space is there to be trimmed; keyIdShort below is expected without it.
  repo_.git({"config", "--global", "user.signingkey", " ~/.ssh/id_ed25519.pub"});
  // Only the format "ssh" gives an ssh record. An unset format and x509 both give gpg.
  for (const auto& c : std::vector<SigningCase>{{std::nullopt, "gpg"}, {"ssh", "ssh"}, {"x509", "gpg"}}) {
    // The format is cleared before each case so that none inherits it. On the first pass there is
    // nothing to unset and git exits with an error, which git_result lets through.
    repo_.git_result({"config", "--global", "--unset", "gpg.format"});
    if (c.format) repo_.git({"config", "--global", "gpg.format", *c.format});
    auto signed_list = identity_list(real_runtime(), std::nullopt, diagnostics);
    ASSERT_TRUE(signed_list.has_value());
    ASSERT_EQ(signed_list->at("signing").size(), 1u);
    const auto& record = signed_list->at("signing")[0];
    EXPECT_EQ(record.at("kind"), c.kind);
    EXPECT_EQ(record.at("keyIdShort"), "~/.ssh/id_ed25519.pub");
    EXPECT_EQ(record.at("usedByProfileIds"), nlohmann::json::array({"idp-git-global"}));
    EXPECT_EQ(record.at("status"), "unverified");
  }
}

TEST_F(Identities, ListWithANameButNoEmailHasNoProfileAndAMissingAgent) {
  // A profile needs both name and email. The name is still configured, but without an address no
  // half-filled profile is listed.
  repo_.git({"config", "--global", "--unset", "user.email"});
  git_domain::GitAuthenticationDiagnostics diagnosis;
  diagnosis.ssh.availability = git_domain::GitAuthAvailability::Unknown;
  auto list = identity_list(real_runtime(), std::nullopt,
                            [&] { return git_domain::Result<git_domain::GitAuthenticationDiagnostics>(diagnosis); });
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->at("profiles"), nlohmann::json::array());
  // The agent's record is listed even with no helpers configured, and an availability of Unknown
  // is shown as "missing".
  ASSERT_EQ(list->at("credentials").size(), 1u);
  EXPECT_EQ(list->at("credentials")[0].at("status"), "missing");

  // When the diagnostics fail, the whole list fails with their error passed on unchanged, instead
  // of a list without credentials.
  auto failing = identity_list(real_runtime(), std::nullopt, [] {
    return git_domain::Result<git_domain::GitAuthenticationDiagnostics>(
        std::unexpected(git_domain::KvrError::invalid_input("diagnostics failed")));
  });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().what_happened(), "diagnostics failed");
}

}  // namespace
}  // namespace app_core
