#include "git_domain/log.hpp"

#include <mutex>

namespace git_domain::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

Sink& installed_sink() {
  static Sink s;
  return s;
}

}  // namespace

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(installed_sink(), std::move(sink));
}

void event(Level level, std::string_view message, const Fields& fields) {
  // Copied out so a sink may log or swap sinks itself without deadlock.
  Sink current;
  {
    std::lock_guard lock(sink_mutex());
    current = installed_sink();
  }
  if (current) current(level, message, fields);
}

}  // namespace git_domain::log
