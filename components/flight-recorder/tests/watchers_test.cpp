/*
 * Tests repository watching with real folders, threads and inotify descriptors, then the batching
 * helpers and the channel on their own. A change on disk becomes an event, events are folded into
 * a batch until the writes pause or the batch has run long enough, and the batch reaches the test
 * as a single notice through the channel. The fixture owns the channel, the manager and a
 * repository, and its teardown checks that no watcher thread or descriptor outlives the manager.
 * Tests wait for one notice before making the next change, since changes close together would
 * share a batch.
 */
#include "flight_recorder/watchers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "inotify_watcher.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using flight_recorder::RecvStatus;
using flight_recorder::watchers::WatcherManager;
using flight_recorder::watchers::WatchNotice;
using flight_recorder::watchers::WatchScope;

// Threads of this process whose name starts with the watcher prefix.
int watcher_threads() {
  int count = 0;
  // Linux lists each thread of the process as a folder here, with its name in the comm file. Names
  // are cut to 15 characters, which still holds the whole 12-character prefix.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("kovra-watch-")) ++count;
  }
  return count;
}

// The watcher threads left once every stopped one has gone. A joined thread
// has finished its work but may stay listed under /proc for a moment while
// the kernel takes it down, so this waits for the count to reach zero,
// bounded, and answers what it found last.
int watcher_threads_once_stopped() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = watcher_threads();
  // Useful only when every watcher should be gone, as a live one would keep this waiting for the
  // full five seconds. On timeout the nonzero count is returned and fails the caller's check.
  while (count != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    count = watcher_threads();
  }
  return count;
}

// Open inotify descriptors of this process.
int inotify_descriptors() {
  int count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor may be closed between the listing and this read. The error_code form then
    // yields an empty path, which does not match, instead of throwing.
    if (fs::read_symlink(fd.path(), ec).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

class WatcherTest : public ::testing::Test {
 protected:
  // Has to stand before the manager, whose initialiser takes the sender from it.
  std::pair<flight_recorder::Sender<WatchNotice>, flight_recorder::Receiver<WatchNotice>> channel =
      flight_recorder::make_channel<WatchNotice>();
  // Held in an optional so that a test or the teardown can destroy the manager while the channel
  // and the repository still exist.
  std::optional<WatcherManager> manager{std::in_place, channel.first};
  kovra_testing::GitRepo repo;
  // Taken before any watcher starts, so the later comparisons do not depend on descriptors the
  // process already had open.
  int inotify_before = inotify_descriptors();

  void TearDown() override {
    // Destroying the manager stops the watchers, so the two counts that follow measure leftovers
    // and not running work.
    manager.reset();
    EXPECT_EQ(watcher_threads_once_stopped(), 0);
    EXPECT_EQ(inotify_descriptors(), inotify_before);
  }

  // A failed ASSERT in here returns from this helper only; the calling test carries on.
  void start(const std::string& id = "r1") {
    auto started = manager->start(id, repo.path(), repo.path() / ".git");
    ASSERT_TRUE(started.has_value()) << started.error().to_text();
  }

  std::optional<WatchNotice> next_notice(std::chrono::milliseconds timeout = 3s) {
    std::optional<WatchNotice> notice;
    // The status is dropped on purpose of brevity: a timeout and a closed channel both come back
    // as nullopt.
    channel.second.recv_for(timeout, notice);
    return notice;
  }

  // Nothing arrives within a little more than two batch windows.
  void expect_quiet() { EXPECT_EQ(next_notice(700ms), std::nullopt); }
};

TEST_F(WatcherTest, NoticesCarryTheScopeOfTheBatch) {
  start();
  EXPECT_TRUE(manager->is_watching("r1"));
  EXPECT_EQ(watcher_threads(), 1);

  repo.write("a.txt", "a\n");
  // Waiting here closes the batch, so the next write is reported by a notice of its own.
  EXPECT_EQ(next_notice(), (WatchNotice{"r1", WatchScope::Worktree, false}));
  repo.write("sub/dir/b.txt", "b\n");  // directories created after the start are watched too
  EXPECT_EQ(next_notice(), (WatchNotice{"r1", WatchScope::Worktree, false}));
  repo.write("sub/dir/c.txt", "c\n");
  EXPECT_EQ(next_notice(), (WatchNotice{"r1", WatchScope::Worktree, false}));

  repo.git({"add", "a.txt"});  // writes the index and objects under .git
  // The last field is given as false where a batch touched Git metadata and nothing in the
  // worktree. The mixed batch below leaves it at its default.
  EXPECT_EQ(next_notice(), (WatchNotice{"r1", WatchScope::GitMetadata, false, false}));
  repo.write("d.txt", "d\n");
  repo.commit("both");
  // The new file and the commit fall into one batch. Metadata outranks the worktree as its scope,
  // and no second notice follows for the file.
  EXPECT_EQ(next_notice(), (WatchNotice{"r1", WatchScope::GitMetadata, false}));
  expect_quiet();

  // A second start of a running repository starts nothing.
  start();
  EXPECT_EQ(watcher_threads(), 1);

  manager->stop("r1");
  EXPECT_FALSE(manager->is_watching("r1"));
  EXPECT_EQ(watcher_threads_once_stopped(), 0);
  EXPECT_EQ(inotify_descriptors(), inotify_before);
}

TEST_F(WatcherTest, BuildOutputAndCachesGiveNoNotice) {
  start();
  for (const char* dir : {"node_modules", "dist", "target", ".turbo", ".cache", ".next", "build"}) {
    repo.write(std::string(dir) + "/deep/out.js", "x\n");
    repo.write(std::string(dir) + "/deep/out.js", "y\n");
  }
  expect_quiet();
  // Shows that the silence came from the ignore list and not from a watcher that had stopped
  // working.
  repo.write("src.txt", "s\n");
  EXPECT_EQ(next_notice(), (WatchNotice{"r1", WatchScope::Worktree, false}));
}

TEST_F(WatcherTest, RepositoryInsideABuildFolderIsWatched) {
  kovra_testing::TempDir outer;
  for (const char* folder : {"dist", "build"}) {
    SCOPED_TRACE(folder);
    // The ignored name sits above the repository root here. Matching the full path against the
    // ignore list would silence the whole repository.
    const fs::path inside = outer.path() / folder / "project";
    fs::create_directories(inside);
    ASSERT_EQ(kovra_testing::run_command({"git", "init", "--quiet", inside.string()}, {}, repo.env()).exit_code, 0);
    const std::string id = std::string("in-") + folder;
    auto started = manager->start(id, inside, inside / ".git");
    ASSERT_TRUE(started.has_value()) << started.error().to_text();
    kovra_testing::write_file(inside / "file.txt", "x\n");
    EXPECT_EQ(next_notice(), (WatchNotice{id, WatchScope::Worktree, false}));
    // Its own build output stays ignored.
    kovra_testing::write_file(inside / "build" / "out.o", "o\n");
    expect_quiet();
    // The outer folder is deleted when the test body ends, before the teardown runs, so each
    // watcher is stopped while its folder still exists.
    manager->stop(id);
  }
}

TEST_F(WatcherTest, EndlessWritesStillSendNotices) {
  start();
  const auto begin = std::chrono::steady_clock::now();
  std::optional<WatchNotice> first;
  std::chrono::steady_clock::duration waited{};
  // Writes 100 ms apart, never the quiet a batch waits for, for 4 s.
  std::jthread writer([&](std::stop_token stop) {
    for (int i = 0; i < 40 && !stop.stop_requested(); ++i) {
      repo.write("busy.txt", std::to_string(i));
      std::this_thread::sleep_for(100ms);
    }
  });
  first = next_notice(6s);
  waited = std::chrono::steady_clock::now() - begin;
  writer.request_stop();
  writer.join();
  ASSERT_TRUE(first.has_value());
  // The writer is busy for about 4 seconds (40 writes, 100 ms apart), so a notice within 3.5
  // seconds must have been sent while writes were still coming.
  EXPECT_LT(waited, 3500ms) << "the notice waited for the writes to pause";
  // Takes in the notices left over from the remaining writes until the channel has been silent for
  // 700 ms.
  while (next_notice(700ms)) {
  }
}

TEST_F(WatcherTest, SteadyWritesGiveOneNoticeAfterTheyPause) {
  start();
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    repo.write("busy.txt", std::to_string(i));
    std::this_thread::sleep_for(100ms);
  }
  // The loop sleeps after its final write too, hence the subtraction. A sleep may run long, so the
  // real write was no later than this and the measured pause is not overstated.
  const auto last_write = std::chrono::steady_clock::now() - 100ms;
  auto first = next_notice();
  const auto arrived = std::chrono::steady_clock::now();
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(arrived - last_write, 200ms);
  // Twelve rounds of 100 ms make 1200 ms. An earlier arrival would mean that the batch was sent
  // between two writes.
  EXPECT_GE(arrived - begin, 1200ms);
  expect_quiet();
}

TEST_F(WatcherTest, LinkedWorktreeWatchesItsOutsideMetadata) {
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::TempDir outside;
  const fs::path linked = outside.path() / "linked";
  repo.git({"worktree", "add", "--quiet", "-b", "side", linked.string()});
  const fs::path git_dir = repo.path() / ".git" / "worktrees" / "linked";
  // Git names this folder after the last part of the worktree path; the check makes a wrong guess
  // fail here rather than as a missing notice.
  ASSERT_TRUE(fs::is_directory(git_dir));
  auto started = manager->start("wt", linked, git_dir);
  ASSERT_TRUE(started.has_value()) << started.error().to_text();
  kovra_testing::write_file(linked / "edit.txt", "e\n");
  EXPECT_EQ(next_notice(), (WatchNotice{"wt", WatchScope::Worktree, false}));
  // This folder lies outside the linked worktree, so the notice can only come from watching the
  // metadata path as a second root.
  kovra_testing::write_file(git_dir / "note", "n\n");
  EXPECT_EQ(next_notice(), (WatchNotice{"wt", WatchScope::GitMetadata, false, false}));
}

TEST_F(WatcherTest, SymbolicLinksLeavingTheRepositoryAreNotFollowed) {
  kovra_testing::TempDir outside;
  fs::create_directories(outside.path() / "shared" / "deeper");
  fs::create_directory_symlink(outside.path() / "shared", repo.path() / "linked-folder");
  // Following this link would lead the walk over the folders into itself again and again.
  fs::create_directory_symlink(repo.path(), repo.path() / "loop");  // points back up the tree
  const fs::path via_link = outside.path() / "repo-link";
  fs::create_directory_symlink(repo.path(), via_link);
  // The repository itself may be reached through a link.
  auto started = manager->start("r1", via_link, via_link / ".git");
  ASSERT_TRUE(started.has_value()) << started.error().to_text();
  kovra_testing::write_file(outside.path() / "shared" / "x.txt", "x\n");
  kovra_testing::write_file(outside.path() / "shared" / "deeper" / "y.txt", "y\n");
  expect_quiet();
  // Written through the real path although the watch was started through the link; both must lead
  // to the same repository.
  repo.write("inside.txt", "i\n");
  EXPECT_EQ(next_notice(), (WatchNotice{"r1", WatchScope::Worktree, false}));
}

TEST_F(WatcherTest, FailedStartIsRememberedUntilASuccessfulStart) {
  const fs::path missing = repo.path() / "no-such-folder";
  auto failed = manager->start("r1", missing, repo.path() / ".git");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "KVR-OPERATION-0001");
  EXPECT_TRUE(failed.error().what_happened().starts_with("cannot resolve the worktree path " + missing.string() +
                                                         " before watching it: "))
      << failed.error().what_happened();
  EXPECT_FALSE(manager->is_watching("r1"));
  EXPECT_FALSE(manager->is_starting("r1"));
  // The remembered text is the code and a general sentence. The path appears only in the error
  // returned to the caller.
  EXPECT_EQ(manager->last_failure("r1"), "KVR-OPERATION-0001: The watcher could not be completed.");
  EXPECT_EQ(watcher_threads_once_stopped(), 0);

  // The worktree is valid this time, which brings the metadata path to its own check.
  auto bad_metadata = manager->start("r1", repo.path(), repo.path() / "nowhere");
  ASSERT_FALSE(bad_metadata.has_value());
  EXPECT_TRUE(bad_metadata.error().what_happened().starts_with("cannot resolve the Git metadata path "));

  start();
  EXPECT_EQ(manager->last_failure("r1"), std::nullopt);
}

TEST_F(WatcherTest, AnnouncedStartCountsAsStarting) {
  {
    // The returned object is the announcement and must be kept in a variable: the repository
    // counts as starting until it is destroyed at the end of this block.
    auto pending = manager->begin_start("r1");
    EXPECT_TRUE(manager->is_starting("r1"));
    EXPECT_FALSE(manager->is_starting("r9"));
  }
  EXPECT_FALSE(manager->is_starting("r1"));
}

TEST_F(WatcherTest, StopDuringAStartLeavesTheRepositoryUnwatched) {
  // Many folders make the start take a while.
  for (int i = 0; i < 400; ++i) fs::create_directories(repo.path() / "tree" / std::to_string(i) / "a" / "b");
  // The 400 trees hold three folders each, about 1200 in all. This result is written by the
  // starter thread and read only after the join.
  git_domain::Status started;
  std::thread starter([&] { started = manager->start("r1", repo.path(), repo.path() / ".git"); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Also accepts a start that has already finished, since a fast machine may get through it
  // between two looks. The deadline keeps a start that never shows from hanging the test.
  while (!manager->is_starting("r1") && !manager->is_watching("r1") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  manager->stop("r1");
  starter.join();
  // Being stopped midway is not a failure of the start: it reports success, and the repository
  // simply ends up unwatched.
  EXPECT_TRUE(started.has_value());
  EXPECT_FALSE(manager->is_watching("r1"));
  EXPECT_FALSE(manager->is_starting("r1"));
  EXPECT_EQ(watcher_threads_once_stopped(), 0);
  EXPECT_EQ(inotify_descriptors(), inotify_before);
}

TEST_F(WatcherTest, GoneDispatcherDropsNoticesButTheWatcherLivesOn) {
  start();
  channel.second = flight_recorder::make_channel<WatchNotice>().second;  // the original receiver is gone
  repo.write("a.txt", "a\n");
  // Longer than one batch window, so the watcher has had time to attempt the send that finds no
  // receiver.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(manager->is_watching("r1"));
  EXPECT_EQ(watcher_threads(), 1);
}

TEST_F(WatcherTest, DroppingTheManagerStopsEveryWatcher) {
  kovra_testing::GitRepo second;
  start("r1");
  ASSERT_TRUE(manager->start("r2", second.path(), second.path() / ".git").has_value());
  EXPECT_EQ(watcher_threads(), 2);
  // Each watcher holds one inotify descriptor of its own.
  EXPECT_EQ(inotify_descriptors(), inotify_before + 2);
  manager.reset();
  EXPECT_EQ(watcher_threads_once_stopped(), 0);
  EXPECT_EQ(inotify_descriptors(), inotify_before);
}

TEST(WatchPaths, WithinComparesWholeComponents) {
  using flight_recorder::watchers::path_within;
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  // The text "/a/bc" does begin with "/a/b", but the component bc is not b, so a plain prefix test
  // would answer wrongly.
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_within("/a", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
}

}  // namespace

namespace {

using flight_recorder::watchers::detail::Batch;
using flight_recorder::watchers::detail::collect_event;
using flight_recorder::watchers::detail::WatchItem;

TEST(WatchBatch, FoldsPathsAndErrors) {
  const fs::path w = "/home/u/repo";
  const fs::path g = "/home/u/repo/.git";
  struct Case {
    std::vector<WatchItem> items;
    bool git_metadata;
    bool worktree;
    bool overflow;
  };
  // The flags stand in the order metadata, worktree, overflow. Since .git lies inside the
  // worktree, a path there must count as metadata alone. An error without paths sets the overflow,
  // an item with neither changes nothing, and the sibling folder "repository" must not pass for
  // "repo".
  const std::vector<Case> cases = {
      {{{{w / "a.txt"}, std::nullopt}}, false, true, false},
      {{{{g / "index"}, std::nullopt}}, true, false, false},
      {{{{w / "a.txt"}, std::nullopt}, {{g / "HEAD"}, std::nullopt}}, true, true, false},
      {{{{}, "the event queue overflowed"}}, false, false, true},
      {{{{w / "node_modules" / "x.js"}, std::nullopt}, {{w / "build"}, std::nullopt}}, false, false, false},
      {{{{"/elsewhere/file"}, std::nullopt}, {{}, std::nullopt}}, false, false, false},
      {{{{"/home/u/repository/file"}, std::nullopt}}, false, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Batch batch;
    for (const WatchItem& item : cases[i].items) collect_event(batch, item, w, g);
    EXPECT_EQ(batch.git_metadata, cases[i].git_metadata);
    EXPECT_EQ(batch.worktree, cases[i].worktree);
    EXPECT_EQ(batch.overflow, cases[i].overflow);
  }
  // Only the part below the root is matched against the ignore list.
  Batch below_dist;
  collect_event(below_dist, {{"/home/u/dist/repo/a.txt"}, std::nullopt}, "/home/u/dist/repo",
                "/home/u/dist/repo/.git");
  EXPECT_TRUE(below_dist.worktree);
  Batch below_build;
  collect_event(below_build, {{"/srv/build/repo/.git/index"}, std::nullopt}, "/srv/build/repo",
                "/srv/build/repo/.git");
  EXPECT_TRUE(below_build.git_metadata);
}

TEST(WatchBatch, EveryBatchWithAnEventOrAnOverflowSendsANotice) {
  using flight_recorder::watchers::detail::notice_for;
  struct Case {
    Batch batch;
    std::optional<WatchNotice> notice;
  };
  // An overflow by itself is reported with metadata scope, because lost events leave open what
  // changed. Together with a worktree change it keeps that scope and only sets the flag.
  const std::vector<Case> cases = {
      {{false, false, false}, std::nullopt},
      {{false, false, true}, WatchNotice{"r", WatchScope::GitMetadata, true}},
      {{false, true, false}, WatchNotice{"r", WatchScope::Worktree, false}},
      {{false, true, true}, WatchNotice{"r", WatchScope::Worktree, true}},
      {{true, true, false}, WatchNotice{"r", WatchScope::GitMetadata, false}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(notice_for(cases[i].batch, "r"), cases[i].notice);
  }
}

TEST(WatchChannel, SendFailsWithoutReceiverAndReceiverSeesTheLastSenderGo) {
  auto [sender, receiver] = flight_recorder::make_channel<int>();
  EXPECT_TRUE(sender.send(1));
  {
    auto copy = sender;
    EXPECT_TRUE(copy.send(2));
  }
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.try_recv(), 2);
  std::optional<int> out;
  // The copy is gone but the original sender still exists, so the empty channel times out instead
  // of reading as closed.
  EXPECT_EQ(receiver.recv_for(10ms, out), RecvStatus::Timeout);
  { auto gone = std::move(sender); }
  // The block above moved the last sender into a local that has ended, and the same wait now
  // reports the closing.
  EXPECT_EQ(receiver.recv_for(10ms, out), RecvStatus::Closed);
  // On a closed, empty channel the call without a timeout returns at once with nothing instead of
  // blocking for ever.
  EXPECT_EQ(receiver.recv(), std::nullopt);

  auto [lonely, dropped] = flight_recorder::make_channel<int>();
  { auto discard = std::move(dropped); }
  EXPECT_FALSE(lonely.send(3));
}

}  // namespace
