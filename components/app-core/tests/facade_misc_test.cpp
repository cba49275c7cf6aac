// Fetch, capsules, history snapshots and start-up maintenance through the
// facade.

#include <gtest/gtest.h>

#include "app_core_fixture.hpp"
#include "kovra_testing/log_capture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using git_domain::OperationProgressEvent;
using git_domain::RepositoryChangedReason;
using git_domain::operations::CapsuleType;
using testing::CoreTest;
using testing::sql;

// Tests call start() themselves, because some prepare the repository first and one starts the core
// twice. home_ reads repo_.home(), so it must follow repo_; the constructor's commit runs after
// both exist.
class FacadeTest : public CoreTest {
 protected:
  FacadeTest() { repo_.commit_file("a.txt", "one\n", "first"); }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(FacadeTest, FetchReportsProgressUnderOneIdAndAnnouncesTheChange) {
  // The clone is taken before the second commit, so its origin/main is one commit behind until the
  // fetch.
  const auto clone_dir = data_.path() / "clone";
  repo_.git({"clone", "--quiet", repo_.path().string(), clone_dir.string()});
  // The clone shares the first repository's HOME, the one home_ has put in place for this process.
  kovra_testing::GitRepo clone(clone_dir, repo_.shared_home());
  repo_.commit_file("b.txt", "two\n", "second");
  start();
  const auto repository = add(clone);
  ASSERT_TRUE(core_->repository_fetch(repository.id).has_value());
  const auto progress = sink_->of<OperationProgressEvent>();
  // At least the opening and the closing event are expected; how many lie between depends on what
  // the fetch reports.
  ASSERT_GE(progress.size(), 2u);
  for (const auto& e : progress) EXPECT_EQ(e.operation_id, progress.front().operation_id);
  EXPECT_EQ(progress.front().percent, 0u);
  EXPECT_EQ(progress.front().status, "executing");
  EXPECT_EQ(progress.back().percent, 100u);
  EXPECT_EQ(progress.back().status, "succeeded");
  EXPECT_EQ(clone.rev_parse("origin/main"), repo_.head());
  // The fetch has already returned, so a short wait is enough for the announcement.
  EXPECT_TRUE(sink_->wait_for_change(repository.id, RepositoryChangedReason::OperationCompleted,
                                     std::chrono::milliseconds(10)));

  // The sink is emptied first, so the check below shows that an unknown repository fails before a
  // single progress event is sent.
  sink_->clear();
  EXPECT_EQ(core_->repository_fetch("nope").error().code(), "KVR-REPO-DISCOVERY-0001");
  EXPECT_TRUE(sink_->events().empty());
}

TEST(ParsePercentTest, DigitsBeforeTheFirstPercentSign) {
  // Only the digits directly before the first percent sign count: the result is 10, and the later
  // 20 is not looked at.
  EXPECT_EQ(parse_percent("Receiving objects:  10% (1/10), then 20%"), 10u);
  // A space stands directly before the sign, so there are no digits to read and no value.
  EXPECT_EQ(parse_percent("Receiving objects: % done"), std::nullopt);
  EXPECT_EQ(parse_percent("remote: Total 3 (delta 0)"), std::nullopt);
  // Eleven digits exceed the 32-bit maximum of 4294967295; the result is no value instead of a
  // wrapped number.
  EXPECT_EQ(parse_percent("99999999999%"), std::nullopt);
}

TEST_F(FacadeTest, CapsulesAreCreatedListedAndPinned) {
  start();
  const auto repository = add(repo_);
  auto capsule = core_->capsule_create(repository.id, CapsuleType::Standard, "before experiment");
  ASSERT_TRUE(capsule.has_value()) << capsule.error().debug_string();
  // A capsule made on request belongs to no operation, but a standard one still gets an expiry
  // date.
  EXPECT_FALSE(capsule->operation_id.has_value());
  ASSERT_TRUE(capsule->retention_expires_at.has_value());
  auto events = core_->flight()->list(repository.id, 10);
  // Creating the capsule also records exactly one flight event for the repository.
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->front().type, git_domain::flight::FlightEventType::CheckpointCreated);

  auto listed = core_->capsule_list(repository.id);
  ASSERT_EQ(listed->size(), 1u);
  auto pinned = core_->capsule_set_pinned(repository.id, capsule->id, true);
  ASSERT_TRUE(pinned.has_value());
  EXPECT_TRUE(pinned->pinned);
  // The call sets the state and does not toggle it, so pinning a second time succeeds and leaves
  // the capsule pinned.
  EXPECT_TRUE(core_->capsule_set_pinned(repository.id, capsule->id, true)->pinned);

  auto foreign = core_->capsule_set_pinned(repository.id, "cap-unknown", true);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().what_happened(),
            "unknown capsule \"cap-unknown\" in repository \"" + repository.id + "\"");
  EXPECT_EQ(core_->capsule_list("nope").error().code(), "KVR-REPO-DISCOVERY-0001");
  EXPECT_TRUE(core_->checkpoint_list("nope")->empty()) << "checkpoints need no catalogue entry";
  EXPECT_TRUE(core_->checkpoint_list(repository.id)->empty()) << "a standard capsule is no light checkpoint";
}

// One commit more than a snapshot holds: refused (the view pages the plain
// log instead), and the count tells the whole history without listing it.
TEST_F(FacadeTest, AHistoryBeyondASnapshotIsRefusedAndCountedWhole) {
  // The history is fed to git fast-import as one stream, since a separate git process for each
  // commit would be far slower.
  std::string stream;
  // Each commit of the stream goes on top of the one before on its branch.
  for (std::uint32_t i = 0; i <= app_core::history_snapshots::kMaxSnapshotCommits; ++i) {
    const std::string message = "c" + std::to_string(i);
    // Times rise by one second per commit. With no "from" line the first commit becomes a root, so
    // this branch shares nothing with the fixture's commit.
    stream += "commit refs/heads/big\ncommitter T <t@example.com> " + std::to_string(1700000000 + i) + " +0000\n";
    // The data header gives the exact byte count of the message, for example 3 for "c10"; a wrong
    // count would make git misread everything after it.
    stream += "data " + std::to_string(message.size()) + "\n" + message + "\n";
  }
  repo_.git({"fast-import", "--quiet"}, stream);
  start();
  const auto repository = add(repo_);
  // The limit of 10 is only the page size; the refusal goes by the size of the whole history.
  auto refused = core_->repository_history_snapshot_start(repository.id, 10);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), git_domain::KvrError::history_snapshot_too_large(1).code());
  auto count = core_->repository_log_count(repository.id);
  ASSERT_TRUE(count.has_value()) << count.error().debug_string();
  // The loop adds one commit more than the maximum and the fixture has one on its own branch, so
  // both counts are the maximum plus two. Git's output ends in a newline, hence the one added in
  // the comparison.
  const std::string listed = repo_.git({"rev-list", "--count", "--branches", "--remotes", "--tags"});
  EXPECT_EQ(std::to_string(*count) + "\n", listed);
  EXPECT_GT(*count, app_core::history_snapshots::kMaxSnapshotCommits);
}

TEST_F(FacadeTest, HistorySnapshotsPageAndNoticeChangedRefs) {
  // These 24 commits and the fixture's first make the 25 expected below. The content changes each
  // time so that there is something to commit.
  for (int i = 0; i < 24; ++i) repo_.commit_file("n.txt", std::to_string(i), "c" + std::to_string(i));
  start();
  const auto repository = add(repo_);
  EXPECT_EQ(core_->repository_history_snapshot_start("nope", 1001).error().code(), "KVR-OPERATION-0002")
      << "the limit is checked before the catalogue";
  auto first = core_->repository_history_snapshot_start(repository.id, 10);
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  EXPECT_EQ(first->total_commits, 25u);
  EXPECT_EQ(first->next_offset, 10u);
  // Offset 20 of 25 leaves 5 commits for a page of 10, and a page that reaches the end has no next
  // offset.
  auto tail = core_->repository_history_snapshot_page(repository.id, first->snapshot_id, 20, 10);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->commits.size(), 5u);
  EXPECT_FALSE(tail->next_offset.has_value());
  // Offset 26 lies beyond the 25 commits and is an error, not an empty page.
  EXPECT_EQ(core_->repository_history_snapshot_page(repository.id, first->snapshot_id, 26, 10).error().code(),
            "KVR-HISTORY-0005");

  // A limit of 0 asks for the whole history in one page.
  auto whole = core_->repository_history_snapshot_start(repository.id, 0);
  EXPECT_EQ(whole->commits.size(), 25u);
  EXPECT_FALSE(whole->next_offset.has_value());

  // The new branch points at an existing commit, so the commits are the same; the changed set of
  // refs alone makes the snapshot stale.
  repo_.branch("topic");
  EXPECT_EQ(core_->repository_history_snapshot_page(repository.id, first->snapshot_id, 0, 10).error().code(),
            "KVR-HISTORY-0003");
  // Asked again, the snapshot gives the same answer: being found stale does not remove it. Only
  // the dispose below turns the error into the one for an unknown snapshot.
  EXPECT_EQ(core_->repository_history_snapshot_page(repository.id, first->snapshot_id, 0, 10).error().code(),
            "KVR-HISTORY-0003");
  core_->repository_history_snapshot_dispose(repository.id, first->snapshot_id);
  EXPECT_EQ(core_->repository_history_snapshot_page(repository.id, first->snapshot_id, 0, 10).error().code(),
            "KVR-HISTORY-0001");
}

TEST_F(FacadeTest, StartupMaintenanceRemovesExpiredCapsulesAndReportsThem) {
  start();
  const auto repository = add(repo_);
  auto capsule = core_->capsule_create(repository.id, CapsuleType::Standard, "old");
  ASSERT_TRUE(capsule.has_value());
  auto kept = core_->capsule_create(repository.id, CapsuleType::Standard, "pinned");
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(core_->capsule_set_pinned(repository.id, kept->id, true).has_value());
  // The statement has no WHERE, so both capsules are now expired and only the pin tells them
  // apart. Each counts 1100 bytes; one is removed, which gives the "1.1 KB" in the notification.
  sql(core_->store(), "UPDATE capsules SET retention_expires_at = '2000-01-01T00:00:00Z', size_bytes = 1100");
  // A capsule folder with no row in the database, as the cleanup of leftovers should find it.
  const auto orphan = data_.path() / "kovra" / "capsules" / repository.id / "cap-orphan";
  std::filesystem::create_directories(orphan);

  // Capture begins, and the sink is cleared, after the set-up, so only the output of the
  // maintenance run is examined.
  kovra_testing::LogCapture logs;
  sink_->clear();
  core_->run_startup_maintenance();
  const auto notifications = sink_->notifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].title, "Expired recovery capsules removed");
  EXPECT_EQ(notifications[0].body,
            "1 expired capsule(s) removed for " + repository.display_name +
                ", freeing 1.1 KB. Pinned capsules and capsules referenced by an unfinished operation are never "
                "removed.");
  EXPECT_TRUE(notifications[0].id.starts_with("ntf-"));
  EXPECT_EQ(core_->capsule_list(repository.id)->size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(orphan));
  const auto infos = logs.messages(git_domain::log::Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "reclaimed capsule directories left without a row"), infos.end());

  // A second run finds nothing left to remove and must stay silent.
  sink_->clear();
  core_->run_startup_maintenance();
  EXPECT_TRUE(sink_->notifications().empty()) << "nothing more expired";
}

// Uses the base fixture, which adds no repository. The log capture starts after start(), so
// messages from the start itself are not counted.
TEST_F(CoreTest, EmptyCatalogueMaintenanceDoesNothing) {
  start();
  kovra_testing::LogCapture logs;
  core_->run_startup_maintenance();
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_TRUE(logs.events().empty());
}

TEST_F(FacadeTest, StartTrimsFlightHistoryToTheStoredBudget) {
  // Declared outside the block because the second core is asked for the same repository after the
  // first is gone.
  std::string id;
  {
    start();
    const auto repository = add(repo_);
    id = repository.id;
    for (int i = 0; i < 25; ++i) {
      git_domain::flight::FlightEvent event;
      event.id = "fe-" + std::to_string(100 + i);
      event.repository_id = id;
      // Starting the ids at 100 and the seconds at 10 keeps the number of digits constant (10 to
      // 34), so sorting as text gives the order of time.
      event.timestamp = "2026-01-01T00:00:" + std::to_string(10 + i) + "Z";
      event.type = git_domain::flight::FlightEventType::RefChange;
      event.title = "event " + std::to_string(i);
      event.before_state_hash = std::string(64, 'a');
      event.after_state_hash = std::string(64, 'b');
      ASSERT_TRUE(core_->flight()->record(event).has_value());
    }
    // The budget is written straight to the store after the events are recorded, so all 25 are
    // still there when the first core closes.
    sql(core_->store(), "INSERT INTO settings (group_id, key, value, source) VALUES (?1, ?2, ?3, 'global')", "safety",
        "flightRetentionEvents", "20");
    // The first core must be gone before the second start, which is the step that does the
    // trimming.
    core_.reset();
  }
  sink_->clear();
  start();
  // The limit of 100 is above the 25 recorded, so the count of 20 comes from the trimming and not
  // from the listing. The other 5 are those named in the notification.
  EXPECT_EQ(core_->flight()->list(id, 100)->size(), 20u);
  const auto notifications = sink_->notifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].title, "Flight history trimmed by retention");
  EXPECT_TRUE(notifications[0].body.starts_with("5 older flight event(s) expired for " + repo_.path().filename().string()))
      << notifications[0].body;
}

}  // namespace
}  // namespace app_core
