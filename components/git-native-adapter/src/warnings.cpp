/*
 * Hands warnings to one process-wide sink guarded by a mutex; with none installed they are
 * dropped.
 */
#include "git_native_adapter/warnings.hpp"

#include <mutex>

namespace git_native_adapter {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

WarningSink& sink() {
  static WarningSink installed;
  return installed;
}

}  // namespace

void set_warning_sink(WarningSink new_sink) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(new_sink);
}

void warn(std::string_view message, const WarningFields& fields) {
  WarningSink current;
  {
    std::lock_guard lock(sink_mutex());
    current = sink();
  }
  // Runs on the copy, unlocked, so a sink may itself call warn without deadlocking.
  if (current) current(message, fields);
}

}  // namespace git_native_adapter
