#pragma once
// Structured log events: a fixed message and a few named fields, at info or
// warning level.
//
// Every component reports through this one facility. Events go to a single
// process-wide sink; until one is installed they are discarded, and the
// shipped program installs none. Tests install a sink to see what was
// reported.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_domain::log {

enum class Level { Info, Warning };

using Fields = std::vector<std::pair<std::string, std::string>>;
using Sink = std::function<void(Level, std::string_view message, const Fields& fields)>;

// Installs the sink for the whole process (an empty one discards) and gives
// back the one it replaces, so a caller can put it back.
Sink set_sink(Sink sink);

void event(Level level, std::string_view message, const Fields& fields = {});
inline void info(std::string_view message, const Fields& fields = {}) { event(Level::Info, message, fields); }
inline void warning(std::string_view message, const Fields& fields = {}) { event(Level::Warning, message, fields); }

}  // namespace git_domain::log
