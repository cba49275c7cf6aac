/*
 * Checks how the main window is fitted to its screen and how a launch is completed. The fitting is
 * a pure calculation tested from a table, while the launch tests run against a fake host whose
 * windows record the calls made on them. Completion can come from a direct call or from a
 * watchdog, which only queues a task for the event loop, so those tests wait for the task and then
 * run it themselves.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "kovra_desktop/app_context.hpp"
#include "kovra_desktop/launch.hpp"

namespace kovra_desktop_lib {

// Stands outside the unnamed namespace so that GoogleTest finds it by argument-dependent lookup. A
// dash marks a part of the plan that is absent.
void PrintTo(const FitPlan& plan, std::ostream* os) {
  *os << "resize=" << (plan.resize ? std::to_string(plan.resize->width) + "x" + std::to_string(plan.resize->height) : "-")
      << " move=" << (plan.move ? std::to_string(plan.move->x) + "," + std::to_string(plan.move->y) : "-");
}

namespace {

using testing::FakeHost;

struct FitCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string label;
  ScreenInfo screen;
  LogicalSize inner;
  std::optional<LogicalSize> outer;
  FitPlan expected;
};

class FitCases : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitCases, FitsTheMainWindowToItsScreen) {
  const FitCase& c = GetParam();
  EXPECT_EQ(plan_fit(c.screen, c.inner, c.outer), c.expected);
}

// On a 1280x800 screen the window shrinks to 1264x688 and x is (1280 - 1264) / 2 = 8; with a known
// outer width of 1270 it is 5. A screen starting at 1920,100 shifts the result to 1928,108. At 700
// wide the 760 minimum wins, and the negative centre (700 - 760) / 2 = -30 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Table, FitCases,
    ::testing::Values(
        FitCase{"small_screen_shrinks_and_moves", {{0, 0}, {1280, 800}, 1}, {1440, 900}, std::nullopt,
                {LogicalSize{1264, 688}, LogicalPoint{8, 8}}},
        FitCase{"centred_by_outer_width", {{0, 0}, {1280, 800}, 1}, {1440, 900}, LogicalSize{1270, 720},
                {LogicalSize{1264, 688}, LogicalPoint{5, 8}}},
        FitCase{"screen_offset_is_added", {{1920, 100}, {1280, 800}, 2}, {1440, 900}, std::nullopt,
                {LogicalSize{1264, 688}, LogicalPoint{1928, 108}}},
        FitCase{"large_screen_untouched", {{0, 0}, {1920, 1080}, 1}, {1440, 900}, std::nullopt, {}},
        FitCase{"tiny_screen_keeps_minimum", {{0, 0}, {700, 500}, 1}, {1440, 900}, std::nullopt,
                {LogicalSize{760, 560}, LogicalPoint{0, 8}}},
        FitCase{"too_wide_only_is_not_moved", {{0, 0}, {1280, 1200}, 1}, {1440, 900}, std::nullopt,
                {LogicalSize{1264, 900}, std::nullopt}}),
    [](const auto& info) { return info.param.label; });

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() {
    main_ = host_.add_window("main");
    splash_ = host_.add_window("splashscreen");
    // The same screen as the table's first row, so a fitted window ends up at 1264x688.
    main_->screen = ScreenInfo{{0, 0}, {1280, 800}, 1};
  }

  FakeHost host_;
  std::shared_ptr<testing::FakeWindow> main_;
  std::shared_ptr<testing::FakeWindow> splash_;
};

TEST_F(LaunchTest, CompletionZoomsFitsShowsFocusesAndClosesTheSplash) {
  ASSERT_TRUE(complete_launch(host_, [] { return std::optional<std::uint32_t>(150); }));
  EXPECT_DOUBLE_EQ(main_->zoom, 1.5);
  EXPECT_EQ(main_->inner, (LogicalSize{1264, 688}));
  EXPECT_TRUE(main_->visible);
  EXPECT_TRUE(main_->focused);
  EXPECT_EQ(host_.window("splashscreen"), nullptr);
  // The order matters: the window gets its zoom, size and place while still hidden, so it does not
  // jump after it appears.
  EXPECT_EQ(main_->calls, (std::vector<std::string>{"zoom", "resize", "move", "show", "focus"}));

  // A second completion finds no splash and still succeeds.
  EXPECT_TRUE(complete_launch(host_, [] { return std::optional<std::uint32_t>(); }));
  // An empty zoom setting leaves the earlier factor alone instead of resetting it to 1.
  EXPECT_DOUBLE_EQ(main_->zoom, 1.5);
}

TEST_F(LaunchTest, WithoutTheMainWindowNothingChanges) {
  host_.remove_window("main");
  const auto result = complete_launch(host_, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the main window is unavailable");
  EXPECT_NE(host_.window("splashscreen"), nullptr);
  EXPECT_TRUE(splash_->calls.empty());
}

TEST_F(LaunchTest, AFailedShowStopsTheLaunchButKeepsWhatWasDone) {
  main_->show_error = "display gone";
  const auto result = complete_launch(host_, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "display gone");
  EXPECT_EQ(main_->inner, (LogicalSize{1264, 688}));
  // The splash stays open when the main window cannot be shown, so something is still on screen.
  EXPECT_NE(host_.window("splashscreen"), nullptr);
}

TEST_F(LaunchTest, WithoutAnyScreenTheWindowIsShownUnfitted) {
  main_->screen.reset();
  ASSERT_TRUE(complete_launch(host_, {}));
  EXPECT_EQ(main_->inner, (LogicalSize{1440, 900}));
  EXPECT_TRUE(main_->visible);
}

TEST_F(LaunchTest, WatchdogCompletesALaunchTheInterfaceNeverReported) {
  BackgroundThreads threads;
  arm_launch_watchdog(host_, threads, {}, std::chrono::milliseconds(10));
  ASSERT_TRUE(host_.wait_for_queued());
  EXPECT_FALSE(main_->visible);  // only the queued task on the event loop acts
  host_.run_queued();
  EXPECT_TRUE(main_->visible);
  EXPECT_EQ(host_.window("splashscreen"), nullptr);
}

TEST_F(LaunchTest, WatchdogDoesNothingAfterTheLaunch) {
  ASSERT_TRUE(complete_launch(host_, {}));
  // Forgets the calls of the finished launch, so anything recorded later must come from the
  // watchdog's task.
  main_->calls.clear();
  BackgroundThreads threads;
  arm_launch_watchdog(host_, threads, {}, std::chrono::milliseconds(10));
  ASSERT_TRUE(host_.wait_for_queued());
  host_.run_queued();
  EXPECT_TRUE(main_->calls.empty());
}

// 1,999,999 ns is just under 2 ms and counts as 1. An end before the start gives 0, where an
// unsigned difference would otherwise wrap to a huge number.
TEST(LaunchClockTest, ElapsedMillisRoundsDown) {
  const auto start = std::chrono::steady_clock::time_point{};
  EXPECT_EQ(elapsed_millis(start, start + std::chrono::nanoseconds(1'999'999)), 1U);
  EXPECT_EQ(elapsed_millis(start, start + std::chrono::seconds(3) + std::chrono::milliseconds(250)), 3250U);
  EXPECT_EQ(elapsed_millis(start + std::chrono::seconds(1), start), 0U);
}

}  // namespace
}  // namespace kovra_desktop_lib
