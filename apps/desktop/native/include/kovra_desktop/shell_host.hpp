#pragma once
// The application handle: what commands, events, the launch handshake and
// the updater need of the desktop shell. The GTK shell implements it; tests
// implement it over recorded windows.
//
// Window operations may be called from any thread; the implementation
// carries them onto the event loop.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kovra_desktop/shared_state.hpp"

namespace kovra_desktop_lib {

// Success, or the shell's error text.
using ShellStatus = std::expected<void, std::string>;

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPoint&, const LogicalPoint&) = default;
};

// A screen: position and size in logical pixels, and its scale factor.
struct ScreenInfo {
  LogicalPoint position;
  LogicalSize size;
  double scale_factor = 1.0;
};

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  [[nodiscard]] virtual std::string label() const = 0;

  virtual ShellStatus set_zoom(double factor) = 0;
  virtual ShellStatus show() = 0;
  virtual ShellStatus unminimize() = 0;
  virtual ShellStatus focus() = 0;
  virtual ShellStatus close() = 0;

  // Sizes in logical pixels of the screen the window is on.
  virtual std::expected<LogicalSize, std::string> inner_size() = 0;
  virtual std::expected<LogicalSize, std::string> outer_size() = 0;
  virtual ShellStatus set_inner_size(LogicalSize size) = 0;
  virtual ShellStatus set_position(LogicalPoint position) = 0;

  // The screen the window is on, and the primary screen; none when the
  // windowing system does not say.
  virtual std::optional<ScreenInfo> current_screen() = 0;
  virtual std::optional<ScreenInfo> primary_screen() = 0;
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  virtual SharedState& state() = 0;

  // The open window with this label, or null.
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;

  // Sends a named event with a JSON payload (its text) to every window, or
  // to the one window with the label. Callable from any thread.
  virtual ShellStatus emit_all(std::string_view event, std::string payload_json) = 0;
  virtual ShellStatus emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;

  // Queues a task onto the event loop; false when it cannot be queued.
  virtual bool run_on_loop(std::function<void()> task) = 0;

  // Ends the event loop; the process exits with `status`.
  virtual void exit(int status) = 0;
};

}  // namespace kovra_desktop_lib
