// Recorded overrides, the policy listing and the engine in the role of the
// orchestrator's policy evaluator.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"
#include "git_domain/record.hpp"
#include "policy_test_support.hpp"

namespace policy_engine_test {
namespace {

using git_domain::collaboration::PolicyEffect;
using git_domain::collaboration::PolicyScope;
using git_domain::operations::OperationType;
using git_domain::policy::PolicyHit;
using git_domain::policy::PolicyOverride;

// Only the id and the name vary, since those are the fields that tell the stored rows apart; the
// rest is a fixed filler.
PolicyHit hit(std::string policy_id, std::string policy_name = "Some policy") {
  return PolicyHit{std::move(policy_id), std::move(policy_name), "require-simulation-for-destructive",
                   PolicyEffect::ApprovalRequired, "needs a preview", "local", PolicyScope::Workspace, std::nullopt};
}

// Captures warnings for the life of the object and puts the old sink back.
class LogCapture {
 public:
  // set_sink puts the lambda in place and hands back the sink it replaced, which previous_ keeps
  // for the destructor. Members are built in declaration order, so events_ already exists when the
  // new sink can first be called; with previous_ declared before it, a warning could reach a
  // vector not yet built.
  LogCapture()
      : previous_(git_domain::log::set_sink([this](git_domain::log::Level level, std::string_view message,
                                                   const git_domain::log::Fields& fields) {
          // Other levels are dropped and nothing is passed on to the old sink, so an empty events_
          // means that no warning came in, not that nothing was logged.
          if (level == git_domain::log::Level::Warning) events_.push_back({std::string(message), fields});
        })) {}
  ~LogCapture() { git_domain::log::set_sink(std::move(previous_)); }
  // The installed sink holds this object's address, so a copy or a move would leave it writing to
  // the wrong object. Deleting the copy operations also keeps the compiler from generating moves.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Event {
    std::string message;
    git_domain::log::Fields fields;
  };
  std::vector<Event> events_;

 private:
  git_domain::log::Sink previous_;
};

class PolicyOverridesTest : public PolicyDbTest {
 protected:
  // Rows written directly, for orders and counts the clock cannot give.
  void add_override_row(const std::string& id, const std::optional<std::string>& operation_id,
                        const std::string& created_at) {
    auto guard = store().lock();
    // ASSERT leaves only this helper: a failed insert marks the test as failed, but the calling
    // test body goes on.
    ASSERT_TRUE(guard.has_value());
    auto stmt = app_store::Statement::prepare(
        guard->connection(),
        "INSERT INTO policy_overrides (id, operation_id, policy_id, policy_name, actor, reason, created_at) "
        "VALUES (?1, ?2, 'p', 'P', 'ann', 'why', ?3)");
    ASSERT_TRUE(stmt.has_value());
    // An absent operation_id reads back as a row without an operation, which the test of the
    // overall list uses. The chain stops at the first bind that fails.
    ASSERT_TRUE(stmt->bind(1, id) && stmt->bind(2, operation_id) && stmt->bind(3, created_at));
    ASSERT_TRUE(stmt->execute().has_value());
  }
};

TEST_F(PolicyOverridesTest, RecordWritesOneRowPerHitAndReadsThemBack) {
  auto e = engine();
  // Policy a is given twice: hits are not merged, so three hits must give three rows. The blanks
  // around the reason show that it is stored untrimmed.
  ASSERT_TRUE(e.record_override("op-1", {hit("a", "A"), hit("b", "B"), hit("a", "A")}, "Ann", "  hotfix ").has_value());
  auto rows = e.overrides_for(std::string("op-1"));
  ASSERT_TRUE(rows.has_value()) << rows.error().debug_string();
  ASSERT_EQ(rows->size(), 3U);
  std::set<std::string> ids;
  // A multiset ignores the order of the rows yet still counts the repeated a/A. The stamps have
  // whole seconds, so rows of one call can share a time and their order is nothing to rely on.
  std::multiset<std::string> policies;
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  // After the prefix comes a version 4 UUID in lower case: the 4 that opens the third group is the
  // version, and 8, 9, a or b opens the fourth as the variant.
  const std::regex pov(R"(pov-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  for (const auto& row : *rows) {
    EXPECT_TRUE(std::regex_match(row.id, pov)) << row.id;
    ids.insert(row.id);
    policies.insert(row.policy_id + "/" + row.policy_name);
    EXPECT_EQ(row.operation_id, "op-1");
    EXPECT_EQ(row.actor, "Ann");
    EXPECT_EQ(row.reason, "  hotfix ");
    EXPECT_TRUE(std::regex_match(row.created_at, stamp)) << row.created_at;
  }
  EXPECT_EQ(ids.size(), 3U);
  EXPECT_EQ(policies, (std::multiset<std::string>{"a/A", "a/A", "b/B"}));
  auto others = e.overrides_for(std::string("op-2"));
  ASSERT_TRUE(others.has_value());
  EXPECT_TRUE(others->empty());
}

TEST_F(PolicyOverridesTest, EmptyHitListWritesNothing) {
  auto e = engine();
  // With no hits the call succeeds even though the actor and the reason are empty; the blank texts
  // do not turn it into an error.
  ASSERT_TRUE(e.record_override("op-1", {}, "", "").has_value());
  auto rows = e.overrides_for(std::nullopt);
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
}

TEST_F(PolicyOverridesTest, PerOperationListHasNoLimitAndTheOverallListKeepsTheNewest200) {
  for (int i = 0; i < 205; ++i) {
    char stamp[32];
    // One second per row: i = 204 gives 00:03:24. The fixed width makes text order the same as
    // time order, so row-204 is the newest of the operation and row-0 the oldest.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
    add_override_row("row-" + std::to_string(i), std::string("op-big"), stamp);
  }
  add_override_row("orphan", std::nullopt, "2027-01-01T00:00:00Z");
  auto e = engine();

  auto all_of_op = e.overrides_for(std::string("op-big"));
  ASSERT_TRUE(all_of_op.has_value());
  ASSERT_EQ(all_of_op->size(), 205U);
  EXPECT_EQ(all_of_op->front().id, "row-204");
  EXPECT_EQ(all_of_op->back().id, "row-0");

  // Without an operation the read covers all 206 rows and cuts them to 200. The orphan takes the
  // first place, so 199 numbered rows remain, from row-204 down to row-6.
  auto newest = e.overrides_for(std::nullopt);
  ASSERT_TRUE(newest.has_value());
  ASSERT_EQ(newest->size(), 200U);
  // The row without an operation is the newest and has no operationId key.
  EXPECT_EQ(newest->front().id, "orphan");
  EXPECT_EQ(newest->front().operation_id, std::nullopt);
  EXPECT_EQ(git_domain::json::write_text(newest->front()),
            R"({"id":"orphan","policyId":"p","policyName":"P","actor":"ann","reason":"why",)"
            R"("createdAt":"2027-01-01T00:00:00Z"})");
  EXPECT_EQ((*newest)[1].id, "row-204");
  EXPECT_EQ(newest->back().id, "row-6");
}

TEST_F(PolicyOverridesTest, UnreadableRowFailsTheWholeRead) {
  add_override_row("good", std::string("op"), "2026-01-01T00:00:00Z");
  // The actor is a blob instead of text, which the read refuses. The values go by column position,
  // so a new or moved column in the table upsets this statement.
  exec("INSERT INTO policy_overrides VALUES ('bad', 'op', 'p', 'P', X'00', 'why', '2026-01-02T00:00:00Z')");
  auto rows = engine().overrides_for(std::string("op"));
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(rows.error().what_happened().starts_with("cannot read overrides: ")) << rows.error().what_happened();
}

TEST_F(PolicyOverridesTest, RefusedInsertKeepsTheRowsBeforeIt) {
  // RAISE(ABORT) undoes just the statement that fired the trigger, and its text becomes the tail
  // of the error message checked below.
  exec(R"(CREATE TRIGGER refuse_b BEFORE INSERT ON policy_overrides WHEN NEW.policy_id = 'b'
          BEGIN SELECT RAISE(ABORT, 'overrides of b are refused'); END)");
  auto e = engine();
  auto recorded = e.record_override("op-1", {hit("a"), hit("b"), hit("c")}, "Ann", "why");
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().code(), "KVR-STORE-0001");
  EXPECT_EQ(recorded.error().what_happened(), "cannot record override: overrides of b are refused");
  auto rows = e.overrides_for(std::string("op-1"));
  ASSERT_TRUE(rows.has_value());
  // The hits are inserted one by one: a was stored before b failed and stays, and c is not stored.
  // After an error an operation may therefore already have some of its rows.
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ(rows->front().policy_id, "a");
}

TEST_F(PolicyOverridesTest, EvaluatorLogsAndReturnsAFailedRecord) {
  exec(R"(CREATE TRIGGER refuse_all BEFORE INSERT ON policy_overrides
          BEGIN SELECT RAISE(ABORT, 'read-only'); END)");
  policy_engine::PolicyEngineEvaluator evaluator(engine());
  operation_orchestrator::PolicyEvaluator& as_interface = evaluator;
  LogCapture log;
  auto recorded = as_interface.record_override("op-1", {hit("a")}, "Ann", "why");
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().code(), "KVR-STORE-0001");
  ASSERT_EQ(log.events_.size(), 1U);
  EXPECT_EQ(log.events_[0].message, "failed to record policy override");
  // The log field carries the code and the general title of the error. The trigger's own text,
  // "read-only", is not part of it.
  EXPECT_EQ(log.events_[0].fields,
            (git_domain::log::Fields{{"error", "KVR-STORE-0001: The local app database failed."}}));
}

TEST_F(PolicyOverridesTest, EvaluatorRecordsAndForwardsEvaluation) {
  add_local("p1", "workspace", R"({"rules":["require-simulation-for-destructive"]})");
  policy_engine::PolicyEngineEvaluator evaluator(engine());
  operation_orchestrator::PolicyEvaluator& as_interface = evaluator;
  auto decision = as_interface.evaluate(OperationType::Clean, {}, {});
  ASSERT_EQ(decision.kind, policy_engine::PolicyDecision::Kind::ApprovalRequired);
  LogCapture log;
  // The hits of a real decision go in unchanged, which ties the id and the name in the row to the
  // policy that asked for approval.
  EXPECT_TRUE(as_interface.record_override("op-9", decision.hits, "Ann", "checked by hand").has_value());
  EXPECT_TRUE(log.events_.empty());
  auto rows = evaluator.engine().overrides_for(std::string("op-9"));
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ(rows->front().policy_id, "p1");
  EXPECT_EQ(rows->front().policy_name, "Policy p1");
  EXPECT_EQ(rows->front().reason, "checked by hand");
}

// ---- listing ------------------------------------------------------------------

TEST_F(PolicyOverridesTest, ListingWithoutPoliciesShowsTheWholeCatalogue) {
  auto listing = engine().list_policies();
  ASSERT_TRUE(listing.has_value()) << listing.error().debug_string();
  const auto& catalogue = (*listing)["catalogue"];
  ASSERT_EQ(catalogue.size(), 15U);
  EXPECT_EQ((*listing)["stored"], Value::array());
  EXPECT_EQ(catalogue[7], (Value{{"id", "allowed-author-domains"},
                                 {"defaultEffect", "warning"},
                                 {"evaluated", true},
                                 {"description", "Author email domains are restricted."},
                                 {"coverNote", ""}}));
  EXPECT_EQ(catalogue[2]["defaultEffect"], "advisory");
  EXPECT_EQ(catalogue[2]["evaluated"], false);
  EXPECT_EQ(catalogue[3]["defaultEffect"], "approval-required");
  // The literal is split after the section sign because a hex escape takes in every hex digit that
  // follows; unsplit, the 1 and the 3 would become part of it.
  EXPECT_EQ(catalogue[14]["coverNote"],
            "Covered structurally: explicit provider per call, class gates, redaction (\xC2\xA7"
            "13).");
  // Keys come out in ascending order.
  EXPECT_TRUE(git_domain::json::dump_compact(*listing).starts_with(
      R"({"catalogue":[{"coverNote":"","defaultEffect":"blocking","description":"Protected branches reject)"));
}

TEST_F(PolicyOverridesTest, ListingShowsThePoliciesInForceWithTheirDocuments) {
  add_local("team-1", "team", R"({"rules":["restrict-no-verify"],"note":"x"})", true, "2026-01-01T00:00:00Z",
            "Team rules", "workspace-import");
  auto e = engine_with_org(Value::parse(R"({"rules":[],"lockedSettings":[]})"));
  auto listing = e.list_policies();
  ASSERT_TRUE(listing.has_value()) << listing.error().debug_string();
  const auto& stored = (*listing)["stored"];
  ASSERT_EQ(stored.size(), 2U);
  // The organisation document comes first, with an id and a name it does not contain itself, and
  // is listed as locked although its text says nothing about that.
  EXPECT_EQ(stored[0], (Value{{"id", "org-signed"},
                              {"name", "Organization policy (signed)"},
                              {"scope", "organization"},
                              {"locked", true},
                              {"source", "org-signed"},
                              {"document", Value::parse(R"({"rules":[],"lockedSettings":[]})")}}));
  EXPECT_EQ(stored[1], (Value{{"id", "team-1"},
                              {"name", "Team rules"},
                              {"scope", "team"},
                              {"locked", true},
                              {"source", "workspace-import"},
                              {"document", Value::parse(R"({"rules":["restrict-no-verify"],"note":"x"})")}}));
}

TEST_F(PolicyOverridesTest, ListingReportsADamagedStoreThatEvaluationIgnores) {
  // add_local writes the text without parsing it, so a document that is not JSON gets into the
  // table.
  add_local("bad", "repository", "{not json");
  auto e = engine();
  auto listing = e.list_policies();
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(listing.error().what_happened().starts_with("corrupt policy document: "))
      << listing.error().what_happened();
  // The same engine over the same row does not fail here: the unreadable policy takes no part in
  // the decision, and with no other policy the result is a plain allow.
  EXPECT_EQ(e.evaluate(OperationType::Clean, {}, {}), policy_engine::PolicyDecision::allow());
}

}  // namespace
}  // namespace policy_engine_test
