/*
 * Gives the gateway tests a common set-up and helpers. SetUp opens the store, registers a
 * RecordingProvider under the hosted kind and builds the gateway on a clone of that store, so a
 * test can act through the gateway and read the resulting rows through its own handle. The
 * provider is shared between test and gateway: a test sets its answer or failure before a call and
 * afterwards reads seen() to learn what the gateway let through.
 */
#pragma once
// A gateway over a real app.db in a temporary folder, with a recording
// provider standing in for a remote model.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai_gateway/gateway.hpp"
#include "app_store/store.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace ai_test {

using ai_gateway::ChatMessage;
using ai_gateway::ChatRole;
using ai_gateway::CompletionRequest;
using ai_gateway::DataClass;
using ai_gateway::ProviderKind;

class RecordingProvider final : public ai_gateway::ModelProvider {
 public:
  explicit RecordingProvider(ProviderKind kind, std::string retention = "kept nowhere")
      : kind_(kind), retention_(std::move(retention)) {}
  [[nodiscard]] ProviderKind kind() const override { return kind_; }
  [[nodiscard]] ai_gateway::ModelCapabilities capabilities() const override { return {true, false, true, 7}; }
  [[nodiscard]] std::string retention_declaration() const override { return retention_; }
  [[nodiscard]] git_domain::Result<ai_gateway::Completion> complete(const ai_gateway::transport::AiTransport&,
                                                                    const CompletionRequest& request) const override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a call that is told to fail still appears in seen().
    seen_.push_back(request);
    if (failure) return std::unexpected(*failure);
    ai_gateway::Completion c;
    c.text = answer;
    c.model = "model-x";
    c.retention_declaration = retention_;
    c.usage = {11, 22};
    c.provider = kind_;
    // A deliberately wrong report. The gateway has to replace it with its own, which the redaction
    // tests detect by comparing hits.
    c.redaction_report = ai_gateway::redact::RedactionReport{{{"bogus", 9}}};
    return c;
  }
  // Returns a copy made under the lock, so the caller can read it without holding the mutex.
  [[nodiscard]] std::vector<CompletionRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Read by complete; set it before the call, since writes from a test do not take the mutex.
  std::string answer = "{}";
  std::optional<git_domain::KvrError> failure;

 private:
  ProviderKind kind_;
  std::string retention_;
  mutable std::mutex mutex_;
  mutable std::vector<CompletionRequest> seen_;
};

class GatewayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = app_store::Store::open(dir.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error().debug_string();
    store = std::make_unique<app_store::Store>(*opened);
    hosted = std::make_shared<RecordingProvider>(ProviderKind::KovraHosted);
    gateway = std::make_unique<ai_gateway::Gateway>(ai_gateway::make_gateway(store->clone()).with_provider(hosted));
  }

  static CompletionRequest request(DataClass data_class, ProviderKind provider = ProviderKind::KovraHosted,
                                   std::vector<ChatMessage> messages = {{ChatRole::System, "sys"},
                                                                        {ChatRole::User, "hello"}}) {
    CompletionRequest r;
    r.feature = "explain-commit";
    r.messages = std::move(messages);
    r.max_tokens = 100;
    r.data_class = data_class;
    r.provider = provider;
    return r;
  }

  // Passing nullopt deletes the row. A failed ASSERT here ends only this helper, and the calling
  // test goes on.
  void put_setting(const std::string& group, const std::string& key, const std::optional<std::string>& value) {
    ASSERT_TRUE(gateway->setting_set_pub(group, key, value));
  }

  // The table name is joined into the SQL because SQLite cannot bind one as a parameter. EXPECT is
  // used since ASSERT needs a function that returns void.
  std::int64_t count_rows(const std::string& table) {
    auto guard = store->lock();
    EXPECT_TRUE(guard);
    auto stmt = app_store::Statement::prepare(**guard, "SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step());
    return *stmt->int64(0);
  }

  // Declared first and therefore destroyed last, so the folder outlives the store and gateway that
  // use the database inside it.
  kovra_testing::TempDir dir{"kovra-ai"};
  std::unique_ptr<app_store::Store> store;
  std::shared_ptr<RecordingProvider> hosted;
  std::unique_ptr<ai_gateway::Gateway> gateway;
};

}  // namespace ai_test
