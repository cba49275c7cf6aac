#pragma once
// Warning events of this component (for example a temporary folder that
// could not be removed). They go to one installable sink; without one they
// are discarded, as the shipped configuration does with structured log events.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_native_adapter {

using WarningFields = std::vector<std::pair<std::string, std::string>>;
using WarningSink = std::function<void(std::string_view message, const WarningFields& fields)>;

// Installs the sink (an empty function discards warnings again).
void set_warning_sink(WarningSink sink);
void warn(std::string_view message, const WarningFields& fields);

}  // namespace git_native_adapter
