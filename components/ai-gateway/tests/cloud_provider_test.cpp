/*
 * Checks the cloud-backed provider against a scripted cloud: which body reaches it, how its JSON
 * reply becomes a completion, and which errors come back. The fixture builds one client from the
 * base class's store, secrets and transport, then hands it to the provider. Tests that go through
 * the gateway see redacted messages and usage rows; the others call the provider or its static
 * reply parser directly. A session exists only where sign_in_as was called first.
 */
#include <gtest/gtest.h>

#include "ai_gateway/cloud_provider.hpp"
#include "ai_gateway/gateway.hpp"
#include "cloud_fixture.hpp"

namespace {

using ai_gateway::ChatRole;
using ai_gateway::ProviderKind;
using ai_gateway::providers::CloudAiProvider;
using cloud_test::Reply;
using cloud_test::SeenRequest;
using Json = nlohmann::json;

class CloudProviderTest : public cloud_test::CloudFixture {
 protected:
  void SetUp() override {
    // The base set-up runs first because store, secrets and transport below are inherited from
    // that class.
    CloudFixture::SetUp();
    cloud_sync::sync::CloudOptions options;
    options.transport = transport;
    shared_client = std::make_shared<cloud_sync::sync::CloudSync>(store->clone(), secrets, options);
    provider = std::make_shared<CloudAiProvider>(shared_client);
  }

  static ai_gateway::CompletionRequest request() {
    ai_gateway::CompletionRequest r;
    r.feature = "explain-commit";
    // The 24-letter bearer value gives redaction something to find; it must reach the cloud as
    // [REDACTED:bearer].
    r.messages = {{ChatRole::System, "rules"}, {ChatRole::User, "facts Bearer " + std::string(24, 't')}};
    r.max_tokens = 2400;
    r.data_class = ai_gateway::DataClass::Class0SafeMetadata;
    r.provider = ProviderKind::KovraHosted;
    r.response_schema = Json{{"name", "explanation"}};
    return r;
  }

  std::shared_ptr<cloud_sync::sync::CloudSync> shared_client;
  std::shared_ptr<CloudAiProvider> provider;
};

TEST_F(CloudProviderTest, ThroughTheGatewaySendsRedactedMessagesAndMapsTheReply) {
  sign_in_as();
  cloud.on("POST", "/v1/ai/explain-commit", [](const SeenRequest&) {
    return Reply::json(200, {{"text", "{\"summary\":\"x\"}"}, {"model", "m-1"},
                             {"usage", {{"inputTokens", 120}, {"outputTokens", 30}}}});
  });
  auto gateway = ai_gateway::make_gateway(store->clone()).with_provider(provider);
  auto completion = gateway.complete(request());
  ASSERT_TRUE(completion) << completion.error().debug_string();
  EXPECT_EQ(completion->text, "{\"summary\":\"x\"}");
  EXPECT_EQ(completion->model, "m-1");
  EXPECT_EQ(completion->usage, (ai_gateway::Usage{120, 30}));
  EXPECT_EQ(completion->provider, ProviderKind::KovraHosted);
  EXPECT_EQ(completion->retention_declaration, ai_gateway::providers::kHostedRetentionDeclaration);
  // Pins the length of the declaration, so a wording change that adds or drops a byte fails here
  // even though the constant still matches itself.
  EXPECT_EQ(completion->retention_declaration.size(), 207u);

  auto sent = cloud.requests_to("/v1/ai/explain-commit");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as exact text. The keys come out in alphabetical order because nlohmann::json keeps
  // object members sorted, and the data class and provider of the request are not part of the
  // body.
  EXPECT_EQ(sent[0].body,
            R"({"feature":"explain-commit","maxTokens":2400,"messages":[{"content":"rules","role":"system"},)"
            R"({"content":"facts [REDACTED:bearer]","role":"user"}],"responseSchema":{"name":"explanation"}})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
}

struct ReplyCase {
  std::string name;
  Json reply;
  std::string model;
  ai_gateway::Usage usage;
  // When true, the test stops after checking the error, so model and usage are placeholders in
  // those rows.
  bool fails;
};

// googletest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class CloudReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CloudReplies, ReadsTextModelAndUsageLeniently) {
  const auto& c = GetParam();
  auto completion = CloudAiProvider::completion_from_reply(c.reply);
  if (c.fails) {
    ASSERT_FALSE(completion);
    EXPECT_EQ(completion.error().code(), "KVR-CLOUD-0510");
    EXPECT_EQ(completion.error().what_happened(), "the AI service response carried no text field");
    return;
  }
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->model, c.model);
  EXPECT_EQ(completion->usage, c.usage);
  // The parser leaves the report unset; a completion gets one when it passes through the gateway.
  EXPECT_FALSE(completion->redaction_report);
}

// Only a missing or non-string text is an error. A missing or non-string model becomes "unknown",
// and a count that is negative or fractional becomes 0, so {-1, 2.5} reads as {0, 0}.
INSTANTIATE_TEST_SUITE_P(
    Table, CloudReplies,
    ::testing::Values(ReplyCase{"complete", {{"text", "t"}, {"model", "m"}, {"usage", {{"inputTokens", 1}, {"outputTokens", 2}}}}, "m", {1, 2}, false},
                      ReplyCase{"no_model", {{"text", "t"}}, "unknown", {0, 0}, false},
                      ReplyCase{"model_not_text", {{"text", "t"}, {"model", 4}}, "unknown", {0, 0}, false},
                      ReplyCase{"bad_counts", {{"text", "t"}, {"usage", {{"inputTokens", -1}, {"outputTokens", 2.5}}}}, "unknown", {0, 0}, false},
                      ReplyCase{"text_is_number", {{"text", 3}}, "", {}, true},
                      ReplyCase{"no_text", Json::object(), "", {}, true}));

TEST_F(CloudProviderTest, WithoutASessionTheCloudErrorPassesThrough) {
  // The offline transport would answer KVR-AI-0002; getting KVR-CLOUD-0401 shows that the provider
  // reports its own client's error instead.
  auto completion = provider->complete(ai_gateway::transport::OfflineAiTransport{}, request());
  ASSERT_FALSE(completion);
  EXPECT_EQ(completion.error().code(), "KVR-CLOUD-0401");
  EXPECT_TRUE(cloud.requests_to("/v1/ai/explain-commit").empty());
}

TEST_F(CloudProviderTest, ARefusalStatusIsTheCloudSyncError) {
  sign_in_as();
  // A redirect status counts as a refusal like other unwanted statuses, and no usage row follows
  // because there is no answer to record.
  cloud.on("POST", "/v1/ai/explain-commit", [](const SeenRequest&) { return Reply::json(302, Json::object()); });
  auto gateway = ai_gateway::make_gateway(store->clone()).with_provider(provider);
  auto completion = gateway.complete(request());
  ASSERT_FALSE(completion);
  EXPECT_EQ(completion.error().what_happened(), "the AI service refused the request with HTTP 302");
  EXPECT_EQ(count_rows("ai_usage_events"), 0);
}

TEST(CloudProviderShape, AnswersItsOperations) {
  // A null client is enough here, as kind and capabilities must answer without using it.
  CloudAiProvider provider(nullptr);
  EXPECT_EQ(provider.kind(), ProviderKind::KovraHosted);
  EXPECT_EQ(provider.capabilities(), (ai_gateway::ModelCapabilities{true, false, false, 128000}));
}

}  // namespace
