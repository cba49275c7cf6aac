/*
 * Checks how a finished operation becomes an audit entry and how that entry reaches a queue. The
 * first group calls build_audit_entry directly and looks at the JSON it returns. The second sends
 * operations through CoreAuditSink, whose factory argument is replaced by queues that record or
 * refuse, with a real store supplying the setting for ref names. A missing or refusing queue must
 * not make recording fail.
 */
#include <gtest/gtest.h>

#include "kovra_testing/log_capture.hpp"

#include "app_core/audit_sink.hpp"
#include "app_core_fixture.hpp"

namespace app_core {
namespace {

using git_domain::operations::OperationStatus;
using git_domain::operations::OperationTransaction;
using git_domain::operations::ValidationResult;

// The smallest useful operation: no refs, validations, error or parameters. Each test adds just
// the part it is about.
OperationTransaction finished(OperationStatus status) {
  OperationTransaction t;
  t.id = "op-1";
  t.type = git_domain::operations::OperationType::Push;
  t.risk_level = git_domain::operations::RiskLevel::Caution;
  t.status = status;
  return t;
}

TEST(AuditEntryTest, PlainSuccessHasNoPolicyOrApproval) {
  const auto entry = build_audit_entry("repo-1", finished(OperationStatus::Succeeded), false);
  // The whole text is compared, so absent values have to appear as null and not be left out. The
  // application version is part of it and must be changed here whenever the reported one changes.
  EXPECT_EQ(entry.dump(),
            R"({"appVersion":"0.1.18","approval":null,"operationType":"push","policyDecision":null,"refName":null,)"
            R"("repoAlias":"repo-1","result":"success","riskLevel":"caution"})");
}

TEST(AuditEntryTest, PolicyDecisionFirstMatchWins) {
  struct Case {
    std::vector<std::string> validations;
    std::optional<std::string> error;
    nlohmann::json expected;
  };
  // Rank decides, not position: in the first case the warning stands before the override in the
  // list, yet the override wins. A warning counts only at the start of the text, as the third case
  // shows. Without either, the code in the error decides, so a policy code gives "blocked" and
  // another code gives null.
  const std::vector<Case> cases{
      {{"Policy warning: POL-001, x (source: org)", "Policy override recorded for 1 rule(s) by ann: hotfix"},
       std::nullopt,
       "override-recorded"},
      {{"Policy warning: POL-001, x (source: org)"}, std::nullopt, "warned"},
      {{"A Policy warning: in the middle"}, std::nullopt, nullptr},
      {{}, "KVR-POLICY-0003: This operation is blocked by policy.", "blocked"},
      {{}, "KVR-OPERATION-0001: failed", nullptr},
  };
  for (const auto& c : cases) {
    // The status is the same in all cases, so the differences in the result come from the
    // validations and the error alone.
    auto t = finished(OperationStatus::Failed);
    for (const auto& d : c.validations) t.validation_results.push_back(ValidationResult{d, true});
    t.redacted_error = c.error;
    EXPECT_EQ(build_audit_entry("r", t, false)["policyDecision"], c.expected);
  }
}

TEST(AuditEntryTest, ApprovalAndResultWords) {
  auto t = finished(OperationStatus::PartiallySucceeded);
  t.input_parameters["policyOverrideActor"] = "ann";
  const auto entry = build_audit_entry("r", t, false);
  // Actor, colon, blank and then the reason. No reason was given, so the text ends after the
  // blank.
  EXPECT_EQ(entry["approval"], "ann: ");
  // Partial success has no audit word of its own and is reported as "unknown", like the
  // compensated and still executing states below.
  EXPECT_EQ(entry["result"], "unknown");
  EXPECT_EQ(audit_result_word(OperationStatus::RolledBack), "rolled-back");
  EXPECT_EQ(audit_result_word(OperationStatus::Compensated), "unknown");
  EXPECT_EQ(audit_result_word(OperationStatus::Executing), "unknown");
}

// The sink owns the queues its factory makes, so the entries are kept in a vector of the test. The
// pointer is borrowed, and the vector has to outlive the queue.
class RecordingQueue final : public AuditQueue {
 public:
  explicit RecordingQueue(std::vector<nlohmann::json>* out) : out_(out) {}
  std::optional<std::string> organisation_id() override { return "org-7"; }
  git_domain::Status enqueue(const std::string& org, const git_domain::json::Value& entry) override {
    EXPECT_EQ(org, "org-7");
    out_->push_back(entry);
    return {};
  }

 private:
  std::vector<nlohmann::json>* out_;
};

TEST(CoreAuditSinkTest, RefNamesOnlyWhenTheSettingIsExactlyOn) {
  kovra_testing::TempDir dir;
  auto store = app_store::Store::open(dir.path() / "app.db");
  ASSERT_TRUE(store.has_value());
  std::vector<nlohmann::json> queued;
  // One sink serves all cases while the setting changes beneath it, so the setting has to be read
  // for each record and not once at construction.
  CoreAuditSink sink(store->clone(), [&](const app_store::Store&) { return std::make_unique<RecordingQueue>(&queued); });

  auto t = finished(OperationStatus::Succeeded);
  t.affected_refs.push_back({"refs/heads/main", "a", "b"});
  struct Case {
    std::optional<std::string> stored;
    nlohmann::json ref;
  };
  // No trimming of meaning here: "true" and "On" both count as off. A ref name is left out unless
  // the stored text matches exactly.
  const std::vector<Case> cases{{std::nullopt, nullptr}, {"true", nullptr}, {"On", nullptr}, {"on", "refs/heads/main"}};
  for (const auto& c : cases) {
    testing::sql(*store, "DELETE FROM settings WHERE group_id = 'audit'");
    if (c.stored) {
      testing::sql(*store,
                   "INSERT INTO settings (group_id, key, value, source) VALUES ('audit', 'includeRefNames', ?1, "
                   "'global')",
                   *c.stored);
    }
    queued.clear();
    sink.record("repo-1", t);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["refName"], c.ref) << c.stored.value_or("<none>");
  }
  // The last case left the setting at "on", so the null here comes from the operation having no
  // refs.
  t.affected_refs.clear();
  queued.clear();
  sink.record("repo-1", t);
  EXPECT_EQ(queued.at(0)["refName"], nullptr);
}

class RefusingQueue final : public AuditQueue {
 public:
  std::optional<std::string> organisation_id() override { return "org-7"; }
  git_domain::Status enqueue(const std::string&, const git_domain::json::Value&) override {
    // Stands for a queue that has an organisation but cannot take the entry.
    return std::unexpected(git_domain::KvrError::store("queue is full"));
  }
};

TEST(CoreAuditSinkTest, AnEntryTheQueueRefusesIsLogged) {
  kovra_testing::TempDir dir;
  auto store = app_store::Store::open(dir.path() / "app.db");
  ASSERT_TRUE(store.has_value());
  CoreAuditSink sink(store->clone(), [](const app_store::Store&) { return std::make_unique<RefusingQueue>(); });
  kovra_testing::LogCapture logs;
  auto t = finished(OperationStatus::Succeeded);
  // record gives the caller no error to handle, so the warning is the trace that an entry was
  // lost.
  sink.record("repo-1", t);
  const auto warnings = logs.messages(git_domain::log::Level::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("audit entry could not be queued: ")) << warnings[0];
}

TEST(CoreAuditSinkTest, WithoutAQueueNothingIsQueuedAndNothingFails) {
  kovra_testing::TempDir dir;
  auto store = app_store::Store::open(dir.path() / "app.db");
  ASSERT_TRUE(store.has_value());
  // A null factory is a valid way to run without a queue. The test passes if record returns
  // without trying to call it.
  CoreAuditSink sink(store->clone(), nullptr);
  sink.record("repo-1", finished(OperationStatus::Succeeded));
}

}  // namespace
}  // namespace app_core
