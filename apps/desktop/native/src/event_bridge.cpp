/*
 * Delivers core events to the windows and runs the reconciliation that follows a focus gain. An
 * emitted event is first offered to the innermost HeldChanges of the emitting thread, which keeps
 * repository changes until its release; other events, and those from threads without a holder, are
 * sent at once. FocusReconciler is separate and allows one run at a time.
 */
#include "kovra_desktop/event_bridge.hpp"

#include <string>
#include <system_error>

#include "git_domain/log.hpp"

namespace kovra_desktop_lib {

namespace {
thread_local HeldChanges* current_holder = nullptr;
}  // namespace

// Holders on a thread form a stack through outer_, so they must be released in reverse order of
// creation.
HeldChanges::HeldChanges() : outer_(current_holder) { current_holder = this; }

HeldChanges::~HeldChanges() { release(); }

void HeldChanges::release() {
  if (!active_) return;
  active_ = false;
  // The outer holder is restored before the loop; otherwise hold would put the events back into
  // this one.
  current_holder = outer_;
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (auto& entry : held) {
    // Re-emitting lets an outer holder on this thread take it in turn.
    if (!hold(*entry.sink, entry.event)) entry.sink->send(entry.event);
  }
}

bool HeldChanges::hold(DesktopEventSink& sink, const app_core::CoreEvent& event) {
  HeldChanges* holder = current_holder;
  if (holder == nullptr) return false;
  const auto* changed = std::get_if<git_domain::RepositoryChangedEvent>(&event);
  if (changed == nullptr) return false;
  // An equal change for the same sink is reported as held but not stored again: A, B, A goes out
  // as A, B.
  for (const auto& entry : holder->held_) {
    const auto& earlier = std::get<git_domain::RepositoryChangedEvent>(entry.event);
    if (entry.sink == &sink && earlier == *changed) return true;
  }
  holder->held_.push_back(Held{&sink, event});
  return true;
}

void DesktopEventSink::emit(app_core::CoreEvent event) {
  if (HeldChanges::hold(*this, event)) return;
  send(event);
}

// A payload or delivery failure is logged and the event dropped; the emitter is not told.
void DesktopEventSink::send(const app_core::CoreEvent& event) {
  const std::string name(app_core::event_name(event));
  std::string payload;
  try {
    payload = git_domain::json::dump_compact(app_core::event_payload(event));
  } catch (const std::exception& e) {
    git_domain::log::warning("failed to emit " + name + ": " + e.what());
    return;
  }
  if (auto sent = host_.emit_all(name, std::move(payload)); !sent) {
    git_domain::log::warning("failed to emit " + name + ": " + sent.error());
  }
}

// Waits for a reconciliation still under way, as it may use what its owner holds.
FocusReconciler::~FocusReconciler() {
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

bool FocusReconciler::focus_gained() {
  if (flag_.exchange(true)) return false;  // one is running: this focus is not queued
  std::lock_guard lock(thread_mutex_);
  // The previous thread has cleared the flag, so it has finished its work;
  // joining it only collects it.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::jthread([this] {
      try {
        reconcile_();
      } catch (...) {
        git_domain::log::warning("focus reconciliation ended abnormally");
      }
      // Reached after an exception too, since a flag left set would refuse every later focus.
      flag_.store(false);
    });
  } catch (const std::system_error& e) {
    git_domain::log::warning("focus reconciliation could not start", {{"error", e.what()}});
    flag_.store(false);
    return false;
  }
  return true;
}

}  // namespace kovra_desktop_lib
