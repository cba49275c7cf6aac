#include <gtest/gtest.h>

#include "config_sanitizer.hpp"

namespace {

using checkpoint_store::sanitize_config;

struct Case {
  const char* name;
  std::string input;
  std::string output;
};

class SanitizeConfig : public testing::TestWithParam<Case> {};

TEST_P(SanitizeConfig, Filters) { EXPECT_EQ(sanitize_config(GetParam().input), GetParam().output); }

INSTANTIATE_TEST_SUITE_P(
    Lines, SanitizeConfig,
    testing::Values(
        Case{"credential_helper_dropped", "credential.helper=store", ""},
        Case{"key_compared_in_lower_case", "Credential.Helper=store\ncore.bare=false", "core.bare=false"},
        Case{"extraheader_dropped", "http.https://example.com/.extraheader=AUTHORIZATION: basic xyz\na=1", "a=1"},
        Case{"token_in_key_dropped", "remote.tokenized.url=x\nb=2", "b=2"},
        Case{"value_is_not_tested", "alias.pw=!echo password", "alias.pw=!echo password"},
        Case{"plain_settings_unchanged", "core.bare=false\ncore.repositoryformatversion=0",
             "core.bare=false\ncore.repositoryformatversion=0"},
        Case{"line_without_equals_kept", "brokenline", "brokenline"},
        Case{"line_without_equals_is_its_own_key", "github.token", ""},
        Case{"smtp_password_dropped", "sendemail.smtpPass=hunter2\nsendemail.smtpuser=me",
             "sendemail.smtpuser=me"},
        Case{"password_key_dropped", "imap.pass=x\nweb.password=y", ""},
        Case{"common_credential_forms_dropped",
             "imap.pass=a\nimap.user=me\nsendemail.smtppass=b\nx.passwd=c\ngitlab.private_token=d\n"
             "hub.oauthtoken=e\nservice.client_secret=f\ntool.apikey=g\ntool.api_key=h\nsigning.privatekey=i\n"
             "db.pwd=j\ncore.compression=1",
             "imap.user=me\ncore.compression=1"},
        Case{"pass_inside_a_name_kept", "core.passthrough=1\ncompass.dir=x", "core.passthrough=1\ncompass.dir=x"},
        Case{"url_credentials_masked", "remote.origin.url=https://user:secret@example.com/r.git",
             "remote.origin.url=https://example.com/r.git"},
        Case{"crlf_and_final_line_feed", "a=1\r\nb=2\n", "a=1\nb=2"},
        Case{"empty_lines_between_are_kept", "a=1\n\nb=2", "a=1\n\nb=2"},
        Case{"empty_input", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
