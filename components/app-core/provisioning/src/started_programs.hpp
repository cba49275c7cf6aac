#pragma once
// Programs started for the user (file manager, terminal) that the
// application does not wait for. A reaper thread takes each one back when it
// ends, so no zombie is left; the list is never torn down, so a terminal the
// user still has open is not killed when the application quits.

#include <expected>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "git_native_adapter/child_process.hpp"

namespace app_core::local_tools_detail {

class StartedPrograms {
 public:
  static StartedPrograms& instance();
  // Starts the program; the error is the system's text.
  std::expected<void, std::string> start(const git_native_adapter::ProcessSpec& spec);

 private:
  StartedPrograms();
  void reap(const std::stop_token& stop);

  std::mutex mutex_;
  std::list<git_native_adapter::ChildProcess> running_;
  std::jthread reaper_;
};

// This process's environment as name/value pairs.
std::vector<std::pair<std::string, std::string>> current_environment();

}  // namespace app_core::local_tools_detail
