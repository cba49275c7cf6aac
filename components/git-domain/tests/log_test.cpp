/*
 * Sends events through the shared log and checks which installed sink receives them. A LogCapture
 * acts as the sink while it lives and gives way to the one before it when its scope ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git_domain/log.hpp"
#include "kovra_testing/log_capture.hpp"

namespace {

using git_domain::log::Level;
using ::testing::ElementsAre;

TEST(Log, AnInstalledSinkIsReplacedAndThenPutBack) {
  kovra_testing::LogCapture outer;
  {
    kovra_testing::LogCapture inner;
    git_domain::log::warning("seen by the inner sink", {{"path", "/tmp/x"}});
    const auto events = inner.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::Warning);
    EXPECT_EQ(events[0].message, "seen by the inner sink");
    EXPECT_EQ(events[0].fields, (git_domain::log::Fields{{"path", "/tmp/x"}}));
  }
  git_domain::log::info("seen by the outer sink");
  EXPECT_THAT(outer.messages(Level::Info), ElementsAre("seen by the outer sink"));
  EXPECT_TRUE(outer.messages(Level::Warning).empty());
}

// A sink that reports through the log itself (or swaps sinks) must not
// deadlock on the facility's own lock.
TEST(Log, ASinkMayLogWhileHandlingAnEvent) {
  kovra_testing::LogCapture capture;
  auto previous = git_domain::log::set_sink(nullptr);
  git_domain::log::set_sink([&](Level, std::string_view message, const git_domain::log::Fields&) {
    // Putting the capture's sink back first keeps the next call from entering this lambda again
    // without end. So "first" arrives as a forwarded info event, while "second" reaches the
    // capture directly as a warning.
    git_domain::log::set_sink(previous);
    git_domain::log::info(std::string("forwarded: ") + std::string(message));
  });
  git_domain::log::warning("first");
  git_domain::log::warning("second");
  EXPECT_THAT(capture.messages(Level::Info), ElementsAre("forwarded: first"));
  EXPECT_THAT(capture.messages(Level::Warning), ElementsAre("second"));
}

}  // namespace
