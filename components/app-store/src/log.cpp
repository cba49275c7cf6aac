#include "app_store/log.hpp"

#include <mutex>

namespace app_store {
namespace {

std::mutex& collector_mutex() {
  static std::mutex m;
  return m;
}

LogCollector& collector() {
  static LogCollector c;
  return c;
}

}  // namespace

LogCollector set_log_collector(LogCollector next) {
  std::lock_guard lock(collector_mutex());
  return std::exchange(collector(), std::move(next));
}

void log_event(LogLevel level, std::string_view message, const LogFields& fields) {
  // Copied out so a collector may log or swap collectors without deadlock.
  LogCollector current;
  {
    std::lock_guard lock(collector_mutex());
    current = collector();
  }
  if (current) current(level, message, fields);
}

}  // namespace app_store
