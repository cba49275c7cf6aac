#pragma once
// Collects the structured log events the code under test emits.

#include <mutex>
#include <string>
#include <vector>

#include "git_domain/log.hpp"

namespace kovra_testing {

struct LoggedEvent {
  git_domain::log::Level level;
  std::string message;
  git_domain::log::Fields fields;
};

// Installs a collecting sink for as long as it lives and then puts the
// previous sink back, also when an assertion leaves the test early. Events
// may arrive from any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<LoggedEvent> events() const;
  // The messages of the events at `level`, in the order they came.
  [[nodiscard]] std::vector<std::string> messages(git_domain::log::Level level) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedEvent> events_;
  git_domain::log::Sink previous_;
};

}  // namespace kovra_testing
