#pragma once
// Helpers for the runner's tests: timing and waiting for a process to end.
// Fake `git` programs, scoped environment changes and leak checks are in
// kovra_testing (fake_git.hpp, scoped_env.hpp, leak_check.hpp).

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "git_native_adapter/child_process.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/leak_check.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace runner_test {

inline double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// True when `pid` no longer runs (gone, or a zombie waiting for its parent).
inline bool process_gone(int pid) {
  std::error_code ec;
  const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!std::filesystem::exists(stat, ec)) return true;
  const std::string line = kovra_testing::read_file(stat);
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z';
}

inline bool wait_until_gone(int pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return process_gone(pid);
}

}  // namespace runner_test
