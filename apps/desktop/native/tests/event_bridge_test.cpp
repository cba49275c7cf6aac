/*
 * Checks how domain events reach the windows and how focus events start background work. The sink
 * tests emit typed events into a FakeHost and read back the name and JSON payload it recorded. The
 * reconciler tests hold or break the work it runs, then poll running() until the work has ended.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "kovra_desktop/event_bridge.hpp"
#include "kovra_testing/log_capture.hpp"

namespace kovra_desktop_lib {
namespace {

using testing::FakeHost;
using testing::SentEvent;

TEST(DesktopEventSinkTest, BroadcastsEachEventUnderItsNameWithoutAbsentKeys) {
  FakeHost host;
  DesktopEventSink sink(host);
  sink.emit(git_domain::RepositoryChangedEvent{"repo-1", git_domain::RepositoryChangedReason::ExternalChange});
  git_domain::OperationProgressEvent progress;
  progress.operation_id = "op-1";
  progress.status = "executing";
  sink.emit(progress);
  // The same object is sent twice. With percent and phase unset their keys are missing from the
  // payload; once set, they follow the first two.
  progress.percent = 40;
  progress.phase = "Fetching";
  sink.emit(progress);
  git_domain::flight::AppNotification notice;
  notice.id = "n-1";
  notice.title = "Checkpoints removed";
  notice.body = "2 expired checkpoints were removed.";
  notice.created_at = "2026-12-14T11:00:00Z";
  sink.emit(notice);

  const auto events = host.events();
  ASSERT_EQ(events.size(), 4U);
  // Payloads are compared as text here, so the order of the keys counts too. The notification is
  // parsed instead, since only some of its keys are checked.
  EXPECT_EQ(events[0], (SentEvent{"*", "repository-changed", R"({"repositoryId":"repo-1","reason":"external-change"})"}));
  EXPECT_EQ(events[1], (SentEvent{"*", "operation-progress", R"({"operationId":"op-1","status":"executing"})"}));
  EXPECT_EQ(events[2].payload, R"({"operationId":"op-1","status":"executing","percent":40,"phase":"Fetching"})");
  EXPECT_EQ(events[3].name, "notification");
  const auto payload = nlohmann::ordered_json::parse(events[3].payload);
  EXPECT_EQ(payload["title"], "Checkpoints removed");
  EXPECT_FALSE(payload.contains("repositoryId"));
  EXPECT_FALSE(payload.contains("action"));
}

TEST(DesktopEventSinkTest, AFailedBroadcastCostsOnlyThatEvent) {
  kovra_testing::LogCapture log;
  FakeHost host;
  DesktopEventSink sink(host);
  // While emit_error is set, the host returns the error before recording anything, so repo-1
  // leaves a warning in the log but no event.
  host.emit_error = "no window listens";
  sink.emit(git_domain::RepositoryChangedEvent{"repo-1", git_domain::RepositoryChangedReason::Watcher});
  host.emit_error.reset();
  sink.emit(git_domain::RepositoryChangedEvent{"repo-2", git_domain::RepositoryChangedReason::Watcher});
  EXPECT_EQ(log.messages(git_domain::log::Level::Warning),
            (std::vector<std::string>{"failed to emit repository-changed: no window listens"}));
  ASSERT_EQ(host.events().size(), 1U);
  EXPECT_NE(host.events()[0].payload.find("repo-2"), std::string::npos);
}

TEST(FocusReconcilerTest, ABurstOfFocusEventsStartsOneReconciliation) {
  // The work runs while the test goes on, hence the atomic counter. The counter, promise and
  // future are captured by reference and declared before the reconciler, so they are destroyed
  // after it.
  std::atomic<int> runs = 0;
  std::promise<void> release;
  auto released = release.get_future().share();
  FocusReconciler reconciler([&] {
    ++runs;
    released.wait();
  });
  // The first run is held at released.wait(), so the next two focus events find it still running
  // and are turned away.
  EXPECT_TRUE(reconciler.focus_gained());
  EXPECT_FALSE(reconciler.focus_gained());
  EXPECT_FALSE(reconciler.focus_gained());
  release.set_value();
  // Polls up to 500 times with 2 ms sleeps, so a run that hangs fails the check below after a
  // second or so and does not block the test.
  for (int i = 0; i < 500 && reconciler.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(reconciler.running());
  EXPECT_EQ(runs.load(), 1);
  // Once it has finished, the next focus reconciles again.
  EXPECT_TRUE(reconciler.focus_gained());
  for (int i = 0; i < 500 && reconciler.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(runs.load(), 2);
}

TEST(FocusReconcilerTest, AReconciliationThatThrowsStillClearsTheFlag) {
  // The exception must stay inside the reconciler, and the flag must be cleared on that path too;
  // a flag left set would turn away later focus events.
  FocusReconciler reconciler([] { throw std::runtime_error("boom"); });
  EXPECT_TRUE(reconciler.focus_gained());
  for (int i = 0; i < 500 && reconciler.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(reconciler.running());
}

}  // namespace
}  // namespace kovra_desktop_lib
