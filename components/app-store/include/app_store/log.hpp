#pragma once
// Structured log events of the persistence layer.
//
// Events carry a fixed message and a few named fields. Nothing collects them
// unless a collector is installed (the shipped program installs none, so they
// are discarded); tests install one to see what was reported.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_store {

enum class LogLevel { Info, Warning };

using LogFields = std::vector<std::pair<std::string, std::string>>;
using LogCollector = std::function<void(LogLevel, std::string_view message, const LogFields& fields)>;

// Installs the collector for the whole process (an empty one discards) and
// gives back the one it replaces.
LogCollector set_log_collector(LogCollector collector);

void log_event(LogLevel level, std::string_view message, const LogFields& fields = {});
inline void log_info(std::string_view message, const LogFields& fields = {}) {
  log_event(LogLevel::Info, message, fields);
}
inline void log_warning(std::string_view message, const LogFields& fields = {}) {
  log_event(LogLevel::Warning, message, fields);
}

}  // namespace app_store
