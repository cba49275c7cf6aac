/*
 * Records log events by installing itself as the global sink, and puts the previous sink back on
 * destruction. Nested captures must therefore end in reverse order.
 */
#include "kovra_testing/log_capture.hpp"

#include <utility>

namespace kovra_testing {

LogCapture::LogCapture() {
  previous_ = git_domain::log::set_sink(
      [this](git_domain::log::Level level, std::string_view message, const git_domain::log::Fields& fields) {
        std::lock_guard lock(mutex_);
        // The message is copied into a string because the view may not outlive the call.
        events_.push_back({level, std::string(message), fields});
      });
}

LogCapture::~LogCapture() { git_domain::log::set_sink(std::move(previous_)); }

std::vector<LoggedEvent> LogCapture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> LogCapture::messages(git_domain::log::Level level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) {
    if (e.level == level) out.push_back(e.message);
  }
  return out;
}

}  // namespace kovra_testing
