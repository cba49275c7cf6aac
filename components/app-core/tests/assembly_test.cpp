/*
 * Checks what the core does to an existing database while it starts, and a few small services
 * around that. Most tests follow one pattern: write rows through a store in an inner scope, let
 * that store close, call start, then read the result from the core, the captured log or the sink.
 * The start-up work covered is the clean-up of settings, the flight history sweep and the recovery
 * of operations left in flight. Damaged rows must not keep the core from starting.
 */
#include <gtest/gtest.h>

#include "app_core_fixture.hpp"
#include "kovra_testing/log_capture.hpp"
#include "flight_recorder/store.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "git_domain/time.hpp"
#include "operation_journal/journal.hpp"

namespace app_core {
namespace {

using git_domain::RepositoryChangedReason;
using git_domain::operations::OperationStatus;
using testing::CoreTest;
using testing::sql;

// The source is fixed to 'global'; group, key and value are bound, in that order.
constexpr std::string_view kInsertSetting =
    "INSERT INTO settings (group_id, key, value, source) VALUES (?1, ?2, ?3, 'global')";

std::vector<std::string> setting_keys(const app_store::Store& store) {
  std::vector<std::string> keys;
  // The guard is held until the last row is read. A failing step ends the loop just as the end of
  // the rows does, and the sorted query lets tests compare whole lists.
  auto guard = store.lock();
  auto stmt = app_store::prepare(guard->connection(), "SELECT group_id, key FROM settings ORDER BY group_id, key");
  while (stmt->step().value_or(false)) keys.push_back(*stmt->text(0) + "/" + *stmt->text(1));
  return keys;
}

TEST_F(CoreTest, StartDeletesRetiredSettingsAndAnUnusableAiProvider) {
  {
    auto store = open_store();
    sql(store, kInsertSetting, "appearance", "theme", "dark");
    sql(store, kInsertSetting, "updates", "channel", "beta");
    sql(store, kInsertSetting, "updates", "autoCheck", "false");
    sql(store, kInsertSetting, "ai", "provider", "openai");
  }
  start();
  // Of the four rows one survives. "updates/channel" goes and "updates/autoCheck" stays, so the
  // clean-up works by single key and not by whole group.
  EXPECT_EQ(setting_keys(core_->store()), std::vector<std::string>{"updates/autoCheck"});
}

TEST_F(CoreTest, AValidAiProviderWithBlanksStays) {
  {
    auto store = open_store();
    // The blanks around the word are deliberate: the check has to ignore them, or a usable choice
    // would be deleted at start.
    sql(store, kInsertSetting, "ai", "provider", " hosted ");
  }
  start();
  EXPECT_EQ(setting_keys(core_->store()), std::vector<std::string>{"ai/provider"});
}

TEST_F(CoreTest, ANullAiProviderIsRemovedAndTheCoreStarts) {
  {
    auto store = open_store();
    // NULL is written into the statement itself because the shared insert is used with text
    // values. Start-up has to cope with a provider row that has no text to read.
    sql(store, "INSERT INTO settings (group_id, key, value, source) VALUES ('ai', 'provider', NULL, 'global')");
  }
  start();
  ASSERT_NE(core_, nullptr);
  EXPECT_TRUE(setting_keys(core_->store()).empty());
}

// A catalogued repository with more flight events than the budget of 20, the
// oldest first, so the start-up sweep has work to do.
class DamagedFlightHistory : public CoreTest {
 protected:
  kovra_testing::GitRepo repo_;
  // Must follow repo_, whose home path it is built from.
  kovra_testing::ScopedHome home_{repo_.home()};

  std::string catalogue_with_history(std::vector<git_domain::flight::FlightEvent>& events) {
    repo_.commit_file("a.txt", "1\n", "first");
    start();
    const std::string id = add(repo_).id;
    // The first core served only to obtain a catalogue id. It is dropped here, so the next start()
    // sweeps the prepared history.
    core_.reset();
    auto store = open_store();
    sql(store, kInsertSetting, "safety", "flightRetentionEvents", "20");
    flight_recorder::store::FlightStore flight(store.clone());
    const auto now = git_domain::time::epoch_now();
    // Builds 25 events, five over the budget, with ids fe-100 to fe-124. Their times run from 1000
    // to 760 seconds ago in steps of 10, and each title differs, so the store does not fold them
    // together. They are not stored yet: a test may still change them before store_events.
    for (int i = 0; i < 25; ++i) {
      git_domain::flight::FlightEvent e;
      e.id = "fe-" + std::to_string(100 + i);
      e.repository_id = id;
      e.timestamp = git_domain::time::format_iso8601(now - 1000 + 10 * i);
      e.type = git_domain::flight::FlightEventType::RefChange;
      e.title = "event " + std::to_string(i);
      events.push_back(e);
    }
    return id;
  }

  void store_events(const std::vector<git_domain::flight::FlightEvent>& events) {
    auto store = open_store();
    flight_recorder::store::FlightStore flight(store.clone());
    for (const auto& e : events) ASSERT_TRUE(flight.insert(e).has_value());
  }
};

TEST_F(DamagedFlightHistory, AnUndecodableEventSkipsOnlyThatRepositorysSweep) {
  std::vector<git_domain::flight::FlightEvent> events;
  const std::string id = catalogue_with_history(events);
  store_events(events);
  // A lone brace is not valid JSON, so this row cannot be decoded. events[3] is among the five
  // oldest, the ones beyond the budget of 20.
  sql(open_store(), "UPDATE flight_events SET ref_movements_json = '{' WHERE id = ?1", events[3].id);
  kovra_testing::LogCapture logs;
  start();
  ASSERT_NE(core_, nullptr) << "one damaged row stopped the program from starting";
  bool warned = false;
  // Only the start of the message is compared, since the cause of the failure follows it.
  for (const auto& m : logs.messages(git_domain::log::Level::Warning)) {
    warned = warned || m.starts_with("flight retention skipped for a repository: ");
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(core_->flight()->store().count(id), 25u) << "nothing may be swept past a row that cannot be read";
}

TEST_F(DamagedFlightHistory, ADamagedOperationRowAnEventNamesDoesNotStopTheStart) {
  std::vector<git_domain::flight::FlightEvent> events;
  const std::string id = catalogue_with_history(events);
  {
    auto store = open_store();
    operation_journal::Journal journal(store.clone());
    git_domain::operations::OperationTransaction t;
    t.id = "op-damaged";
    t.type = git_domain::operations::OperationType::Commit;
    t.repository_id = id;
    t.intent = "commit";
    t.status = OperationStatus::Succeeded;
    t.started_at = "2026-01-01T00:00:00Z";
    // The row is first written properly through the journal and then damaged by SQL, so the broken
    // column is the only thing wrong with it.
    ASSERT_TRUE(journal.insert_operation(t, std::nullopt).has_value());
    sql(store, "UPDATE operations SET affected_refs_json = '{' WHERE id = 'op-damaged'");
  }
  // The oldest event is one the sweep would consider first, so the damaged operation is tied to an
  // event beyond the budget.
  events[0].operation_id = "op-damaged";
  store_events(events);
  start();
  ASSERT_NE(core_, nullptr) << "a damaged operation row stopped the program from starting";
  // A lower bound on purpose: between 20 and 25 events may remain, depending on how far the sweep
  // went. The test is about the start and about keeping the budgeted events.
  EXPECT_GE(core_->flight()->store().count(id), 20u);
}

TEST_F(CoreTest, FlightBudgetFallsBackToTwoHundred) {
  auto store = open_store();
  struct Case {
    std::optional<std::string> stored;
    std::uint64_t budget;
    bool warned;
  };
  // A missing value gives 200 silently, while "10" and "abc" give 200 with a warning. "20" is
  // taken as it stands, so the smallest accepted number lies above 10 and is at most 20.
  const std::vector<Case> cases{{std::nullopt, 200, false}, {"10", 200, true}, {"abc", 200, true}, {"20", 20, false}};
  for (const auto& c : cases) {
    sql(store, "DELETE FROM settings");
    if (c.stored) sql(store, kInsertSetting, "safety", "flightRetentionEvents", *c.stored);
    // A new capture for each case, so a warning from one case is not counted in the next.
    kovra_testing::LogCapture logs;
    EXPECT_EQ(flight_budget(store), c.budget);
    const auto warnings = logs.messages(git_domain::log::Level::Warning);
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
  }
}

TEST_F(CoreTest, OperationsLeftInFlightAreRecoveredWithOneCrashEventEach) {
  {
    auto store = open_store();
    operation_journal::Journal journal(store.clone());
    // Two different types: the flight store folds identical events of one
    // repository within seconds into one.
    for (auto [id, type] : {std::pair{"op-a", git_domain::operations::OperationType::Commit},
                            std::pair{"op-b", git_domain::operations::OperationType::Merge}}) {
      git_domain::operations::OperationTransaction t;
      t.id = id;
      t.type = type;
      // This id was never catalogued. Recovery works from the journal rows and must still write
      // its events under it.
      t.repository_id = "repo-x";
      t.intent = "commit";
      t.status = OperationStatus::Executing;
      t.started_at = "2026-01-01T00:00:00Z";
      ASSERT_TRUE(journal.insert_operation(t, std::nullopt).has_value());
    }
  }
  // Must be in place before start(), because the warning is logged while the core is being
  // assembled.
  kovra_testing::LogCapture logs;
  start();
  for (const char* id : {"op-a", "op-b"}) {
    auto op = core_->operation_get(id);
    ASSERT_TRUE(op.has_value() && op->has_value());
    EXPECT_EQ((*op)->status, OperationStatus::RequiresIntervention);
  }
  auto events = core_->flight()->list("repo-x", 10);
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->size(), 2u);
  for (const auto& e : *events) EXPECT_EQ(e.type, git_domain::flight::FlightEventType::CrashIncompleteDetected);
  bool warned = false;
  for (const auto& e : logs.events()) {
    if (e.message == "crash recovery: operations marked requires-intervention") {
      warned = true;
      // The warning carries the total for both operations, so it has to say 2 and not name them
      // one by one.
      EXPECT_EQ(e.fields, (git_domain::log::Fields{{"count", "2"}}));
    }
  }
  EXPECT_TRUE(warned);
}

// The counterpart to the recovery test: a clean database gives neither the warning nor any event
// in the sink.
TEST_F(CoreTest, NothingInFlightMeansNoCrashWarning) {
  kovra_testing::LogCapture logs;
  start();
  for (const auto& m : logs.messages(git_domain::log::Level::Warning)) {
    EXPECT_NE(m, "crash recovery: operations marked requires-intervention");
  }
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(CoreTest, EmitChangedPassesAnyIdUnchanged) {
  start();
  core_->emit_changed("not-catalogued");
  const auto changes = sink_->changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].repository_id, "not-catalogued");
  EXPECT_EQ(changes[0].reason, RepositoryChangedReason::OperationCompleted);
  EXPECT_EQ(event_name(sink_->events()[0]), "repository-changed");
  // Compared as text, so the key names, their order and the spelling of the reason are all fixed
  // for whoever receives the payload.
  EXPECT_EQ(event_payload(sink_->events()[0]).dump(),
            R"({"repositoryId":"not-catalogued","reason":"operation-completed"})");
}

TEST_F(CoreTest, ShutdownJoinsTheDispatchThreadAndIsIdempotent) {
  start();
  core_->shutdown();
  // The second call finds the dispatch thread already joined and has to return quietly. The reset
  // afterwards covers destruction following an explicit shutdown.
  core_->shutdown();
  core_.reset();
}

TEST_F(CoreTest, WithoutGitTheProblemIsKeptAndTheCoreStillStarts) {
  start({}, /*with_git=*/false);
  EXPECT_FALSE(core_->git_program().has_value());
  ASSERT_TRUE(core_->git_runtime_problem().has_value());
  EXPECT_EQ(core_->git_runtime_problem()->kind_text(), "no-git-found");
}

// Units step by 1024, so 1023 still counts as bytes. 1100 / 1024 is about 1.07 and is shown as
// 1.1, while 102400 / 1024 is 100 and loses its decimal. TB is the largest unit: 2 to the power of
// 50 stays 1024 TB.
TEST(SizeTextTest, UnitsAndRounding) {
  EXPECT_EQ(size_text(512), "512 B");
  EXPECT_EQ(size_text(1023), "1023 B");
  EXPECT_EQ(size_text(1024), "1.0 KB");
  EXPECT_EQ(size_text(1100), "1.1 KB");
  EXPECT_EQ(size_text(102400), "100 KB");
  EXPECT_EQ(size_text(5368709120ull), "5.0 GB");
  EXPECT_EQ(size_text(1ull << 50), "1024 TB");
}

}  // namespace
}  // namespace app_core
