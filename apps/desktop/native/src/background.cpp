/*
 * Owns a group of named threads that are stopped and joined together, and offers a sleep that a
 * stop request cuts short.
 */
#include "kovra_desktop/background.hpp"

#include <pthread.h>

#include <condition_variable>

namespace kovra_desktop_lib {

// True only if the full duration passed without a stop; the constant false predicate keeps
// spurious wake-ups from ending the wait.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

BackgroundThreads::~BackgroundThreads() { stop_all(); }

void BackgroundThreads::spawn(std::string name, std::function<void(std::stop_token)> body) {
  std::jthread thread([name, body = std::move(body)](std::stop_token stop) {
    // Linux allows 15 characters plus the terminator.
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    body(stop);
  });
  std::lock_guard lock(mutex_);
  threads_.push_back(std::move(thread));
}

void BackgroundThreads::stop_all() {
  std::vector<std::jthread> threads;
  {
    // Joining outside the lock lets a body that is calling spawn finish.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.request_stop();
  threads.clear();  // joins
}

}  // namespace kovra_desktop_lib
