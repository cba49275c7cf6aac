#include "git_native_adapter/redact.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using git_native_adapter::redact::redact;
using git_native_adapter::redact::redact_url_query_credentials;

struct RedactCase {
  const char* name;
  friend void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }
  std::string input;
  std::string expected;
};

class RedactTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, RemovesCredentials) { EXPECT_EQ(redact(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactTest,
    ::testing::Values(
        RedactCase{"user_and_password", "fatal: https://alice:s3cret@example.com/o/r.git failed",
                   "fatal: https://example.com/o/r.git failed"},
        RedactCase{"ssh_user", "ssh://git@example.com/o/r.git", "ssh://example.com/o/r.git"},
        RedactCase{"ftp_user", "ftp://u:p@host/file", "ftp://host/file"},
        // Scheme case and "+"-joined schemes carry the same credentials.
        RedactCase{"upper_case_scheme", "HTTPS://alice:s3cret@example.com/x", "HTTPS://example.com/x"},
        RedactCase{"mixed_case_scheme", "Git://tok@example.com/x", "Git://example.com/x"},
        RedactCase{"plus_joined_scheme", "git+ssh://alice:pw@example.com/r", "git+ssh://example.com/r"},
        RedactCase{"plus_joined_https", "GIT+HTTPS://alice:pw@example.com/r", "GIT+HTTPS://example.com/r"},
        RedactCase{"other_plus_scheme", "svn+ssh://alice:pw@example.com/r", "svn+ssh://example.com/r"},
        RedactCase{"unknown_scheme_kept", "file://alice@host/x xhttps://a:b@h", "file://alice@host/x xhttps://a:b@h"},
        RedactCase{"at_in_path_kept", "https://example.com/users/@me", "https://example.com/users/@me"},
        RedactCase{"question_mark_in_authority", "https://u?x@example.com/p", "https://example.com/p"},
        RedactCase{"last_at_wins", "https://a@b:c@example.com/p", "https://example.com/p"},
        RedactCase{"non_ascii_before_scheme", "\xC3\xA9https://u:p@h/x", "\xC3\xA9https://h/x"},
        RedactCase{"tab_ends_authority", "https://u:p@h\tmore@x", "https://h\tmore@x"},
        RedactCase{"nbsp_ends_authority", "https://h\xC2\xA0u@x", "https://h\xC2\xA0u@x"},
        RedactCase{"two_urls", "from https://a:b@h1/x to ssh://c@h2/y", "from https://h1/x to ssh://h2/y"},
        // A URL pasted twice: the second one's credentials sit in what the
        // first one's authority keeps.
        RedactCase{"url_pasted_into_authority", "fatal: 'https://ann@https://ann:tok@example.com/r' failed",
                   "fatal: 'https://https://example.com/r' failed"},
        RedactCase{"query_only_sensitive_part", "https://h/p?a=1&Token=abc&flag", "https://h/p?a=1&Token=<redacted>&flag"},
        RedactCase{"query_key_without_value", "https://h/p?token&tokenx=1", "https://h/p?token&tokenx=1"},
        RedactCase{"query_all_keys",
                   "https://h/?access_token=1&PASSWORD=2&passwd=3&secret=4&credential=5&Authorization=6",
                   "https://h/?access_token=<redacted>&PASSWORD=<redacted>&passwd=<redacted>&secret=<redacted>&"
                   "credential=<redacted>&Authorization=<redacted>"},
        RedactCase{"query_common_token_forms",
                   "https://h/api?private_token=1&refresh_token=2&id_token=3&pwd=4&client_secret=5&api_key=6&"
                   "APIKEY=7&key=8&sig=9&signature=10&page=2",
                   "https://h/api?private_token=<redacted>&refresh_token=<redacted>&id_token=<redacted>&"
                   "pwd=<redacted>&client_secret=<redacted>&api_key=<redacted>&APIKEY=<redacted>&key=<redacted>&"
                   "sig=<redacted>&signature=<redacted>&page=2"},
        RedactCase{"query_and_user_info", "https://x-access-token:ghp_abc@github.com/o/r?access_token=zzz done",
                   "https://github.com/o/r?access_token=<redacted> done"},
        RedactCase{"query_fragment_dropped_with_value", "https://h/p?password=x#frag", "https://h/p?password=<redacted>"},
        RedactCase{"prose_question", "Is this right? token=abc", "Is this right? token=abc"},
        RedactCase{"question_after_space", "see https://h/x then? token=1", "see https://h/x then? token=1"},
        RedactCase{"askpass_before_space", "GIT_ASKPASS= next", "GIT_ASKPASS=<redacted> next"},
        RedactCase{"askpass_at_end", "env SSH_ASKPASS=/tmp/pw", "env SSH_ASKPASS=<redacted>"},
        RedactCase{"askpass_inside_longer_name", "MY_GIT_ASKPASS=x y", "MY_GIT_ASKPASS=<redacted> y"},
        RedactCase{"both_askpass", "GIT_ASKPASS=a SSH_ASKPASS=b", "GIT_ASKPASS=<redacted> SSH_ASKPASS=<redacted>"},
        RedactCase{"plain_text", "nothing to see here", "nothing to see here"},
        RedactCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedactQuery, RewritesOnlySensitiveParts) {
  EXPECT_EQ(redact_url_query_credentials("a=1&PASSWORD=2&=3&token&x=token=4"),
            "a=1&PASSWORD=<redacted>&=3&token&x=token=4");
  EXPECT_EQ(redact_url_query_credentials(""), "");
}

TEST(Redact, IsIdempotent) {
  const std::string once = redact("https://u:p@h/x?token=1 GIT_ASKPASS=/bin/pw");
  EXPECT_EQ(redact(once), once);
}

}  // namespace
