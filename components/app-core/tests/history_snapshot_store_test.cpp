/*
 * Checks how a captured commit list is served in pages under a snapshot id, and how that id stops
 * working through age, eviction, a stale mark or disposal. The fixture makes the store read its
 * time from now_, so tests age a snapshot by moving that value instead of sleeping. An id goes
 * back to the store with the repository it was captured for, and the error code tells an expired
 * id, a changed one and an unknown one apart.
 */
#include <gtest/gtest.h>

#include "app_core/history_snapshots.hpp"

namespace app_core::history_snapshots {
namespace {

std::vector<git_domain::CommitSummary> commits(std::size_t n) {
  std::vector<git_domain::CommitSummary> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].oid = std::to_string(i);
  return out;
}

class SnapshotStoreTest : public ::testing::Test {
 protected:
  SnapshotStoreTest() {
    store_.set_clock_for_testing([this] { return now_; });
  }
  // Moves the clock one second after each capture, so captures differ in age and the oldest is
  // well defined. Tests that count up to an expiry must include that second.
  std::string capture(const std::string& repo, std::uint32_t limit = 10, std::size_t n = 25) {
    auto page = store_.capture(repo, "id-" + repo, commits(n), limit);
    EXPECT_TRUE(page.has_value());
    now_ += std::chrono::seconds(1);
    return page->snapshot_id;
  }

  Clock::time_point now_ = Clock::now();
  HistorySnapshotStore store_;
};

TEST_F(SnapshotStoreTest, PagesThroughTwentyFiveCommits) {
  auto first = store_.capture("r", "ident", commits(25), 10);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->offset, 0u);
  EXPECT_EQ(first->total_commits, 25u);
  EXPECT_EQ(first->next_offset, 10u);
  EXPECT_EQ(first->commits.size(), 10u);

  auto last = store_.page("r", first->snapshot_id, 20, 10);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->commits.size(), 5u);
  EXPECT_EQ(last->commits.front().oid, "20");
  EXPECT_FALSE(last->next_offset.has_value());

  auto end = store_.page("r", first->snapshot_id, 25, 10);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->commits.empty());

  // An offset equal to the total (25) is still valid and gives an empty page; 26 is the first one
  // refused.
  auto beyond = store_.page("r", first->snapshot_id, 26, 10);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().code(), "KVR-HISTORY-0005");

  auto whole = store_.page("r", first->snapshot_id, 0, 0);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->commits.size(), 25u);
  EXPECT_FALSE(whole->next_offset.has_value());
}

TEST_F(SnapshotStoreTest, PageLimitAboveOneThousandIsRefused) {
  auto refused = page_from_snapshot("s", commits(3), 0, 1001);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().what_happened(),
            "history page limit must be 0 (the complete bounded snapshot) or between 1 and 1000");
  EXPECT_TRUE(page_from_snapshot("s", commits(3), 0, 1000).has_value());
  // A huge offset plus limit must not wrap around.
  EXPECT_FALSE(page_from_snapshot("s", commits(3), 4294967295u, 1000).has_value());
}

TEST_F(SnapshotStoreTest, FifthCaptureEvictsTheOldestAsExpired) {
  const auto oldest = capture("r");
  for (int i = 0; i < 4; ++i) capture("r");
  EXPECT_EQ(store_.live_count(), 4u);
  auto evicted = store_.page("r", oldest, 0, 10);
  ASSERT_FALSE(evicted.has_value());
  EXPECT_EQ(evicted.error().code(), "KVR-HISTORY-0002");
}

TEST_F(SnapshotStoreTest, ExpiresThreeHundredSecondsAfterCaptureEvenWhenPaged) {
  const auto id = capture("r");
  now_ += std::chrono::seconds(200);
  ASSERT_TRUE(store_.page("r", id, 0, 10).has_value());
  // With the second added by capture() this makes 1 + 200 + 99 = 300, so the id is already expired
  // at exactly 300 seconds. The read at 201 did not extend it.
  now_ += std::chrono::seconds(99);
  auto expired = store_.page("r", id, 0, 10);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().code(), "KVR-HISTORY-0002");
}

TEST_F(SnapshotStoreTest, AnotherRepositorysIdIsNotFoundAndStaysUsable) {
  const auto id = capture("a");
  auto foreign = store_.page("b", id, 0, 10);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().code(), "KVR-HISTORY-0001");
  // Both calls name the wrong repository, so they must leave a's snapshot alone.
  store_.dispose("b", id);
  store_.mark_stale("b", id);
  EXPECT_TRUE(store_.page("a", id, 0, 10).has_value());
  EXPECT_EQ(store_.identity("a", id).value(), "id-a");
}

TEST_F(SnapshotStoreTest, StaleIdsReportChangedUntilSixteenNewerRetirementsPushThemOut) {
  const auto stale = capture("r");
  store_.mark_stale("r", stale);
  EXPECT_EQ(store_.page("r", stale, 0, 10).error().code(), "KVR-HISTORY-0003");
  // Fifteen more retirements make sixteen with the first, which is still remembered; the next one
  // pushes it out and its code turns from changed to not found.
  for (int i = 0; i < 15; ++i) {
    const auto other = capture("r");
    store_.mark_stale("r", other);
  }
  EXPECT_EQ(store_.identity("r", stale).error().code(), "KVR-HISTORY-0003");
  const auto one_more = capture("r");
  store_.mark_stale("r", one_more);
  EXPECT_EQ(store_.identity("r", stale).error().code(), "KVR-HISTORY-0001");
}

TEST_F(SnapshotStoreTest, DisposeForgetsRetiredIds) {
  const auto id = capture("r");
  store_.mark_stale("r", id);
  // Disposal also drops the memory of a retired id, so the answer is not found and no longer
  // changed.
  store_.dispose("r", id);
  EXPECT_EQ(store_.page("r", id, 0, 10).error().code(), "KVR-HISTORY-0001");
  store_.dispose("r", "never-issued");
}

}  // namespace
}  // namespace app_core::history_snapshots
