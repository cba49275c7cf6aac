#pragma once
// The shell's side of the launch handshake: the interface pings the core,
// then reports readiness; completing the launch zooms, fits and shows the
// hidden main window and closes the splash. A watchdog completes it when the
// interface never reports.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kovra_desktop/background.hpp"
#include "kovra_desktop/shell_host.hpp"

namespace kovra_desktop_lib {

// The monotonic instant noted first thing at process start.
struct LaunchClock {
  std::chrono::steady_clock::time_point instant;
};

// Whole milliseconds from `start` to `now`, saturating.
std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// How the main window is fitted to its screen (logical pixels).
struct FitPlan {
  std::optional<LogicalSize> resize;
  std::optional<LogicalPoint> move;
  friend bool operator==(const FitPlan&, const FitPlan&) = default;
};

inline constexpr double kMainMinWidth = 760;
inline constexpr double kMainMinHeight = 560;

// The available area is the screen less 16 by 112 logical pixels, never
// below the main window's minimum size; a window larger than it is shrunk,
// and one too tall is also placed 8 pixels below the screen's top edge,
// centred by its outer width.
FitPlan plan_fit(const ScreenInfo& screen, LogicalSize inner, std::optional<LogicalSize> outer);

// The stored interface scale in whole percent, when it can be read.
using ScaleSource = std::function<std::optional<std::uint32_t>()>;

// Zooms, fits, shows and focuses the main window, then closes the splash.
// Steps already done are not undone when a later one fails.
std::expected<void, std::string> complete_launch(ShellHost& host, const ScaleSource& scale);

// After `delay`, queues onto the event loop a completion that runs only
// while the splash is still open.
void arm_launch_watchdog(ShellHost& host, BackgroundThreads& threads, ScaleSource scale,
                         std::chrono::milliseconds delay = std::chrono::seconds(10));

}  // namespace kovra_desktop_lib
