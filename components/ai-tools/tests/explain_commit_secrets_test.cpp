#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_gateway/cloud_provider.hpp"
#include "ai_tools/explanation.hpp"
#include "cloud_fixture.hpp"
#include "kovra_testing/git_fixture.hpp"

// Commits that carry secrets are explained through the real gateway and the
// hosted provider to a loopback stand-in for the AI service. Whatever the
// service receives must hold none of the secrets, and the facts in it must
// be valid JSON with the true file counts.

namespace {

using cloud_test::Reply;
using cloud_test::SeenRequest;
using git_native_adapter::GitCli;
using Json = nlohmann::json;

std::string rep(char c, std::size_t n) { return std::string(n, c); }

class ExplainOverTheWire : public cloud_test::CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    sign_in_as();
    cloud.on("POST", "/v1/ai/explain-commit", [](const SeenRequest&) {
      return Reply::json(200, {{"text", R"({"summary":["ok"]})"}, {"model", "m-1"}});
    });
    cloud_sync::sync::CloudOptions options;
    options.transport = transport;
    auto shared = std::make_shared<cloud_sync::sync::CloudSync>(store->clone(), secrets, options);
    gateway = std::make_unique<ai_gateway::Gateway>(ai_gateway::make_gateway(store->clone())
                                                        .with_provider(std::make_shared<ai_gateway::providers::CloudAiProvider>(shared)));
    ASSERT_TRUE(gateway->setting_set_pub("ai", "provider", std::string("hosted")));
    ASSERT_TRUE(gateway->setting_set_pub("ai-features", "explain-commit", std::string("on")));
    repo.commit_file("README", "base\n", "base");
  }

  // Explains HEAD afresh and returns the one request body the service got.
  std::string explain_head() { return explain_head_of(repo); }
  std::string explain_head_of(const kovra_testing::GitRepo& in) {
    auto response = ai_tools::explain_commit_with_report(*gateway, *store, GitCli("git", in.path()), "HEAD",
                                                         /*force_regenerate=*/true, std::nullopt);
    EXPECT_TRUE(response) << response.error().debug_string();
    const auto seen = cloud.requests_to("/v1/ai/explain-commit");
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? std::string() : seen.back().body;
  }

  // The facts object inside the framed user message of a request body.
  static Json facts_of(const std::string& body) {
    const Json request = Json::parse(body);
    const std::string content = request.at("messages").at(1).at("content").get<std::string>();
    const std::size_t preamble_end = content.find('\n', content.find('\n') + 1);
    const std::size_t data_end = content.rfind('\n');
    return Json::parse(content.substr(preamble_end + 1, data_end - preamble_end - 1));
  }

  kovra_testing::GitRepo repo;
  std::unique_ptr<ai_gateway::Gateway> gateway;
};

struct SecretShape {
  std::string name;
  std::string text;    // how the secret is written: one line, as in a subject
  std::string secret;  // the part that must never reach the service
  bool in_path;        // also usable as a file name (no "//", no newline)
  bool in_branch;      // also usable in a branch name
};

void PrintTo(const SecretShape& s, std::ostream* os) { *os << s.name; }

class SecretShapes : public ExplainOverTheWire, public ::testing::WithParamInterface<SecretShape> {};

TEST_P(SecretShapes, NeitherSubjectNorDiffNorBranchLetsItThrough) {
  const auto& shape = GetParam();
  // The secret in the subject, in a file's content (never sent: only counts
  // and names are), in a file name and in a branch name where they can be.
  repo.write("config/settings.env", "# rotated\n" + shape.text + "\n");
  std::size_t files = 1;
  if (shape.in_path) {
    repo.write("leak " + shape.text + ".txt", "x\n");
    ++files;
  }
  repo.commit("update " + shape.text + " for staging");
  if (shape.in_branch) repo.branch("topic/" + shape.text);

  const std::string body = explain_head();
  EXPECT_EQ(body.find(shape.secret), std::string::npos) << body;

  const Json facts = facts_of(body);
  EXPECT_EQ(facts["diffSummary"]["filesChanged"], files);
  EXPECT_EQ(facts["commit"]["changedFiles"], files);
  EXPECT_EQ(facts["diffSummary"]["topFiles"].size(), files);
  EXPECT_TRUE(facts["commit"]["subject"].get<std::string>().starts_with("update "));
  EXPECT_EQ(facts["relationshipToHead"]["ahead"], 0);
}

const std::string kHex40 = "0123456789abcdef0123456789abcdef01234567";

INSTANTIATE_TEST_SUITE_P(
    Table, SecretShapes,
    ::testing::Values(
        SecretShape{"github_classic", "ghp_" + rep('G', 18) + "h7Kq9ZpXwLmN4rT2vB6y", "ghp_" + rep('G', 18) + "h7Kq9ZpXwLmN4rT2vB6y", true, true},
        SecretShape{"github_fine_grained", "github_pat_11ABCDEFG0" + rep('p', 12) + "_Wq8" + rep('r', 20), "11ABCDEFG0" + rep('p', 12) + "_Wq8", true, true},
        SecretShape{"gitlab", "glpat-Xy7z" + rep('g', 16), "glpat-Xy7z" + rep('g', 16), true, true},
        SecretShape{"slack", "xoxb-1234567890-Sl4ckT0kenValue", "1234567890-Sl4ckT0kenValue", true, true},
        SecretShape{"aws", "AKIAQWERTY2345UIOPAS", "AKIAQWERTY2345UIOPAS", true, true},
        SecretShape{"anthropic", "sk-ant-api03-" + rep('a', 10) + "Anth7opic" + rep('z', 20), "Anth7opic" + rep('z', 20), true, true},
        SecretShape{"openai_style", "sk-" + rep('o', 10) + "Op3nAiStyleKey0123456789", "Op3nAiStyleKey0123456789", true, true},
        SecretShape{"google", "AIzaSyG00gleKey" + rep('k', 24), "SyG00gleKey" + rep('k', 24), true, true},
        SecretShape{"bearer", "Authorization: Bearer Be4rerT0kenValue0123456789", "Be4rerT0kenValue0123456789", true, false},
        SecretShape{"basic", "Authorization: Basic dXNlcjpzM2NyM3RQYTU1", "dXNlcjpzM2NyM3RQYTU1", true, false},
        SecretShape{"url_password", "https://alice:Url5ecretPw@example.com/r.git", "Url5ecretPw", false, false},
        SecretShape{"url_token_user", "https://" + kHex40 + "@github.com/o/r.git", kHex40, false, false},
        SecretShape{"env_assignment", "export API_TOKEN=EnvT0kenValue", "EnvT0kenValue", true, false},
        SecretShape{"bare_env_line", "PASSWORD=BareP4ssword", "BareP4ssword", true, true},
        SecretShape{"lower_case_name", "db_password=L0werP4ss", "L0werP4ss", true, true},
        SecretShape{"option", "--password=0ptionP4ss", "0ptionP4ss", true, false},
        SecretShape{"yaml_field", "password: Yaml5ecretValue", "Yaml5ecretValue", true, false},
        SecretShape{"json_member", R"({"password":"Js0nSecretValue"})", "Js0nSecretValue", true, false},
        SecretShape{"quoted_env_value", R"(PASSWORD="correct Qu0ted battery")", "Qu0ted", true, false},
        SecretShape{"blanks_around_equals", "db_password = Sp4cedValue", "Sp4cedValue", true, false},
        SecretShape{"token_header", "Authorization: token " + rep('7', 20) + "T0kenHeader", "T0kenHeader", true, false},
        SecretShape{"key_without_end", "-----BEGIN RSA PRIVATE KEY-----MIIEowIBAAKCAQEAk3yB0dy", "MIIEowIBAAKCAQEAk3yB0dy", false, false},
        SecretShape{"access_token", "kvr_" + rep('a', 21) + "Z." + rep('b', 42) + "Y", rep('a', 21) + "Z." + rep('b', 42) + "Y", true, true},
        SecretShape{"capability_header", "x-kovra-git-grant: " + rep('h', 19) + "C." + rep('t', 39) + "D", rep('h', 19) + "C." + rep('t', 39) + "D", false, false}));

// Every character that can stand between words of a subject, before a
// token and before a secret assignment at the end of the subject.
class SubjectSeparators : public ExplainOverTheWire, public ::testing::WithParamInterface<std::string> {};

TEST_P(SubjectSeparators, DoNotHideSecretsOrBreakTheFacts) {
  const std::string& sep = GetParam();
  const std::string token = "ghp_S3parat0rT0ken" + rep('x', 20);
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit("fix" + sep + token + sep + "done" + sep + "API_TOKEN=S3paratedValue");

  const std::string body = explain_head();
  EXPECT_EQ(body.find("S3parat0rT0ken"), std::string::npos) << body;
  EXPECT_EQ(body.find("S3paratedValue"), std::string::npos) << body;
  const Json facts = facts_of(body);
  // Control characters other than the tab reach the model as blanks.
  const bool control = sep.size() == 1 && sep != "\t" && static_cast<unsigned char>(sep[0]) < 0x20;
  EXPECT_TRUE(facts["commit"]["subject"].get<std::string>().starts_with("fix" + (control ? " " : sep) + "[REDACTED:"))
      << facts["commit"]["subject"];
  EXPECT_EQ(facts["diffSummary"]["filesChanged"], 2);
  EXPECT_EQ(facts["commit"]["changedFiles"], 2);
}

INSTANTIATE_TEST_SUITE_P(Table, SubjectSeparators,
                         ::testing::Values(" ", "\t", "\r", "\v", "\f", std::string("\x01"), "\x1b", "\"", "'", "\\",
                                           "<", ">", "(", ")", "[", "]", "{", "}", ",", ";", ":", "=", "|", "/", "@",
                                           "#", "!", "?", "&", "*", "`", "~", "+", "%", "$", "^", ".",
                                           "\xc2\xa0", "\xe2\x80\x8b", "\xe2\x80\xa8", "\xe3\x80\x80",
                                           "\xc2\x85", "\xe1\x9a\x80", "\xe2\x80\x83", "\xe2\x80\xa9",
                                           "\xe2\x80\xaf", "\xe2\x81\x9f", "\xef\xbb\xbf", "\xe2\x80\xae"));

// The author's name is sent too, and the same separators must not glue a
// token in it to the word before.
TEST_F(ExplainOverTheWire, AnAuthorNameDoesNotCarryATokenThrough) {
  const std::string token = "ghp_Auth0rT0ken" + rep('n', 24);
  for (const std::string& sep : {std::string("\x01"), std::string("\t"), std::string("\x1b"), std::string(" ")}) {
    repo.write("a.txt", sep);
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "--author=Dev" + sep + token + " <dev@example.com>", "-m", "touch"});
    const std::string body = explain_head();
    EXPECT_EQ(body.find("Auth0rT0ken"), std::string::npos) << body;
    EXPECT_TRUE(facts_of(body)["commit"]["authorName"].get<std::string>().starts_with("Dev"));
    cloud.clear_requests();
  }
}

// A subject longer than the cap is cut; a token straddling the cut must not
// reach the service as a fragment the scanner cannot recognise.
TEST_F(ExplainOverTheWire, ATokenCutByTheSubjectCapIsLeftOutWhole) {
  std::string words;
  for (int i = 0; i < 140; ++i) words += "w ";
  const std::string token = "ghp_Str4ddl1ng" + rep('Q', 30);
  repo.write("a.txt", "a\n");
  repo.commit(words + token + " and more");
  const std::string body = explain_head();
  EXPECT_EQ(body.find("Str4dd"), std::string::npos) << body;
  EXPECT_EQ(facts_of(body)["commit"]["subject"], words + "\u2026");
}

// A root commit is compared with the empty tree, so its facts tell what it
// added rather than "nothing changed".
TEST_F(ExplainOverTheWire, ARootCommitSendsItsTrueCounts) {
  kovra_testing::GitRepo fresh;
  fresh.write("one.txt", "1\n2\n");
  fresh.write("two.txt", "3\n");
  fresh.commit("initial import");
  const Json facts = facts_of(explain_head_of(fresh));
  EXPECT_EQ(facts["diffSummary"]["filesChanged"], 2);
  EXPECT_EQ(facts["diffSummary"]["additions"], 3);
  EXPECT_EQ(facts["commit"]["parents"], Json::array());
}

}  // namespace
