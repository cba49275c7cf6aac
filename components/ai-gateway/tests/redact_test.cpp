#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_gateway/redact.hpp"

namespace {

using ai_gateway::redact::redact_json;
using ai_gateway::redact::redact_text;
using ai_gateway::redact::RedactionHit;
using ai_gateway::redact::RedactionReport;

std::string rep(char c, std::size_t n) { return std::string(n, c); }

struct TextCase {
  std::string name;
  std::string input;
  std::string expected;
  std::vector<RedactionHit> hits;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RedactText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RedactText, ReplacesExactlyTheSecretAndCountsIt) {
  const auto& c = GetParam();
  auto out = redact_text(c.input);
  EXPECT_EQ(out.text, c.expected);
  EXPECT_EQ(out.report.hits, c.hits);
}

const std::string kKeyBlock =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n-----END OPENSSH PRIVATE KEY-----";
const std::string kCertBlock = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----";
const std::string kRaw43 = rep('a', 40) + "B-_";
const std::string kSigned = rep('h', 20) + "." + rep('t', 40);
const std::string kAccessToken = "kvr_" + rep('a', 22) + "." + rep('b', 43);

INSTANTIATE_TEST_SUITE_P(
    Passes, RedactText,
    ::testing::Values(
        TextCase{"no secret", "plain text = with, nothing: secret bearer x", "plain text = with, nothing: secret bearer x",
                 {}},
        TextCase{"empty", "", "", {}},
        TextCase{"private key block", "before\n" + kKeyBlock + "\nafter", "before\n[REDACTED:private-key]\nafter",
                 {{"private-key", 1}}},
        TextCase{"certificate stays", kCertBlock, kCertBlock, {}},
        TextCase{"key after certificate", kCertBlock + "\n" + kKeyBlock, kCertBlock + "\n[REDACTED:private-key]",
                 {{"private-key", 1}}},
        TextCase{"bearer 19", "Authorization: Bearer " + rep('x', 19), "Authorization: Bearer " + rep('x', 19), {}},
        TextCase{"bearer 20", "Authorization: Bearer " + rep('x', 20) + "\n", "Authorization: [REDACTED:bearer]\n",
                 {{"bearer", 1}}},
        TextCase{"bearer twice any case", "BEARER " + rep('a', 25) + " and bearer " + rep('b', 20),
                 "[REDACTED:bearer] and [REDACTED:bearer]", {{"bearer", 2}}},
        TextCase{"bearer token ends at slash", "Bearer abc/" + rep('d', 30), "Bearer abc/" + rep('d', 30), {}},
        TextCase{"longer word ending in bearer", "xbearer " + rep('k', 20), "x[REDACTED:bearer]", {{"bearer", 1}}},
        TextCase{"url password", "remote https://alice:s3cret@example.com/repo.git done",
                 "remote https://[REDACTED:url-userinfo]@example.com/repo.git done", {{"url-userinfo", 1}}},
        TextCase{"url user without colon", "https://alice@example.com/x", "https://alice@example.com/x", {}},
        TextCase{"scheme of 13 characters", "abcdefghijklm://u:p@h", "abcdefghijklm://u:p@h", {}},
        TextCase{"scheme starting with digit", "1http://u:p@h", "1http://u:p@h", {}},
        TextCase{"url inside quotes", "\"https://u:p@h\"", "\"https://[REDACTED:url-userinfo]@h\"",
                 {{"url-userinfo", 1}}},
        TextCase{"access token", "token " + kAccessToken + " end", "token [REDACTED:virtual-repository-access-token] end",
                 {{"virtual-repository-access-token", 1}}},
        TextCase{"access token glued to word", "x" + kAccessToken, "x" + kAccessToken, {}},
        TextCase{"access token too long", kAccessToken + "c", kAccessToken + "c", {}},
        TextCase{"raw capability header any case", "X-Kovra-Bootstrap-Capability: " + kRaw43,
                 "X-Kovra-Bootstrap-Capability: [REDACTED:virtual-repository-capability]",
                 {{"virtual-repository-capability", 1}}},
        TextCase{"raw capability of 42 bytes", "x-kovra-uploader-capability=" + rep('a', 42),
                 "x-kovra-uploader-capability=" + rep('a', 42), {}},
        TextCase{"signed capability as JSON member", "{\"x-tarnwick-capability\": \"" + kSigned + "\"}",
                 "{\"x-tarnwick-capability\": \"[REDACTED:virtual-repository-capability]\"}",
                 {{"virtual-repository-capability", 1}}},
        TextCase{"secret assignment", "export API_TOKEN=abc rest", "export API_TOKEN=[REDACTED:env-assignment] rest",
                 {{"env-assignment", 1}}},
        TextCase{"secret assignment of two bytes", "DB_PASSWORD=ab", "DB_PASSWORD=ab", {}},
        TextCase{"bare secret word name", "TOKEN=abcdef", "TOKEN=[REDACTED:env-assignment]", {{"env-assignment", 1}}},
        TextCase{"long name without underscore", "GITHUBTOKENXY=abcdef", "GITHUBTOKENXY=[REDACTED:env-assignment]",
                 {{"env-assignment", 1}}},
        TextCase{"lower-case name", "api_token=abcdef", "api_token=[REDACTED:env-assignment]", {{"env-assignment", 1}}},
        TextCase{"name after lower-case letter", "myAPI_TOKEN=abcdef", "myAPI_TOKEN=[REDACTED:env-assignment]",
                 {{"env-assignment", 1}}},
        TextCase{"github token in assignment counts once", "GH_TOKEN=ghp_" + rep('A', 36),
                 "GH_TOKEN=[REDACTED:env-assignment]", {{"env-assignment", 1}}},
        TextCase{"github classic 19", "ghp_" + rep('a', 19), "ghp_" + rep('a', 19), {}},
        TextCase{"github classic 20", "key ghp_" + rep('a', 20) + "!", "key [REDACTED:github-token]!",
                 {{"github-token", 1}}},
        TextCase{"github token glued to letter", "xghp_" + rep('a', 20), "xghp_" + rep('a', 20), {}},
        TextCase{"github token glued to underscore", "_ghp_" + rep('a', 20), "_ghp_" + rep('a', 20), {}},
        TextCase{"github token after other prefix", "ghp_ghp_" + rep('a', 20), "ghp_[REDACTED:github-token]",
                 {{"github-token", 1}}},
        TextCase{"github token after non-ASCII", "\xc3\xa9ghp_" + rep('a', 20), "\xc3\xa9[REDACTED:github-token]",
                 {{"github-token", 1}}},
        TextCase{"fine-grained pat", "github_pat_" + rep('A', 10) + "_" + rep('b', 12), "[REDACTED:github-pat]",
                 {{"github-pat", 1}}},
        TextCase{"gitlab", "glpat-" + rep('z', 15), "[REDACTED:gitlab-token]", {{"gitlab-token", 1}}},
        TextCase{"slack", "xoxb-123-456-abcdef", "[REDACTED:slack-token]", {{"slack-token", 1}}},
        TextCase{"aws", "AKIA" + rep('Q', 16), "[REDACTED:aws-access-key]", {{"aws-access-key", 1}}},
        TextCase{"aws lower-case body", "AKIA" + rep('q', 16), "AKIA" + rep('q', 16), {}},
        TextCase{"anthropic", "sk-ant-api03-" + rep('x', 20), "[REDACTED:anthropic-key]", {{"anthropic-key", 1}}},
        TextCase{"openai style", "sk-" + rep('x', 20), "[REDACTED:openai-style-key]", {{"openai-style-key", 1}}},
        TextCase{"google", "AIza" + rep('x', 35), "[REDACTED:google-api-key]", {{"google-api-key", 1}}},
        TextCase{"kinds in ascending order", "sk-" + rep('x', 20) + " Bearer " + rep('y', 20),
                 "[REDACTED:openai-style-key] [REDACTED:bearer]", {{"bearer", 1}, {"openai-style-key", 1}}}));

// Common shapes in which secrets reach commit subjects, file names and
// configuration text.
const std::string kHexToken = "0123456789abcdef0123456789abcdef01234567";

INSTANTIATE_TEST_SUITE_P(
    CommonShapes, RedactText,
    ::testing::Values(
        TextCase{"token as url user", "push to https://" + kHexToken + "@github.com/org/repo.git now",
                 "push to https://[REDACTED:url-userinfo]@github.com/org/repo.git now", {{"url-userinfo", 1}}},
        TextCase{"bare .env lines", "HOST=db\nPASSWORD=s3cr3tpass\nTOKEN=tok123456\n",
                 "HOST=db\nPASSWORD=[REDACTED:env-assignment]\nTOKEN=[REDACTED:env-assignment]\n",
                 {{"env-assignment", 2}}},
        TextCase{"lower-case .env line", "db_password=s3cr3t\n", "db_password=[REDACTED:env-assignment]\n",
                 {{"env-assignment", 1}}},
        TextCase{"dotted configuration key", "spring.datasource.password=s3cr3t",
                 "spring.datasource.password=[REDACTED:env-assignment]", {{"env-assignment", 1}}},
        TextCase{"command-line option", "mysql -u root --password=s3cr3tpass db",
                 "mysql -u root --password=[REDACTED:env-assignment] db", {{"env-assignment", 1}}},
        TextCase{"yaml field", "db:\n  password: s3cr3t-Pa55\n  user: app",
                 "db:\n  password: [REDACTED:secret-field]\n  user: app", {{"secret-field", 1}}},
        TextCase{"yaml quoted field with blanks", "password: \"correct horse battery\"",
                 "password: \"[REDACTED:secret-field]\"", {{"secret-field", 1}}},
        TextCase{"json member", R"({"password": "s3cr3t-Pa55", "user": "app"})",
                 R"({"password": "[REDACTED:secret-field]", "user": "app"})", {{"secret-field", 1}}},
        TextCase{"compact json member with escaped quote", R"({"api_key":"ab\"cdef","n":1})",
                 R"({"api_key":"[REDACTED:secret-field]","n":1})", {{"secret-field", 1}}},
        TextCase{"header with secret name", "X-Api-Key: abcdef123456", "X-Api-Key: [REDACTED:secret-field]",
                 {{"secret-field", 1}}},
        TextCase{"basic authorization header", "Authorization: Basic dXNlcjpwYXNzd29yZA==\nHost: x",
                 "Authorization: [REDACTED:basic-auth]\nHost: x", {{"basic-auth", 1}}},
        TextCase{"basic authorization as json", R"({"authorization": "basic dXNlcjpwYXNz"})",
                 R"({"authorization": "[REDACTED:basic-auth]"})", {{"basic-auth", 1}}},
        TextCase{"key without end line", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\nAAAAB3Nz\nthen prose",
                 "[REDACTED:private-key]\nthen prose", {{"private-key", 1}}},
        TextCase{"encrypted key without end line",
                 "-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: AES-128-CBC,AB12\r\n\r\nMIIEow==\r\n",
                 "[REDACTED:private-key]\r\n", {{"private-key", 1}}},
        TextCase{"key header cut off in one line", "oops -----BEGIN RSA PRIVATE KEY-----MIIEowIBAAKCAQEA",
                 "oops [REDACTED:private-key]", {{"private-key", 1}}},
        TextCase{"quoted .env value with blanks", "PASSWORD=\"correct horse battery\" # prod\n",
                 "PASSWORD=\"[REDACTED:env-assignment]\" # prod\n", {{"env-assignment", 1}}},
        TextCase{"single-quoted .env value", "export API_TOKEN='a b c d'", "export API_TOKEN='[REDACTED:env-assignment]'",
                 {{"env-assignment", 1}}},
        TextCase{"blanks around the equals sign", "[db]\npassword = hunter2x\nDB_TOKEN\t=\t\"t0k en\"\n",
                 "[db]\npassword = [REDACTED:env-assignment]\nDB_TOKEN\t=\t\"[REDACTED:env-assignment]\"\n",
                 {{"env-assignment", 2}}},
        TextCase{"json member with blank before the colon", R"({"client_secret" : "s3cr3t"})",
                 R"({"client_secret" : "[REDACTED:secret-field]"})", {{"secret-field", 1}}},
        TextCase{"secret key field", "secret_key: Dj4ngoK3y", "secret_key: [REDACTED:secret-field]",
                 {{"secret-field", 1}}},
        TextCase{"token authorization header", "Authorization: token " + kHexToken,
                 "Authorization: [REDACTED:authorization-token]", {{"authorization-token", 1}}}));

class LookAlikes : public ::testing::TestWithParam<std::string> {};

TEST_P(LookAlikes, StayAsTheyAre) {
  auto out = redact_text(GetParam());
  EXPECT_EQ(out.text, GetParam());
  EXPECT_TRUE(out.report.hits.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LookAlikes,
    ::testing::Values("git@github.com:org/repo.git", "ssh://git@github.com/org/repo.git",
                      "ssh://git@example.com:2222/repo.git", "https://deploy-bot@example.com/x.git",
                      "https://first.last.longername@example.com/x", "https://github.com/org/repo/blob/main/a@b.txt",
                      "https://github.com/org/repo/commit/" + kHexToken, "write to alice@example.com",
                      "Basic usage of the API: see docs", "basic " + std::string(12, 'a'),
                      "fix password reset flow", "docs/password_reset.md", "TOKEN=ab", "password: null",
                      R"({"token": true, "secret": false})", "max_retries=5 timeout: 30",
                      "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n", "-----BEGIN PUBLIC KEY-----",
                      "feat(auth): rotate keys", "tokens are counted per request",
                      "tokenizer: split on unicode boundaries", "secrets: document the rotation",
                      "password-reset: send the mail once", "max_tokens=2400", "if password == expected:",
                      "a token of thanks", "https://git@example.com/org/repo.git"));

TEST(RedactText, TotalAddsEveryKind) {
  auto out = redact_text("Bearer " + rep('a', 20) + " Bearer " + rep('b', 20) + " AKIA" + rep('C', 16));
  EXPECT_EQ(out.report.total(), 3u);
  EXPECT_EQ(redact_text("nothing").report.total(), 0u);
}

TEST(RedactText, LeavesTheInputAlone) {
  const std::string input = "ghp_" + rep('a', 20);
  auto out = redact_text(input);
  EXPECT_EQ(input, "ghp_" + rep('a', 20));
  EXPECT_NE(out.text, input);
}

TEST(RedactText, EveryKindAtOnceAndMarkersSurviveASecondPass) {
  const std::string input = kKeyBlock + " Bearer " + rep('a', 20) + " https://u:p@h " + kAccessToken +
                            " x-kovra-git-grant: " + kSigned + " API_TOKEN=abcd ghp_" + rep('a', 20);
  auto once = redact_text(input);
  auto twice = redact_text(once.text);
  EXPECT_EQ(twice.text, once.text);
  EXPECT_EQ(once.report.total(), 7u);
}

TEST(RedactJson, RedactsValuesNotKeysAndSumsPerKind) {
  const nlohmann::json input = {
      {"API_TOKEN=abcdef", "ghp_" + rep('a', 20)},
      {"list", {"Bearer " + rep('b', 20), 3, true, nullptr, {{"inner", "ghp_" + rep('c', 20)}}}},
      {"n", 1.5},
  };
  auto out = redact_json(input);
  const nlohmann::json expected = {
      {"API_TOKEN=abcdef", "[REDACTED:github-token]"},
      {"list", {"[REDACTED:bearer]", 3, true, nullptr, {{"inner", "[REDACTED:github-token]"}}}},
      {"n", 1.5},
  };
  EXPECT_EQ(out.value, expected);
  EXPECT_EQ(out.report.hits, (std::vector<RedactionHit>{{"bearer", 1}, {"github-token", 2}}));
}

TEST(RedactionReport, JsonFormAlwaysHasHits) {
  EXPECT_EQ(RedactionReport{}.to_json().dump(), R"({"hits":[]})");
  EXPECT_EQ((RedactionReport{{{"bearer", 2}}}).to_json().dump(), R"({"hits":[{"count":2,"kind":"bearer"}]})");
}

}  // namespace
