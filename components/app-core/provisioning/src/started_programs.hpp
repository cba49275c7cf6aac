#pragma once
// Programs started for the user (file manager, terminal) that the
// application does not wait for. A reaper thread takes each one back when it
// ends, so no zombie is left; the list is never torn down, so a terminal the
// user still has open is not killed when the application quits.

#include <chrono>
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
  // Starts the program and watches it for `grace`: one that ends in that
  // time with a failure (a terminal that rejects its options, an editor that
  // cannot reach the display) is an error carrying its exit status and what
  // it wrote to standard error. One still running, or ended successfully
  // (a launcher that handed the work to a running instance), is a success.
  std::expected<void, std::string> start_watched(const git_native_adapter::ProcessSpec& spec,
                                                 std::chrono::milliseconds grace);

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
