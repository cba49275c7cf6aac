// SSH host aliases resolved through a stand-in ssh program that prints what
// "ssh -G" prints and records the arguments it was given.

#include <signal.h>

#include <chrono>
#include <fstream>

#include "app_core/providers/ssh_alias.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "provider_fixture.hpp"

namespace providers_test {
namespace {

namespace fs = std::filesystem;
using app_core::providers::hostname_from_ssh_config_dump;
using app_core::providers::remote_through_ssh_alias;
using app_core::providers::ssh_effective_hostname;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An executable script standing in for ssh.
fs::path write_fake_ssh(const fs::path& dir, const std::string& body) {
  const fs::path program = dir / "ssh";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "args").string() << "'\n" << body;
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST(SshConfigDump, FirstHostnameLineDecides) {
  struct Case {
    std::string dump;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"user git\nhostname Git.Host.LAN\nport 22\n", "git.host.lan"},
      {"hostname github.com\r\nhostname other\n", "github.com"},
      {"hostname \nhostname github.com\n", std::nullopt},
      {"hostname fe80::1\nhostname github.com\n", std::nullopt},
      {"hostname two words\n", std::nullopt},
      {"HostName github.com\n", std::nullopt},
      {"hostname -oProxyCommand=x\n", std::nullopt},
      {"user git\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hostname_from_ssh_config_dump(c.dump), c.expected) << c.dump;
}

class SshAliasTest : public ProviderFixture {
 protected:
  void SetUp() override {
    ProviderFixture::SetUp();
    fake = write_fake_ssh(bin.path(),
                          "for last; do :; done\n"
                          "if [ \"$last\" = work-alias ]; then printf 'user git\\nhostname github.com\\n'; exit 0; fi\n"
                          "printf 'hostname %s\\n' \"$last\"\n");
    ssh_program = fake;
    service = make_service();
  }

  provider_adapters::mapping::ParsedRemote resolve(const std::string& url) {
    repo.git({"remote", "set-url", "origin", url});
    auto parsed = provider_adapters::mapping::parse_remote_url(url);
    if (!parsed) {
      // A form the remote parser does not read: the decision must still
      // leave it alone.
      parsed.emplace();
      parsed->host = "alias";
    }
    return remote_through_ssh_alias("github.com", url, *parsed, git, "origin", [this] { return ssh_program; });
  }

  std::vector<std::string> ssh_args() {
    std::vector<std::string> out;
    std::istringstream in(read_file(bin.path() / "args"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  kovra_testing::TempDir bin{"kovra-fake-ssh"};
  fs::path fake;
  kovra_testing::GitRepo repo;
  git_native_adapter::GitCli git{kovra_testing::real_git(), repo.path()};
};

TEST_F(SshAliasTest, ScpFormAliasResolvesWithTheLoginUser) {
  repo.git({"remote", "add", "origin", "git@work-alias:octo/hello.git"});
  auto remote = resolve("git@work-alias:octo/hello.git");
  EXPECT_EQ(remote.host, "github.com");
  EXPECT_EQ(remote.kind, ProviderKind::Github);
  EXPECT_EQ(remote.namespace_, "octo");
  EXPECT_EQ(ssh_args(), (std::vector<std::string>{"-G", "-l", "git", "--", "work-alias"}));
}

TEST_F(SshAliasTest, WhatRunsAndWhatDoesNot) {
  repo.git({"remote", "add", "origin", "https://alias/x/y.git"});
  EXPECT_EQ(resolve("https://alias/x/y.git").host, "alias");
  EXPECT_EQ(resolve("git+ssh://alias/x/y.git").host, "alias");
  EXPECT_FALSE(fs::exists(bin.path() / "args")) << "ssh never ran for non-ssh forms";

  EXPECT_EQ(resolve("SSH://a+b@other-alias/x/y.git").host, "other-alias");
  EXPECT_EQ(ssh_args(), (std::vector<std::string>{"-G", "--", "other-alias"})) << "an unsafe user is left out";

  fs::remove(bin.path() / "args");
  EXPECT_EQ(resolve("git@github.com:x/y.git").host, "github.com");
  EXPECT_FALSE(fs::exists(bin.path() / "args")) << "the expected host needs no resolution";

  ssh_program.reset();
  EXPECT_EQ(resolve("git@work-alias:x/y.git").host, "work-alias") << "no ssh program, no answer";
}

TEST_F(SshAliasTest, AHostThatLooksLikeAnOptionNeverReachesSsh) {
  repo.git({"remote", "add", "origin", "https://example.com/x.git"});
  provider_adapters::mapping::ParsedRemote parsed;
  parsed.host = "-oProxyCommand=touch";
  parsed.namespace_ = "x";
  parsed.name = "y";
  auto out = remote_through_ssh_alias("github.com", "-oProxyCommand=touch:x/y.git", parsed, git, "origin",
                                      [this] { return ssh_program; });
  EXPECT_EQ(out, parsed);
  EXPECT_FALSE(fs::exists(bin.path() / "args"));
}

TEST_F(SshAliasTest, ASlowSshIsKilledAtTheDeadline) {
  const auto slow = write_fake_ssh(bin.path(), "echo $$ > '" + (bin.path() / "pid").string() +
                                                   "'\nsleep 30\nprintf 'hostname github.com\\n'\n");
  const auto started = std::chrono::steady_clock::now();
  auto answer = ssh_effective_hostname(slow, std::nullopt, "work-alias", std::chrono::milliseconds(400));
  EXPECT_FALSE(answer);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const pid_t pid = std::stoi(read_file(bin.path() / "pid"));
  EXPECT_NE(::kill(pid, 0), 0) << "the stand-in ssh was killed and reaped";
}

TEST_F(SshAliasTest, AFailingSshGivesNoAnswer) {
  const auto failing = write_fake_ssh(bin.path(), "printf 'hostname github.com\\n'\nexit 255\n");
  EXPECT_FALSE(ssh_effective_hostname(failing, std::nullopt, "work-alias"));
}

TEST_F(SshAliasTest, LinkingThroughAnAliasChecksTheResolvedHost) {
  repo.git({"remote", "add", "origin", "git@work-alias:octo/hello.git"});
  repo.git({"remote", "add", "other", "git@unknown-alias:octo/hello.git"});
  auto opened = repo_discovery::open_path(kovra_testing::real_git(), repo.path());
  ASSERT_TRUE(opened);
  auto added = repo_discovery::Catalogue(store->clone()).add(*opened);
  ASSERT_TRUE(added);
  seed(connection_record("pa-1", ProviderKind::Github, "https://github.com", "42", "octo"), "tok");
  github.on("GET", "/repos/octo/hello", [](const SeenRequest&) {
    return Reply::json(200, {{"id", 5}, {"full_name", "octo/hello"}, {"html_url", "https://github.com/octo/hello"}});
  });
  c::ProviderRepositoryLinkRequest request;
  request.repository_id = added->id;
  request.remote_name = "origin";
  request.connection_id = "pa-1";
  request.provider_repository_id = "5";
  request.namespace_ = "octo";
  request.name = "hello";
  auto linked = service->link_repository_scoped(request, git, std::nullopt);
  ASSERT_TRUE(linked) << linked.error().debug_string();
  request.remote_name = "other";
  auto refused = service->link_repository_scoped(request, git, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "the Git remote and provider connection are on different servers");
}

}  // namespace
}  // namespace providers_test
