// The AI commands behind the real dispatcher, over a real core, its
// app.db and a catalogued temporary repository.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai_tools/explanation.hpp"
#include "service_commands_fixture.hpp"

namespace kovra_desktop_lib::testing {
namespace {

namespace fs = std::filesystem;

// Every test starts with one commit in a catalogued repository, so head_ and repo_id_ are valid
// arguments for the commands.
class AiCommandsTest : public ServiceCommandsTest {
 protected:
  void SetUp() override {
    start();
    head_ = repo_.commit_file("a.txt", "one\n", "first");
    repo_id_ = add(repo_);
  }

  // Builds the arguments as the window sends them. Tests spoil a single field of this object to
  // see which one is reported.
  Json consent(const std::string& provider, const std::string& data_class, bool enabled) {
    return {{"feature", "explain-commit"},
            {"provider", provider},
            {"dataClass", data_class},
            {"enabled", enabled},
            {"requiresPreview", true}};
  }

  // An explanation saved for the commit the way the core saves one; what
  // the commands return is that response marked as read from disk.
  Json save_explanation() {
    Json result = Json::object();
    // Every expected key is given an empty array first, so the saved result is complete even
    // though only the summary has content.
    for (auto key : ai_tools::kExplanationKeys) result[std::string(key)] = Json::array();
    result["summary"] = {"Adds a.txt"};
    Json explanation{{"feature", "explain-commit"},
                     {"label", ai_tools::kSuggestionLabel},
                     {"model", "m-1"},
                     {"provider", "kovra-hosted"},
                     {"redactionReport", {{"hits", Json::array()}}},
                     {"result", result},
                     {"retentionDeclaration", "none"},
                     {"usage", {{"inputTokens", 1}, {"outputTokens", 2}}}};
    const fs::path folder = repo_.path() / ".git" / "kovra" / "ai-reports";
    fs::create_directories(folder);
    // The report is named after the full commit hash. The temporary stream closes at the end of
    // the statement, so the text is on disk before a command reads it.
    std::ofstream(folder / (head_ + ".json")) << Json{{"version", 1}, {"oid", head_}, {"explanation", explanation}};
    // Added after the file is written, so the mark is absent on disk and can only come from the
    // command that loads the report.
    explanation["origin"] = "saved-report";
    return explanation;
  }

  kovra_testing::GitRepo repo_;
  std::string head_;
  std::string repo_id_;
};

// An empty list passes as well. The keys are compared as a vector, so their order counts along
// with their names.
TEST_F(AiCommandsTest, ProviderListHoldsOnlyTheHostedProvider) {
  const Json providers = ok("ai_providers_list");
  ASSERT_TRUE(providers.is_array());
  EXPECT_LE(providers.size(), 1u);
  for (const auto& p : providers) {
    EXPECT_EQ(p.at("kind"), "kovra-hosted");
    std::vector<std::string> keys;
    for (const auto& [key, value] : p.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "configured", "capabilities", "retentionDeclaration", "note"}));
  }
}

// Each call has one fault, and the last argument of the helper names the field that must be
// blamed.
TEST_F(AiCommandsTest, UndecodableArgumentsNeverReachTheCore) {
  // "class-2" is the form in which the consent list returns the data class; as input only the
  // longer name is used successfully here.
  Json stored_form = consent("kovra-hosted", "class-2", true);
  expect_invalid_args("ai_feature_consent_set", stored_form, "dataClass");
  expect_invalid_args("ai_feature_consent_set", consent("openai", "class2-code-derived", true), "provider");
  Json no_preview = consent("kovra-hosted", "class2-code-derived", true);
  no_preview.erase("requiresPreview");
  expect_invalid_args("ai_feature_consent_set", no_preview, "requiresPreview");
  expect_invalid_args("ai_explain_commit", {{"repoId", repo_id_}, {"oid", head_}}, "forceRegenerate");
  expect_invalid_args("ai_explain_commit",
                      {{"repoId", repo_id_}, {"oid", head_}, {"forceRegenerate", false}, {"provider", "hosted"}},
                      "provider");
  expect_invalid_args("ai_load_saved_commit_report", {{"repoId", repo_id_}}, "oid");
  // The empty list shows that none of the refused consents was stored.
  EXPECT_EQ(call("ai_feature_consent_list"), Answer::ok("[]"));
}

// Follows one consent through refusal, granting and withdrawal, reading the list after each step.
TEST_F(AiCommandsTest, ConsentIsStoredPerFeatureAndOnlyForTheHostedProvider) {
  // Unlike "openai" in the test above, "local" is accepted as an argument, so the refusal is an
  // error with a code rather than an invalid argument.
  const Json refused = error("ai_feature_consent_set", consent("local", "class2-code-derived", true));
  EXPECT_EQ(refused.at("code"), "KVR-OPERATION-0002");
  EXPECT_EQ(refused.at("whatHappened"),
            "Tarnwick AI is the only supported provider in this build; choose Tarnwick AI or None");
  EXPECT_EQ(call("ai_feature_consent_list"), Answer::ok("[]"));

  EXPECT_EQ(call("ai_feature_consent_set", consent("kovra-hosted", "class2-code-derived", true)), Answer::null());
  const Json enabled = ok("ai_feature_consent_list");
  ASSERT_EQ(enabled.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : enabled[0].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"dataClass", "enabled", "feature", "grantedAt", "provider", "requiresPreview"}));
  // Sent as "class2-code-derived" and returned as "class-2": the input and stored names differ.
  EXPECT_EQ(enabled[0].at("dataClass"), "class-2");
  EXPECT_EQ(enabled[0].at("enabled"), true);
  EXPECT_EQ(enabled[0].at("feature"), "explain-commit");
  EXPECT_EQ(enabled[0].at("provider"), "kovra-hosted");
  EXPECT_TRUE(enabled[0].at("grantedAt").is_string());

  EXPECT_EQ(call("ai_feature_consent_set", consent("kovra-hosted", "class2-code-derived", false)), Answer::null());
  const Json disabled = ok("ai_feature_consent_list");
  // Still one entry, because the second call replaces the consent for the same feature instead of
  // adding another. Its grant time is cleared, not kept from the first call.
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_EQ(disabled[0].at("enabled"), false);
  EXPECT_TRUE(disabled[0].at("grantedAt").is_null());
}

// No consent or provider is set up here, so the request must fail on the provider.
TEST_F(AiCommandsTest, ExplainIsRefusedWhileAiIsOff) {
  const Json refused = error("ai_explain_commit", {{"repoId", repo_id_}, {"oid", "HEAD"}, {"forceRegenerate", false}});
  EXPECT_EQ(refused.at("code"), "KVR-AI-0004");
  EXPECT_EQ(refused.at("summary"), "This AI provider is not configured.");
  // The whole answer is searched, so the test does not depend on which field carries the word.
  EXPECT_NE(refused.dump().find("none"), std::string::npos) << refused.dump();
  // An unknown repository is reported as such even with AI off, so that error takes precedence
  // over the missing provider.
  EXPECT_EQ(error("ai_explain_commit", {{"repoId", "no-such-repo"}, {"oid", "HEAD"}, {"forceRegenerate", false}})
                .at("code"),
            "KVR-REPO-DISCOVERY-0001");
}

// Before a report exists the command answers null, which is not an error.
TEST_F(AiCommandsTest, ASavedExplanationIsReadWithoutTheAiService) {
  EXPECT_EQ(call("ai_load_saved_commit_report", {{"repoId", repo_id_}, {"oid", head_}}), Answer::null());
  const Json saved = save_explanation();
  // Compared without regard to key order: the core writes keys sorted.
  const auto same = [](const Json& a, const Json& b) {
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
  };
  // The file is named after the hash, so finding it through "HEAD" shows that the revision is
  // resolved first.
  EXPECT_TRUE(same(ok("ai_load_saved_commit_report", {{"repoId", repo_id_}, {"oid", "HEAD"}}), saved));
  // Reused even with AI off: no provider is asked for a saved explanation.
  EXPECT_TRUE(same(ok("ai_explain_commit", {{"repoId", repo_id_}, {"oid", head_}, {"forceRegenerate", false}}), saved));
  // Forcing a new explanation passes over the saved one, so the same commit now meets the provider
  // error.
  EXPECT_EQ(error("ai_explain_commit", {{"repoId", repo_id_}, {"oid", head_}, {"forceRegenerate", true}}).at("code"),
            "KVR-AI-0004");
  // Covers all the calls above, including the forced one: none of them sent a request to the
  // cloud.
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
