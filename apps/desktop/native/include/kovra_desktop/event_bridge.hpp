#pragma once
// The core's events to the windows, and the reconciliation of watched
// repositories when the main window gains focus.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app_core/core_events.hpp"
#include "kovra_desktop/shell_host.hpp"

namespace kovra_desktop_lib {

// Broadcasts every core event to every window under its event name. A
// failed broadcast costs only that event and a warning.
class DesktopEventSink final : public app_core::CoreEventSink {
 public:
  explicit DesktopEventSink(ShellHost& host) : host_(host) {}
  void emit(app_core::CoreEvent event) override;

 private:
  ShellHost& host_;
};

// One reconciliation at a time: a focus gained while one runs is dropped.
class FocusReconciler {
 public:
  explicit FocusReconciler(std::function<void()> reconcile) : reconcile_(std::move(reconcile)) {}
  ~FocusReconciler();
  FocusReconciler(const FocusReconciler&) = delete;
  FocusReconciler& operator=(const FocusReconciler&) = delete;

  // Called by the main window's event handler on the event loop; never
  // blocks. True when it started a reconciliation.
  bool focus_gained();

  [[nodiscard]] bool running() const { return flag_.load(); }

 private:
  std::function<void()> reconcile_;
  std::atomic<bool> flag_ = false;
  std::mutex thread_mutex_;
  std::jthread thread_;
};

}  // namespace kovra_desktop_lib
