// The URL policy decides where credentials may go, so most cases here are the
// hostile ones: hosts that only look public, or paths that only look local.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "git_domain/url_policy.hpp"

namespace {

namespace up = git_domain::url_policy;
using up::Origin;

struct ParseCase {
  const char* url;
  std::optional<Origin> origin;
  std::string refusal;  // whatHappened when refused
};

class ParseOrigin : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOrigin, ParsesOrRefuses) {
  const ParseCase& c = GetParam();
  const auto result = up::parse_origin(c.url);
  if (c.origin) {
    ASSERT_TRUE(result.has_value()) << c.url << ": " << result.error().what_happened();
    EXPECT_EQ(*result, *c.origin) << c.url;
  } else {
    ASSERT_FALSE(result.has_value()) << c.url << " gave " << result->to_string();
    EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(result.error().summary(), "The request was invalid.");
    EXPECT_EQ(result.error().what_happened(), c.refusal) << c.url;
  }
}

const std::string kNotAbsolute = "the provider URL must be absolute (https://\u2026)";
const std::string kNoHost = "the provider URL has no host";
const std::string kCredentials = "the provider URL must not embed credentials (user:pass@host)";
const std::string kIpv6 = "the provider URL has a malformed IPv6 host";
const std::string kPort = "the provider URL has an invalid port";
const std::string kHost = "the provider URL has a malformed host";

INSTANTIATE_TEST_SUITE_P(
    UrlPolicy, ParseOrigin,
    testing::Values(
        ParseCase{"HTTPS://GitHub.Example.COM/api/v3", Origin{"https", "github.example.com", 443}, ""},
        ParseCase{"http://example.com", Origin{"http", "example.com", 80}, ""},
        ParseCase{"https://example.com:8443/x?y#z", Origin{"https", "example.com", 8443}, ""},
        ParseCase{"https://example.com:+443", Origin{"https", "example.com", 443}, ""},
        ParseCase{"https://example.com:0", Origin{"https", "example.com", 0}, ""},
        ParseCase{"https://[2001:DB8::1]:8443/p", Origin{"https", "[2001:db8::1]", 8443}, ""},
        ParseCase{"https://example.com/path@other.example", Origin{"https", "example.com", 443}, ""},
        ParseCase{"https://example.com?q=a@b", Origin{"https", "example.com", 443}, ""},
        ParseCase{"example.com/x", std::nullopt, kNotAbsolute},
        ParseCase{"ftp://example.com", std::nullopt, "the provider URL scheme \"ftp\" is not supported; use https"},
        ParseCase{"://example.com", std::nullopt, "the provider URL scheme \"\" is not supported; use https"},
        ParseCase{"FILE:///etc/passwd", std::nullopt, "the provider URL scheme \"file\" is not supported; use https"},
        ParseCase{"https://user@example.com", std::nullopt, kCredentials},
        ParseCase{"https://user:pass@example.com/", std::nullopt, kCredentials},
        ParseCase{"https://good.example@evil.example", std::nullopt, kCredentials},
        ParseCase{"https://[::1/x]", std::nullopt, kIpv6},
        ParseCase{"https://[::1", std::nullopt, kIpv6},
        ParseCase{"https://::1/", std::nullopt, kPort},
        ParseCase{"https://example.com:", std::nullopt, kPort},
        ParseCase{"https://example.com:+", std::nullopt, kPort},
        ParseCase{"https://example.com:65536", std::nullopt, kPort},
        ParseCase{"https://example.com:-1", std::nullopt, kPort},
        ParseCase{"https://example.com:80x", std::nullopt, kPort},
        ParseCase{"https://:443", std::nullopt, kNoHost},
        ParseCase{"https:///path", std::nullopt, kNoHost},
        ParseCase{"https://", std::nullopt, kNoHost},
        // Text after "]" that is not a port, and bracketed text that is not
        // an IPv6 address, would be read differently by other parsers.
        ParseCase{"https://[::1]evil.example/", std::nullopt, kIpv6},
        ParseCase{"https://[evil.example]/", std::nullopt, kIpv6},
        ParseCase{"https://[fe80::1%25eth0]/", std::nullopt, kIpv6},
        // Percent-escapes and backslashes in a host name are decoded or
        // treated as separators by some parsers.
        ParseCase{"https://%31%32%37.0.0.1/", std::nullopt, kHost},
        ParseCase{"https://127.0.0.1\\.example.com/", std::nullopt, kHost},
        ParseCase{"https://exa mple.com/", std::nullopt, kHost}),
    [](const testing::TestParamInfo<ParseCase>& info) { return "case" + std::to_string(info.index); });

TEST(Origin, TextFormShowsOnlyNonDefaultPorts) {
  EXPECT_EQ((Origin{"https", "example.com", 443}).to_string(), "https://example.com");
  EXPECT_EQ((Origin{"https", "example.com", 8443}).to_string(), "https://example.com:8443");
  EXPECT_EQ((Origin{"http", "localhost", 80}).to_string(), "http://localhost");
  EXPECT_EQ((Origin{"http", "localhost", 8080}).to_string(), "http://localhost:8080");
  EXPECT_EQ((Origin{"http", "localhost", 443}).to_string(), "http://localhost:443");
}

struct HostCase {
  const char* host;
  bool loopback;
  bool private_host;
};

TEST(UrlPolicy, ClassifiesHosts) {
  const HostCase cases[] = {
      // Named in the policy.
      {"10.1.2.3", false, true},
      {"172.16.0.1", false, true},
      {"172.31.255.255", false, true},
      {"192.168.1.1", false, true},
      {"169.254.169.254", false, true},
      {"127.0.0.1", true, true},
      {"127.255.0.9", true, true},
      {"localhost", true, true},
      {"[::1]", true, true},
      {"::1", true, true},
      {"[fd12::1]", false, true},
      {"[fc00::5]", false, true},
      {"fe80::1", false, true},
      {"[febf::1]", false, true},
      {"172.15.0.1", false, false},
      {"172.32.0.1", false, false},
      {"11.0.0.1", false, false},
      {"github.example.com", false, false},
      {"[2001:db8::1]", false, false},
      // Names that only look like addresses are names.
      {"127.evil.example", false, false},
      {"10.evil.example", false, false},
      {"fdroid.example", false, false},
      {"fe80.example", false, false},
      {"192.168.example", false, false},
      // Address literals in the other forms resolvers accept.
      {"0.0.0.0", false, true},
      {"0", false, true},
      {"2130706433", true, true},   // 127.0.0.1 as one number
      {"0x7f.1", true, true},       // hexadecimal and short
      {"0177.0.0.1", true, true},   // octal
      {"127.1", true, true},
      {"10.1", false, true},
      {"0xa9fea9fe", false, true},  // 169.254.169.254
      {"3232235777", false, true},  // 192.168.1.1
      {"127.0.0.1.", false, true},  // a trailing dot still reaches loopback
      {"[::ffff:10.0.0.1]", false, true},
      {"[::ffff:a9fe:a9fe]", false, true},
      {"[::ffff:127.0.0.1]", true, true},
      {"[::]", false, true},
      {"[0:0:0:0:0:0:0:1]", true, true},
      {"[::ffff:8.8.8.8]", false, false},
      {"8.8.8.8", false, false},
      // Names under localhost resolve to this machine.
      {"localhost.", false, true},
      {"api.localhost", false, true},
      // Not literals: too many parts, bad octal digits, overflow.
      {"1.2.3.4.5", false, false},
      {"09.0.0.1", false, false},
      {"4294967296", false, false},
  };
  for (const HostCase& c : cases) {
    EXPECT_EQ(up::is_loopback_host(c.host), c.loopback) << c.host;
    EXPECT_EQ(up::is_private_host(c.host), c.private_host) << c.host;
  }
}

struct ValidateCase {
  const char* url;
  bool allow_http_loopback;
  std::optional<std::string> refusal;  // nullopt when accepted
};

const std::string kHttps =
    "a provider base URL must use https; the account token would otherwise be sent in clear text";
const std::string kPrivate =
    "that host is on a private or link-local network; Tarnwick will not send provider credentials there";

TEST(UrlPolicy, ValidatesBaseUrls) {
  const ValidateCase cases[] = {
      {"http://localhost:8080", false, kHttps},
      {"https://localhost", false, kPrivate},
      {"http://localhost:8080", true, std::nullopt},
      {"https://localhost", true, std::nullopt},
      {"http://127.0.0.1:9000/v1", true, std::nullopt},
      {"http://[::1]:9000", true, std::nullopt},
      {"https://192.168.1.5", false, kPrivate},
      {"https://192.168.1.5", true, kPrivate},
      {"http://example.com", false, kHttps},
      {"http://example.com", true, kHttps},
      {"https://api.example.com/v1", false, std::nullopt},
      // Only real loopback literals may use plain http.
      {"http://127.evil.example", true, kHttps},
      {"http://0.0.0.0:8080", true, kHttps},
      {"https://0.0.0.0", true, kPrivate},
      {"https://0x0a.1", false, kPrivate},
      {"https://[::ffff:192.168.0.1]", true, kPrivate},
      {"https://169.254.169.254/latest", true, kPrivate},
      {"https://user:token@api.example.com", false,
       std::string("the provider URL must not embed credentials (user:pass@host)")},
  };
  for (const ValidateCase& c : cases) {
    const auto result = up::validate_base_url(c.url, c.allow_http_loopback);
    if (!c.refusal) {
      EXPECT_TRUE(result.has_value()) << c.url << ": " << result.error().what_happened();
    } else {
      ASSERT_FALSE(result.has_value()) << c.url;
      EXPECT_EQ(result.error().what_happened(), *c.refusal) << c.url;
    }
  }
}

struct TargetCase {
  const char* base;
  const char* target;
  std::optional<std::string> url;
  std::string refusal;
};

TEST(UrlPolicy, ResolvesTargetsAgainstThePinnedOrigin) {
  const Origin pinned{"https", "api.example.com", 443};
  const std::string kRelative = "the request target must be a path that begins with a single \"/\"";
  const TargetCase cases[] = {
      {"https://api.example.com/api/v3/", "/repos/a/b", "https://api.example.com/api/v3/repos/a/b", ""},
      {"https://api.example.com///", "/user", "https://api.example.com/user", ""},
      {"https://api.example.com", "https://api.example.com/next?page=2", "https://api.example.com/next?page=2",
       ""},
      {"https://api.example.com", "https://API.example.com:443/x", "https://API.example.com:443/x", ""},
      {"https://api.example.com", "https://evil.example/x", std::nullopt,
       "refused to send provider credentials to https://evil.example: this connection is pinned to "
       "https://api.example.com"},
      {"https://api.example.com", "https://api.example.com:8443/x", std::nullopt,
       "refused to send provider credentials to https://api.example.com:8443: this connection is pinned to "
       "https://api.example.com"},
      {"https://api.example.com", "http://api.example.com/x", std::nullopt,
       "refused to send provider credentials to http://api.example.com: this connection is pinned to "
       "https://api.example.com"},
      {"https://api.example.com", "/search?q=https://x", std::nullopt,
       "the provider URL scheme \"/search?q=https\" is not supported; use https"},
      // Targets that would leave the pinned host once joined.
      {"https://api.example.com", "//evil.example/x", std::nullopt, kRelative},
      {"https://api.example.com", "/\\evil.example/x", std::nullopt, kRelative},
      {"https://api.example.com", "@evil.example/x", std::nullopt, kRelative},
      {"https://api.example.com", ".evil.example/x", std::nullopt, kRelative},
      {"https://api.example.com", ":8443/x", std::nullopt, kRelative},
      {"https://api.example.com", "", std::nullopt, kRelative},
      {"https://api.example.com", "/x\r\nHost: evil.example", std::nullopt,
       "the request target contains a blank or a control character"},
      // A base that is not on the pinned origin never receives credentials.
      {"https://other.example", "/user", std::nullopt,
       "refused to send provider credentials to https://other.example: this connection is pinned to "
       "https://api.example.com"},
  };
  for (const TargetCase& c : cases) {
    const auto result = up::resolve_target(c.base, pinned, c.target);
    if (c.url) {
      ASSERT_TRUE(result.has_value()) << c.target << ": " << result.error().what_happened();
      EXPECT_EQ(*result, *c.url);
    } else {
      ASSERT_FALSE(result.has_value()) << c.target << " gave " << *result;
      EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002");
      EXPECT_EQ(result.error().what_happened(), c.refusal) << c.target;
    }
  }
}

}  // namespace
