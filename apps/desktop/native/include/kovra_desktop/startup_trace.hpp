#pragma once
// Start-up milestones for diagnosis. When the environment names a file in
// KOVRA_STARTUP_TRACE, each milestone appends one line "<name> <micros>" to
// it, the micros read from the monotonic clock (the one a process that
// started the program can read too), so an outside measurement can line the
// program's own steps up with what it saw on the screen. Without the
// variable a milestone does nothing.

#include <string_view>

namespace kovra_desktop_lib {

// Notes `name` with the time now; a step that repeats (a page load, a
// retried call) is noted each time. Thread-safe.
void startup_milestone(std::string_view name);

}  // namespace kovra_desktop_lib
