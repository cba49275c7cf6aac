#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "ai_tools/commit_reports.hpp"
#include "ai_tools/explanation.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using ai_gateway::ProviderKind;
using git_native_adapter::GitCli;
using Json = nlohmann::json;

// A model stand-in that answers with a set text and keeps what it was sent.
class ScriptedModel final : public ai_gateway::ModelProvider {
 public:
  [[nodiscard]] ProviderKind kind() const override { return ProviderKind::KovraHosted; }
  [[nodiscard]] ai_gateway::ModelCapabilities capabilities() const override { return {true, false, false, 128000}; }
  [[nodiscard]] std::string retention_declaration() const override { return "retained nowhere"; }
  [[nodiscard]] git_domain::Result<ai_gateway::Completion> complete(
      const ai_gateway::transport::AiTransport&, const ai_gateway::CompletionRequest& request) const override {
    std::lock_guard lock(mutex);
    sent.push_back(request);
    if (failure) return std::unexpected(*failure);
    ai_gateway::Completion c;
    c.text = answer;
    c.model = "scripted-1";
    c.retention_declaration = "retained nowhere";
    c.usage = {300, 40};
    c.provider = ProviderKind::KovraHosted;
    return c;
  }

  std::string answer = R"({"summary":["adds a file"],"risk":[]})";
  std::optional<git_domain::KvrError> failure;
  mutable std::mutex mutex;
  mutable std::vector<ai_gateway::CompletionRequest> sent;
};

class ExplainCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = app_store::Store::open(dir.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error().debug_string();
    store = std::make_unique<app_store::Store>(*opened);
    model = std::make_shared<ScriptedModel>();
    gateway = std::make_unique<ai_gateway::Gateway>(ai_gateway::make_gateway(store->clone()).with_provider(model));
    base = repo.commit_file("a.txt", "a\n", "base");
    tip = repo.commit_file("b.txt", "b\nc\n", "add b with AKIAABCDEFGHIJKLMNOP in the subject");
  }

  void set(const std::string& group, const std::string& key, const std::string& value) {
    ASSERT_TRUE(gateway->setting_set_pub(group, key, value));
  }
  void enable_hosted() {
    set("ai", "provider", "hosted");
    set("ai-features", "explain-commit", "on");
  }
  git_domain::Result<Json> explain(std::string_view commit, bool force = false,
                                   std::optional<ProviderKind> provider = std::nullopt) {
    return ai_tools::explain_commit_with_report(*gateway, *store, GitCli("git", repo.path()), commit, force, provider);
  }
  std::size_t sent_count() {
    std::lock_guard lock(model->mutex);
    return model->sent.size();
  }

  kovra_testing::TempDir dir{"kovra-explain"};
  kovra_testing::GitRepo repo;
  std::unique_ptr<app_store::Store> store;
  std::shared_ptr<ScriptedModel> model;
  std::unique_ptr<ai_gateway::Gateway> gateway;
  std::string base;
  std::string tip;
};

TEST_F(ExplainCommit, ExplainsThroughTheGatewaySavesAndServesTheReportAgain) {
  enable_hosted();
  auto response = explain("main");
  ASSERT_TRUE(response) << response.error().debug_string();
  EXPECT_EQ((*response)["feature"], "explain-commit");
  EXPECT_EQ((*response)["provider"], "kovra-hosted");
  EXPECT_EQ((*response)["model"], "scripted-1");
  EXPECT_EQ((*response)["label"], ai_tools::kSuggestionLabel);
  EXPECT_EQ((*response)["retentionDeclaration"], "retained nowhere");
  EXPECT_EQ((*response)["usage"], (Json{{"inputTokens", 300}, {"outputTokens", 40}}));
  EXPECT_EQ((*response)["result"]["summary"], Json::array({"adds a file"}));
  // The subject's key was removed before the request left the gateway.
  EXPECT_EQ((*response)["redactionReport"], (Json{{"hits", {{{"count", 1}, {"kind", "aws-access-key"}}}}}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : response->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"feature", "label", "model", "provider", "redactionReport", "result",
                                            "retentionDeclaration", "usage"}));

  ASSERT_EQ(sent_count(), 1u);
  const auto sent = model->sent[0];
  EXPECT_EQ(sent.data_class, ai_gateway::DataClass::Class1RepoMetadata);
  const std::string& facts_message = sent.messages[1].content;
  EXPECT_TRUE(facts_message.starts_with("<<<UNTRUSTED-REPOSITORY-DATA:facts>>>\n"));
  EXPECT_EQ(facts_message.find("AKIAABCDEFGHIJKLMNOP"), std::string::npos);
  const auto open = facts_message.find("\n{");
  const auto close = facts_message.rfind("}\n");
  const Json facts = Json::parse(facts_message.substr(open + 1, close - open));
  EXPECT_EQ(facts["commit"]["oid"], tip);
  EXPECT_EQ(facts["diffSummary"]["base"], tip + "^");
  EXPECT_EQ(facts["diffSummary"]["filesChanged"], 1);
  EXPECT_EQ(facts["diffSummary"]["additions"], 2);
  EXPECT_EQ(facts["relationshipToHead"]["branch"], "HEAD");
  EXPECT_EQ(facts["relationshipToHead"]["baseIsAncestor"], true);

  // Saved under the full id; served again with AI switched off, routing none
  // and a provider the routing would refuse, without reaching the model.
  EXPECT_TRUE(fs::exists(repo.path() / ".git" / "kovra" / "ai-reports" / (tip + ".json")));
  set("ai", "enabled", "off");
  set("ai", "provider", "none");
  auto again = explain(tip.substr(0, 12), false, ProviderKind::Local);
  ASSERT_TRUE(again) << again.error().debug_string();
  // Served as it was saved, marked as read back from the repository.
  Json marked = *response;
  marked["origin"] = "saved-report";
  EXPECT_EQ(*again, marked);
  EXPECT_EQ(sent_count(), 1u);
}

TEST_F(ExplainCommit, RoutingNoneReadsTheFactsButSendsNothing) {
  set("ai-features", "explain-commit", "on");
  auto refused = explain("main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-AI-0004");
  EXPECT_EQ(refused.error().what_happened(), "No credentials or endpoint are stored for provider \"none\".");
  EXPECT_EQ(sent_count(), 0u);
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "kovra"));
}

TEST_F(ExplainCommit, GatewayRefusalsReachTheCaller) {
  set("ai", "provider", "hosted");
  auto off = explain("main");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code(), "KVR-AI-0007");
  set("ai-features", "explain-commit", "on");
  set("ai", "enabled", "off");
  auto disabled = explain("main");
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().code(), "KVR-AI-0002");
  set("ai", "provider", "sideways");
  set("ai", "enabled", "on");
  auto garbage = explain("main");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().what_happened(), "unknown AI provider selection \"sideways\"; expected none or hosted");
  EXPECT_EQ(sent_count(), 0u);
}

TEST_F(ExplainCommit, AFailedRegenerationKeepsTheEarlierReport) {
  enable_hosted();
  auto first = explain("main");
  ASSERT_TRUE(first);
  model->failure = git_domain::KvrError::cloud_auth_required();
  auto failed = explain("main", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "KVR-CLOUD-0401");
  auto saved = ai_tools::load_saved_commit_report(GitCli("git", repo.path()), tip);
  ASSERT_TRUE(saved && *saved);
  Json marked = *first;
  marked["origin"] = "saved-report";
  EXPECT_EQ(**saved, marked);
}

TEST_F(ExplainCommit, ForceRegenerateAsksAgainAndReplacesTheReport) {
  enable_hosted();
  ASSERT_TRUE(explain("main"));
  model->answer = "The model rambles without any structure.";
  auto fresh = explain("main", true);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(sent_count(), 2u);
  EXPECT_EQ((*fresh)["result"]["unknowns"], Json::array({ai_tools::kFallbackUnknown}));
  EXPECT_EQ((*fresh)["result"]["observed"][0], "Subject: add b with AKIAABCDEFGHIJKLMNOP in the subject");
  auto saved = ai_tools::load_saved_commit_report(GitCli("git", repo.path()), "main");
  Json marked = *fresh;
  marked["origin"] = "saved-report";
  EXPECT_EQ(**saved, marked);
}

TEST_F(ExplainCommit, ABranchNameFollowsItsTip) {
  enable_hosted();
  ASSERT_TRUE(explain("main"));
  const std::string newer = repo.commit_file("c.txt", "c\n", "later work");
  auto next = explain("main");
  ASSERT_TRUE(next);
  EXPECT_EQ(sent_count(), 2u);
  EXPECT_TRUE(fs::exists(repo.path() / ".git" / "kovra" / "ai-reports" / (newer + ".json")));
}

TEST_F(ExplainCommit, ASaveFailureIsReturnedAfterTheModelAnswered) {
  enable_hosted();
  kovra_testing::write_file(repo.path() / ".git" / "kovra", "not a folder");
  auto failed = explain("main");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "KVR-AI-0008");
  EXPECT_EQ(sent_count(), 1u);
}

TEST_F(ExplainCommit, AnUnknownRevisionIsGitsError) {
  enable_hosted();
  auto unknown = explain("no-such-branch");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "KVR-GIT-RUNTIME-0003");
}

}  // namespace
