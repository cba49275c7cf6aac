/*
 * Replaces the real shell in tests with objects that record what they are asked to do. FakeHost
 * keeps windows by label, stores sent events and holds loop tasks until the test calls run_queued;
 * FakeWindow logs the calls that act on it and applies their effect to public fields. Tests set
 * the optional error fields to make a call fail. One mutex guards the host's windows, events and
 * queue inside its methods, but a test that touches the public fields directly does so without it.
 */
#pragma once
// An application handle over recorded windows and events, for the parts of
// the shell that do not need a display.

#include <chrono>
#include <deque>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kovra_desktop/shell_host.hpp"

namespace kovra_desktop_lib::testing {

// A text as the JSON string an answer carries.
inline std::string plain(const std::string& text) { return nlohmann::json(text).dump(); }

class FakeWindow : public ShellWindow {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  // set_zoom(1.5) logs "zoom" and sets zoom to 1.5; with zoom_error set it still logs "zoom", but
  // returns the error and leaves zoom as it was.
  ShellStatus set_zoom(double factor) override { return record("zoom", zoom_error, [&] { zoom = factor; }); }
  ShellStatus show() override { return record("show", show_error, [&] { visible = true; }); }
  // An empty error means this call cannot be made to fail; resize and move are the same.
  ShellStatus unminimize() override { return record("unminimize", {}, [&] { minimized = false; }); }
  ShellStatus focus() override { return record("focus", focus_error, [&] { focused = true; }); }
  ShellStatus close() override;
  std::expected<LogicalSize, std::string> inner_size() override {
    if (!inner) return std::unexpected("inner size unknown");
    return *inner;
  }
  std::expected<LogicalSize, std::string> outer_size() override {
    if (!outer) return std::unexpected("outer size unknown");
    return *outer;
  }
  // Only the inner size changes; outer keeps whatever the test gave it.
  ShellStatus set_inner_size(LogicalSize size) override {
    return record("resize", {}, [&] { inner = size; });
  }
  ShellStatus set_position(LogicalPoint p) override {
    return record("move", {}, [&] { position = p; });
  }
  std::optional<ScreenInfo> current_screen() override { return screen; }
  std::optional<ScreenInfo> primary_screen() override { return primary; }

  std::string label_;
  std::vector<std::string> calls;
  double zoom = 1.0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  std::optional<LogicalSize> inner = LogicalSize{1440, 900};
  // Empty at first, so outer_size fails until a test fills it in, whereas inner_size succeeds from
  // the start.
  std::optional<LogicalSize> outer;
  std::optional<LogicalPoint> position;
  std::optional<ScreenInfo> screen;
  std::optional<ScreenInfo> primary;
  std::optional<std::string> zoom_error;
  std::optional<std::string> show_error;
  std::optional<std::string> focus_error;
  // Set by FakeHost::add_window to take the window out of the host. A window built on its own has
  // none, and close then only logs the call.
  std::function<void()> on_close;

 private:
  ShellStatus record(const std::string& what, const std::optional<std::string>& error,
                     const std::function<void()>& apply) {
    // Logged before the error check, so calls also lists the attempts that failed.
    calls.push_back(what);
    if (error) return std::unexpected(*error);
    apply();
    return {};
  }
};

struct SentEvent {
  std::string target;  // "*" for every window
  std::string name;
  std::string payload;
  friend bool operator==(const SentEvent&, const SentEvent&) = default;
};

class FakeHost : public ShellHost {
 public:
  SharedState& state() override { return state_; }

  // An unknown label gives a null pointer. The shared pointer keeps a window usable for its holder
  // even after the host has removed it.
  std::shared_ptr<ShellWindow> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second;
  }
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label);
    // The callback holds a plain pointer to the host, so the host must still exist when the window
    // is closed. It locks the mutex through remove_window, so close must not be called with that
    // mutex held.
    w->on_close = [this, label] { remove_window(label); };
    std::lock_guard lock(mutex_);
    windows_[label] = w;
    return w;
  }
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }

  ShellStatus emit_all(std::string_view event, std::string payload) override {
    return send("*", event, std::move(payload));
  }
  // The label is recorded as given, without checking that such a window exists.
  ShellStatus emit_to(std::string_view label, std::string_view event, std::string payload) override {
    return send(std::string(label), event, std::move(payload));
  }
  bool run_on_loop(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    // A refused task is dropped, not queued, and the caller learns of it from the false.
    if (refuse_tasks) return false;
    queued.push_back(std::move(task));
    return true;
  }
  // Waits until a task was queued (true) or the time ran out.
  bool wait_for_queued(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      {
        // The lock ends before the sleep, so that another thread can queue its task in between.
        std::lock_guard lock(mutex_);
        if (!queued.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Runs the tasks on the calling thread, oldest first, until the queue is empty, including tasks
  // that were queued by the ones being run.
  void run_queued() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (queued.empty()) return;
        // The task is taken out under the lock but run without it. The mutex is not recursive, so
        // a task that sends an event or queues another would otherwise block on it.
        task = std::move(queued.front());
        queued.pop_front();
      }
      task();
    }
  }
  void exit(int status) override { exit_status = status; }

  // Returns a copy, so the caller can go through it while other threads go on sending.
  std::vector<SentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::optional<std::string> emit_error;
  bool refuse_tasks = false;
  std::optional<int> exit_status;
  std::deque<std::function<void()>> queued;

 private:
  ShellStatus send(std::string target, std::string_view event, std::string payload) {
    std::lock_guard lock(mutex_);
    // The error is returned before the event is stored, so events() holds only what was sent
    // successfully.
    if (emit_error) return std::unexpected(*emit_error);
    events_.push_back({std::move(target), std::string(event), std::move(payload)});
    return {};
  }

  SharedState state_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::vector<SentEvent> events_;
};

// The callback drops the host's reference to this window, so the caller must hold a shared pointer
// of its own during the call.
inline ShellStatus FakeWindow::close() {
  calls.push_back("close");
  if (on_close) on_close();
  return {};
}

}  // namespace kovra_desktop_lib::testing
