// Canonical installation bases, API and web bases, and GitLab installation
// paths in remote namespaces.

#include <gtest/gtest.h>

#include "installation.hpp"
#include "git_domain/kvr_error.hpp"

namespace {

using app_core::providers::base_urls;
using app_core::providers::BaseUrls;
using app_core::providers::canonical_installation_base;
using app_core::providers::remote_for_installation;
using git_domain::ProviderKind;

TEST(CanonicalInstallationBase, Cases) {
  struct Case {
    std::string url;
    std::string expected;  // empty: refused with `refusal`
    std::string refusal;
  };
  const std::string kChars =
      "the provider base URL must not contain whitespace, query parameters, fragments, or backslashes";
  const std::vector<Case> cases{
      {"https://git.example.com/gitlab/", "https://git.example.com/gitlab", ""},
      {"https://git.example.com/gitlab", "https://git.example.com/gitlab", ""},
      {"https://git.example.com/GitLab", "https://git.example.com/GitLab", ""},
      {"https://git.example.com:443", "https://git.example.com", ""},
      {"https://git.example.com:8443/", "https://git.example.com:8443", ""},
      {"https://git.example.com/a//b", "https://git.example.com/a//b", ""},
      {" https://git.example.com", "", kChars},
      {"https://git.example.com\u00a0", "", kChars},
      {"https://git.example.com/?x=1", "", kChars},
      {"https://git.example.com/#top", "", kChars},
      {"https://git.example.com\\x", "", kChars},
      {"https://git.example.com/a/../b", "", "the provider base URL must not contain relative path segments"},
      {"https://git.example.com/./b", "", "the provider base URL must not contain relative path segments"},
      {"https://user:pw@git.example.com", "", "the provider URL must not embed credentials (user:pass@host)"},
  };
  for (const auto& c : cases) {
    auto got = canonical_installation_base(c.url);
    if (c.expected.empty()) {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().code(), "KVR-OPERATION-0002");
      EXPECT_EQ(got.error().what_happened(), c.refusal) << c.url;
    } else {
      ASSERT_TRUE(got) << c.url << " " << got.error().debug_string();
      EXPECT_EQ(*got, c.expected) << c.url;
    }
  }
}

TEST(BaseUrls, Cases) {
  struct Case {
    ProviderKind kind;
    std::optional<std::string> base;
    BaseUrls expected;  // api empty: refused with `refusal`
    std::string refusal;
  };
  const std::vector<Case> cases{
      {ProviderKind::Github, std::nullopt, {"https://api.github.com", "https://github.com"}, ""},
      {ProviderKind::Github, "https://github.com/", {"https://api.github.com", "https://github.com"}, ""},
      {ProviderKind::Github, "https://github.com/some/path", {"https://api.github.com", "https://github.com"}, ""},
      {ProviderKind::Github, "https://ghe.example.com/", {"https://ghe.example.com/api/v3", "https://ghe.example.com"}, ""},
      {ProviderKind::Gitlab, std::nullopt, {"https://gitlab.com/api/v4", "https://gitlab.com"}, ""},
      {ProviderKind::Gitlab,
       "https://git.example.com/gitlab/",
       {"https://git.example.com/gitlab/api/v4", "https://git.example.com/gitlab"},
       ""},
      {ProviderKind::Gitlab, "http://git.example.com", {}, "a provider base URL must use HTTPS; TLS verification cannot be disabled"},
      {ProviderKind::Bitbucket, "http://git.example.com", {}, "a provider base URL must use HTTPS; TLS verification cannot be disabled"},
      {ProviderKind::Bitbucket, std::nullopt, {}, "provider kind Bitbucket has no GitHub/GitLab connector"},
      {ProviderKind::AzureDevops, std::nullopt, {}, "provider kind AzureDevops has no GitHub/GitLab connector"},
  };
  for (const auto& c : cases) {
    auto got = base_urls(c.kind, c.base);
    if (c.expected.api_base.empty()) {
      ASSERT_FALSE(got) << c.base.value_or("-");
      EXPECT_EQ(got.error().what_happened(), c.refusal);
    } else {
      ASSERT_TRUE(got) << c.base.value_or("-") << " " << got.error().debug_string();
      EXPECT_EQ(*got, c.expected) << c.base.value_or("-");
    }
  }
}

TEST(RemoteForInstallation, StripsTheGitlabInstallationPath) {
  git_domain::collaboration::ProviderConnection gitlab;
  gitlab.kind = ProviderKind::Gitlab;
  gitlab.origin = "https://git.example.com/gitlab";
  const auto remote = [](std::string ns) {
    provider_adapters::mapping::ParsedRemote r;
    r.host = "git.example.com";
    r.namespace_ = std::move(ns);
    r.name = "project";
    return r;
  };
  struct Case {
    std::string url;
    std::string ns;
    std::string expected;  // empty: refused
  };
  const std::vector<Case> cases{
      {"https://git.example.com/gitlab/group/sub/project.git", "gitlab/group/sub", "group/sub"},
      {"https://git.example.com/gitlab/gitlab/project.git", "gitlab/gitlab", "gitlab"},
      {"https://git.example.com/other/project.git", "other", "other"},
      {"git@git.example.com:gitlab/group/project.git", "gitlab/group", "gitlab/group"},
      {"https://git.example.com/gitlab/project.git", "gitlab", ""},
  };
  for (const auto& c : cases) {
    auto got = remote_for_installation(gitlab, c.url, remote(c.ns));
    if (c.expected.empty()) {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().what_happened(),
                "the Git remote is missing a provider namespace below the installation root");
    } else {
      ASSERT_TRUE(got) << c.url;
      EXPECT_EQ(got->namespace_, c.expected) << c.url;
    }
  }
  auto github = gitlab;
  github.kind = ProviderKind::Github;
  auto unchanged = remote_for_installation(github, "https://git.example.com/gitlab/project.git", remote("gitlab"));
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->namespace_, "gitlab");
}

}  // namespace
