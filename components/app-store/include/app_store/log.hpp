#pragma once
// The persistence layer's names for the shared structured log facility
// (git_domain/log.hpp), kept for callers that still spell them this way.
// New code uses git_domain::log directly.

#include <string_view>
#include <utility>

#include "git_domain/log.hpp"

namespace app_store {

using LogLevel = git_domain::log::Level;
using LogFields = git_domain::log::Fields;
using LogCollector = git_domain::log::Sink;

inline LogCollector set_log_collector(LogCollector collector) {
  return git_domain::log::set_sink(std::move(collector));
}
inline void log_event(LogLevel level, std::string_view message, const LogFields& fields = {}) {
  git_domain::log::event(level, message, fields);
}
inline void log_info(std::string_view message, const LogFields& fields = {}) {
  git_domain::log::info(message, fields);
}
inline void log_warning(std::string_view message, const LogFields& fields = {}) {
  git_domain::log::warning(message, fields);
}

}  // namespace app_store
