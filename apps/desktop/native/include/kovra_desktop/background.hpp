#pragma once
// Threads that run beside the event loop for a while (the launch watchdog,
// the update checker, start-up maintenance). They are owned here rather than
// detached, so that the process can stop and join them when the event loop
// ends; their waits wake up when asked to stop.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovra_desktop_lib {

// Sleeps for `duration` unless `stop` is requested first; false when woken
// by the stop request.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration);

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  ~BackgroundThreads();
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  // Starts a thread (named when `name` is not empty); throws
  // std::system_error when it cannot be started.
  void spawn(std::string name, std::function<void(std::stop_token)> body);

  // Asks every thread to stop and joins them.
  void stop_all();

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
};

}  // namespace kovra_desktop_lib
