#pragma once
// The core's events to the windows, and the reconciliation of watched
// repositories when the main window gains focus.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app_core/core_events.hpp"
#include "kovra_desktop/shell_host.hpp"

namespace kovra_desktop_lib {

// Broadcasts every core event to every window under its event name. A
// failed broadcast costs only that event and a warning.
//
// While a command's body runs under a `HeldChanges` on the same thread, its
// "repository-changed" events wait until the command has answered: the page
// then reads the new state once, after the answer it is waiting for, instead
// of starting reads that the answer makes stale. Progress and other events
// pass at once, and events from other threads (the watchers) are not held.
class DesktopEventSink final : public app_core::CoreEventSink {
 public:
  explicit DesktopEventSink(ShellHost& host) : host_(host) {}
  void emit(app_core::CoreEvent event) override;

 private:
  friend class HeldChanges;
  void send(const app_core::CoreEvent& event);
  ShellHost& host_;
};

// Holds the "repository-changed" events emitted on this thread from its
// construction until `release` (or its destruction), then sends each
// repository's change once. Holders nest: an inner one hands its events to
// the outer.
class HeldChanges {
 public:
  HeldChanges();
  ~HeldChanges();
  HeldChanges(const HeldChanges&) = delete;
  HeldChanges& operator=(const HeldChanges&) = delete;

  // Sends what is held and stops holding.
  void release();

 private:
  friend class DesktopEventSink;
  // True when a holder on this thread took the event.
  static bool hold(DesktopEventSink& sink, const app_core::CoreEvent& event);

  struct Held {
    DesktopEventSink* sink;
    app_core::CoreEvent event;
  };
  HeldChanges* outer_ = nullptr;
  bool active_ = true;
  std::vector<Held> held_;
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
