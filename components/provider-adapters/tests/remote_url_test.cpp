// Remote URLs, issue keys and depends-on references.

#include <gtest/gtest.h>

#include "issues.hpp"
#include "provider_adapters/mapping.hpp"

namespace {

using git_domain::ProviderKind;
using provider_adapters::mapping::parse_remote_url;
using provider_adapters::mapping::ParsedRemote;

struct RemoteCase {
  const char* url;
  // Empty when the parser must reject the URL outright.
  std::optional<ParsedRemote> expected;
};

// Port and kind default to empty, so a row that leaves them out expects a URL without an explicit
// port and a host of no known provider.
ParsedRemote remote(std::string host, std::string ns, std::string name, std::optional<std::uint16_t> port = {},
                    std::optional<ProviderKind> kind = {}) {
  return ParsedRemote{std::move(host), std::move(ns), std::move(name), port, kind};
}

class RemoteUrl : public testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteUrl, Parses) {
  const auto parsed = parse_remote_url(GetParam().url);
  EXPECT_EQ(parsed, GetParam().expected) << GetParam().url;
}

// The last path segment is the name and all before it the namespace, so a path of one segment is
// rejected. The second row shows the clean-up: outer spaces go, scheme and host match in any case
// and the host comes out in lower case, the trailing slash is dropped before one ".git", and
// "Group/Sub" keeps its case. User info ends at the last "@", which lets a password contain one.
// Port 99999 fails because it does not fit 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteUrl,
    testing::Values(
        RemoteCase{"https://host/group/project.git", remote("host", "group", "project")},
        RemoteCase{"  HTTPS://Deploy@HOST:8443/Group/Sub/Project.git/ ", remote("host", "Group/Sub", "Project", 8443)},
        RemoteCase{"https://user:p@ss@w0rd@host/ns/repo", remote("host", "ns", "repo")},
        RemoteCase{"ssh://git@[::1]:2222/ns/repo", remote("[::1]", "ns", "repo", 2222)},
        RemoteCase{"ssh://git@[::1]/ns/repo", remote("[::1]", "ns", "repo")},
        RemoteCase{"git@host:ns/repo.git", remote("host", "ns", "repo")},
        RemoteCase{"host:ns/repo", remote("host", "ns", "repo")},
        RemoteCase{"git://host/ns/repo", remote("host", "ns", "repo")},
        RemoteCase{"https://host/ns/repo?tab=readme#top", remote("host", "ns", "repo")},
        RemoteCase{"https://host/ns/repo.GIT", remote("host", "ns", "repo.GIT")},
        RemoteCase{"https://host/ns/repo.git.git", remote("host", "ns", "repo.git")},
        RemoteCase{"https://gitlab.example.org/a/b/c/d.git", remote("gitlab.example.org", "a/b/c", "d")},
        RemoteCase{"https://GitHub.com/o/r", remote("github.com", "o", "r", {}, ProviderKind::Github)},
        RemoteCase{"git@gitlab.com:grp/sub/proj.git", remote("gitlab.com", "grp/sub", "proj", {}, ProviderKind::Gitlab)},
        RemoteCase{"ssh://git@bitbucket.org:22/team/r.git", remote("bitbucket.org", "team", "r", 22, ProviderKind::Bitbucket)},
        RemoteCase{"https://host//ns//repo//", remote("host", "ns", "repo")},
        RemoteCase{"https://host/repo", std::nullopt}, RemoteCase{"https://host", std::nullopt},
        RemoteCase{"https://host/", std::nullopt}, RemoteCase{"https://host:/ns/repo", std::nullopt},
        RemoteCase{"https://host:99999/ns/repo", std::nullopt}, RemoteCase{"https://host:8x/ns/repo", std::nullopt},
        RemoteCase{"https://a:b:c/ns/repo", std::nullopt}, RemoteCase{"https://[::1/ns/repo", std::nullopt},
        RemoteCase{"https://[::1]x/ns/repo", std::nullopt}, RemoteCase{"file:///srv/ns/repo", std::nullopt},
        RemoteCase{"git+ssh://host/ns/repo", std::nullopt}, RemoteCase{"://host/ns/repo", std::nullopt},
        RemoteCase{"C:/work/ns/repo", std::nullopt}, RemoteCase{"./dir:ns/repo", std::nullopt},
        RemoteCase{"git@:ns/repo", std::nullopt}, RemoteCase{"", std::nullopt}, RemoteCase{"   ", std::nullopt},
        RemoteCase{"no-colon-at-all", std::nullopt}));

// Nested groups stay in the full name: namespace "group/sub" and name "project" give
// "group/sub/project".
TEST(RemoteUrl, FullNameJoinsNamespaceAndName) {
  auto parsed = parse_remote_url("git@gitlab.example.org:group/sub/project.git");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->full_name(), "group/sub/project");
  EXPECT_FALSE(parsed->kind);  // a self-hosted GitLab has no known kind
}

// The lookup compares the host as given, so callers pass it in lower case; the "GitHub.com" row
// above still gets its kind from parsing.
TEST(ProviderKindForHost, IsCaseSensitive) {
  EXPECT_EQ(provider_adapters::mapping::provider_kind_for_host("gitlab.com"), ProviderKind::Gitlab);
  EXPECT_FALSE(provider_adapters::mapping::provider_kind_for_host("GitLab.com"));
}

struct KeysCase {
  const char* text;
  std::vector<std::string> keys;
};

class IssueKeys : public testing::TestWithParam<KeysCase> {};

TEST_P(IssueKeys, Scans) { EXPECT_EQ(provider_adapters::issues::scan_issue_keys(GetParam().text), GetParam().keys); }

// A letter prefix has 2 to 10 capitals: "A-1" is too short and the 11 letters of "ABCDEFGHIJK-1"
// too many. A letter or digit touching either end spoils such a key, which is why "ABC-1ABC-2"
// yields nothing, while "_" or "-" ends it. "#12" is found even between letters. Repeated keys are
// kept once, in the order first met.
INSTANTIATE_TEST_SUITE_P(Table, IssueKeys,
                         testing::Values(KeysCase{"Fixes ABC-12, see #7 and ABC-12 again", {"ABC-12", "#7"}},
                                         KeysCase{"xABC-12", {}}, KeysCase{"3ABC-12", {}}, KeysCase{"ABC-12a", {}},
                                         KeysCase{"A-1", {}}, KeysCase{"ABC-12_x", {"ABC-12"}},
                                         KeysCase{"(ABC-12)", {"ABC-12"}}, KeysCase{"ABCDEFGHIJK-1", {}},
                                         KeysCase{"ABCDEFGHIJ-1", {"ABCDEFGHIJ-1"}}, KeysCase{"abc#12def", {"#12"}},
                                         KeysCase{"##5", {"#5"}}, KeysCase{"# 5 ABC- 1 ABC-", {}},
                                         KeysCase{"ABC-1ABC-2", {}}, KeysCase{"ABC-1-DEF-2", {"ABC-1", "DEF-2"}}));

TEST(DependsOn, FindsTheFirstNumberAfterEachPhrase) {
  using provider_adapters::issues::scan_depends_on;
  // The phrase matches in any case, and the second 12 is dropped as a duplicate. The extra
  // parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(scan_depends_on("Depends on #12. depends on: #34, DEPENDS ON 12"), (std::vector<std::uint64_t>{12, 34}));
  // Each phrase yields one number, so #2 would need a phrase of its own.
  EXPECT_EQ(scan_depends_on("depends on #1 #2"), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(scan_depends_on("depends  on 5").empty());
  // A line break between phrase and number ends the search.
  EXPECT_TRUE(scan_depends_on("depends on\n5").empty());
  // Too large for 64 bits: the number is dropped, not wrapped or cut short.
  EXPECT_TRUE(scan_depends_on("depends on 123456789012345678901").empty());
  // The largest 64-bit value, 2^64 - 1, still fits.
  EXPECT_EQ(scan_depends_on("depends on 18446744073709551615"), std::vector<std::uint64_t>{18446744073709551615ull});
  // Any mix of "#", ":" and spaces may stand before the number.
  EXPECT_EQ(scan_depends_on("depends on #:# 9"), std::vector<std::uint64_t>{9});
}

}  // namespace
