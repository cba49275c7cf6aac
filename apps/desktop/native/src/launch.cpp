/*
 * Takes the program from splash to main window: the stored zoom and a size that fits the screen go
 * on while the main window is still to be shown, and the splash closes last. A watchdog thread
 * runs the same steps on the host's loop after a delay if the splash still exists.
 */
#include "kovra_desktop/launch.hpp"

#include <algorithm>
#include <limits>

#include "kovra_desktop/app_context.hpp"

namespace kovra_desktop_lib {

std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  // Without this a backwards difference would wrap to a huge unsigned value. Fractions are cut:
  // 1,999,999 ns gives 1 ms.
  if (now <= start) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  const auto millis = static_cast<unsigned long long>(nanos) / 1'000'000ULL;
  return std::min<unsigned long long>(millis, std::numeric_limits<std::uint64_t>::max());
}

FitPlan plan_fit(const ScreenInfo& screen, LogicalSize inner, std::optional<LogicalSize> outer) {
  // On a 1280 by 720 screen this leaves 1264 by 608, unless the main window's minimum is larger,
  // which then wins.
  const double available_width = std::max(screen.size.width - 16, kMainMinWidth);
  const double available_height = std::max(screen.size.height - 112, kMainMinHeight);
  const LogicalSize target{std::min(inner.width, available_width), std::min(inner.height, available_height)};
  FitPlan plan;
  if (inner.width > target.width || inner.height > target.height) plan.resize = target;
  // A window that is only too wide is resized but not moved. On a 1280-wide screen a width of 1000
  // gives x = 140 from the screen's left edge; the clamp to 0 keeps a wider one at that edge.
  if (inner.height > available_height) {
    const double width = outer ? outer->width : target.width;
    plan.move = LogicalPoint{screen.position.x + std::max((screen.size.width - width) / 2, 0.0),
                             screen.position.y + 8};
  }
  return plan;
}

namespace {

void fit_to_screen(ShellWindow& window) {
  std::optional<ScreenInfo> screen = window.current_screen();
  if (!screen) screen = window.primary_screen();
  if (!screen) return;
  auto inner = window.inner_size();
  if (!inner) return;
  std::optional<LogicalSize> outer;
  if (auto measured = window.outer_size()) outer = *measured;
  const FitPlan plan = plan_fit(*screen, *inner, outer);
  if (plan.resize) (void)window.set_inner_size(*plan.resize);
  if (plan.move) (void)window.set_position(*plan.move);
}

}  // namespace

std::expected<void, std::string> complete_launch(ShellHost& host, const ScaleSource& scale) {
  const std::shared_ptr<ShellWindow> main = host.window(kMainWindow);
  if (!main) return std::unexpected("the main window is unavailable");
  if (scale) {
    if (const auto percent = scale()) (void)main->set_zoom(static_cast<double>(*percent) / 100.0);
  }
  fit_to_screen(*main);
  if (auto shown = main->show(); !shown) return shown;
  if (auto focused = main->focus(); !focused) return focused;
  // Closing comes last because an open splash marks an unfinished launch: after a failed show or
  // focus the watchdog can still try again.
  if (const std::shared_ptr<ShellWindow> splash = host.window(kSplashWindow)) {
    if (auto closed = splash->close(); !closed) return closed;
  }
  return {};
}

void arm_launch_watchdog(ShellHost& host, BackgroundThreads& threads, ScaleSource scale,
                         std::chrono::milliseconds delay) {
  // The host is held by reference, so it must outlive both the thread and the queued call.
  threads.spawn("", [&host, scale = std::move(scale), delay](std::stop_token stop) {
    if (!sleep_unless_stopped(stop, delay)) return;
    (void)host.run_on_loop([&host, scale] {
      // The splash is the only shared state: once it is gone the launch has
      // been completed and there is nothing left to do.
      if (host.window(kSplashWindow)) (void)complete_launch(host, scale);
    });
  });
}

}  // namespace kovra_desktop_lib
