/*
 * Exercises the flight event store against a SQL database: events read back unchanged,
 * near-repeats are dropped, listings are ordered and limited, and retention deletes only what it
 * may. The tests build events with the shared fixture, write them through the store and read them
 * back, using raw SQL to pin, damage or remove rows. Throughout, a larger argument to at() means
 * an older time, so at(0) is the newest. The retention tests add an operation journal on a clone
 * of the same store handle, because a sweep has to learn whether an event's operation is still
 * running.
 */
#include "flight_recorder/store.hpp"

#include <gtest/gtest.h>

#include "flight_fixture.hpp"
#include "git_domain/operations/transaction.hpp"
#include "operation_journal/journal.hpp"

namespace {

using namespace flight_test;
using flight_recorder::store::FlightStore;
using git_domain::flight::FlightDomain;
using git_domain::flight::FlightInitiator;
using git_domain::flight::FlightOutcome;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::RefMovement;

class FlightStoreTest : public ::testing::Test {
 protected:
  Database db;
  // Declared after db because members are initialised in declaration order and this one clones a
  // handle out of db.
  FlightStore store{db.store.clone()};

  // Flattens the two layers of the store's answer. A dropped repeat comes back as nullopt without
  // complaint, while a database error also gives nullopt but records a test failure first. Tests
  // that expect an error therefore call store.insert directly.
  std::optional<std::string> insert(const FlightEvent& e) {
    auto id = store.insert(e);
    EXPECT_TRUE(id.has_value()) << id.error().to_text();
    return id ? *id : std::nullopt;
  }
};

TEST_F(FlightStoreTest, EveryFieldSurvivesTheRoundTrip) {
  FlightEvent e = event("repo-1", "Branch updated: main");
  e.origin = git_domain::operations::OperationOrigin::Desktop;
  e.initiator = FlightInitiator::App;
  e.attribution_confidence = git_domain::flight::AttributionConfidence::Exact;
  e.detail = "detail";
  e.operation_id = "op-1";
  e.operation_type = OperationType::InteractiveRebase;
  e.agent_session_id = "agent-1";
  e.checkpoint_id = "cap-1";
  // One movement has no value after the change and the other none before it, so an absent side is
  // stored and read back in both positions.
  e.ref_movements = {RefMovement{"refs/heads/main", "aaa", std::nullopt}, RefMovement{"HEAD", std::nullopt, "b"}};
  e.before_state_hash = std::string(64, 'a');
  e.after_state_hash = "";
  e.restorable_domains = {FlightDomain::Refs, FlightDomain::UntrackedFiles};
  e.outcome = FlightOutcome::Partial;
  e.attributed_command = "git rebase -i";
  EXPECT_EQ(insert(e), e.id);

  // The outer value says whether the read worked, the inner one whether an event was found. An
  // unknown id is thus a successful read of nothing, not an error.
  auto got = store.get("repo-1", e.id);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, e);
  // Another repository's id reads as no event.
  auto other = store.get("repo-2", e.id);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());
}

TEST_F(FlightStoreTest, RepeatOfNewestEventWithinThirtySecondsIsDropped) {
  struct Case {
    std::uint64_t seconds_apart;
    bool stored;
  };
  for (const Case c : {Case{0, false}, Case{30, false}, Case{31, true}}) {
    SCOPED_TRACE(c.seconds_apart);
    // Each case gets its own repository name, so no case compares its events with the rows of
    // another.
    const std::string repo = "repo-" + std::to_string(c.seconds_apart);
    FlightEvent first = event(repo, "Tag created: v1", at(100));
    first.ref_movements = {RefMovement{"refs/tags/v1", std::nullopt, "abc"}};
    ASSERT_TRUE(insert(first));
    FlightEvent again = first;
    again.id = "fe-second";
    // With 30 seconds apart the second event is at(70) against at(100) and is still dropped; with
    // 31 it is at(69) and is stored. The limit itself counts as a repeat.
    again.timestamp = at(100 - c.seconds_apart);
    EXPECT_EQ(insert(again).has_value(), c.stored);
    EXPECT_EQ(store.count(repo), c.stored ? 2U : 1U);
  }
}

TEST_F(FlightStoreTest, OnlyTheNewestEventIsComparedAndBadTimestampsNeverDedupe) {
  ASSERT_TRUE(insert(event("r", "A", at(20))));
  ASSERT_TRUE(insert(event("r", "B", at(10))));
  // The newest stored event is B, so this A is kept although it lies only 15 seconds after the
  // first A.
  EXPECT_TRUE(insert(event("r", "A", at(5))));  // repeats an older event only

  // Without a readable time there is no distance to measure, so even an identical pair is stored
  // twice.
  ASSERT_TRUE(insert(event("s", "X", "not a time")));
  EXPECT_TRUE(insert(event("s", "X", "not a time")));
  // A different ref movement is a different event.
  FlightEvent moved = event("s", "X", "not a time");
  ASSERT_TRUE(insert(event("t", "Y")));
  FlightEvent y = event("t", "Y");
  y.ref_movements = {RefMovement{"HEAD", std::nullopt, "1"}};
  EXPECT_TRUE(insert(y));
}

TEST_F(FlightStoreTest, ListOrdersByTimeThenInsertionAndHonoursTheLimit) {
  const std::string same = at(0);
  // Ids that sort against the order of insertion: within one second the
  // later stored event is the newer one, whatever its random id.
  FlightEvent a = event("r", "one", same);
  a.id = "fe-z";
  FlightEvent b = event("r", "two", same);
  b.id = "fe-a";
  FlightEvent old = event("r", "three", at(60));
  ASSERT_TRUE(insert(a));
  // Stored between the two events of equal time, yet expected last: time decides first, and the
  // order of insertion only settles ties.
  ASSERT_TRUE(insert(old));
  ASSERT_TRUE(insert(b));
  auto listed = store.list("r", 10);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3U);
  EXPECT_EQ((*listed)[0].id, "fe-a");
  EXPECT_EQ((*listed)[1].id, "fe-z");
  EXPECT_EQ((*listed)[2].id, old.id);
  // A limit of zero means no events, not an unlimited listing.
  EXPECT_EQ(store.list("r", 0)->size(), 0U);
  EXPECT_EQ(store.list("r", 2)->size(), 2U);
  EXPECT_EQ(store.count("nobody"), 0U);
}

// The operation id takes part in the comparison with the newest event. Here op-1, op-2 and no
// operation follow each other and all differ, so three rows are stored; only the fourth event
// equals its predecessor and is dropped.
TEST_F(FlightStoreTest, AlikeEventsOfDifferentOperationsAreNeverMerged) {
  FlightEvent first = event("r", "commit: fix");
  first.operation_id = "op-1";
  FlightEvent second = event("r", "commit: fix");
  second.operation_id = "op-2";
  FlightEvent outside = event("r", "commit: fix");
  FlightEvent outside_again = event("r", "commit: fix");
  ASSERT_TRUE(insert(first));
  ASSERT_TRUE(insert(second)) << "a second operation's event was taken for a repeat";
  ASSERT_TRUE(insert(outside));
  EXPECT_FALSE(insert(outside_again)) << "a repeat without an operation is still one event";
  EXPECT_EQ(store.count("r"), 3U);
}

TEST_F(FlightStoreTest, ARepeatedIdFailsTheInsert) {
  FlightEvent e = event("r", "one");
  ASSERT_TRUE(insert(e));
  // The different title matters: an equal one could be dropped as a repeat before the clash of ids
  // is ever reached.
  FlightEvent clash = event("r", "two");
  clash.id = e.id;
  auto second = store.insert(clash);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), "KVR-STORE-0001");
  EXPECT_NE(second.error().what_happened().find("cannot record flight event: "), std::string::npos);
}

TEST_F(FlightStoreTest, CorruptRowsFailTheListingButLooseOptionalColumnsReadAsAbsent) {
  FlightEvent e = event("r", "one");
  e.detail = "text";
  ASSERT_TRUE(insert(e));
  // TEXT affinity turns a number into text, so a blob is the value of another type.
  db.exec("UPDATE flight_events SET detail = X'4142' WHERE id = ?1", {e.id});
  auto got = store.get("r", e.id);
  ASSERT_TRUE(got.has_value()) << got.error().to_text();
  EXPECT_FALSE((*got)->detail.has_value());

  // Pairs one way of damaging a row with the start of the error it must produce. A blob in the
  // title fails the read, unlike the blob in the optional detail above.
  struct Case {
    std::string sql;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"UPDATE flight_events SET origin = 'martian' WHERE id = ?1", "corrupt enum value \"martian\": "},
      {"UPDATE flight_events SET ref_movements_json = '{' WHERE id = ?1", "corrupt ref movements in flight event: "},
      {"UPDATE flight_events SET restorable_domains_json = '[\"all\"]' WHERE id = ?1",
       "corrupt restorable domains in flight event: "},
      {"UPDATE flight_events SET outcome = 'meh' WHERE id = ?1", "corrupt enum value \"meh\": "},
      {"UPDATE flight_events SET title = X'4142' WHERE id = ?1", "bad flight row: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Every case damages its own database, so an error can only come from the statement under
    // test.
    Database fresh;
    FlightStore s(fresh.store.clone());
    FlightEvent good = event("r", "fine", at(100));
    FlightEvent bad = event("r", "broken");
    ASSERT_TRUE(s.insert(good).has_value());
    ASSERT_TRUE(s.insert(bad).has_value());
    fresh.exec(c.sql, {bad.id});
    // The undamaged event is not returned on its own; one row that cannot be decoded fails the
    // whole listing.
    auto listed = s.list("r", 10);
    ASSERT_FALSE(listed.has_value());
    EXPECT_TRUE(listed.error().what_happened().starts_with(c.message_start)) << listed.error().what_happened();
    // Counting reads no row's contents, so a damaged one still counts.
    EXPECT_EQ(s.count("r"), 2U);
    // Neither event qualifies as a recent application event, but the rows are decoded before they
    // are filtered, so the damage still surfaces.
    EXPECT_FALSE(s.recent_app_events("r", 5).has_value());
  }
}

TEST_F(FlightStoreTest, RecentAppEventsKeepsOnlyTheApplicationsOwnRecentEvents) {
  FlightEvent app_old = event("r", "app old", at(60));
  app_old.initiator = FlightInitiator::App;
  FlightEvent app_new = event("r", "app new", at(2));
  app_new.initiator = FlightInitiator::App;
  FlightEvent outside = event("r", "outside", at(1));
  for (const auto& e : {app_old, app_new, outside}) ASSERT_TRUE(insert(e));
  // The second argument is an age in seconds, not a number of events: at(2) falls inside it and
  // at(60) does not.
  auto recent = store.recent_app_events("r", 5);
  ASSERT_TRUE(recent.has_value());
  ASSERT_EQ(recent->size(), 1U);
  EXPECT_EQ(recent->front().id, app_new.id);

  // An app event pushed below the 50 newest is not looked at.
  Database fresh;
  FlightStore s(fresh.store.clone());
  FlightEvent buried = event("q", "buried", at(3));
  buried.initiator = FlightInitiator::App;
  ASSERT_TRUE(s.insert(buried).has_value());
  // The titles differ so that none of the 50 is dropped as a repeat, which leaves the buried event
  // in 51st place. Its age of 3 seconds would otherwise qualify it.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(s.insert(event("q", "n" + std::to_string(i), at(0))).has_value());
  EXPECT_TRUE(s.recent_app_events("q", 5)->empty());
}

TEST_F(FlightStoreTest, DetachCheckpointUnlinksEveryRepositorysEvents) {
  FlightEvent a = event("r1", "a");
  a.checkpoint_id = "cap-1";
  a.restorable_domains = {FlightDomain::Complete};
  FlightEvent b = event("r2", "b");
  b.checkpoint_id = "cap-1";
  FlightEvent c = event("r2", "c", at(50));
  c.checkpoint_id = "cap-2";
  for (const auto& e : {a, b, c}) ASSERT_TRUE(insert(e));
  // The result is the number of events unlinked, over all repositories. An unknown checkpoint
  // gives zero rather than an error.
  EXPECT_EQ(store.detach_checkpoint("cap-1"), 2U);
  EXPECT_EQ(store.detach_checkpoint("cap-unknown"), 0U);
  auto got = store.get("r1", a.id);
  EXPECT_FALSE((*got)->checkpoint_id.has_value());
  // What could be restored depended on the checkpoint, so the list of domains is emptied together
  // with the link.
  EXPECT_TRUE((*got)->restorable_domains.empty());
  EXPECT_EQ((*store.get("r2", c.id))->checkpoint_id, "cap-2");
}

class RetentionTest : public FlightStoreTest {
 protected:
  // Works on a clone of the store handle the events use; the sweep looks up through it the
  // operation that an event names.
  operation_journal::Journal journal{db.store.clone()};

  // Five events, oldest first, one minute apart.
  std::vector<FlightEvent> five(const std::string& repo) {
    std::vector<FlightEvent> events;
    for (int i = 0; i < 5; ++i) {
      // Gives ages from 600 seconds for e0 down to 360 for e4. The minute between them is also
      // longer than the 30 seconds in which repeats are dropped.
      events.push_back(event(repo, "e" + std::to_string(i), at(static_cast<std::uint64_t>(600 - 60 * i))));
    }
    return events;
  }

  void journal_operation(const std::string& id, OperationStatus status) {
    git_domain::operations::OperationTransaction tx;
    tx.id = id;
    tx.repository_id = "r";
    tx.type = OperationType::Commit;
    tx.intent = "commit";
    tx.status = status;
    tx.started_at = at(700);
    auto inserted = journal.insert_operation(tx, std::nullopt);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().to_text();
  }

  // Titles come newest first, the order of the listing, so expected values start with e4.
  std::vector<std::string> remaining(const std::string& repo) {
    std::vector<std::string> titles;
    for (const auto& e : *store.list(repo, 100)) titles.push_back(e.title);
    return titles;
  }
};

TEST_F(RetentionTest, KeepsTheNewestAndTheExemptOldOnes) {
  auto events = five("r");
  events[0].checkpoint_id = "cap-protected";
  events[1].checkpoint_id = "cap-other";
  for (const auto& e : events) ASSERT_TRUE(insert(e));
  db.exec("UPDATE flight_events SET pinned = 1 WHERE id = ?1", {events[2].id});
  // The budget of two keeps e4 and e3. Of the older ones e2 is pinned and e0 belongs to a
  // protected checkpoint, while e1 has a checkpoint that is not on the list, so it alone is
  // deleted.
  auto deleted = store.retention_sweep("r", 2, journal, {"cap-protected"});
  ASSERT_TRUE(deleted.has_value()) << deleted.error().to_text();
  EXPECT_EQ(*deleted, 1U);
  EXPECT_EQ(remaining("r"), (std::vector<std::string>{"e4", "e3", "e2", "e0"}));

  EXPECT_EQ(store.retention_sweep("r", 10, journal, {}), 0U);
}

TEST_F(RetentionTest, AHistoryWithinBudgetIsCountedNotDecoded) {
  auto events = five("r");
  for (const auto& e : events) ASSERT_TRUE(insert(e));
  db.exec("UPDATE flight_events SET ref_movements_json = '{' WHERE id = ?1", {events[1].id});
  EXPECT_EQ(store.count_rows("r"), 5U);
  EXPECT_EQ(store.count("r"), 5U) << "one damaged row made the whole history count as empty";
  // Five rows against a budget of five end the sweep at the count, before the damaged row would
  // have to be decoded.
  EXPECT_EQ(store.retention_sweep("r", 5, journal, {}), 0U);
  // Over budget the damaged row is met, and nothing is deleted.
  EXPECT_FALSE(store.retention_sweep("r", 2, journal, {}).has_value());
  EXPECT_EQ(store.count_rows("r"), 5U);
}

TEST_F(RetentionTest, AnUnfinishedOperationsEventSurvivesUntilItFinishes) {
  journal_operation("op-running", OperationStatus::Executing);
  auto events = five("r");
  events[0].operation_id = "op-running";
  // The journal has no entry under this id, and an operation it does not know gives its event no
  // protection.
  events[1].operation_id = "op-unknown";
  for (const auto& e : events) ASSERT_TRUE(insert(e));
  // Beyond the three newest lie e0 and e1. The running operation saves e0, so only e1 goes.
  EXPECT_EQ(store.retention_sweep("r", 3, journal, {}), 1U);
  EXPECT_EQ(remaining("r"), (std::vector<std::string>{"e4", "e3", "e2", "e0"}));

  auto tx = journal.get("op-running");
  ASSERT_TRUE(tx.has_value() && tx->has_value());
  (*tx)->status = OperationStatus::Succeeded;
  ASSERT_TRUE(journal.update_operation(**tx).has_value());
  // The same budget now removes e0, since the exemption follows the operation's current status and
  // is not stored with the event.
  EXPECT_EQ(store.retention_sweep("r", 3, journal, {}), 1U);
  EXPECT_EQ(remaining("r"), (std::vector<std::string>{"e4", "e3", "e2"}));
}

}  // namespace

namespace {

TEST(FlightStoreFailures, DatabaseFailuresNameWhatFailed) {
  Database db;
  FlightStore store(db.store.clone());
  FlightEvent e = event("r", "one");
  e.checkpoint_id = "cap";
  ASSERT_TRUE(store.insert(e).has_value());
  db.exec("DROP TABLE flight_events");

  // Generic because the calls below return different result types. A failed ASSERT leaves only
  // this lambda, so the remaining calls are still checked.
  auto starts = [](const auto& result, const std::string& prefix) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "KVR-STORE-0001");
    EXPECT_TRUE(result.error().what_happened().starts_with(prefix)) << result.error().what_happened();
    EXPECT_NE(result.error().what_happened().find("no such table"), std::string::npos);
  };
  // The error names the dedupe step because the newest event is looked up before anything is
  // written.
  starts(store.insert(event("r", "two")), "cannot dedupe flight events: ");
  starts(store.list("r", 5), "cannot list flight events: ");
  starts(store.get("r", e.id), "cannot read flight event " + e.id + ": ");
  starts(store.detach_checkpoint("cap"), "cannot detach checkpoint link: ");
  // A count has no way to report an error, so a failed query reads as zero.
  EXPECT_EQ(store.count("r"), 0U);
}

}  // namespace
